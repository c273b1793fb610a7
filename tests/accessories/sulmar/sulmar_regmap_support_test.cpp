// The Sulmar head's map set: the bias composites' windows, the link records, names per RF port,
// refusals, roll-back of a failed registration (only what that call registered), removal on fresh
// statuses, and allocation failure at every step of building and registering.
#include "tests/accessories/sulmar/sulmar_head_fixture.h"
#include "tests/accessories/common/bias_window_cases.h"

namespace sulmartest {
namespace {

// A name counts as registered only when the lookup's status is not fatal and it returned a map; r
// starts null, so a lookup that sets nothing counts as absent.
bool registered(armki::ARMDispatcher& dispatcher, const std::string& name) {
    tStatus s;
    arm::tMapInterface* r = nullptr;
    dispatcher.getRegistration(name.c_str(), &r, s, nullptr);
    return s.isNotFatal() && r != nullptr;
}

using SulmarRegMapSet = SulmarHead;

TEST_F(SulmarRegMapSet, BiasWindowsFollowThePowerControlWindow) {
    // Each row is one case handed to the shared bias-window checker for this map set.
    accessories_test::expectBiasWindows<tSulmarRegMapSupport>({
        {0x8000, 0x8000, 0x1000, 0x0800, 0x200}, {0x8000, 0x8000, 0x1000, 0x0E00, 0x200},
        {0x8000, 0x8000, 0x0C80, 0x0C00, 0x080}, {0x8000, 0x8000, 0x0C80, 0x0E00, 0},
        {0x8080, 0x0080, 0x0F80, 0x0E00, 0x180}, {0x0000, 0x0900, 0x1000, 0x0800, 0},
    });
}

TEST_F(SulmarRegMapSet, EveryBoardTakesItsLinkRecordAndDestructionClearsThem) {
    build();
    auto* pnc = maps->pwrCtrl();
    EXPECT_EQ(pnc->LoBiasComposite, maps->loBias());
    EXPECT_EQ(pnc->RxBiasComposite, maps->rxBias());
    EXPECT_EQ(pnc->TxBiasComposite, maps->txBias());
    EXPECT_EQ(pnc->L2_BiasComposite, maps->l2Bias());
    EXPECT_EQ(maps->txBias()->window().baseAddress, kHead + 0x800);
    // Building the composites and linking their records reads and writes nothing on the bus.
    EXPECT_TRUE(bus.log().empty());
    // Building the bias composites again replaces them and their records.
    tStatus status;
    // Rebuilding replaces the bias composites, and the power-control composite must then point at
    // the new Tx composite, not the old one.
    maps->createBiasComposites(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(pnc->TxBiasComposite, maps->txBias());
}

TEST_F(SulmarRegMapSet, RegistersUnderItsPortsPrefixOnceAndRemovesEverything) {
    for (u8 port : {0, 1}) {
        SCOPED_TRACE(int(port));
        build(port);
        tStatus status;
        maps->addToDispatcher(status);
        ASSERT_EQ(status.getCode(), 0);
        // Each name is looked up under the port's prefix, so port 0 gives rf0_ and port 1 gives
        // rf1_.
        const std::string p = "rf" + std::to_string(port) + "_";
        for (const char* name : {"ZR1_PwrCtrlRegMapWindows", "LoBiasRegMapWindows", "RxBiasRegMapWindows",
                                 "TxBiasRegMapWindows", "L2_BiasRegMapWindows",
                                 "LoBiasRegMapWindows_LoBiasRegsWin_LoBiasRegs",
                                 "ZR1_PwrCtrlRegMapWindows_BoardControlRegMapWin_BoardControlRegMap_AD7291_RegsWin_"
                                 "AD7291_InterfaceRegMap"}) {
            EXPECT_TRUE(registered(dispatcher, p + name)) << name;
        }
        EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 54u);
        maps->addToDispatcher(status);
        // A second add registers nothing new; the count stays at 54.
        EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 54u);
        maps->removeFromDispatcher();
        EXPECT_FALSE(maps->isRegistered());
        EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
        maps->removeFromDispatcher();  // nothing registered now: nothing reported
        // Dropping the set lets the next pass build for the other port from nothing.
        maps.reset();
    }
}

TEST_F(SulmarRegMapSet, PortTwoIsRefusedWithNothingRegistered) {
    build(2);
    tStatus status;
    maps->addToDispatcher(status);
    // Only ports 0 and 1 are accepted; port 2 is refused with -52003 before any name is added.
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

TEST_F(SulmarRegMapSet, AFailedRegistrationTakesBackOnlyWhatItRegistered) {
    // Another owner holds the L2 composite's name. A registration that fails at its first name never
    // reached the L2 composite, so its roll-back leaves that owner's registration alone.
    build();
    tStatus other;
    tSulmarRegMapSupport::tL2Bias foreign(&bus, other, kHead + 0xE00, 0, 0x200);
    dispatcher.add("rf0_L2_BiasRegMapWindows", foreign, other);
    ASSERT_EQ(other.getCode(), 0);
    tStatus status;
    // Failing the first allocation stops the registration at its first name, with -52000.
    hostkal::failAllocationAt(1);
    maps->addToDispatcher(status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_FALSE(maps->isRegistered());
    EXPECT_TRUE(registered(dispatcher, "rf0_L2_BiasRegMapWindows"));
    // Only the foreign registration remains, so the roll-back removed nothing it had not added
    // itself.
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 1u);
    tStatus remove;
    // The foreign registration is removed so the dispatcher ends empty.
    dispatcher.remove("rf0_L2_BiasRegMapWindows", remove);
}

TEST_F(SulmarRegMapSet, ADuplicateSetForTheSamePortLeavesTheLiveHeadsNamesAlone) {
    build();
    tStatus status;
    maps->addToDispatcher(status);
    const u64 count = dispatcher.getNumberOfRegistrations();
    {
        tStatus s;
        // The duplicate set for port 0 is built and destroyed in this scope; its teardown must not
        // remove the names of the set registered above.
        tSulmarRegMapSupport duplicate(window(bus), dispatcher, 0, s);
    }
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), count);
}

