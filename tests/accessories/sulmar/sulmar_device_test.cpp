// The Sulmar head device: end to end through the accessory factory over the virtual head (attach,
// bring-up, primitives reserved and committed, power meter and temperatures, an interrupt, shutdown,
// detach), the topology index, verification and state levels, and a bring-up whose failure only its
// own status saw, which the state checks must still see.
#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/features.h"
#include "core/regaccess/snoop/snooping_manager.h"
#include "tests/accessories/sulmar/sulmar_device_rig.h"

namespace sulmartest {
namespace {

using nVEXAK000::AccessoryDeviceFactory;

class SulmarDevice : public SulmarDeviceRig {};

TEST_F(SulmarDevice, EndToEndThroughTheFactory) {
    boardsReady();
    tStatus status;
    auto* snooping = new (status, true) SnoopingManager::SnoopingManager(nullptr, status);
    auto* factory = new (status, true) AccessoryDeviceFactory(&dispatcher, &bus, nullptr, nullptr, nullptr,
                                                              registry(), nullptr, &links, &master);
    ASSERT_EQ(status.getCode(), 0);
    factory->setLoadResources(snooping, nullptr);
    tStatus snooped;
    factory->enumerate(snooped, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_EQ(factory->getAccessories().size(), 1u);
    iAccessoryDevice& head = *factory->getAccessories()[0];

    // Attached and up: maps by name, rails good, ready LED, the flash's product code, a partition table.
    EXPECT_TRUE(registered("rf0_ZR1_PwrCtrlRegMapWindows"));
    EXPECT_TRUE(registered("rf0_L2_BiasRegMapWindows"));
    EXPECT_EQ(rd(0x210) & tSulmarPowerPrimitive::kPncGoodMask, tSulmarPowerPrimitive::kPncGoodMask);
    EXPECT_EQ(rd(0x184) & 1u, 1u);
    EXPECT_EQ(head.getProductId(), nVEXAK000::kSulmarProductCode);
    EXPECT_EQ(head.getIdentity().productCode, nVEXAK000::kSulmarProductCode);
    EXPECT_NE(head.getCalFlashManager(), nullptr);
    for (i32 level : {0, 1, 2, 3, 4}) {
        tStatus s;
        head.ensureStateLevel(level, s);
        EXPECT_EQ(s.getCode(), 0) << level;
    }
    tStatus verify;
    head.reinitializeAndVerify(verify);
    EXPECT_EQ(verify.getCode(), 0);

    // The primitives: power meter first, then the RF blocks (the LO blocks only with the LO link).
    auto* manager = head.getPrimitiveManager();
    ASSERT_NE(manager, nullptr);
    tStatus u;
    const auto& uids = manager->getComponentUIDs(u);
    const size_t loIds = featureToggleZR1LinkLoBias() ? 2 + 3 + 1 + 1 + 1 + 1 : 0;
    EXPECT_EQ(uids.size(), 17u + loIds + 4 + 8 + 5 + 2 + 4 + 4);
    EXPECT_EQ(uids[0].group, 1024);
    EXPECT_EQ(uids[0].component, 135);

    // A client reserves switch 1 of side 0 and the port P0 amplifier path, commits and settles.
    const rfvrdreserve::ReservationClientID client(7);
    const ConfigV1ki::SwitchSetting sw{1, ConfigV1ki::ComponentUID{128, 160, 0}};
    const ConfigV1ki::GainSetting path{1, ConfigV1ki::ComponentUID{1, 125, 0}};
    tStatus set;
    manager->setReservableSwitches(&sw, 1, client, set);
    manager->setGains(&path, 1, client, set);
    ASSERT_EQ(set.getCode(), 0);
    auto* device = static_cast<tNorwyndDevice*>(&head);
    for (nVEXAK000::SuggestedSettingsPolicy* p : {device->primitives()->rfInOutSwitch()->impl().policy(0),
                                                  device->primitives()->rfInOutGain()->impl().policy(0)}) {
        reservation_ReservationDirtiness dirtiness{};
        rfvrdreserve::ReservationClientID conflicting;
        p->reserve(client, dirtiness, conflicting, set);
    }
    ASSERT_EQ(set.getCode(), 0);
    const u32 ids[] = {13, 4};
    const ConfigV1ki::SessionInformation session{client, 1};
    manager->sendMessage(2, 0, ids, 2, 1, session, set);
    EXPECT_EQ(set.getCode(), 0);
    if (featureToggleZR1LinkL2Bias()) {
        ASSERT_FALSE(writesTo(0xE94).empty());
        EXPECT_EQ(writesTo(0xE94).back() & 0x3, 1u);
    }
    EXPECT_EQ(device->maps().l2Bias()->BiasSwitchesWin.SwitchControl_RxSw1.value & 0x3, 1u);

    // The power meter and the power-control board's temperature.
    i32 samples[3] = {-1, -1, -1};
    tStatus m;
    manager->getSamples(0, 0, ConfigV1ki::ComponentUID{1024, 120, 0}, reinterpret_cast<u32*>(samples), 3, m);
    EXPECT_EQ(m.getCode(), 0);
    if (!featureToggleZR1LinkDualBias()) EXPECT_EQ(samples[2], 0);  // a board not built in reads 0
    i32 sum = 0, divisor = 0;
    tStatus t;
    manager->getTemperature(46, 2, &sum, &divisor, t);
    EXPECT_EQ(t.getCode(), 0);
    EXPECT_EQ(divisor, 32);
    EXPECT_EQ(sum, 2 * 25 * 16);

    // A thermal alert of the Tx board.
    pnc().setState(0x060, 1u << 30);
    tAccessoryInterruptInfo info{};
    tStatus irq;
    head.handleInterrupt(info, irq);
    EXPECT_EQ(info.fault, 1);
    EXPECT_TRUE(printed("[Interrupt] Thermal Alert from tx"));

    // Shutdown and detach: rails off, maps gone, the masters torn down.
    tStatus down;
    factory->shutdownAll(down);
    EXPECT_EQ(down.getCode(), 0);
    EXPECT_EQ(rd(0x210), tSulmarPowerPrimitive::kPncOff);
    bus.clearLog();
    factory->dropAll();
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
    for (u32 masterSetup : {0x3F0u, 0x3E8u, 0x3E0u, 0x3F8u}) {
        ASSERT_FALSE(writesTo(masterSetup).empty()) << masterSetup;
        EXPECT_NE(writesTo(masterSetup).back() & (1u << 9), 0u);
    }
    delete factory;
    delete snooping;
}

TEST_F(SulmarDevice, InterruptReportsEachAlertSource) {
    tStatus s;
    auto device = makeDevice(s);
    ASSERT_EQ(s.getCode(), 0);
    struct Case {
        u32 bits;
        bool tx, downstream;
        bool fault;
        i64 code;
    };
    // All ones is a card gone from the bus (-52018): no alert and no fault.
    for (const Case& c : {Case{1u << 30, true, false, true, 0}, Case{1u << 31, false, true, true, 0},
                          Case{3u << 30, true, true, true, 0}, Case{0x4, false, false, false, 0},
                          Case{0xFFFFFFFF, false, false, false, -52018}}) {
        SCOPED_TRACE(c.bits);
        hostkal::clearPrintedLines();
        pnc().setState(0x060, c.bits);
        tAccessoryInterruptInfo info{};
        tStatus st;
        device->handleInterrupt(info, st);
        EXPECT_EQ(st.getCode(), c.code);
        EXPECT_EQ(info.fault, c.fault ? 1 : 0);
        EXPECT_EQ(info.lost + info.alarm + info.more, 0);
        EXPECT_EQ(printed("Thermal Alert from tx"), c.tx);
        EXPECT_EQ(printed("Thermal Alert from downstream device"), c.downstream);
    }
}

TEST_F(SulmarDevice, TopologyIndexFollowsIdentity) {
    using nVEXAK000::kSulmarProductCode;
    using nVEXAK000::kSwitchProductCode;
    struct Case {
        u64 code, port, upstream, upstreamPort;
        u8 index;
    };
    for (const Case& c : {Case{kSulmarProductCode, 0, 0, 0, 0}, Case{kSulmarProductCode, 1, 0, 0, 1},
                          Case{kSulmarProductCode, 2, 0, 0, 6}, Case{kSwitchProductCode, 0, kSulmarProductCode, 1, 4},
                          Case{kSwitchProductCode, 1, kSulmarProductCode, 1, 5},
                          Case{kSwitchProductCode, 1, kSulmarProductCode, 0, 3},
                          Case{kSwitchProductCode, 0, kSulmarProductCode, 2, 6}, Case{kSwitchProductCode, 0, 0x1234, 0, 6},
                          Case{0x1234, 0, 0, 0, 6}}) {
        const u64 identity[4] = {c.code, c.port, c.upstream, c.upstreamPort};
        EXPECT_EQ(nVEXAK000::sulmarTopologyIndex(identity), c.index) << c.code << " " << c.port;
        tStatus ok;
        EXPECT_EQ(tNorwyndDevice::topologyIndexOf(identity, ok), c.index);
    }
    tStatus failed;
    QO_SET_STATUS(failed, -52000);
    const u64 identity[4] = {kSulmarProductCode, 0, 0, 0};
    EXPECT_EQ(tNorwyndDevice::topologyIndexOf(identity, failed), 6);
}

TEST_F(SulmarDevice, UnreadableFlashKeepsTheOwnCodeOnPort1) {
    head.powerControl().flashEngine().setMedium(nullptr);
    auto blank = hosthw::storage::SerialFlash::blankMedium();
    hosthw::storage::SerialFlash erased{blank};
    head.powerControl().flashEngine().setMedium(&erased);
    tAccessoryDescriptor port1 = descriptor;
    port1.port = 1;
    tStatus s;
    auto device = makeDevice(s, &port1);
    ASSERT_EQ(s.getCode(), 0);
    EXPECT_EQ(device->identity()[0], nVEXAK000::kSulmarProductCode);
    EXPECT_EQ(device->topologyIndex(), 1);
    // The flash check fails from level 1 on, with and without a message.
    tStatus load;
    device->loadCalFlash(load);
    EXPECT_EQ(load.getCode(), 0);
    tStatus level1;
    device->ensureStateLevel(1, level1);
    EXPECT_TRUE(level1.isFatal());
    device.reset();
    head.powerControl().flashEngine().setMedium(nullptr);
}

TEST_F(SulmarDevice, VerifyBeforeBringUpChecksOnlyRegistration) {
    tStatus s;
    auto device = makeDevice(s);
    ASSERT_EQ(s.getCode(), 0);
    tStatus v;
    device->reinitializeAndVerify(v);
    EXPECT_EQ(v.getCode(), nQOAPALS100::kStatusNoSession);
    EXPECT_TRUE(printed("Sulmar regmap registration failure"));
    EXPECT_FALSE(printed("Sulmar link failure"));
    EXPECT_FALSE(printed("Sulmar flash failure"));
}

TEST_F(SulmarDevice, StateLevelsAndCapabilities) {
    boardsReady();
    tStatus s;
    auto device = makeDevice(s);
    device->loadCalFlash(s);
    device->initialize(s);
    ASSERT_EQ(s.getCode(), 0);
    tStatus zero;
    QO_SET_STATUS(zero, -52003);
    device->ensureStateLevel(0, zero);  // nothing checked, the caller's error stays
    EXPECT_EQ(zero.getCode(), -52003);
    tStatus five;
    device->ensureStateLevel(5, five);
    EXPECT_EQ(five.getCode(), nQOAPALS100::kStatusBadSize);

    EXPECT_EQ(device->getCapabilityWord(), 0u);
    EXPECT_EQ(device->getGenerationFlag(), 0u);
    tStatus field;
    EXPECT_EQ(device->getCapabilityField(2, field), iAccessoryDevice::kNoValue);
    EXPECT_EQ(field.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(device->getCapabilityField(0, field), iAccessoryDevice::kNoValue);  // error already held
    tStatus pair;
    device->setCapabilityPair(0, 7, 9, pair);
    EXPECT_EQ(pair.getCode(), 0);
    u32 first = 1, second = 1;
    device->getCapabilityPair(1, first, second);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 9u);
    device->getCapabilityPair(0, first, second);
    EXPECT_EQ(first, 7u);
    // A pair the record has not is refused and changes none it has.
    tStatus refused;
    device->setCapabilityPair(1, 5, 6, refused);
    EXPECT_EQ(refused.getCode(), nQOAPALS100::kStatusBadSize);
    device->getCapabilityPair(0, first, second);
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(second, 9u);
}

TEST_F(SulmarDevice, ShutdownOnAnErrorStatusStillPowersDown) {
    boardsReady();
    tStatus s;
    auto device = makeDevice(s);
    device->initialize(s);
    ASSERT_EQ(s.getCode(), 0);
    tStatus failed;
    QO_SET_STATUS(failed, -52003);
    device->shutdown(failed);
    EXPECT_EQ(failed.getCode(), -52003);
    EXPECT_EQ(rd(0x210), tSulmarPowerPrimitive::kPncOff);
    EXPECT_EQ(writesTo(0x184).back() & 0x2, 0x2u);
}

// The device's identity word 1 carries the valid flag above the port: the power lines print the port.
TEST_F(SulmarDevice, PowerLinesNameTheRfPort) {
    boardsReady();
    tStatus s;
    auto device = makeDevice(s);
    ASSERT_EQ(s.getCode(), 0);
    pnc().holdRailDown(16, true);
    hostkal::clearPrintedLines();
    device->initialize(s);
    EXPECT_NE(s.getCode(), 0);
    EXPECT_TRUE(printed("Error during rf0 PnC power on."));
    EXPECT_FALSE(printed("rf256"));
}

TEST_F(SulmarDevice, WithTheLoLinkOffBringUpNeverTouchesTheLoBoard) {
    if (featureToggleZR1LinkLoBias()) GTEST_SKIP() << "the LO link is built in";
    tStatus s;
    auto device = makeDevice(s);
    bus.clearLog();
    device->initialize(s);
    ASSERT_EQ(s.getCode(), 0);
    for (const auto& [offset, value] : writes()) EXPECT_FALSE(offset >= 0xC00 && offset < 0xE00) << offset;
}

// Every failure bring-up reports is still seen by state levels 2 to 4 and by verification, even one
// that no group status records (here an allocation of the primitives or of a registration).
TEST_F(SulmarDevice, ABringUpFailureOnlyInitializeSawFailsTheStateChecks) {
    boardsReady();
    uint64_t allocations = 0;
    {
        tStatus s;
        auto clean = makeDevice(s);
        clean->loadCalFlash(s);
        const uint64_t before = hostkal::allocationStats().totalAllocations;
        clean->initialize(s);
        allocations = hostkal::allocationStats().totalAllocations - before;
        ASSERT_EQ(s.getCode(), 0);
    }
    int failures = 0;
    for (uint64_t nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE(nth);
        tStatus s;
        auto device = makeDevice(s);
        ASSERT_EQ(s.getCode(), 0);
        device->loadCalFlash(s);
        hostkal::failAllocationAt(nth);
        device->initialize(s);
        hostkal::clearAllocationFailures();
        if (s.isNotFatal()) continue;  // an object whose absence is not reported
        ++failures;
        for (i32 level : {2, 3, 4}) {
            tStatus check;
            device->ensureStateLevel(level, check);
            EXPECT_TRUE(check.isFatal()) << level;
        }
        tStatus verify;
        device->reinitializeAndVerify(verify);
        EXPECT_TRUE(verify.isFatal());
        // A later bring-up that succeeds clears the kept outcome.
        tStatus again;
        device->initialize(again);
        if (again.isNotFatal()) {
            tStatus level4;
            device->ensureStateLevel(4, level4);
            EXPECT_EQ(level4.getCode(), 0);
        }
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace sulmartest
