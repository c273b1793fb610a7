// End to end below the basecard: a head links its accessory ports, the accessory factory builds the
// Morvex from the descriptor the head returns, a client reserves the switch, commits it and waits until
// its settling timer ran out, and the virtual board holds the position.
#include <optional>
#include <vector>

#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/morvex/morvex_device.h"
#include "core/regaccess/dispatcher.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/heads/kelvara/morvex_switch.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/modem/modem_board.h"
#include "tests/accessories/morvex/morvex_rig.h"
#include "tests/accessories/common/head_services.h"

namespace morvex_test {
namespace {

using namespace nVEXAK000;

// Base of the head's window on the bus; each Morvex window sits at this base plus the head's
// kKelvara offset for its port.
constexpr u32 kHeadBase = 0x8000;

// A head on RF port 0 whose accessory-port links find the boards of the virtual head behind it.
struct HeadScript {
    // The bus handed out in every descriptor the scripted head and the basecard link return.
    qokova::kernel::IIoAccessor* bus = nullptr;
    // The accessory ports that linkDownstream reports a Morvex on, one descriptor each.
    std::vector<u8> ports;
    // Counts linkDownstreamSelected calls.
    int relinks = 0;

    // A function-level singleton, because the creator is a plain function pointer and cannot carry
    // fixture state; the fixture overwrites it at construction so no test sees another test's
    // script.
    static HeadScript& get() {
        static HeadScript script;
        return script;
    }
};

// Stands in for the head accessory: it builds no maps and touches no board, and only answers
// identity, serial number and the downstream links.
class ScriptedHead final : public iAccessoryDevice {
  public:
    static iAccessoryDevice* create(const tAccessoryCreateArgs&, tStatus& status) {
        return new (status, true) ScriptedHead();
    }
    void initialize(tStatus&) override {}
    void loadCalFlash(tStatus&) override {}
    // A fatal status stops linking. With the script's port 1 on RF port 0, the descriptor places
    // the Morvex at instance 2 + 0 + 1 = 3, which the client test expects.
    void linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status) override {
        if (status.isFatal()) return;
        for (u8 port : HeadScript::get().ports) {
            tAccessoryDescriptor d{};
            d.accessor = HeadScript::get().bus;
            d.base = kHeadBase + hosthw::heads::GrovanHead::kKelvara[port];
            d.windowSize = 0x200;
            d.secondWord = 1;
            d.typeCode = tAccessoryDescriptor::kTypeMorvexSwitch;
            d.port = port;
            d.valid = 1;
            d.upstreamProductCode = kGrovanProductCodeA;
            d.upstreamPort = 0;
            descriptors.push_back(d, status);
        }
    }
    // Selection 0 only counts the call; any other selection reports every scripted port again.
    void linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status) override {
        ++HeadScript::get().relinks;
        if (selection != 0) linkDownstream(descriptors, status);
    }
    void registerSnoopedRegMaps(const qoifw::ContextInterface*, const qoifw::ContextInterface*, tStatus&) override {}
    rfplatki::FlashId getIdentity() override {
        rfplatki::FlashId id{};
        id.productCode = kGrovanProductCodeA;
        id.flag = 1;
        return id;
    }
    u64 getSerialNumber() override { return 0x1234; }
};

// The factory's way in: refreshing the link always returns a Grovan head window at kHeadBase
// spanning kSpan, and the other port calls do nothing.
class BasecardLink final : public iAccessoryPortLinks {
  public:
    void connectAccessoryPort(u8, tAccessoryDescriptor&, tStatus&) override {}
    void resetAccessoryEndpoint(u8, tStatus&) override {}
    void refreshAccessoryLink(tAccessoryDescriptor& descriptor, tStatus&) override {
        descriptor = tAccessoryDescriptor{};
        descriptor.accessor = HeadScript::get().bus;
        descriptor.base = kHeadBase;
        descriptor.windowSize = hosthw::heads::GrovanHead::kSpan;
        descriptor.typeCode = tAccessoryDescriptor::kTypeGrovanHead;
        descriptor.valid = 1;
    }
};

// Takes over only the head's type code and leaves every other type to the real registry, so the
// Morvex is built by its real creator.
tAccessoryCreator lookup(u64 typeCode) {
    if (typeCode == tAccessoryDescriptor::kTypeGrovanHead) return &ScriptedHead::create;
    return findAccessoryCreator(typeCode);
}

class MorvexThroughTheFactory : public ::testing::Test {
  protected:
    // Both boards are attached before the factory exists so that the Morvex built by enumeration
    // finds them on the bus.
    MorvexThroughTheFactory() {
        HeadScript::get() = HeadScript{};
        HeadScript::get().bus = &bus;
        HeadScript::get().ports = {1};
        bus.attach(&modem);
        bus.attach(&head);
        morvex.provision();
        tStatus status;
        factory.emplace(&dispatcher, &bus, nullptr, nullptr, &timers, services.registry(), nullptr,
                        &links, nullptr);
        factory->setLoadResources(&snooping, nullptr);
        factory->setCreatorLookup(&lookup);
    }
    // The factory goes first, because its accessories write to the boards on destruction; the
    // boards are detached afterwards, in reverse order of attachment.
    ~MorvexThroughTheFactory() override {
        factory.reset();
        bus.detach(&head);
        bus.detach(&modem);
    }

