// The cable between the virtual basecard's DIO master and a virtual Grovan head: the DIO aux ports and
// the DIO endpoint of the register-map tree go to a Quillon fabric with the head in front of it; the
// rest of BAR 0 goes on to the card's own models. A Morvex switch can sit on an accessory port of the
// head. A ZR1-family head (a Sulmar or a Drevik) can take the Grovan's place.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/accessories/grovan/grovan_identity.h"
#include "host/hw/bringup/board_tree_models.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/heads/kelvara/morvex_switch.h"
#include "host/hw/heads/zr1/zr1_cabled_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/serial_flash.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "tests/basecard/basecard_fixture.h"

namespace basecard_test {

class HeadCable final : public hosthw::Bar0Handler {
  public:
    static constexpr uint32_t kFirst = 0x8000;  // DIO aux port 0
    static constexpr uint32_t kEnd = 0xA800;    // past the DIO endpoint

    explicit HeadCable(hosthw::Bar0Handler* next) : next_(next) { bus_.attach(&fabric_); }
    ~HeadCable() override {
        zr1Behind_.reset();
        zr1_.reset();
        morvex_.reset();
        if (head_) head_->uncable();
        bus_.detach(&fabric_);
    }

    // A factory-provisioned Grovan on DIO aux port `port`, its engine in `mode`.
    hosthw::heads::GrovanHead& plugGrovan(int port, hosthw::heads::AutoHwMode mode = hosthw::heads::AutoHwMode::kRunning) {
        return plugGrovan(port, factoryGrovanFlash(), mode);
    }
    // A Grovan over the given serial-flash medium, so that a test can keep a head's flash across restarts.
    hosthw::heads::GrovanHead& plugGrovan(int port, std::shared_ptr<hosthw::storage::Medium> medium,
                                          hosthw::heads::AutoHwMode mode = hosthw::heads::AutoHwMode::kRunning) {
        head_ = std::make_unique<hosthw::heads::GrovanHead>(hosthw::heads::GrovanHead::portBase(port), medium, mode);
        head_->cableTo(fabric_, bus_, port);
        return *head_;
    }
    static std::shared_ptr<hosthw::storage::Medium> factoryGrovanFlash() {
        auto medium = hosthw::storage::SerialFlash::blankMedium();
        hosthw::storage::provisionHeadFlash(*medium, hosthw::storage::HeadKind::kGrovan,
                                            hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kGrovan));
        return medium;
    }
    // A factory-provisioned Morvex on accessory port `port` of the head.
    hosthw::heads::kelvara::MorvexSwitch& plugMorvex(int port) {
        morvex_ = std::make_unique<hosthw::heads::kelvara::MorvexSwitch>(*head_, port);
        morvex_->provision();
        return *morvex_;
    }

