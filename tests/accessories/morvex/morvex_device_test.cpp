// The Morvex device over a virtual Kelvara board with a provisioned flash: identity and placement, map
// registration by name, the capability answers, the firmware check and its later reports, the stored
// outcome of initialize, verify, state levels, interrupts, shutdown and snooping across relinks.
#include <optional>
#include <string>
#include <vector>

#include "core/accessories/morvex/morvex_device.h"
#include "core/regaccess/dispatcher.h"
#include "host/kal/kal_control.h"
#include "tests/accessories/morvex/morvex_rig.h"

namespace morvex_test {
namespace {

using hosthw::heads::kelvara::MorvexSwitch;
using hosthw::storage::KeyValuePairs;
using nVEXAK000::tMorvexDevice;

// Codes the firmware check is expected to give at level 3 and from verify: kTooOld when the
// flash's current firmware is below the oldest one accepted, kTooNew when its oldest-compatible
// value asks for a newer driver.
constexpr i64 kTooOld = -1074098141;
constexpr i64 kTooNew = -1074098139;

// Stamps every read and write with one fixed subsystem number and never touches the status, so
// each context maps to exactly one subsystem snooper (1 and 2 in the relink case).
class Context final : public qoifw::ContextInterface {
  public:
    explicit Context(u8 subsystem) : subsystem_(subsystem) {}
    qoifw::ReadInstruction contextualizeRead(u64 offset, tStatus&) const override { return {subsystem_, offset}; }
    qoifw::WriteInstruction contextualizeWrite(u64 offset, u64 data, tStatus&) const override {
        return {subsystem_, offset, data};
    }

  private:
    // The subsystem every instruction from this context carries.
    u8 subsystem_;
};

// Starts from the factory pairs and overwrites the value of every pair whose key is listed; a
// listed key the factory set lacks is dropped, not added. For example, pairsWith({{3, 11}, {23,
// 0x1234}}) changes only keys 3 and 23, which the product-id cases use as revision and stored id.
KeyValuePairs pairsWith(std::initializer_list<std::pair<uint32_t, uint32_t>> changes) {
    KeyValuePairs pairs = MorvexSwitch::factoryPairs();
    for (const auto& [key, value] : changes) {
        for (auto& pair : pairs) {
            if (pair.first == key) pair.second = value;
        }
    }
    return pairs;
}

// Builds the device into an optional so each table case can tear it down and rebuild it over the
// same bus, dispatcher and snooping manager.
class MorvexDevice : public BoardRig {
  protected:
    // The device writes to the board and unregisters its maps when destroyed, so it is reset here,
    // before the fixture's dispatcher and snooping manager and the rig's bus are destroyed.
    ~MorvexDevice() override { device.reset(); }

    // A Morvex on accessory port `port` behind the head on RF port `rfPort`, its flash holding pairs.
    i64 build(u8 rfPort = 0, u8 port = 1, const KeyValuePairs& pairs = {}) {
        // Provisioning comes before construction because the constructor already reads the
        // identity: in the product-id cases the build result changes through the pairs alone.
        model.provision(pairs);
        // Cleared on every call so a rebuild inside a loop carries over no field from the previous
        // case.
        descriptor = nVEXAK000::tAccessoryDescriptor{};
        descriptor.accessor = &bus;
        descriptor.base = kBoardBase;
        descriptor.windowSize = 0x200;
        descriptor.secondWord = 1;
        descriptor.typeCode = nVEXAK000::tAccessoryDescriptor::kTypeMorvexSwitch;
        // Together with upstreamPort this picks the switch instance: 2 + 2 × RF port + accessory
        // port in the placement table, so RF 1, port 1 gives 5 and RF 0, port 2 gives 6.
        descriptor.port = port;
        descriptor.valid = 1;
        descriptor.upstreamProductCode = nVEXAK000::kGrovanProductCodeA;
        descriptor.upstreamPort = rfPort;
        tStatus status;
        // The device is emplaced even when the status fails; the outside-a-head case still queries
        // it after a NotFound, so callers check the returned code rather than whether the optional
        // holds a value.
        device.emplace(descriptor, &dispatcher, nullptr, &bus, nullptr, nullptr, &snooping, &timers,
                       services.registry(), status);
        return status.getCode();
    }
    i64 initialize() {
        tStatus status;
        device->initialize(status);
        return status.getCode();
    }
    // Valid levels run from 0 to 4; level 1 and above need the cal flash loaded, as StateLevels
    // shows.
    i64 level(i32 n) {
        tStatus status;
        device->ensureStateLevel(n, status);
        return status.getCode();
    }
    i64 verify() {
        tStatus status;
        device->reinitializeAndVerify(status);
        return status.getCode();
    }
    // Collects the dispatcher's registered names by index until the first null, in registration
    // order: the board map, then its four windows.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (u64 i = 0; dispatcher.getNameAt(i) != nullptr; ++i) out.push_back(dispatcher.getNameAt(i));
        return out;
    }

