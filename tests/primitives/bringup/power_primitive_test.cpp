// The board power primitive on the virtual supplies: the main rails at every FPGA load, the three
// boards up in order (a failed board stops the ones after it), and down on a status of its own.
#include <gtest/gtest.h>

#include "core/primitives/bringup/tessor_power_primitive.h"
#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"
#include "primitives/bringup/bringup_fixture.h"

namespace {

using bringuptest::BringupFixture;
using bringuptest::tStatus;
using hosthw::bringup::Board;
using hosthw::bringup::PowerWrite;
using hosthw::bringup::Supply;
using nVEXAK000::tTessorPowerPrimitive;

// Each test starts with the daughter boards already linked through the Quillon bus part and with
// an empty supply history, so the writes and waits a test checks are only those its own calls
// cause.
class PowerPrimitive : public BringupFixture {
  protected:
    void SetUp() override {
        BringupFixture::SetUp();
        tStatus status;
        links.initBoardAfterFPGALoad(status);
        ASSERT_EQ(status.getCode(), 0);
        rig.power.clearHistory();
    }
    // Collapses runs of writes to the same board into one entry, giving the order in which boards
    // were visited: writes to modem, modem, IF, LO1, LO1 give {modem, IF, LO1}, while a board
    // written again after another would appear twice.
    std::vector<Board> boardOrder() {
        std::vector<Board> order;
        for (const PowerWrite& w : rig.power.writes()) {
            if (order.empty() || order.back() != w.board) order.push_back(w.board);
        }
        return order;
    }
    // Brings the rails and all three boards up as the precondition of the power-down tests; any
    // error ends the test here, and the history is cleared so that only the power-down's own
    // writes remain.
    void powerAllUp() {
        tStatus status;
        power.initBoardAfterFPGALoad(status);
        power.powerUp(status);
        ASSERT_EQ(status.getCode(), 0);
        rig.power.clearHistory();
    }

    tStatus scratch;
    nVEXAK000::tTessorQuillonBusPrimitive links{&board, 0, scratch};
    // Built from the private map and the setup windows of the modem, IF and LO1 boards, the three
    // boards whose order the tests check.
    tTessorPowerPrimitive power{privateMap(), modemCommon().ModemSetupWin, board.ifCommon->IfSetupWin,
                                lo1Common().Lo1SetupWin};
};

TEST_F(PowerPrimitive, TheMainRailsComeOnAtEveryLoadAndAreGivenTheirHundredMilliseconds) {
    // Two loads in a row, with the wait checked on each pass, so the second load still takes its
    // time even though it writes nothing.
    for (int load = 0; load < 2; ++load) {
        const u64 before = hostkal::virtualNow();
        tStatus status;
        power.initBoardAfterFPGALoad(status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_TRUE(rig.power.railsOn());
        EXPECT_GE(hostkal::virtualNow() - before, 100'000'000u);
    }
    // Written once: the second load finds the rails on and clean.
    EXPECT_EQ(rig.power.powerSetupWrites(), (std::vector<uint32_t>{0x1100}));
}

TEST_F(PowerPrimitive, PowerUpRunsModemIfLo1AndTakesItsWaits) {
    const u64 before = hostkal::virtualNow();
    tStatus status;
    power.powerUp(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(boardOrder(), (std::vector<Board>{Board::kModem, Board::kIf, Board::kLo1}));
    // This is only a lower bound, and the test does not fix how the total is split over the three
    // boards.
    EXPECT_GE(hostkal::virtualNow() - before, 338'000'000u);
}

TEST_F(PowerPrimitive, AFailedBoardStopsTheBoardsAfterItAndKeepsTheOnesBefore) {
    // Bit 12 (0x1000) of the IF board's conversion supply stays zero, so power-up fails there with
    // -52018; LO1 is never written, and the modem keeps 0x1F1, so the earlier board is not rolled
    // back.
    rig.power.setStuckAtZero(Board::kIf, Supply::kConversion, 1u << 12);
    tStatus status;
    power.powerUp(status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(boardOrder(), (std::vector<Board>{Board::kModem, Board::kIf}));
    EXPECT_EQ(rig.power.value(Board::kModem, Supply::kOutput), 0x1F1u);
    EXPECT_EQ(rig.power.value(Board::kIf, Supply::kConversion), 0u);
}

TEST_F(PowerPrimitive, AnLo1FailureLeavesModemAndIfPowered) {
    // The same check with bit 16 of the LO1 regulation supply: both earlier boards keep their
    // output values.
    rig.power.setStuckAtZero(Board::kLo1, Supply::kRegulation, 1u << 16);
    tStatus status;
    power.powerUp(status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(rig.power.value(Board::kModem, Supply::kOutput), 0x1F1u);
    EXPECT_EQ(rig.power.value(Board::kIf, Supply::kOutput), 0x3F1u);
    EXPECT_EQ(rig.power.value(Board::kLo1, Supply::kRegulation), 0u);
}

TEST_F(PowerPrimitive, PowerUpWithAnErrorTouchesNothing) {
    tStatus status;
    // With an error already set, neither call writes a supply or setup register, and the code
    // comes back as it went in.
    QO_SET_STATUS(status, -52003);
    power.initBoardAfterFPGALoad(status);
    power.powerUp(status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_TRUE(rig.power.writes().empty());
    EXPECT_TRUE(rig.power.powerSetupWrites().empty());
}

TEST_F(PowerPrimitive, PowerDownSwitchesEverythingOffInReverseEvenAfterAnError) {
    powerAllUp();
    const u64 before = hostkal::virtualNow();
    tStatus status;
    QO_SET_STATUS(status, -52003);
    power.powerDown(status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_EQ(boardOrder(), (std::vector<Board>{Board::kLo1, Board::kIf, Board::kModem}));
    EXPECT_FALSE(rig.power.railsOn());
    EXPECT_EQ(rig.power.powerSetupWrites(), (std::vector<uint32_t>{0x0}));
    // The bound is 100'000'000 above power-up's 338'000'000, which is as much as the rails wait of
    // the first test.
    EXPECT_GE(hostkal::virtualNow() - before, 438'000'000u);
    EXPECT_EQ(rig.power.value(Board::kModem, Supply::kConversion), 0x2222u);
}

TEST_F(PowerPrimitive, AFailureWhilePoweringDownIsReportedAndStopsTheRest) {
    powerAllUp();
    rig.bus.failAt(0x6B04, -52024);  // the IF board's power regulation
    // Drops the sleep requests of powerAllUp, so the list read below holds only those of
    // powerDown.
    hostkal::takeSleepRequests();
    tStatus status;
    power.powerDown(status);
    EXPECT_EQ(status.getCode(), -52024);
    // LO1 goes down, then the failing write on the IF board stops the walk, so the modem board is
    // never reached.
    EXPECT_EQ(boardOrder(), (std::vector<Board>{Board::kLo1, Board::kIf}));
    EXPECT_TRUE(rig.power.railsOn());  // no register is touched after the first failure
    // The rails still get their settling time, last of all.
    const std::vector<uint32_t> sleeps = hostkal::takeSleepRequests();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_GE(sleeps.back(), 100'000u);
}

}  // namespace