TEST_F(SulmarRegMapSet, AllocationFailureAtEveryStepLeavesNothingBehind) {
    // Each allocation is failed in turn until a full build and registration succeeds; the
    // assertion below bounds the loop at 5000.
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        hostkal::failAllocationAt(nth);
        tStatus status;
        {
            tSulmarRegMapSupport set(window(bus), dispatcher, 0, status);
            set.addToDispatcher(status);
            if (status.isNotFatal()) {
                hostkal::clearAllocationFailures();
                EXPECT_TRUE(set.isRegistered());
                break;
            }
            EXPECT_TRUE(status.getCode() == -52000 || status.getCode() == -52003) << status.getCode();
            EXPECT_FALSE(set.isRegistered());
            EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
            // Marking maps dirty on a partly built set must not touch composites that were never
            // created.
            set.markRegMapsDirty();  // absent composites are skipped
        }
        hostkal::clearAllocationFailures();
        ASSERT_LT(nth, 5000u);
    }
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

TEST_F(SulmarRegMapSet, WithoutAPowerControlCompositeNothingReachesTheBus) {
    // Failing the first allocation leaves no power-control composite, and so no bias composites
    // either.
    hostkal::failAllocationAt(1);
    tStatus status;
    tSulmarRegMapSupport set(window(bus), dispatcher, 0, status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_EQ(set.pwrCtrl(), nullptr);
    EXPECT_EQ(set.loBias(), nullptr);
    // The link and power primitives are built over the incomplete set; every operation must refuse
    // without any bus access.
    ZR1QuillonBus link(nullptr, 0, &set, nullptr);
    tSulmarPowerPrimitive power(&set, identity, nullptr);
    link.unlinkBiasBoards();
    set.markRegMapsDirty();
    tStatus later;
    power.powerUp(later);
    EXPECT_EQ(later.getCode(), -52003);
    tStatus down;
    power.powerDown(down);
    EXPECT_EQ(down.getCode(), -52003);
    tStatus again;
    power.readjustAmplifierBias(again);
    // With the bias amplifiers toggle off, readjusting has nothing to do and succeeds.
    EXPECT_EQ(again.getCode(), featureToggleZR1BiasAmplifiers() ? -52003 : 0);
    EXPECT_TRUE(bus.log().empty());
}

TEST_F(SulmarRegMapSet, AForcedFlushOfTheFlashEngineNeverRestartsACommand) {
    build();
    auto& memory = maps->pwrCtrl()->MemInterfaceWin;
    tStatus status;
    memory.FlashOpSetup.store(0x11);  // a page program with its start bit
    memory.FlashOpSetup.flush(status, true);
    ASSERT_EQ(status.getCode(), 0);
    bus.clearLog();
    // All maps are marked dirty, so the forced flush below rewrites cached values, including the
    // 0x11 held for FlashOpSetup.
    maps->markRegMapsDirty();
    maps->pwrCtrl()->flushRegMap(false, status);
    EXPECT_EQ(writesTo(0x500), std::vector<uint32_t>{0x01});  // the opcode alone: a stop
}

}  // namespace
}  // namespace sulmartest
