// The Drevik head device: end to end through the accessory factory over the virtual head (attach,
// bring-up, state levels, verify, interrupt, detach), its capability answers, a failed bring-up that the
// state checks see, and a duplicate of a live head that goes away without touching the live one.
#include "tests/accessories/drevik/drevik_rig.h"

#include "core/accessories/drevik/drevik_device.h"
#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/factory/master_device.h"
#include "core/platform/features.h"
#include "core/regaccess/snoop/snooping_manager.h"
#include "tests/accessories/common/zr1_head_device_rig.h"

namespace drevik_test {
namespace {

using nVEXAK000::AccessoryDeviceFactory;
using nVEXAK000::iAccessoryDevice;
using nVEXAK000::tAccessoryDescriptor;
using nVEXAK000::tAccessoryInterruptInfo;
using nVEXAK000::tDrevikDevice;

using PortLinks = accessories_test::HeadPortLinks;

class DrevikDeviceTest : public DrevikRig {
  protected:
    DrevikDeviceTest() {
        descriptor = accessories_test::headDescriptor(bus, tAccessoryDescriptor::kTypeDrevikHead, kBase, 0, 0x1200);
        links.port0 = descriptor;
        // Register 0x60 of each bias board is preset to 0x80000000, the value the primitive
        // manager test's fixture uses to make the boards' sensor conversions read as done, before
        // any device exists to read it.
        for (u32 id : {kTx, kRx, kL2}) board(id).setState(0x60, 0x80000000u);
        // The upper half of the Tx board's 0x68 holds the second-channel reading. 0x190 is not the
        // 0x1000 that the thermal-alert tests treat as an open diode, so arming during bring-up
        // takes its armed path.
        board(kTx).setState(0x68, 0x190u << 16);
    }
    // True when the dispatcher holds a registration under that name. The tests use it to see a
    // head's maps appear after attach and disappear after dropAll.
    bool registered(const char* name) { return accessories_test::registeredWith(deviceDispatcher, name); }

