// The Drevik head's map set: windows of the bias composites, the port slots, names per RF port,
// registration refusals and roll-back, the registered flag guarding removal (a duplicate set must not
// take a live head's names away), and allocation failure at every step of building and registering.
#include <gtest/gtest.h>

#include <string>

#include "core/accessories/drevik/drevik_regmap_support.h"
#include "host/hw/lo1/board_bus.h"
#include "host/kal/kal_control.h"
#include "tests/accessories/common/bias_window_cases.h"

namespace {

using hosthw::boards::BoardBus;
using nQOAPALS100::tStatus;
using nVEXAK000::tDrevikHeadWindow;
using nVEXAK000::tDrevikRegMapSupport;

// The fixture has a bus, a dispatcher, a window builder with the head's default base, start and
// size, and a lookup that counts a name as registered only when the lookup is non-fatal and
// returns a map.
class DrevikRegMapSet : public ::testing::Test {
  protected:
    tDrevikHeadWindow window(u32 base = 0x4000, u32 start = 0x4000, u32 size = 0x1200) {
        return {&bus, base, start, size};
    }
    bool registered(const std::string& name) {
        tStatus s;
        arm::tMapInterface* r = nullptr;
        dispatcher.getRegistration(name.c_str(), &r, s, nullptr);
        return s.isNotFatal() && r != nullptr;
    }

    BoardBus bus{0x10000};
    armki::ARMDispatcher dispatcher;
};

TEST_F(DrevikRegMapSet, BiasWindowsFollowThePowerControlWindow) {
    accessories_test::expectBiasWindows<tDrevikRegMapSupport>({
        {0x4000, 0x4000, 0x1200, 0x1000, 0x200},  // the full window reaches the second G10 board
        {0x4000, 0x4000, 0x1000, 0x0E00, 0x200},  {0x4000, 0x4000, 0x1000, 0x1000, 0},
        {0x4000, 0x4000, 0x0B00, 0x0800, 0x200},  {0x4000, 0x4000, 0x0B00, 0x0A00, 0x100},
        {0x4000, 0x4000, 0x0B00, 0x0C00, 0},      {0x0000, 0x0900, 0x1200, 0x0800, 0},
    });
}

// The first G10 composite fills the L2 slot and the second fills the G10 slot. The Tx window sits
// 0x800 into the head window, and building the set alone puts nothing on the bus.
TEST_F(DrevikRegMapSet, TheFirstG10BoardTakesTheL2SlotAndEveryOtherBoardItsOwn) {
    tStatus status;
    tDrevikRegMapSupport set(window(), dispatcher, 0, status);
    ASSERT_EQ(status.getCode(), 0);
    auto* pnc = set.pwrCtrl();
    EXPECT_EQ(pnc->LoBiasComposite, set.loBias());
    EXPECT_EQ(pnc->RxBiasComposite, set.rxBias());
    EXPECT_EQ(pnc->TxBiasComposite, set.txBias());
    EXPECT_EQ(pnc->L2_BiasComposite, set.g10Bias(0));
    EXPECT_EQ(pnc->G10_BiasComposite, set.g10Bias(1));
    EXPECT_EQ(set.txBias()->window().baseAddress, 0x4800u - 0x4000u);
    EXPECT_TRUE(bus.log().empty());
}

// Port 1 gives the rf1_ prefix. Besides the seven composite names, sub-map windows are registered
// too. A second add changes nothing. Removal clears the registered flag and every name, and a
// second removal is a no-op.
TEST_F(DrevikRegMapSet, RegistersUnderItsPortsPrefixOnceAndRemovesEverything) {
    tStatus status;
    tDrevikRegMapSupport set(window(), dispatcher, 1, status);
    set.addToDispatcher(status);
    ASSERT_EQ(status.getCode(), 0);
    for (const char* name : {"rf1_ZR1_PwrCtrlRegMapWindows", "rf1_LoBiasRegMapWindows", "rf1_RxBiasRegMapWindows",
                             "rf1_TxBiasRegMapWindows", "rf1_L2_BiasRegMapWindows", "rf1_G10_BiasRegMapWindows",
                             "rf1_G10_BiasRegMapWindows_2nd"}) {
        EXPECT_TRUE(registered(name)) << name;
    }
    const u64 count = dispatcher.getNumberOfRegistrations();
    EXPECT_GT(count, 7u);  // sub-map windows beside the composites
    set.addToDispatcher(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), count);
    set.removeFromDispatcher();
    EXPECT_FALSE(set.isRegistered());
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
    set.removeFromDispatcher();  // never registered now: nothing to report
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

// Index 2 is refused at addToDispatcher with -52003, before any name is registered.
TEST_F(DrevikRegMapSet, RfIndexTwoIsRefusedWithNothingRegistered) {
    tStatus status;
    tDrevikRegMapSupport set(window(), dispatcher, 2, status);
    set.addToDispatcher(status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

// The duplicate is never added, so its flag stays false. Its destruction at the end of the block
// must not remove the live set's names, and the count stays the same.
TEST_F(DrevikRegMapSet, ADuplicateSetForTheSamePortLeavesTheLiveHeadsNamesAlone) {
    tStatus status;
    tDrevikRegMapSupport live(window(), dispatcher, 0, status);
    live.addToDispatcher(status);
    ASSERT_EQ(status.getCode(), 0);
    const u64 count = dispatcher.getNumberOfRegistrations();
    {
        tStatus other;
        tDrevikRegMapSupport duplicate(window(), dispatcher, 0, other);
        EXPECT_EQ(other.getCode(), 0);
    }
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), count);
    EXPECT_TRUE(registered("rf0_TxBiasRegMapWindows"));
}

// Fails the nth allocation, counting up from 1, until both build and register succeed. At every
// failing step the status is -52000 or -52003, the flag is false and no names are left, even
// before the set is destroyed.
TEST_F(DrevikRegMapSet, AllocationFailureAtEveryStepLeavesNoNameBehind) {
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        hostkal::failAllocationAt(nth);
        tStatus status;
        {
            tDrevikRegMapSupport set(window(), dispatcher, 0, status);
            set.addToDispatcher(status);
            if (status.isNotFatal()) {
                hostkal::clearAllocationFailures();
                EXPECT_TRUE(set.isRegistered());
                break;
            }
            EXPECT_TRUE(status.getCode() == -52000 || status.getCode() == -52003) << status.getCode();
            EXPECT_FALSE(set.isRegistered());
            EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
        }
        hostkal::clearAllocationFailures();
        // Bounds the loop in case registration never succeeds.
        ASSERT_LT(nth, 5000u);
    }
    // The successful set was destroyed at the end of its block and removed everything it
    // registered.
    EXPECT_EQ(dispatcher.getNumberOfRegistrations(), 0u);
}

// With the Rx composite missing, the LO composite exists but the Rx, Tx and G10 composites do not.
// A later registration is refused with -52003.
TEST_F(DrevikRegMapSet, AMissingRxCompositeStopsTheBuildAndLaterRegistration) {
    // The power-control composite, then the LO one, then the Rx one: the third allocation.
    hostkal::failAllocationAt(3);
    tStatus status;
    tDrevikRegMapSupport set(window(), dispatcher, 0, status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_NE(set.loBias(), nullptr);
    EXPECT_EQ(set.rxBias(), nullptr);
    EXPECT_EQ(set.txBias(), nullptr);
    EXPECT_EQ(set.g10Bias(1), nullptr);
    tStatus later;
    set.addToDispatcher(later);
    EXPECT_EQ(later.getCode(), -52003);
    set.markDirtyRegMap();  // absent composites are skipped
}

}  // namespace
