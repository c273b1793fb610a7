// The daughter boards' power sequences on the virtual supplies: each board up and down step by step
// with its waits and read-backs, a rail that never comes good (that board powered down again,
// -52018), a board that reads all ones, errors on entry and outside the window.
#include <gtest/gtest.h>

#include "core/primitives/bringup/board_power_steps.h"
#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"
#include "primitives/bringup/bringup_fixture.h"

namespace {

using bringuptest::BringupFixture;
using bringuptest::tStatus;
using hosthw::bringup::Board;
using hosthw::bringup::PowerWrite;
using hosthw::bringup::Supply;
using namespace nVEXAK000::boardpower;

// Each test starts from a board whose links were set up after FPGA load and whose power history is
// empty, so writesOf and the read counters see only what the test itself caused.
class BoardPowerSteps : public BringupFixture {
  protected:
    void SetUp() override {
        BringupFixture::SetUp();
        tStatus status;
        // The setup maps must be reached through initBoardAfterFPGALoad before any power step
        // runs, and a failure here ends the test through ASSERT_EQ.
        links.initBoardAfterFPGALoad(status);
        ASSERT_EQ(status.getCode(), 0);
        // The history is cleared after link setup, which keeps any supply traffic from that setup
        // out of the tests' counts.
        rig.power.clearHistory();
    }
    // modem, ifBoard and lo1 each build a fresh boardPower over one board's conversion, regulation
    // and output-control registers on every call, so powering up and powering down can use
    // separate objects.
    auto modem() {
        auto& map = modemCommon().ModemSetupWin;
        return boardPower(map.ModemPowerConversion, map.ModemPowerRegulation, map.ModemOutputControl);
    }
    auto ifBoard() {
        auto& map = board.ifCommon->IfSetupWin;
        return boardPower(map.IfPowerConversion, map.IfPowerRegulation, map.IfOutputControl);
    }
    auto lo1() {
        auto& map = lo1Common().Lo1SetupWin;
        return boardPower(map.Lo1PowerConversion, map.Lo1PowerRegulation, map.Lo1OutputControl);
    }
    // Filters the rig's power log down to one board and keeps the order in which the writes
    // arrived.
    std::vector<PowerWrite> writesOf(Board which) {
        std::vector<PowerWrite> out;
        for (const PowerWrite& w : rig.power.writes()) {
            if (w.board == which) out.push_back(w);
        }
        return out;
    }
    static std::vector<uint32_t> values(const std::vector<PowerWrite>& writes) {
        std::vector<uint32_t> out;
        for (const PowerWrite& w : writes) out.push_back(w.value);
        return out;
    }