    // A Sulmar head at rest on DIO aux port `port`, its flash provisioned as it leaves the factory.
    hosthw::heads::zr1::CabledZr1Head& plugSulmar(int port) {
        auto medium = hosthw::storage::SerialFlash::blankMedium();
        hosthw::storage::provisionHeadFlash(*medium, hosthw::storage::HeadKind::kSulmar,
                                            hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kSulmar));
        auto& cabled = plugZr1(port, hosthw::heads::zr1::Zr1HeadConfig::sulmar(), medium);
        cabled.head().settleAtRest();
        return cabled;
    }
    // A second Sulmar at rest behind the ZR1 head on DIO aux port 0 (plugged first): the basecard reaches
    // it on port 1 once the head in front has opened its pass-through.
    hosthw::heads::zr1::CabledZr1Head& plugSulmarBehind() {
        auto medium = hosthw::storage::SerialFlash::blankMedium();
        hosthw::storage::provisionHeadFlash(*medium, hosthw::storage::HeadKind::kSulmar,
                                            hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kSulmar));
        zr1Behind_ = std::make_unique<hosthw::heads::zr1::CabledZr1Head>(1, hosthw::heads::zr1::Zr1HeadConfig::sulmar(),
                                                                          std::move(medium));
        zr1Behind_->cableBehind(*zr1_, fabric_, bus_);
        zr1Behind_->head().settleAtRest();
        return *zr1Behind_;
    }
    // A Drevik head at rest on DIO aux port `port` (its flash erased: the device reads none).
    hosthw::heads::zr1::CabledZr1Head& plugDrevik(int port) {
        auto& cabled = plugZr1(port, hosthw::heads::zr1::Zr1HeadConfig::drevik(), nullptr);
        cabled.head().settleAtRest();
        return cabled;
    }

    hosthw::heads::GrovanHead* head() { return head_.get(); }
    hosthw::heads::zr1::CabledZr1Head* zr1() { return zr1_.get(); }
    hosthw::heads::zr1::CabledZr1Head* zr1Behind() { return zr1Behind_.get(); }
    hosthw::heads::kelvara::MorvexSwitch* morvex() { return morvex_.get(); }
    hosthw::bringup::QuillonFabric& fabric() { return fabric_; }

    // Runs before every cabled access (tree offset, write, value written): a hook that answers true has
    // made the card leave the bus at that access, which then answers all ones or is dropped. Set it
    // while the driver makes no access.
    using AccessHook = std::function<bool(uint32_t at, bool write, uint32_t value)>;
    void setAccessHook(AccessHook hook) { hook_ = std::move(hook); }

    uint32_t read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        uint32_t at = 0;
        if (!cabled(offset, width, at)) return next_->read(bar0, offset, width);
        if (hook_ && hook_(at, false, 0)) return 0xFFFFFFFF;
        nQOAPALS100::tStatus status;
        return bus_.read32(at, status);
    }
    void write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        uint32_t at = 0;
        if (!cabled(offset, width, at)) return next_->write(bar0, offset, width, value);
        if (hook_ && hook_(at, true, value)) return;
        nQOAPALS100::tStatus status;
        bus_.write32(at, value, status);
    }

  private:
    hosthw::heads::zr1::CabledZr1Head& plugZr1(int port, hosthw::heads::zr1::Zr1HeadConfig config,
                                                std::shared_ptr<hosthw::storage::Medium> medium) {
        zr1_ = std::make_unique<hosthw::heads::zr1::CabledZr1Head>(port, std::move(config), std::move(medium));
        zr1_->cableTo(fabric_, bus_);
        return *zr1_;
    }
    static bool cabled(uint64_t offset, unsigned width, uint32_t& at) {
        constexpr uint64_t tree = hosthw::bringup::BoardTreeModels::kTreeOffset;
        if (width != 4 || offset < tree + kFirst || offset >= tree + kEnd) return false;
        at = static_cast<uint32_t>(offset - tree);
        return true;
    }

    hosthw::Bar0Handler* next_;
    hosthw::bringup::QuillonFabric fabric_;
    hosthw::boards::BoardBus bus_;
    std::unique_ptr<hosthw::heads::GrovanHead> head_;
    std::unique_ptr<hosthw::heads::kelvara::MorvexSwitch> morvex_;
    std::unique_ptr<hosthw::heads::zr1::CabledZr1Head> zr1_;
    std::unique_ptr<hosthw::heads::zr1::CabledZr1Head> zr1Behind_;
    AccessHook hook_;
};

// A card whose DIO master is cabled before the driver sees it.
class CabledCard : public PluggedCard {
  protected:
    // Plugs a card of the model; cabling (when given) plugs what hangs on the cable first.
    void plugWith(const char* model, const std::function<void(HeadCable&)>& cabling) {
        card = hosthw::VirtualBasecard::make(model);
        ASSERT_NE(card, nullptr);
        cable_ = std::make_unique<HeadCable>(&card->boards());
        if (cabling) cabling(*cable_);
        card->fpga().setNext(cable_.get());
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    }
    // With a Grovan head on DIO aux port 0 when asked.
    void plugWith(const char* model, bool head) {
        plugWith(model, head ? std::function<void(HeadCable&)>([](HeadCable& c) { c.plugGrovan(0); })
                             : std::function<void(HeadCable&)>());
    }
    // Unplugs the card now, as a removal while the test still holds it; unplugAll then only unloads.
    void unplugCard() {
        EXPECT_TRUE(harness.unplug(card->function()));
        unplugged_ = true;
    }
    void unplugAll() {
        if (!card) return;
        if (!unplugged_) EXPECT_TRUE(harness.unplug(card->function()));
        unplugged_ = false;
        const auto unload = harness.unload();
        for (const auto& problem : unload.problems) ADD_FAILURE() << problem;
        card->fpga().setNext(&card->boards());
        card.reset();
        cable_.reset();
        device = nullptr;
    }
    void TearDown() override { unplugAll(); }

    std::vector<rfplatki::FlashId> connectedDevices(nQOAPALS100::tStatus& status) {
        device->getDeviceLock().acquire();
        const u32 count = device->getConnectedDevices(nVEXAK000::nQOAPAL000::tUserBuffer(event_, nullptr, 0), status);
        std::vector<rfplatki::FlashId> ids(count);
        if (count != 0) {
            hostkal::UserRange user(ids.data(), ids.size() * sizeof ids[0]);
            device->getConnectedDevices(
                nVEXAK000::nQOAPAL000::tUserBuffer(event_, ids.data(), ids.size() * sizeof ids[0]), status);
        }
        device->getDeviceLock().release();
        return ids;
    }
    u32 headCount() {
        u32 heads = 0;
        for (auto& accessory : device->getAccessoryFactory()->getAccessories())
            if (nVEXAK000::isHeadProductCode(accessory->getIdentity().productCode)) ++heads;
        return heads;
    }

    std::unique_ptr<HeadCable> cable_;
    nVEXAK000::nQOAPAL000::tEventDescriptor event_{};
    bool unplugged_ = false;
};

}  // namespace basecard_test
