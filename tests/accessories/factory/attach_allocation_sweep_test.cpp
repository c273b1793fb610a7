// Every allocation of a head's attach (the factory's enumeration: the head's construction, bring-up and
// whatever it finds behind it) failed once, for each head family and, for the Grovan, each AutoHW mode:
// nothing crashes, nothing the attach made outlives the drop that follows, and a clean attach afterwards
// brings the head up to the answers it gave before.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/factory/master_device.h"
#include "core/regaccess/snoop/snooping_manager.h"
#include "host/hw/heads/zr1/zr1_head.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/serial_flash.h"
#include "host/kal/kal_control.h"
#include "tests/accessories/common/head_services.h"
#include "tests/accessories/common/zr1_head_device_rig.h"
#include "tests/accessories/grovan/grovan_rig.h"
#include "tests/primitives/framework/ifw_settling_fixture.h"

namespace {

using hosthw::heads::AutoHwMode;
using nQOAPALS100::tStatus;
using nVEXAK000::tAccessoryDescriptor;

// One head on RF port 0 as the basecard's links reach it.
class HeadWorld {
  public:
    virtual ~HeadWorld() = default;
    virtual nVEXAK000::iAccessoryPortLinks& links() = 0;
    virtual qokova::kernel::IIoAccessor* accessor() = 0;
    // Before each attach (a head whose engine was stopped at its last shutdown).
    virtual void beforeAttach() {}
};

// A Grovan, with a Morvex on its accessory port 0, behind the fabric of the Grovan rig.
class GrovanWorld final : public HeadWorld, public nVEXAK000::iAccessoryPortLinks {
  public:
    GrovanWorld(AutoHwMode mode, bool stopped) : stopped_(stopped) { card_.plug(0, mode); }
    nVEXAK000::iAccessoryPortLinks& links() override { return *this; }
    qokova::kernel::IIoAccessor* accessor() override { return &card_.bus; }
    void beforeAttach() override {
        if (stopped_) card_.heads[0]->write(hosthw::heads::GrovanHead::portBase(0) + hosthw::heads::GrovanHead::kAutoConfig, 1u << 24);
    }

    void connectAccessoryPort(u8 port, tAccessoryDescriptor& d, tStatus& status) override {
        card_.bringUpLink(port, d, status);
    }
    void resetAccessoryEndpoint(u8 port, tStatus& status) override { card_.resetEndpoint(port, status); }
    void refreshAccessoryLink(tAccessoryDescriptor& d, tStatus&) override {
        tStatus linked;
        card_.bringUpLink(0, d, linked);
        if (linked.isFatal()) d = tAccessoryDescriptor{};
    }

  private:
    grovan_test::Basecard card_;
    bool stopped_;
};

// A Sulmar or a Drevik at rest, its flash provisioned as it leaves the factory (the Drevik reads none).
class Zr1World final : public HeadWorld {
  public:
    static constexpr u32 kHead = 0x8000;

    explicit Zr1World(bool sulmar)
        : head_(kHead, sulmar ? hosthw::heads::zr1::Zr1HeadConfig::sulmar() : hosthw::heads::zr1::Zr1HeadConfig::drevik()) {
        for (auto* model : head_.models()) bus_.attach(model);
        if (sulmar) {
            hosthw::storage::provisionHeadFlash(*medium_, hosthw::storage::HeadKind::kSulmar,
                                                hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kSulmar));
        }
        head_.powerControl().flashEngine().setMedium(&flash_);
        head_.settleAtRest();
        links_.port0 = sulmar ? accessories_test::headDescriptor(bus_, tAccessoryDescriptor::kTypeSulmarHead,
                                                                 kHead + 0x80, 0x80, 0xF80)
                              : accessories_test::headDescriptor(bus_, tAccessoryDescriptor::kTypeDrevikHead, kHead,
                                                                 0, 0x1200);
    }
    ~Zr1World() override {
        head_.powerControl().flashEngine().setMedium(nullptr);
        for (auto* model : head_.models()) bus_.detach(model);
    }
    nVEXAK000::iAccessoryPortLinks& links() override { return links_; }
    qokova::kernel::IIoAccessor* accessor() override { return &bus_; }

  private:
    hosthw::boards::BoardBus bus_{0x10000};
    hosthw::heads::zr1::Zr1Head head_;
    std::shared_ptr<hosthw::storage::Medium> medium_ = hosthw::storage::SerialFlash::blankMedium();
    hosthw::storage::SerialFlash flash_{medium_};
    accessories_test::HeadPortLinks links_;
};

