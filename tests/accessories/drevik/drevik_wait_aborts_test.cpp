// The waits a client can start on a Drevik head end with the abort's code once the device aborts its
// list read resources (removal, reset, close): the temperature requests, the spurious-alert reads of the
// arming, a rail's power-good poll and the fan controller's ready wait.
#include "tests/accessories/drevik/drevik_rig.h"

#include <functional>

#include "core/accessories/drevik/drevik_primitive_manager.h"
#include "core/platform/features.h"
#include "tests/accessories/common/abort_tap.h"

namespace drevik_test {
namespace {

using accessories_test::AbortTap;
using nVEXAK000::tDrevikPrimitiveManager;

constexpr i64 kAbort = nQOAPALS100::kStatusNotAcceptingIO;
constexpr u32 kTxBoard = 0x800;

class DrevikWaitAborts : public DrevikRig {
  protected:
    DrevikWaitAborts() {
        for (u32 id : {kTx, kRx, kL2}) board(id).setState(0x60, 0x80000000u);
        manager.setWaitAborts(&readResources);
        power.setWaitAborts(&readResources);
    }
    tStatus made;
    listmodek::ListModeRegisterReadResources readResources{made};
    tDrevikPrimitiveManager manager{identity, &maps, &power, made};
};

TEST_F(DrevikWaitAborts, EachClientWaitEndsWithTheAbortsCode) {
    if (!::featureToggleZR1LinkDualBias()) GTEST_SKIP() << "the Tx bias board's waits need its link";
    linkAll();
    tStatus first;
    manager.initBoardAfterFPGALoad(first);
    ASSERT_EQ(first.getCode(), 0);
    struct Case {
        const char* name;
        u32 offset;  // the register (head offset) that never becomes what the wait wants
        std::function<void()> stick;
        u64 timeOutMs;
        std::function<void(tStatus&)> wait;
    };
    const Case cases[] = {
        {"power-control temperature", Zr1PowerControl::kTmp122, [&] { head.powerControl().setTmp122Stuck(true); },
         500,
         [&](tStatus& s) {
             i32 sum = 0, scale = 0;
             manager.getTemperature(46, 2, &sum, &scale, s);
         }},
        {"Tx bias temperature", kTxBoard + 0x60, [&] { board(kTx).setState(0x60, 0); }, 500,
         [&](tStatus& s) {
             i32 sum = 0, scale = 0;
             manager.getTemperature(54, 2, &sum, &scale, s);
         }},
        {"spurious-alert reads", kTxBoard + 0x98, [&] { board(kTx).setState(0x98, 1); }, 250,
         [&](tStatus& s) { manager.irq()->_waitUntilNoSpuriousInterruptsAsserted(maps.txBias()->TxBiasIrqWin.TxIrqReg, s); }},
        {"rail power good", kTxBoard + 0x50, [&] { board(kTx).holdRailDown(2, true); }, 950,
         [&](tStatus& s) { power.powerUpDualBiasSupplies(maps.txBias()->BiasMainPowerSupplyWin, s); }},
        {"fan controller ready", Zr1PowerControl::kFanStatus,
         [&] { head.powerControl().setState(Zr1PowerControl::kFanStatus, 0); }, 5,
         [&](tStatus& s) { power.waitForFanController(s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readResources.resumeWaits();
        c.stick();
        AbortTap tap(bus, head.models(), kBase + c.offset, readResources, kAbort, 3);
        tStatus s;
        const u64 ms = elapsedMs([&] { c.wait(s); });
        EXPECT_EQ(s.getCode(), kAbort);
        EXPECT_GE(tap.reads(), 3u);
        EXPECT_LT(ms, c.timeOutMs);
    }
}

}  // namespace
}  // namespace drevik_test
