// The virtual LO1 board under its generated maps: power-on values, the HMC703's chip id and lock bit,
// the LMX2592 register files, the lock-management bits, the setup registers and the request words, and
// the board bus's window and failure injection.
#include <gtest/gtest.h>

#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/kal/clock_control.h"

namespace {

using nQOAPALS100::tStatus;
using hosthw::boards::BoardBus;
using hosthw::boards::BusAccess;
using hosthw::lo1::Lo1Board;

class Lo1BoardTest : public ::testing::Test {
  protected:
    Lo1BoardTest() { bus.attach(&board); }
    ~Lo1BoardTest() override { bus.detach(&board); }

    u64 read(arm::tMapInterface& map, u32 id) {
        tStatus status;
        u64 value = 0;
        map.read(id, value, status, 0);
        EXPECT_EQ(status.getCode(), 0) << std::hex << id;
        return value;
    }
    void write(arm::tMapInterface& map, u32 id, u64 value) {
        tStatus status;
        map.write(id, value, true, status, 0);
        EXPECT_EQ(status.getCode(), 0) << std::hex << id;
    }

    Lo1Board board;
    BoardBus bus;
    tStatus scratch;
    nLo1TransmitRegMap::tLo1TransmitRegMap tx{&bus, scratch, 0x3000, 0, 0x800};
    nLo1ReceiveRegMap::tLo1ReceiveRegMap rx{&bus, scratch, 0x5000, 0, 0x800};
    nLo1CommonRegMap::tLo1CommonRegMap common{&bus, scratch, 0x7000, 0, 0x800};
};

TEST_F(Lo1BoardTest, PowerOnValuesAreTheMapsResetValuesAndTheCommonTreeRefreshes) {
    tStatus status;
    common.refreshRegMap(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.reads(), 143u);
    EXPECT_EQ(common.Lo1ComWin.Lo1ComSetup.value, 3u);
    EXPECT_EQ(common.Lo1ComWin.Lo1OutputSetup.value, 0x7Cu);
    EXPECT_EQ(common.MmWave1_LoWin.mmWaveSelReg.value, 0x11u);
    EXPECT_EQ(common.MmWave0_LoWin.mmWaveTempSenseSetup.value, 0x05A00550u);
    EXPECT_EQ(common.ClockingWin.RefSetupWin.RefRoutingSetup.value, 0x100u);
    EXPECT_EQ(common.ClockingWin.Hmc703Win.ChipId.value, 0x12E6E0u);
    EXPECT_EQ(common.ClockingWin.Hmc703Win.SeedReg.value, 0xCA8642u);
    tx.refreshRegMap(status);
    rx.refreshRegMap(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(tx.Lo1A_LockMgmt.LockMgmtTimeout.value & 0x7FFFFFFFu, 0x3E8u);
}

TEST_F(Lo1BoardTest, Hmc703ChipIdResetStrobeAndLock) {
    auto& hmc = common.ClockingWin.Hmc703Win;
    EXPECT_EQ(read(hmc, 0x80F76439), 0x12E6E0u);
    EXPECT_EQ(read(hmc, 0x503AC873), 0u);
    // Lock detection programmed while the routing selects no input: no lock, however long.
    write(hmc, 0x8074AF81, 1u << 21);
    hostkal::advanceVirtualClock(hosthw::lo1::Hmc703Model::kDefaultSettleNs);
    EXPECT_FALSE(board.hmc703Locked());
    // On the oscillator the PLL locks a settle time after the lock-detect write.
    board.write(Lo1Board::kRefRoutingSetup, 0x30);
    write(hmc, 0x8074AF81, 1u << 21);
    EXPECT_FALSE(board.hmc703Locked());
    hostkal::advanceVirtualClock(hosthw::lo1::Hmc703Model::kDefaultSettleNs);
    EXPECT_EQ(read(hmc, 0x503AC873), 1u);
    EXPECT_TRUE(board.hmc703Locked());
    write(hmc, 0x80097FA9, 0);  // start-up writes the strobe with bit 6 clear
    EXPECT_EQ(board.hmc703ResetStrobes(), 0u);
    write(hmc, 0x18097FA9, 1);
    EXPECT_EQ(board.hmc703ResetStrobes(), 1u);
    EXPECT_FALSE(board.hmc703Locked());
    EXPECT_EQ(read(hmc, 0x80F76439), 0x12E6E0u);  // a read never returns what was written
    EXPECT_EQ(board.writesTo(Lo1Board::kHmc703), (std::vector<uint32_t>{0, 0x40}));
}

TEST_F(Lo1BoardTest, LmxRegisterFilesReadBackAndResetOnTheRegisterZeroPulse) {
    auto& lmxA = common.Lo1A_SynthWin.Lmx2592Win;
    auto& lmxB = common.Lo1B_SynthWin.Lmx2592Win;
    write(lmxA, 0x802728BA, 0x1234);  // Register36
    write(lmxB, 0x805EBDD3, 0x3FF);   // Register64 at 0xFC
    tStatus status;
    lmxA.refreshRegMap(status);
    EXPECT_EQ(lmxA.Register36.value, 0x1234u);
    EXPECT_EQ(read(lmxB, 0x805EBDD3), 0x3FFu);
    EXPECT_EQ(board.lmx(1, 63), 0x3FFu);
    write(lmxA, 0x20AF70BF, 1);
    EXPECT_EQ(board.lmx(0, 36), 0u);
    EXPECT_EQ(board.lmx(1, 63), 0x3FFu);  // the other chip keeps its file
}

TEST_F(Lo1BoardTest, LockManagementBitsFollowThePll) {
    auto& lock = rx.Lo1B_LockMgmt;
    write(lock, 0x2044F6E7, 1);             // arm lock-loss detection
    EXPECT_EQ(read(lock, 0xC044F6E7), 3u);  // status bit 0: locked
    write(lock, 0x806D9A3A, 0x80000000u | 4000);
    EXPECT_EQ(read(lock, 0x806D9A3A), 0x80000000u | 4000);  // bit 31 is the board's: settled
    EXPECT_EQ(read(lock, 0x7E0B7A3E), 1u);
    board.setLocked(4, false);
    EXPECT_EQ(read(lock, 0xC044F6E7), 0u);  // unlocked, detection disarmed
    EXPECT_EQ(read(lock, 0x806D9A3A), 4000u);
    EXPECT_EQ(read(lock, 0x7E0B7A3E), 0u);
    EXPECT_EQ(read(tx.Lo1B_LockMgmt, 0x7E0B7A3E), 1u);  // the other side's block is its own
}

TEST_F(Lo1BoardTest, SetupRevisionInterruptsRequestsAndTemperatures) {
    auto& setup = common.Lo1SetupWin;
    board.setRevision(5);
    EXPECT_EQ(~read(setup, 0x40EA538D) & 0xFu, 5u);
    EXPECT_EQ(read(setup, 0xC0601F96), 0u);
    board.injectIrq(0x11);
    EXPECT_EQ(read(setup, 0x40601F96), 1u);
    write(setup, 0x18601F96, 1);
    write(setup, 0x10601F96, 1);
    EXPECT_EQ(board.irqStrobes(), (std::vector<uint32_t>{0x40, 0x4}));
    write(tx.MmWave0_LoQuickWin, 0x80694661, 0x3F80);
    write(tx.MmWave0_LoQuickWin, 0x80694661, 0x3F80);  // identical requests are normal
    EXPECT_EQ(board.writesTo(0x3100), (std::vector<uint32_t>{0x3F80, 0x3F80}));
    write(common.Lo1ComWin, 0x80179937, 0x7);
    EXPECT_EQ(board.writesTo(Lo1Board::kQuickLo1Com), (std::vector<uint32_t>{0x7}));
    EXPECT_EQ(read(common.MmWave0_LoWin, 0x40E1730D), 0x280u);  // 40 degrees
    board.setTemperature(1, -10.0, true);
    EXPECT_EQ(read(common.MmWave1_LoWin, 0x40E1730D), 0x1F60u);
    EXPECT_EQ(read(common.MmWave1_LoWin, 0x42E1730D), 1u);
    board.setAdcSample(0, 0xBEEF);
    EXPECT_EQ(read(common.MmWave0_LoWin, 0x40CC3E27), 0xBEEFu);
}

TEST_F(Lo1BoardTest, TheBusRefusesAddressesBeyondItsWindowAndFailsChosenOnes) {
    BoardBus small(0x7000);
    small.attach(&board);
    nLo1CommonRegMap::tLo1CommonRegMap beyond(&small, scratch, 0x7000, 0, 0x800);
    tStatus status;
    u64 value = 0;
    beyond.Lo1ComWin.read(0x800BDA07, value, status, 0);
    EXPECT_EQ(status.getCode(), BoardBus::kBeyondWindow);
    small.detach(&board);

    bus.failAt(0x7200, -50);
    tStatus failed;
    common.Lo1ComWin.write(0x800BDA07, 1, true, failed, 0);
    EXPECT_EQ(failed.getCode(), -50);
    EXPECT_TRUE(common.Lo1ComWin.Lo1ComSetup.dirty);
    EXPECT_EQ(board.peek(0x7200), 3u);  // the failed write reached no board
    bus.clearFailures();
    tStatus ok;
    common.Lo1ComWin.flushRegMap(false, ok);
    EXPECT_EQ(ok.getCode(), 0);
    EXPECT_EQ(board.peek(0x7200), 1u);
    const auto log = bus.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (BusAccess{true, 0x7200, 1}));
}

}  // namespace

namespace {

// Which routing words give the reference PLL a clock, with and without the external 10 MHz present.
TEST(Hmc703Model, LocksOnlyOnAnInputWithAClock) {
    struct Case {
        uint32_t routing;
        bool external;
        bool never;
        bool locks;
    } cases[] = {
        {0x30, false, false, true},      {0x10001, false, false, false}, {0x10001, true, false, true},
        {0x100100, false, false, true},  {0x100, false, false, false},   {0x30, false, true, false},
        {0x1030, false, false, true},  // the output bit does not matter
    };
    for (const Case& c : cases) {
        hosthw::lo1::Hmc703Model pll;
        pll.setExternalReferencePresent(c.external);
        pll.setNeverLocks(c.never);
        pll.lockDetectWritten(1u << 21, 1000);
        EXPECT_FALSE(pll.locked(c.routing, 1000 + hosthw::lo1::Hmc703Model::kDefaultSettleNs - 1));
        EXPECT_EQ(pll.locked(c.routing, 1000 + hosthw::lo1::Hmc703Model::kDefaultSettleNs), c.locks) << c.routing;
        pll.resetStrobeWritten(1u << 6);
        EXPECT_FALSE(pll.locked(c.routing, ~uint64_t{0}));
    }
}

}  // namespace
