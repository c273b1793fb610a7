// Power sequencing of a Drevik head on the virtual head and the virtual clock: the PnC board and its fan,
// the LO board's groups, the Tx/Rx and L2 main supplies rail by rail, each minimum wait, each step made
// to fail with what it reports and what stays powered, and a power-down that carries on past failures.
#include "tests/accessories/drevik/drevik_rig.h"

#include "core/platform/features.h"

namespace drevik_test {
namespace {

constexpr u32 kSupply = Zr1PowerControl::kSupplyControl;

using DrevikPower = DrevikRig;

// Power-up makes one write to supply control, kPncOff ORed with 0x137, then waits at least 2 ms on
// the virtual clock. A second call finds the good bits already set and writes nothing.
TEST_F(DrevikPower, PnCPowerUpWaitsTwoMillisecondsAndSkipsAPoweredBoard) {
    tStatus s;
    // elapsedMs measures the virtual clock across the lambda, so minimum waits are checked without
    // real sleeping.
    EXPECT_GE(elapsedMs([&] { power.powerUpPnC(s); }), 2u);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(rd(kSupply) & tDrevikPowerPrimitive::kPncGoodMask, tDrevikPowerPrimitive::kPncGoodMask);
    EXPECT_EQ(writesAt(kSupply), std::vector<u32>{tDrevikPowerPrimitive::kPncOff | 0x137});
    bus.clearLog();
    power.powerUpPnC(s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_TRUE(writesAt(kSupply).empty());
}

TEST_F(DrevikPower, PnCRailThatNeverComesUpIsRecorded) {
    // Holding rail 18 down keeps its good bit low. The failure is recorded in pncStatus, so a
    // later checkPowerStatus on a fresh status still reports it and prints its own line.
    head.powerControl().holdRailDown(18, true);
    tStatus s;
    power.powerUpPnC(s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_EQ(power.pncStatus().getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_TRUE(printed("Error during rf0 PnC power on. Current power status: 0x801B0000"));
    tStatus check;
    power.checkPowerStatus(check);
    EXPECT_EQ(check.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_TRUE(printed("Drevik PnC power failure"));
}

TEST_F(DrevikPower, PnCPowerDownWantsEverythingOff) {
    tStatus s;
    power.powerUpPnC(s);
    EXPECT_GE(elapsedMs([&] { power.powerDownPnC(s); }), 2u);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(rd(kSupply), tDrevikPowerPrimitive::kPncOff);
    // Failing the supply register with -51000 makes the next power-down report a fatal status and
    // print its error.
    bus.failAt(kBase + kSupply, -51000, false);
    tStatus failed;
    power.powerDownPnC(failed);
    EXPECT_TRUE(failed.isFatal());
    EXPECT_TRUE(printed("Error during rf0 PnC power down."));
}

// Offsets 0x600 to 0x69C map one fan-chip register per word, so (offset - 0x600) / 4 gives the
// chip register; for example, 0x690 is register 0x24. Offset 0x660 is left out of the sequence and
// checked on its own: it is written 0, then 1. The ramp steps register 0x27 through 0x00, 0x10,
// 0x20, 0x30 and 0x3C, and the waits add up to at least 5000 ms.
TEST_F(DrevikPower, FanSetUpWritesTheProgrammeThenRampsOverFiveSeconds) {
    tStatus s;
    power.powerUpPnC(s);
    bus.clearLog();
    EXPECT_GE(elapsedMs([&] { power.powerUpFan(s); }), 5000u);
    EXPECT_EQ(s.getCode(), 0);
    std::vector<std::pair<u32, u32>> chip;
    for (const auto& a : bus.log()) {
        const u32 offset = a.address - kBase;
        // Only writes that fall inside the chip's window, excluding 0x660, are collected, in bus
        // order.
        if (a.write && offset >= 0x600 && offset < 0x6A0 && offset != 0x660) chip.push_back({(offset - 0x600) / 4, a.value});
    }
    const std::vector<std::pair<u32, u32>> expected = {
        {0x04, 0xF8}, {0x04, 0xB8}, {0x03, 0x00}, {0x24, 0x72}, {0x25, 0x72}, {0x10, 0x83}, {0x14, 0x83},
        {0x11, 0x03}, {0x15, 0x03}, {0x13, 0xA3}, {0x17, 0xA3}, {0x26, 0x3C}, {0x27, 0x00}, {0x04, 0x38},
        {0x27, 0x10}, {0x27, 0x20}, {0x27, 0x30}, {0x27, 0x3C}, {0x22, 0x84}, {0x23, 0x84}};
    EXPECT_EQ(chip, expected);
    EXPECT_EQ(writesAt(0x660), (std::vector<u32>{0, 1}));
    EXPECT_NE(rd(kSupply) & tDrevikPowerPrimitive::kFanPwrEnable, 0u);
}

// Every fan-status word tried fails the fan bring-up with kStatusHardwareCheckFailed and the fan
// message: error (0x2), ready with error (0x3), never ready (0x0), and ready (0x1) with a supply
// fault.
TEST_F(DrevikPower, FanInterfaceFailuresAndSupplyFaults) {
    struct Case {
        const char* name;
        u32 fanStatus;  // what the fan interface's status word reads
        bool supplyError;
        bool fanMessage;
    };
    const Case cases[] = {
        {"transfer error", 0x2, false, true},
        {"ready and error", 0x3, false, true},
        {"never ready", 0x0, false, true},
        {"supply fault", 0x1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostkal::clearPrintedLines();
        head.powerControl().setState(Zr1PowerControl::kFanStatus, c.fanStatus);
        head.powerControl().setFanError(c.supplyError);
        tStatus s;
        power.powerUpPnC(s);
        bus.clearLog();
        EXPECT_GE(elapsedMs([&] { power.powerUpFan(s); }), 5000u);  // the waits are taken all the same
        EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
        EXPECT_EQ(power.pncStatus().getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
        EXPECT_EQ(printed("PnC fan power on"), c.fanMessage);
        // When only the supply faults, the chip writes still go through, so the check that the
        // sequence stopped applies just to the cases where the chip interface itself fails.
        if (!c.supplyError) {
            // Nothing after the failed chip write reaches the chip.
            for (u32 r : {0x10u, 0x14u, 0x22u, 0x23u, 0x27u}) EXPECT_TRUE(writesAt(0x600 + 4 * r).empty()) << r;
        }
        // PnC is powered down and the fan error cleared, so each case starts from an unpowered
        // head.
        tStatus off;
        power.powerDownPnC(off);
        head.powerControl().setFanError(false);
    }
}

// A failing fan turns the whole power-up into a failure. PnC is returned to kPncOff and the ready
// LED is never written.
TEST_F(DrevikPower, AFanThatFailsPowersTheRailsDownAgain) {
    head.powerControl().setState(Zr1PowerControl::kFanStatus, 0x2);
    tStatus s;
    power.powerUp(s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_EQ(rd(kSupply), tDrevikPowerPrimitive::kPncOff);
    EXPECT_TRUE(writesAt(Zr1PowerControl::kLedActiveReady).empty());
}

// The Tx board's five rails are the low bits of 0x850, switched on one at a time as 0x1, 0x3, 0x7,
// 0xF, 0x1F. Each step takes a 50 ms wait, for at least 250 ms in total. A second call finds all
// rails on and writes nothing in no time. Power-down leaves only bit 21 set.
TEST_F(DrevikPower, DualSuppliesComeUpRailByRailAndAreSkippedWhenOn) {
    linkAll();
    tStatus s;
    EXPECT_GE(elapsedMs([&] { power.powerUpDualBiasSupplies(maps.txBias()->BiasMainPowerSupplyWin, s); }), 250u);
    EXPECT_EQ(s.getCode(), 0);
    // The readback also has bits 16 to 21 set alongside the five switched bits.
    EXPECT_EQ(rd(0x850) & 0x3F001F, 0x3F001Fu);
    EXPECT_EQ(lowHalves(writesAt(0x850)), (std::vector<u32>{0x1, 0x3, 0x7, 0xF, 0x1F}));
    bus.clearLog();
    EXPECT_EQ(elapsedMs([&] { power.powerUpDualBiasSupplies(maps.txBias()->BiasMainPowerSupplyWin, s); }), 0u);
    EXPECT_TRUE(writesAt(0x850).empty());
    EXPECT_EQ(power.dualBiasStatus().getCode(), 0);
    EXPECT_GE(elapsedMs([&] { power.powerDownDualBiasSupplies(maps.txBias()->BiasMainPowerSupplyWin, s); }), 250u);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(rd(0x850), 1u << 21);
}

// With rail index 2 held down, the sequence stops after 0x7. That rail's bit (0x4) is switched off
// again, leaving 0x3, and no later rail is tried. The failure is recorded in dualBiasStatus.
TEST_F(DrevikPower, ARailWithoutPowerGoodIsSwitchedOffAndStopsTheBoard) {
    linkAll();
    board(kTx).holdRailDown(2, true);
    tStatus s;
    power.powerUpDualBiasSupplies(maps.txBias()->BiasMainPowerSupplyWin, s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_EQ(power.dualBiasStatus().getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_TRUE(printed("Error during rf0 Dual Bias power on. p5V_PIN_PG is not on."));
    EXPECT_EQ(lowHalves(writesAt(0x850)), (std::vector<u32>{0x1, 0x3, 0x7, 0x3}));
}

// A second head at 0x8000 is built with boards[1].alwaysGood cleared, so its Rx board's
// negative-LDO power good is not forced on. Its power-up fails before any write to that head's Rx
// supply register at 0xA50.
TEST_F(DrevikPower, NegativeLdosNotGoodSwitchesNothing) {
    linkAll();
    board(kRx).setState(0x50, 0);
    Zr1HeadConfig config = Zr1HeadConfig::drevik();
    config.boards[1].alwaysGood = 0;
    Zr1Head bare{0x8000, config};
    for (auto* model : bare.models()) bus.attach(model);
    tStatus built2;
    // Index 1 is why this head's messages say rf1 where the rig's head says rf0.
    tDrevikRegMapSupport other{{&bus, 0x8000, 0, 0x1200}, dispatcher, 1, built2};
    u64 id2[4] = {nVEXAK000::kDrevikProductCode, 1, 0, 0};
    tDrevikPowerPrimitive p2{other, id2};
    ZR1BQuillonBus l2{nullptr, 1, &other, &capabilities};
    tStatus r;
    l2._linkDaughterBiasBoard(other.pwrCtrl()->BoardControlRegMapWin.RxBiasBusExpWin, *other.rxBias(), 183,
                              0x22111500, 0x22030800, r, r);
    ASSERT_EQ(r.getCode(), 0);
    // The log is cleared after linking, so the check below sees only the power-up's accesses.
    bus.clearLog();
    tStatus s;
    p2.powerUpDualBiasSupplies(other.rxBias()->BiasMainPowerSupplyWin, s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_TRUE(printed("Error during rf1 Dual Bias power on. NEGATIVE_LDOs_PG is not on."));
    for (const auto& a : bus.log()) EXPECT_FALSE(a.write && a.address == 0x8000 + 0xA50);
    // The second head's models are detached from the shared bus before the rig's bus goes away.
    for (auto* model : bare.models()) bus.detach(model);
}

// Supplies that read all ones (the card left the bus) are neither on already nor switched off: the
// power-up switches nothing on and fails, the power-down ends at its first read and fails, where each
// would otherwise have answered success.
TEST_F(DrevikPower, SuppliesThatReadAllOnesAreNoAnswerEitherWay) {
    linkAll();
    // The three supply registers are made to read all ones, as the comment above the test
    // describes.
    bus.failAt(kBase + kSupply, 0, false);
    bus.failAt(kBase + 0x850, 0, false);
    bus.failAt(kBase + 0xE50, 0, false);
    bus.clearLog();
    tStatus pnc;
    power.powerUpPnC(pnc);
    EXPECT_EQ(pnc.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_TRUE(writesAt(kSupply).empty());
    tStatus up;
    power.powerUpDualBiasSupplies(maps.txBias()->BiasMainPowerSupplyWin, up);
    EXPECT_EQ(up.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_TRUE(writesAt(0x850).empty());
    tStatus down;
    // The L2 power-down ends at its first read, well under the 300 ms its six rail waits would
    // take.
    EXPECT_LT(elapsedMs([&] { power.powerDownL2BiasSupplies(down); }), 1000u);
    EXPECT_EQ(down.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    // Once the failures are cleared the same power-down succeeds, so the earlier failure came from
    // the all-ones reads alone.
    bus.clearFailures();
    tStatus again;
    power.powerDownL2BiasSupplies(again);
    EXPECT_EQ(again.getCode(), 0);
}

// The L2 board's six rails (0x3F in 0xE50) each take at least 50 ms, for at least 300 ms. The
// detectors are switched on by a single write of 0x6 to 0xE80.
TEST_F(DrevikPower, L2SuppliesSwitchTheDetectorsOnAndPowerDownNeverFails) {
    linkAll();
    tStatus s;
    EXPECT_GE(elapsedMs([&] { power.powerUpL2BiasSupplies(s); }), 300u);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(writesAt(0xE80), std::vector<u32>{0x6});
    board(kL2).holdRailDown(0, true);  // not a down fault: power good only stays low
    EXPECT_GE(elapsedMs([&] { power.powerDownL2BiasSupplies(s); }), 300u);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(rd(0xE50) & 0x3F, 0u);
}

// Fourteen LO steps of at least 15 ms give the 210 ms minimum. Across the Tx and Trx registers
// there are 17 writes in all, and both registers end at their all-on values.
TEST_F(DrevikPower, LoBoardGroupsEachWay) {
    linkAll();
    tStatus s;
    EXPECT_GE(elapsedMs([&] { power.powerUpLoBias(s); }), 210u);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(rd(0xCC8), tDrevikPowerPrimitive::kLoTxAllOn);
    EXPECT_EQ(rd(0xC60), tDrevikPowerPrimitive::kLoTrxAllOn);
    EXPECT_EQ(writesAt(0xCC8).size() + writesAt(0xC60).size(), 17u);
    EXPECT_GE(elapsedMs([&] { power.powerDownLoBias(s); }), 210u);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(rd(0xCC8), 0u);
    EXPECT_EQ(rd(0xC60), 0u);
}

// A failing write to the LO Tx register skips all later writes, yet every wait is still taken. The
// status is fatal, recorded in loBiasStatus, and both the general and the Tx-specific messages are
// printed.
TEST_F(DrevikPower, LoWriteFailureSkipsTheRestButTakesEveryWait) {
    linkAll();
    bus.failAt(kBase + 0xCC8, -51000);
    tStatus s;
    EXPECT_GE(elapsedMs([&] { power.powerUpLoBias(s); }), 210u);
    EXPECT_TRUE(s.isFatal());
    EXPECT_TRUE(power.loBiasStatus().isFatal());
    EXPECT_TRUE(printed("Error enabling rf0 LoBias power"));
    EXPECT_TRUE(printed("Error enabling rf0 Tx LoBias power."));
    EXPECT_TRUE(writesAt(0xC60).empty() || writesAt(0xC60).size() == 0);
}

// The minimum is 2 ms for PnC and 5000 ms for the fan, plus 14*15 = 210 for LO, 2*5*50 = 500 for
// the two five-rail dual boards, and 6*50 = 300 for L2. With every board built in that is 6012 ms
// up, and 1012 ms down, which has no fan ramp.
TEST_F(DrevikPower, WholePowerUpAndDownFollowTheBuildsPredicates) {
    linkAll();
    tStatus s;
    const u64 up = elapsedMs([&] { power.powerUp(s); });
    ASSERT_EQ(s.getCode(), 0);
    u64 minimumUp = 2 + 5000;
    if (::featureToggleZR1LinkLoBias()) minimumUp += 14 * 15;
    if (::featureToggleZR1LinkDualBias()) minimumUp += 2 * 5 * 50;
    if (::featureToggleZR1LinkL2Bias()) minimumUp += 6 * 50;
    EXPECT_GE(up, minimumUp);
    // The ready LED is written exactly once, with 1.
    EXPECT_EQ(writesAt(Zr1PowerControl::kLedActiveReady), std::vector<u32>{1});
    // Each board ends powered when its predicate builds it in and unpowered otherwise.
    EXPECT_EQ(::featureToggleZR1LinkDualBias(), (rd(0x850) & 0x1F) == 0x1F);
    EXPECT_EQ(::featureToggleZR1LinkL2Bias(), (rd(0xE50) & 0x3F) == 0x3F);
    EXPECT_EQ(::featureToggleZR1LinkLoBias(), rd(0xCC8) == tDrevikPowerPrimitive::kLoTxAllOn);
    if (::featureToggleZR1BiasAmplifiers() && ::featureToggleZR1LinkDualBias()) {
        for (size_t a = 0; a < 12; ++a) EXPECT_TRUE(board(kTx).ldoOn(a)) << a;
    }
    tStatus check;
    power.checkPowerStatus(check);
    EXPECT_EQ(check.getCode(), 0);

    bus.clearLog();
    const u64 down = elapsedMs([&] { power.powerDown(s); });
    EXPECT_EQ(s.getCode(), 0);
    u64 minimumDown = 2;
    if (::featureToggleZR1LinkLoBias()) minimumDown += 14 * 15;
    if (::featureToggleZR1LinkDualBias()) minimumDown += 2 * 5 * 50;
    if (::featureToggleZR1LinkL2Bias()) minimumDown += 6 * 50;
    EXPECT_GE(down, minimumDown);
    EXPECT_EQ(rd(kSupply), tDrevikPowerPrimitive::kPncOff);
    EXPECT_EQ(rd(0x850) & 0x1F, 0u);
    EXPECT_EQ(rd(0xE50) & 0x3F, 0u);
    EXPECT_EQ(rd(0xCC8), 0u);
    for (size_t a = 0; a < 12; ++a) EXPECT_FALSE(board(kTx).ldoOn(a)) << a;
}

// When a status already holds an error, powerUp makes no bus access at all. powerDown still runs:
// it keeps the original code, writes 0 to supply control once, and writes the LED register.
TEST_F(DrevikPower, PowerUpWithAnErrorPendingDoesNothingAndPowerDownRunsAnyway) {
    tStatus s;
    QO_SET_STATUS(s, nQOAPALS100::kStatusInvalidState);
    power.powerUp(s);
    EXPECT_TRUE(bus.log().empty());
    power.powerDown(s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusInvalidState);
    EXPECT_EQ(writesAt(kSupply), std::vector<u32>{0});
    EXPECT_FALSE(writesAt(Zr1PowerControl::kLedActiveReady).empty());
}

// After a full power-up, one Rx amplifier register fails and Rx rail index 4 is held down.
// Power-down reports fatal but goes on through the Rx board, the Tx board, L2 and PnC.
TEST_F(DrevikPower, AFailingRxBoardDoesNotKeepTheOtherBoardsPowered) {
    if (!::featureToggleZR1LinkDualBias()) GTEST_SKIP() << "dual bias boards are not powered in this build";
    linkAll();
    tStatus s;
    power.powerUp(s);
    ASSERT_EQ(s.getCode(), 0);
    // An Rx amplifier register and the Rx rail 5 both fail.
    bus.failAt(kBase + 0xA00 + 0x100 + 0x10, -51000);
    board(kRx).holdRailDown(4, true);
    tStatus down;
    power.powerDown(down);
    EXPECT_TRUE(down.isFatal());
    EXPECT_EQ(rd(0xA50) & 0x1F, 0u);  // the Rx supplies went off all the same
    EXPECT_EQ(rd(0x850) & 0x1F, 0u);  // and the whole Tx board
    EXPECT_EQ(rd(0xE50) & 0x3F, 0u);
    EXPECT_EQ(rd(kSupply), tDrevikPowerPrimitive::kPncOff);
}

TEST_F(DrevikPower, AnAmplifierThatCannotBeAdjustedPowersItsBoardsAmplifiersDown) {
    if (!::featureToggleZR1LinkDualBias() || !::featureToggleZR1BiasAmplifiers())
        GTEST_SKIP() << "the amplifiers are powered only with the dual bias boards and their amplifiers";
    linkAll();
    // The whole power-up fails. All twelve Tx LDOs end off and the DAC codes of amplifiers 1 to 11
    // are zeroed in their low 16 bits.
    board(kTx).setCurrentModel(5, {0, 0, 1});  // TxLoDa3 never draws current
    tStatus s;
    power.powerUp(s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    EXPECT_EQ(power.dualBiasStatus().getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    for (size_t a = 0; a < 12; ++a) EXPECT_FALSE(board(kTx).ldoOn(a)) << a;
    for (size_t a = 1; a < 12; ++a) EXPECT_EQ(board(kTx).dacCode(a) & 0xFFFF, 0u) << a;
    // Bit 0 of 0x900 is cleared again after the failed adjustment.
    EXPECT_EQ(rd(0x900) & 1u, 0u);           // the lock bit cleared again
    EXPECT_EQ(rd(0xA50) & 0x1F, 0u);         // the Rx board is not powered
    EXPECT_TRUE(writesAt(Zr1PowerControl::kLedActiveReady).empty());
    tStatus check;
    // The failure kept in dualBiasStatus is what makes checkPowerStatus print the DualBias
    // message.
    power.checkPowerStatus(check);
    EXPECT_TRUE(printed("Drevik DualBias power failure"));
}

}  // namespace
}  // namespace drevik_test