struct Family {
    const char* name;
    std::function<std::unique_ptr<HeadWorld>()> make;
};

// The accessory factory over a world, as the running card builds it after a board image load.
class Attach {
  public:
    explicit Attach(HeadWorld& world) : world_(world), master_(&world.links()) {
        tStatus status;
        snooping_ = new (status, true) SnoopingManager::SnoopingManager(nullptr, status);
        factory_ = new (status, true) nVEXAK000::AccessoryDeviceFactory(
            &dispatcher_, world.accessor(), &settling_.rxHandler, &settling_.txHandler, &services_.timers,
            services_.registry(), nullptr,
            &world.links(), &master_);
        EXPECT_EQ(status.getCode(), 0);
        factory_->setLoadResources(snooping_, nullptr);
    }
    ~Attach() {
        delete factory_;
        delete snooping_;
    }
    i64 run() {
        world_.beforeAttach();
        tStatus snooped, status;
        factory_->enumerate(snooped, status);
        return status.getCode();
    }
    void drop() { factory_->dropAll(); }
    // What the attached accessories answer: each one's levels 1 to 4.
    std::vector<i64> answers() {
        std::vector<i64> out;
        for (auto& accessory : factory_->getAccessories()) {
            for (i32 level = 1; level <= 4; ++level) {
                tStatus status;
                accessory->ensureStateLevel(level, status);
                out.push_back(status.getCode());
            }
        }
        return out;
    }

  private:
    HeadWorld& world_;
    accessories_test::HeadServices services_;
    primtest::RecordingSettlingHandlers settling_;
    armki::ARMDispatcher dispatcher_;
    nVEXAK000::tTessorMasterDeviceImpl master_;
    SnoopingManager::SnoopingManager* snooping_ = nullptr;
    nVEXAK000::AccessoryDeviceFactory* factory_ = nullptr;
};

std::vector<Family> families() {
    std::vector<Family> out;
    const struct {
        const char* name;
        AutoHwMode mode;
        bool stopped;
    } modes[] = {{"Grovan, AutoHW running", AutoHwMode::kRunning, false},
                 {"Grovan, AutoHW stopped", AutoHwMode::kRunning, true},
                 {"Grovan, AutoHW not running", AutoHwMode::kNotRunning, false},
                 {"Grovan, AutoHW disabled", AutoHwMode::kDisabled, false},
                 {"Grovan, AutoHW hardware error", AutoHwMode::kHardwareError, false},
                 {"Grovan, AutoHW firmware error", AutoHwMode::kFirmwareError, false}};
    for (const auto& m : modes) {
        out.push_back({m.name, [m] { return std::unique_ptr<HeadWorld>(new GrovanWorld(m.mode, m.stopped)); }});
    }
    out.push_back({"Sulmar", [] { return std::unique_ptr<HeadWorld>(new Zr1World(true)); }});
    out.push_back({"Drevik", [] { return std::unique_ptr<HeadWorld>(new Zr1World(false)); }});
    return out;
}

TEST(AttachAllocationSweep, EveryAllocationFailedOnceLeavesNothingAndTheNextAttachWorks) {
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        auto world = family.make();
        Attach attach(*world);
        // A first attach grows what stays (the dispatcher's tables); the second is the one counted.
        ASSERT_EQ(attach.run(), 0);
        ASSERT_FALSE(attach.answers().empty());
        const std::vector<i64> clean = attach.answers();
        attach.drop();
        const uint64_t live = hostkal::allocationStats().liveBlocks;
        const uint64_t before = hostkal::allocationStats().totalAllocations;
        ASSERT_EQ(attach.run(), 0);
        const uint64_t allocations = hostkal::allocationStats().totalAllocations - before;
        EXPECT_GT(allocations, 50u);
        attach.drop();
        ASSERT_EQ(hostkal::allocationStats().liveBlocks, live);
        for (uint64_t nth = 1; nth <= allocations; ++nth) {
            SCOPED_TRACE(nth);
            hostkal::failAllocationAt(nth);
            attach.run();
            hostkal::clearAllocationFailures();
            attach.drop();
            EXPECT_EQ(hostkal::allocationStats().liveBlocks, live);
        }
        EXPECT_EQ(attach.run(), 0);
        EXPECT_EQ(attach.answers(), clean);
        attach.drop();
    }
}

}  // namespace