    armki::ARMDispatcher deviceDispatcher;
    tAccessoryDescriptor descriptor{};
    PortLinks links;
    // Members are initialised in declaration order, so links is built before master takes its
    // address.
    nVEXAK000::tTessorMasterDeviceImpl master{&links};
};

// The factory enumerates, finds exactly one accessory through port 0 of the links, and brings it
// up. The head is then driven only through iAccessoryDevice, and detach is split into shutdownAll
// followed by dropAll.
TEST_F(DrevikDeviceTest, EndToEndThroughTheFactory) {
    tStatus status;
    // Both allocations report into status, which is checked once after the factory is built.
    auto* snooping = new (status, true) SnoopingManager::SnoopingManager(nullptr, status);
    auto* factory = new (status, true) AccessoryDeviceFactory(&deviceDispatcher, &bus, nullptr, nullptr, nullptr,
                                                              nullptr, nullptr, &links, &master);
    ASSERT_EQ(status.getCode(), 0);
    factory->setLoadResources(snooping, nullptr);
    tStatus snooped;
    // Enumeration takes two statuses; only the second is asserted.
    factory->enumerate(snooped, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_EQ(factory->getAccessories().size(), 1u);
    iAccessoryDevice& head = *factory->getAccessories()[0];

    // Attached: maps by name, powered, ready LED on, the primitives answering.
    EXPECT_TRUE(registered("rf0_ZR1_PwrCtrlRegMapWindows"));
    EXPECT_EQ(rd(Zr1PowerControl::kSupplyControl) & tDrevikPowerPrimitive::kPncGoodMask,
              tDrevikPowerPrimitive::kPncGoodMask);
    EXPECT_EQ(rd(Zr1PowerControl::kLedActiveReady) & 1u, 1u);
    EXPECT_EQ(head.getProductId(), nVEXAK000::kDrevikProductCode);
    EXPECT_EQ(head.getIdentity().productCode, nVEXAK000::kDrevikProductCode);
    // These two checks hold only in builds whose predicates power the dual-bias and LO boards;
    // other builds leave those registers alone.
    if (::featureToggleZR1LinkDualBias()) EXPECT_EQ(rd(0x850) & 0x1F, 0x1Fu);
    if (::featureToggleZR1LinkLoBias()) EXPECT_EQ(rd(0xCC8), tDrevikPowerPrimitive::kLoTxAllOn);

    // Levels 0 to 4 succeed on a head the factory brought up. Level 5 is one past that range and
    // comes back with kStatusBadSize.
    for (i32 level : {0, 1, 2, 3, 4}) {
        tStatus s;
        head.ensureStateLevel(level, s);
        EXPECT_EQ(s.getCode(), 0) << level;
    }
    tStatus five;
    head.ensureStateLevel(5, five);
    EXPECT_EQ(five.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus verify;
    head.reinitializeAndVerify(verify);
    EXPECT_EQ(verify.getCode(), 0);

    i32 sum = 0, scale = 0;
    tStatus t;
    // Sensor 46 is this head's own sensor. The scale is 16 per sample, so 2 samples give 32, just
    // as the manager test gets 64 for 4 samples.
    head.getPrimitiveManager()->getTemperature(46, 2, &sum, &scale, t);
    EXPECT_EQ(t.getCode(), 0);
    EXPECT_EQ(scale, 32);

    struct Case {
        u32 bits;
        bool tx, downstream;
    };
    // Bit 30 of the IRQ register reports a Tx thermal alert and bit 31 a downstream device; with
    // no bits set nothing is printed. The fault flag is 1 exactly when some bit is set.
    for (const Case& c : {Case{1u << 30, true, false}, Case{1u << 31, false, true}, Case{0, false, false}}) {
        SCOPED_TRACE(c.bits);
        // Printed lines are cleared per case, so one case's message cannot satisfy the next case's
        // expectations.
        hostkal::clearPrintedLines();
        // this->head is the rig's virtual head; the local name head refers to the accessory under
        // test.
        this->head.powerControl().setState(Zr1PowerControl::kIrq, c.bits);
        tAccessoryInterruptInfo info{};
        tStatus s;
        head.handleInterrupt(info, s);
        EXPECT_EQ(s.getCode(), 0);
        EXPECT_EQ(info.fault, c.bits != 0 ? 1 : 0);
        EXPECT_EQ(printed("Thermal Alert from tx"), c.tx);
        EXPECT_EQ(printed("Thermal Alert from downstream device"), c.downstream);
    }

    // Detach: powered down, maps gone, masters torn down.
    tStatus down;
    factory->shutdownAll(down);
    EXPECT_EQ(down.getCode(), 0);
    EXPECT_EQ(rd(Zr1PowerControl::kSupplyControl), tDrevikPowerPrimitive::kPncOff);
    // The log is cleared between shutdown and drop, so the master-setup writes checked below come
    // from dropAll alone.
    bus.clearLog();
    factory->dropAll();
    EXPECT_FALSE(registered("rf0_ZR1_PwrCtrlRegMapWindows"));
    EXPECT_EQ(deviceDispatcher.getNumberOfRegistrations(), 0u);
    // Each of the four master setup registers must have been written, and its last write must
    // carry bit 9.
    for (u32 masterSetup : {0x3F0u, 0x3E8u, 0x3E0u, 0x3F8u}) {
        ASSERT_FALSE(writesAt(masterSetup).empty()) << masterSetup;
        EXPECT_NE(writesAt(masterSetup).back() & (1u << 9), 0u);
    }
    delete factory;
    delete snooping;
}

// The device is constructed directly and never initialised, so its maps are not registered.
// Capability calls answer defaults, and out-of-range indices are refused through the status.
TEST_F(DrevikDeviceTest, CapabilityAnswers) {
    tStatus s;
    tDrevikDevice device(&master, descriptor, deviceDispatcher, s);
    ASSERT_EQ(s.getCode(), 0);
    EXPECT_EQ(device.getSerialNumber(), 0xFFFFFFFFull);
    EXPECT_EQ(device.getCapabilityWord(), 0u);
    EXPECT_EQ(device.getGenerationFlag(), 0u);
    // Field 0 reads 0. Field 2 is out of range: it returns kNoValue and sets kStatusBadSize in s.
    EXPECT_EQ(device.getCapabilityField(0, s), 0u);
    EXPECT_EQ(device.getCapabilityField(2, s), iAccessoryDevice::kNoValue);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus p;
    // Setting pair 0 to (7, 9) and then reading pair 1 yields (0, 9). The outputs are preset to 1
    // so that both are seen to be written.
    device.setCapabilityPair(0, 7, 9, p);
    u32 first = 1, second = 1;
    device.getCapabilityPair(1, first, second);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 9u);
    // Pair index 1 is refused on set with kStatusBadSize.
    device.setCapabilityPair(1, 3, 4, p);
    EXPECT_EQ(p.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus c;
    device.commitCapabilities(c);
    EXPECT_EQ(c.getCode(), 0);
    tStatus v;
    device.reinitializeAndVerify(v);  // maps not registered yet
    EXPECT_EQ(v.getCode(), nQOAPALS100::kStatusNoSession);
}

// A fan status of 0x2 (the power test's "transfer error" case) makes initialize fail. The device
// keeps that failure: level 2 reports it again, while level 1 still succeeds.
TEST_F(DrevikDeviceTest, AFailedBringUpIsSeenByTheStateChecks) {
    this->head.powerControl().setState(Zr1PowerControl::kFanStatus, 0x2);
    tStatus s;
    tDrevikDevice device(&master, descriptor, deviceDispatcher, s);
    device.initialize(s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    tStatus level2;
    device.ensureStateLevel(2, level2);
    EXPECT_EQ(level2.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    tStatus level1;
    device.ensureStateLevel(1, level1);
    EXPECT_EQ(level1.getCode(), 0);
    // A shutdown on an error status still powers the head down.
    device.shutdown(s);
    EXPECT_EQ(rd(Zr1PowerControl::kSupplyControl), tDrevikPowerPrimitive::kPncOff);
}

// A second device on the same descriptor is built and destroyed inside its own scope. Afterwards
// the live head must keep its registration count and its named map, and the duplicate must have
// written nothing to the bus.
TEST_F(DrevikDeviceTest, ADuplicateOfALiveHeadLeavesItsNamesAndLinksAlone) {
    tStatus s;
    tDrevikDevice live(&master, descriptor, deviceDispatcher, s);
    live.initialize(s);
    ASSERT_EQ(s.getCode(), 0);
    const u64 registrations = deviceDispatcher.getNumberOfRegistrations();
    // The log is cleared so that it holds only the duplicate's construction and destruction.
    bus.clearLog();
    {
        tStatus d;
        tDrevikDevice duplicate(&master, descriptor, deviceDispatcher, d);
    }
    EXPECT_EQ(deviceDispatcher.getNumberOfRegistrations(), registrations);
    EXPECT_TRUE(registered("rf0_ZR1_PwrCtrlRegMapWindows"));
    // Any logged write would have come from the duplicate; its address is printed in hex to
    // identify it.
    for (const auto& a : bus.log()) EXPECT_FALSE(a.write) << std::hex << a.address;
}

}  // namespace
}  // namespace drevik_test