    // scratch is declared before links because links takes it in its constructor, and members are
    // built in declaration order.
    tStatus scratch;
    nVEXAK000::tTessorQuillonBusPrimitive links{&board, 0, scratch};
};

TEST_F(BoardPowerSteps, TheModemComesUpOneBitAtATimeWithItsWaitsAndReadBacks) {
    const u64 start = hostkal::virtualNow();
    tStatus status;
    modem().powerUp(kModemSequences, status);
    ASSERT_EQ(status.getCode(), 0);
    const auto writes = writesOf(Board::kModem);
    // The 16 writes are 3 conversion steps, 12 regulation steps and 1 output-control write.
    ASSERT_EQ(writes.size(), 16u);
    EXPECT_EQ(values({writes.begin(), writes.begin() + 3}), (std::vector<uint32_t>{0x23, 0x3023, 0x3323}));
    // One regulation bit is switched on per step, in this order, and each write keeps the bits
    // before it: 0x800, then 0xC00, then 0xE00, and so on up to 0x3EFB after bits 13 and 12.
    const uint32_t order[] = {11, 10, 9, 7, 6, 5, 4, 3, 1, 0, 13, 12};
    uint32_t regulation = 0;
    for (size_t i = 0; i < 12; ++i) {
        regulation |= 1u << order[i];
        EXPECT_EQ(writes[3 + i].supply, Supply::kRegulation);
        EXPECT_EQ(writes[3 + i].value, regulation);
    }
    EXPECT_EQ(writes[15].supply, Supply::kOutput);
    EXPECT_EQ(writes[15].value, 0x1F1u);
    // 20 ms after each conversion step, 2 ms after each regulation step.
    for (size_t i = 1; i < writes.size(); ++i) {
        // Gap i follows write i-1. Writes 0 to 2 are conversion steps, so gaps 1 to 3 are 20 ms
        // and the rest are 2 ms, for a total of 3 × 20 + 12 × 2 = 84 ms, which is checked below.
        const u64 wait = i <= 3 ? 20'000'000u : 2'000'000u;
        EXPECT_GE(writes[i].timeNanoseconds - writes[i - 1].timeNanoseconds, wait) << i;
    }
    EXPECT_GE(hostkal::virtualNow() - start, 84'000'000u);
    // One read-back per checked step.
    EXPECT_EQ(rig.power.reads(Board::kModem, Supply::kConversion), 3u);
    EXPECT_EQ(rig.power.reads(Board::kModem, Supply::kRegulation), 12u);
    EXPECT_EQ(rig.power.reads(Board::kModem, Supply::kOutput), 0u);
}

TEST_F(BoardPowerSteps, EachBoardGoesDownInReverseAndTheModemKeepsItsConversionFields) {
    tStatus status;
    modem().powerUp(kModemSequences, status);
    ifBoard().powerUp(kIfSequences, status);
    lo1().powerUp(kLo1Sequences, status);
    ASSERT_EQ(status.getCode(), 0);
    // These are the values each board reaches after power-up, so the down sequences start from a
    // known state.
    EXPECT_EQ(rig.power.value(Board::kIf, Supply::kRegulation), 0x7FFFFFFu);
    EXPECT_EQ(rig.power.value(Board::kLo1, Supply::kConversion), 0x33323u);
    EXPECT_EQ(rig.power.value(Board::kLo1, Supply::kOutput), 0x31u);
    // Only the history is cleared, so the supplies keep their current values and the down
    // sequences act on powered boards.
    rig.power.clearHistory();
    const u64 start = hostkal::virtualNow();
    // The boards go down in the reverse of their power-up order, lo1 first and the modem last.
    lo1().run(kLo1Sequences.down, status);
    ifBoard().run(kIfSequences.down, status);
    modem().run(kModemSequences.down, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_GE(hostkal::virtualNow() - start, 338'000'000u);
    // The modem's down sequence leaves 0x2222 in its conversion register, while the IF board and
    // lo1 end at 0.
    EXPECT_EQ(rig.power.value(Board::kModem, Supply::kConversion), 0x2222u);
    EXPECT_EQ(rig.power.value(Board::kIf, Supply::kConversion), 0u);
    EXPECT_EQ(rig.power.value(Board::kLo1, Supply::kConversion), 0u);
    for (Board b : {Board::kModem, Board::kIf, Board::kLo1}) {
        EXPECT_EQ(rig.power.value(b, Supply::kRegulation), 0u);
        EXPECT_EQ(rig.power.value(b, Supply::kOutput), 0u);
    }
    // lo1's nine down writes clear its bits in stages until each supply reads 0. Since only values
    // are compared here, the supply of each write is not checked.
    EXPECT_EQ(values(writesOf(Board::kLo1)),
              (std::vector<uint32_t>{0x0, 0x11101, 0x11001, 0x1, 0x0, 0x1101, 0x101, 0x1, 0x0}));
    // No read-back while going down.
    EXPECT_EQ(rig.power.reads(Board::kLo1, Supply::kConversion), 0u);
}

TEST_F(BoardPowerSteps, ARailThatNeverComesGoodPowersTheBoardDownAgainAndFails) {
    // Each case holds one bit of one supply at zero. writesBeforeFailure counts that board's
    // writes up to and including the step whose read-back fails: for example, the modem's bit 13
    // is the 11th regulation bit, giving 3 + 11.
    struct Case {
        Board board;
        Supply supply;
        uint32_t stuckBit;
        size_t writesBeforeFailure;
    };
    const Case cases[] = {
        {Board::kModem, Supply::kConversion, 1u << 0, 1},
        {Board::kModem, Supply::kRegulation, 1u << 13, 3 + 11},
        {Board::kIf, Supply::kRegulation, 1u << 7, 3 + 27},
        {Board::kLo1, Supply::kRegulation, 1u << 16, 6},  // step 6: bit 12 good, bit 16 not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.board));
        // The stuck bit stays set across loop iterations, so each case clears it to 0 at its end.
        rig.power.setStuckAtZero(c.board, c.supply, c.stuckBit);
        rig.power.clearHistory();
        tStatus status;
        switch (c.board) {
            case Board::kModem:
                modem().powerUp(kModemSequences, status);
                break;
            case Board::kIf:
                ifBoard().powerUp(kIfSequences, status);
                break;
            case Board::kLo1:
                lo1().powerUp(kLo1Sequences, status);
                break;
        }
        EXPECT_EQ(status.getCode(), -52018);
        const auto writes = writesOf(c.board);
        // The IF board's output control never got switched on, so going down does not write it.
        const size_t downSteps = c.board == Board::kModem ? 16 : c.board == Board::kIf ? 30 : 9;
        // For example, the modem regulation case expects 14 + 16 = 30 writes in all.
        EXPECT_EQ(writes.size(), c.writesBeforeFailure + downSteps);
        // What was powered is powered down (the modem's conversion fields stay at 1).
        const uint32_t conversionOff = c.board == Board::kModem ? 0x2222u : 0u;
        EXPECT_EQ(rig.power.value(c.board, Supply::kConversion), conversionOff);
        EXPECT_EQ(rig.power.value(c.board, Supply::kRegulation), 0u);
        EXPECT_EQ(rig.power.value(c.board, Supply::kOutput), 0u);
        // Clearing the stuck bit gives the next case good supplies, and the values stay at what
        // the power-down left.
        rig.power.setStuckAtZero(c.board, c.supply, 0);
    }
}

TEST_F(BoardPowerSteps, ABoardThatReadsAllOnesIsRefusedAtItsFirstStep) {
    // With every read returning all ones, the first read-back cannot match what was written, so
    // the failure comes after one write.
    rig.power.setReadsAllOnes(Board::kIf, true);
    tStatus status;
    ifBoard().powerUp(kIfSequences, status);
    EXPECT_EQ(status.getCode(), -52018);
    const auto writes = writesOf(Board::kIf);
    // One write comes before the failure, plus the IF board's 30 down writes.
    ASSERT_EQ(writes.size(), 1u + 30u);
    // Nothing the driver did not set is ever written: the power-down builds on what was written.
    for (const PowerWrite& w : writes) {
        // Each mask covers the bits the IF sequences set on that supply. A down sequence that
        // built on the all-ones read-back would carry bits outside these masks.
        const uint32_t allowed = w.supply == Supply::kConversion   ? 0x7767u
                                 : w.supply == Supply::kRegulation ? 0x7FFFFFFu
                                                                   : 0x3F1u;
        EXPECT_EQ(w.value & ~allowed, 0u) << std::hex << w.value;
    }
    EXPECT_EQ(rig.power.value(Board::kIf, Supply::kConversion), 0u);
}

TEST_F(BoardPowerSteps, ASecondPowerUpRewritesTheSameValuesAndPasses) {
    tStatus status;
    ifBoard().powerUp(kIfSequences, status);
    ASSERT_EQ(status.getCode(), 0);
    const auto first = values(writesOf(Board::kIf));
    rig.power.clearHistory();
    ifBoard().powerUp(kIfSequences, status);
    EXPECT_EQ(status.getCode(), 0);
    // Every step writes again but the output control, which is written only when it changed.
    auto again = values(writesOf(Board::kIf));
    // There is one write fewer than in the first run, because the output control already holds its
    // value.
    EXPECT_EQ(again.size(), first.size() - 1);
    // The last write is now the final regulation step rather than the output-control write.
    EXPECT_EQ(again.back(), 0x7FFFFFFu);
}

TEST_F(BoardPowerSteps, AnErrorOnEntryTouchesNothing) {
    tStatus status;
    // The status already holds an error, so both powerUp and run must leave it as it is and write
    // nothing.
    QO_SET_STATUS(status, -52003);
    modem().powerUp(kModemSequences, status);
    lo1().run(kLo1Sequences.down, status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_TRUE(rig.power.writes().empty());
}

TEST_F(BoardPowerSteps, ARegisterOutsideItsWindowStopsTheSequenceWithNotFound) {
    // The map is placed at 0x6300 with size 0x4, which leaves the regulation and output registers
    // outside its window.
    nModemSetupRegMap::tModemSetupRegMap outside(&rig.bus, 0x6300, 0, 0x4);  // only the conversion register
    auto board =
        boardPower(outside.ModemPowerConversion, outside.ModemPowerRegulation, outside.ModemOutputControl);
    tStatus status;
    board.powerUp(kModemSequences, status);
    // -52006 comes at the first regulation access, after the three conversion steps have been
    // written.
    EXPECT_EQ(status.getCode(), -52006);
    EXPECT_EQ(writesOf(Board::kModem).size(), 3u);
}

}  // namespace