    nVEXAK000::tAccessoryDescriptor descriptor{};
    armki::ARMDispatcher dispatcher;
    NullTarget target;
    // Snooping runs over a target that does nothing, and reports into the rig's scratch status.
    SnoopingManager::SnoopingManager snooping{&target, scratch};
    std::optional<tMorvexDevice> device;
};

TEST_F(MorvexDevice, PlacementNamesTheMapsAndThePolicy) {
    struct Case {
        u8 rfPort;
        u8 port;
        u8 instance;
        const char* prefix;
        const char* policy;
    } cases[] = {
        {0, 0, 2, "Quorvale0Kelvara0RegMap", "Morvex RF0Switch0"},
        {0, 1, 3, "Quorvale0Kelvara1RegMap", "Morvex RF0Switch1"},
        {1, 0, 4, "Quorvale1Kelvara0RegMap", "Morvex RF1Switch0"},
        {1, 1, 5, "Quorvale1Kelvara1RegMap", "Morvex RF1Switch1"},
    };
    // Each placement is built, initialised and torn down in turn, so one pass also shows that
    // destruction leaves the dispatcher empty for the next one.
    for (const Case& c : cases) {
        ASSERT_EQ(build(c.rfPort, c.port), 0) << c.prefix;
        EXPECT_EQ(device->switchInstance(), c.instance);
        ASSERT_EQ(initialize(), 0) << c.prefix;
        // Every map name starts with the placement prefix, and each window name appends its window
        // and map name to it.
        const std::string k = c.prefix;
        EXPECT_EQ(names(), (std::vector<std::string>{k, k + "_KelvaraBiasControlWin_KelvaraBiasControlRegMap",
                                                     k + "_MemInterfaceWin_MemInterfaceRegMap",
                                                     k + "_AutoConfigWin_AutoConfigRegMap",
                                                     k + "_AuxInterfaceWin_AuxInterfaceRegMap"}));
        EXPECT_STREQ(device->policies()->getSwitchPolicy()->getDescriptor(), c.policy);
        // Destroying the device must unregister all five names; otherwise the next case's exact
        // list comparison would fail.
        device.reset();
        EXPECT_TRUE(names().empty()) << c.prefix;
    }
}

TEST_F(MorvexDevice, PortsOutsideAHeadGetNoInstance) {
    // Cleared first so the last printed line can only come from this build.
    hostkal::clearPrintedLines();
    // Accessory port 2 gives instance 6, which no head position has, so construction reports
    // NotFound and no registration name is set.
    EXPECT_EQ(build(0, 2), nQOAPALS100::kStatusNotFound);
    EXPECT_EQ(device->switchInstance(), 6);
    const auto lines = hostkal::printedLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Unknown Morvex switch instance 6"), std::string::npos);
    EXPECT_EQ(device->registrationName(), nullptr);
}

TEST_F(MorvexDevice, CapabilityAnswers) {
    ASSERT_EQ(build(), 0);
    // These values come from the factory pairs, because build() is called without overrides.
    EXPECT_EQ(device->getSerialNumber(), 0x00C0FFEEull);
    EXPECT_EQ(device->getCapabilityWord(), 0x4Du << 8);
    EXPECT_EQ(device->getCapabilityByte(), 12u);
    EXPECT_EQ(device->getGenerationFlag(), 1u);
    EXPECT_EQ(device->getIdentity().productCode, nVEXAK000::kMorvexProductCode);
    EXPECT_EQ(device->getIdentity().upstreamProductCode, nVEXAK000::kGrovanProductCodeA);
    // Indices 0 and 1 are valid; index 2 gives all-ones and BadSize. A status that has already
    // failed gives all-ones and keeps its own code of -1 instead of being overwritten.
    struct Field {
        u32 index;
        bool failedBefore;
        u32 value;
        i64 code;
    } fields[] = {
        {0, false, 0x00054321, 0},
        {1, false, 2, 0},
        {2, false, 0xFFFFFFFF, nQOAPALS100::kStatusBadSize},
        {0, true, 0xFFFFFFFF, -1},
    };
    for (const Field& f : fields) {
        tStatus status;
        if (f.failedBefore) QO_SET_STATUS(status, -1);
        EXPECT_EQ(device->getCapabilityField(f.index, status), f.value) << f.index;
        EXPECT_EQ(status.getCode(), f.code) << f.index;
    }
    // Both start at 1 so the index-1 read below can show that the call writes zeros rather than
    // leaving its outputs alone.
    u32 current = 1;
    u32 oldest = 1;
    device->getCapabilityPair(0, current, oldest);
    EXPECT_EQ(current, MorvexSwitch::kFactoryFirmware);
    EXPECT_EQ(oldest, MorvexSwitch::kFactoryOldestFirmware);
    device->getCapabilityPair(1, current, oldest);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(oldest, 0u);
    tStatus refused;
    // Only pair 0 can be stored; index 1 is refused with BadSize.
    device->setCapabilityPair(1, 5, 6, refused);
    EXPECT_EQ(refused.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus stored;
    // The stored pair is read back at once, so the device answers from what it holds, not from the
    // provisioned flash.
    device->setCapabilityPair(0, 0x0300C000, 0x0101C000, stored);
    ASSERT_EQ(stored.getCode(), 0);
    device->getCapabilityPair(0, current, oldest);
    EXPECT_EQ(current, 0x0300C000u);
    EXPECT_EQ(oldest, 0x0101C000u);
}

// From revision 12 on, the product id comes from the stored record; at revision 11 a stored 0x1234
// is ignored and the Morvex code is used. A revision-12 record with a foreign id still builds a
// device, but with NotFound, and that device reports the foreign id.
TEST_F(MorvexDevice, ProductIdComesFromTheRecordFromRevisionTwelveOn) {
    struct Case {
        u32 revision;
        u32 stored;
        u16 productId;
        i64 build;
    } cases[] = {
        {11, 0x1234, nVEXAK000::kMorvexProductCode, 0},
        {12, nVEXAK000::kMorvexProductCode, nVEXAK000::kMorvexProductCode, 0},
        // A record naming another product: the identity no longer places a switch.
        {12, 0x1234, 0x1234, nQOAPALS100::kStatusNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build(0, 1, pairsWith({{3, c.revision}, {23, c.stored}})), c.build) << c.revision;
        EXPECT_EQ(device->getProductId(), c.productId) << c.revision;
        EXPECT_EQ(device->getIdentity().productCode, c.productId) << c.revision;
        device.reset();
    }
}

// Build and initialize accept any firmware pair; only level 3 and verify report the window check,
// while level 2 passes for every case.
TEST_F(MorvexDevice, FirmwareOutsideTheWindowShowsAtLevelThreeAndVerify) {
    struct Case {
        u32 current;
        u32 oldest;
        i64 code;
    } cases[] = {
        {MorvexSwitch::kFactoryFirmware, MorvexSwitch::kFactoryOldestFirmware, 0},
        {0x0100C000, 0x0100C000, 0},        // "1.0.0f0": the oldest accepted
        {0x0100A000, 0x0100A000, kTooOld},  // older than "1.0.0f0"
        {0x0205C000, 0x0104C000, kTooNew},  // needs a driver newer than "1.0.3f0"
        {0x0100C000, 0x0101C000, nQOAPALS100::kStatusInvalidParameter},  // inverted pair
    };
    for (const Case& c : cases) {
        // Keys 16 and 17 carry the current and oldest firmware values that the capability pair for
        // index 0 also reports.
        ASSERT_EQ(build(0, 1, pairsWith({{16, c.current}, {17, c.oldest}})), 0);
        EXPECT_EQ(initialize(), 0) << std::hex << c.current;
        EXPECT_EQ(level(3), c.code) << std::hex << c.current;
        EXPECT_EQ(level(2), 0) << std::hex << c.current;
        EXPECT_EQ(verify(), c.code) << std::hex << c.current;
        device.reset();
    }
}

// Verify asks for board id 160 and a set ready bit; either fault gives HardwareCheckFailed and
// prints the bias board failure line, while success prints no such line.
TEST_F(MorvexDevice, VerifyWantsBoardIdAndReadyBit) {
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(initialize(), 0);
    struct Case {
        u16 id;
        bool ready;
        i64 code;
    } cases[] = {
        {160, true, 0},
        {160, false, nQOAPALS100::kStatusHardwareCheckFailed},
        {147, true, nQOAPALS100::kStatusHardwareCheckFailed},
    };
    for (const Case& c : cases) {
        model.setBoardId(c.id);
        model.setReady(c.ready);
        hostkal::clearPrintedLines();
        EXPECT_EQ(verify(), c.code) << c.id << c.ready;
        // Only the last printed line is checked, so an earlier line cannot make a passing verify
        // look as if it logged a failure.
        const bool logged = !hostkal::printedLines().empty() &&
                            hostkal::printedLines().back().find("Morvex bias board failure") != std::string::npos;
        EXPECT_EQ(logged, c.code != 0);
    }
}

// Level 0 needs nothing beyond initialize; from level 1 on the cal flash manager must exist, which
// loadCalFlash creates. The accepted range is 0 to 4: 5 and -1 give BadSize.
TEST_F(MorvexDevice, StateLevels) {
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(initialize(), 0);
    EXPECT_EQ(level(0), 0);
    EXPECT_EQ(level(1), nQOAPALS100::kStatusNoSession);
    EXPECT_EQ(device->getCalFlashManager(), nullptr);
    tStatus status;
    device->loadCalFlash(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_NE(device->getCalFlashManager(), nullptr);
    for (i32 n : {1, 2, 3, 4}) EXPECT_EQ(level(n), 0) << n;
    EXPECT_EQ(level(5), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(level(-1), nQOAPALS100::kStatusBadSize);
}

// A failed write at board offset 0x100 makes initialize fail, and levels 2 to 4 and verify return
// that stored code; a later successful initialize replaces it.
TEST_F(MorvexDevice, FailedInitializeIsKeptForTheLevelsAndVerify) {
    ASSERT_EQ(build(), 0);
    bus.failAt(kBoardBase + 0x100, -51007);
    EXPECT_EQ(initialize(), -51007);
    for (i32 n : {2, 3, 4}) EXPECT_EQ(level(n), -51007) << n;
    EXPECT_EQ(verify(), -51007);
    bus.clearFailures();
    ASSERT_EQ(initialize(), 0);
    for (i32 n : {2, 3, 4}) EXPECT_EQ(level(n), 0) << n;
    EXPECT_EQ(verify(), 0);
}

// All allocations from the second one on fail, so registration stops at the first member's name.
// Initialize then reports MemoryFull, leaves no name behind and keeps MemoryFull for the levels
// until initialize succeeds again.
TEST_F(MorvexDevice, FailedRegistrationLeavesNothingRegistered) {
    ASSERT_EQ(build(), 0);
    // The second allocation of the registration: the first member's name entry.
    hostkal::failAllocationsFrom(2);
    EXPECT_EQ(initialize(), nQOAPALS100::kStatusMemoryFull);
    hostkal::clearAllocationFailures();
    EXPECT_FALSE(device->registered());
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(level(2), nQOAPALS100::kStatusMemoryFull);
    ASSERT_EQ(initialize(), 0);
    EXPECT_TRUE(device->registered());
    EXPECT_EQ(names().size(), 5u);
    // The first refresh unregisters all five names; a second call while unregistered leaves the
    // dispatcher empty instead of registering again.
    device->refreshRegMapRegistration();
    EXPECT_FALSE(device->registered());
    EXPECT_TRUE(names().empty());
    device->refreshRegMapRegistration();
    EXPECT_TRUE(names().empty());
}

// Only bit 0 of the cached IrqRegStatus becomes the fault flag (3 gives 1, 2 gives 0), every other
// field stays zero, and the board's alert line is never read.
TEST_F(MorvexDevice, InterruptReportsTheCachedAlertWithoutBusTraffic) {
    ASSERT_EQ(build(), 0);
    model.setAlert(true);  // not read: only snooping refreshes the cache
    for (u32 cached : {0u, 1u, 3u, 2u}) {
        // The cache is written directly, standing in for what snooping would have refreshed.
        device->maps().AutoConfigWin.IrqRegStatus.value = cached;
        // Cleared on each pass so the empty-log check covers only handleInterrupt.
        bus.clearLog();
        nVEXAK000::tAccessoryInterruptInfo info{};
        tStatus status;
        device->handleInterrupt(info, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(info.fault, cached & 1u) << cached;
        EXPECT_EQ(info.lost + info.alarm + info.more + info.connectMask + info.disconnectMask, 0u);
        EXPECT_TRUE(bus.log().empty());
    }
}

TEST_F(MorvexDevice, ShutdownParksTheSwitchAndDestructionStopsTheBoard) {
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(initialize(), 0);
    bus.clearLog();
    tStatus failed;
    // The status is failed before the call, so the single zero write at 0x40 shows that shutdown
    // parks the switch whatever the status holds.
    QO_SET_STATUS(failed, -1);
    device->shutdown(failed);  // runs whatever the status holds
    EXPECT_EQ(writesAt(0x40), std::vector<u32>{0});
    nVEXAK000::tAccessoryDescriptors found;
    tStatus status;
    // A Morvex has nothing downstream: neither link call adds a descriptor.
    device->linkDownstream(found, status);
    device->linkDownstreamSelected(7, found, status);
    EXPECT_EQ(found.size(), 0u);
    bus.clearLog();
    // Destruction writes 0 at 0x100 once and unregisters every map name.
    device.reset();
    EXPECT_EQ(writesAt(0x100), std::vector<u32>{0});
    EXPECT_TRUE(names().empty());
}

// Accepts list instructions and discards them, and reads return 0, so commit snooping can be
// started without a real list.
class NullInserter final : public listmodek::iListInstructionInserter {
  public:
    void insertWrite(u8, u32, u64, tStatus&) override {}
    u64 insertRead(u8, u32, tStatus&) override { return 0; }
};

TEST_F(MorvexDevice, RelinkKeepsOneSnooperPerContext) {
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(initialize(), 0);
    Context acquisition(1);
    Context generation(2);
    tStatus status;
    // Null contexts register nothing, so no handle exists afterwards.
    device->registerSnoopedRegMaps(nullptr, nullptr, status);
    EXPECT_EQ(device->snoopingHandleCount(), 0u);
    // Three relinks in a row still leave two handles and one listener per subsystem, so each
    // registration replaces the previous one instead of adding to it.
    for (int link = 0; link < 3; ++link) {
        device->registerSnoopedRegMaps(&acquisition, &generation, status);
        ASSERT_EQ(status.getCode(), 0);
        EXPECT_EQ(device->snoopingHandleCount(), 2u);
        for (u8 subsystem : {1, 2}) {
            auto snooper = snooping.findSubsystemSnooper(subsystem, status);
            ASSERT_TRUE(snooper);
            EXPECT_EQ(snooper->getListenerCount(), 1u) << int(subsystem);
        }
    }
    // A commit under each context switches the maps' accessors and gives the bus back, in order.
    auto accessors = [&] {
        std::vector<qokova::kernel::IIoAccessor*> out;
        device->maps().forEachAccessorSlot([&](auto& slot) { out.push_back(slot); });
        return out;
    };
    // Outside a commit, every one of the kAccessorSlotCount slots points at the board bus.
    const std::vector<qokova::kernel::IIoAccessor*> own(nKelvaraRegMap::tKelvaraRegMap::kAccessorSlotCount, &bus);
    ASSERT_EQ(accessors(), own);
    NullInserter inserter;
    // For each context in turn, starting a commit moves at least the first slot off the bus, and
    // stopping it puts every slot back.
    for (u64 i = 0; i < device->snoopingHandleCount(); ++i) {
        const auto& handle = device->snoopingHandle(i);
        handle.listener->onStartCommitSnooping(&inserter, status);
        EXPECT_NE(accessors().front(), &bus);
        handle.listener->onStopCommitSnooping(status);
        EXPECT_EQ(accessors(), own);
    }
    EXPECT_EQ(status.getCode(), 0);
    device.reset();
    // Once the device is gone, a snooper that still exists for subsystem 1 or 2 must have no
    // listener left; the manager may also have removed the snooper itself.
    for (u8 subsystem : {1, 2}) {
        auto snooper = snooping.findSubsystemSnooper(subsystem, status);
        if (snooper) EXPECT_EQ(snooper->getListenerCount(), 0u);
    }
}

}  // namespace
}  // namespace morvex_test