    // Picks the Morvex by product code; the scripted head reports the Grovan code, so the cast
    // applies only to the accessory created for the switch.
    tMorvexDevice* findMorvex() {
        for (auto& accessory : factory->getAccessories()) {
            if (accessory && accessory->getIdentity().productCode == kSwitchProductCode) {
                return static_cast<tMorvexDevice*>(accessory.get());
            }
        }
        return nullptr;
    }

    hosthw::boards::BoardBus bus;
    hosthw::modem::ModemBoard modem;
    hosthw::heads::GrovanHead head{kHeadBase, nullptr};
    // Sits on head port 1, which matches the single port in the script.
    hosthw::heads::kelvara::MorvexSwitch morvex{head, 1};
    tStatus scratch;
    // The shared timers' counters on the board's bus: a settling timer start is a write there.
    accessories_test::HeadServices services{&bus};
    SharedTimerManager& timers = services.timers;
    armki::ARMDispatcher dispatcher;
    NullTarget target;
    SnoopingManager::SnoopingManager snooping{&target, scratch};
    BasecardLink links;
    std::optional<AccessoryDeviceFactory> factory;
};

TEST_F(MorvexThroughTheFactory, ClientSetsTheSwitchAndWaitsUntilSettled) {
    tStatus snooped;
    tStatus status;
    factory->enumerate(snooped, status);
    ASSERT_EQ(status.getCode(), 0);
    // The head and the one Morvex behind it.
    ASSERT_EQ(factory->getAccessories().size(), 2u);
    tMorvexDevice* device = findMorvex();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->switchInstance(), 3);
    EXPECT_EQ(device->getIdentity().port, 1);
    tStatus verified;
    device->reinitializeAndVerify(verified);
    EXPECT_EQ(verified.getCode(), 0);
    iPrimitiveManager* manager = device->getPrimitiveManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->getComponentUIDs(status).size(), 1u);
    const ConfigV1ki::ComponentUID uid = manager->getComponentUIDs(status)[0];
    // The manager exposes a single switch component, UID {128, 217, 0}.
    EXPECT_TRUE(uid == (ConfigV1ki::ComponentUID{128, 217, 0}));
    EXPECT_EQ(morvex.position(), 0u);

    // The client reserves the switch policy, sets a position and commits it.
    const ReservationClientID client(41);
    rfvrdreserve::PolicyIDList ids;
    ids.push_back(device->policies()->getSwitchPolicyId(), status);
    rfvrdreserve::DirtinessList dirtinesses;
    rfvrdreserve::ReserveErrorInfo info{};
    const ConfigV1ki::SwitchSetting setting{4480, uid};
    // The position is recorded for the client first; the reservation below then makes that client
    // the policy's holder.
    manager->setReservableSwitches(&setting, 1, client, status);
    services.reservations.reservationManager().reserve(client, ids, dirtinesses, info, status);
    ASSERT_EQ(status.getCode(), 0);
    // The first bank's counters are held, so the settling timer started by the commit cannot
    // finish before the check.
    modem.holdCounters(0, true);
    const u32 target = 13;
    const u32 count = 1;
    // Target 13 is the commit target; the session names the client that holds the reservation.
    manager->sendMessage(kRfConfigMessages, 0, &target, count, 1, ConfigV1ki::SessionInformation{client, 1}, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(morvex.position(), 4480u);
    // Its settling timer runs in the first bank until the counters let it finish.
    EXPECT_FALSE(modem.startedTimers(0).empty());
    modem.holdCounters(0, false);
    // Once the counters are released, the bank status read reports true without an error.
    EXPECT_TRUE(timers.readBankStatus(1, status));
    EXPECT_EQ(status.getCode(), 0);

    // Shutdown parks the switch.
    tStatus down;
    // Shutting down every accessory returns the switch to position 0.
    factory->shutdownAll(down);
    EXPECT_EQ(down.getCode(), 0);
    EXPECT_EQ(morvex.position(), 0u);
}

TEST_F(MorvexThroughTheFactory, RelinkBehindTheHeadKeepsOneDevicePerPort) {
    tStatus snooped;
    tStatus status;
    factory->enumerate(snooped, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_NE(findMorvex(), nullptr);
    // The head is created first, so it comes first in the accessory list.
    tAccessoryPtr headDevice = factory->getAccessories()[0];
    // Removing switch port 1 destroys the Morvex, and with it every registered map name.
    factory->removeDownstream(headDevice.get(), AccessoryDeviceFactory::kRemoveSwitchPort1, status);
    ASSERT_EQ(findMorvex(), nullptr);
    EXPECT_TRUE(dispatcher.getNameAt(0) == nullptr);
    // The scripted head counts this call and, with a non-zero selection, reports port 1 again, so
    // exactly one Morvex is recreated and its maps come back under the same prefix.
    factory->relinkDownstream(headDevice.get(), 4, snooped, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_NE(findMorvex(), nullptr);
    EXPECT_EQ(factory->getAccessories().size(), 2u);
    EXPECT_STREQ(dispatcher.getNameAt(0), "Quorvale0Kelvara1RegMap");
}

}  // namespace
}  // namespace morvex_test
