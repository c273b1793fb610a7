// The virtual LMX2592 on the LO1 board: its register file by offset, the reset and calibration bits,
// lock after the settle time on the virtual clock (or never, or lost later), and the lock-management
// blocks that follow the chip, driven through the generated maps with the chip's own programming.
#include <gtest/gtest.h>

#include "core/primitives/lo/lo_synth_helpers.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/lo1/lmx2592_model.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/kal/clock_control.h"

namespace {

using hosthw::boards::BoardBus;
using hosthw::lo1::Lmx2592Model;
using hosthw::lo1::Lo1Board;
using nQOAPALS100::tStatus;

constexpr uint64_t kUs = 1000;

TEST(Lmx2592Model, RegisterFileResetAndCalibration) {
    Lmx2592Model chip;
    EXPECT_TRUE(chip.locked(0));  // powered up settled
    EXPECT_EQ(chip.lockedSince(), 0u);
    chip.write(38, 72, 10);  // the bare N word: the offset names the register
    chip.write(Lmx2592Model::kRegister64Word, 0x40037F, 10);
    EXPECT_EQ(chip.read(38), 72u);
    EXPECT_EQ(chip.read(63), 0x40037Fu);
    EXPECT_FALSE(chip.write(0, 0x002214, 10));  // calibration bit clear: nothing starts
    EXPECT_TRUE(chip.locked(10));

    EXPECT_TRUE(chip.write(0, 0x00221C, 1000));
    EXPECT_EQ(chip.calibrations(), 1u);
    EXPECT_FALSE(chip.locked(1000));
    EXPECT_FALSE(chip.locked(1000 + Lmx2592Model::kDefaultLockDelayNs - 1));
    EXPECT_TRUE(chip.locked(1000 + Lmx2592Model::kDefaultLockDelayNs));
    EXPECT_EQ(chip.lockedSince(), 1000 + Lmx2592Model::kDefaultLockDelayNs);

    chip.loseLock();
    EXPECT_FALSE(chip.locked(~uint64_t{0}));
    chip.setLockDelay(5);
    chip.write(0, 0x8, 2000);
    EXPECT_TRUE(chip.locked(2005));

    chip.setNeverLocks(true);
    chip.write(0, 0x8, 3000);
    EXPECT_FALSE(chip.locked(~uint64_t{0}));

    // Bit 1 resets: the file clears, the reset bit leaves word 0, and no calibration follows.
    chip.setNeverLocks(false);
    chip.write(0, 0x8, 4000);
    chip.write(0, 0x2, 5000);
    EXPECT_EQ(chip.read(38), 0u);
    EXPECT_EQ(chip.read(0), 0u);
    EXPECT_FALSE(chip.locked(~uint64_t{0}));
}

class Lo1SynthLock : public ::testing::Test {
  protected:
    Lo1SynthLock() { bus.attach(&board); }
    ~Lo1SynthLock() override { bus.detach(&board); }

    brannicLo::LoSynthSettings image() {
        brannicLo::Lo1Settings chain;
        brannicLo::setLo1ASynthDefaults(chain);
        return chain.synth.synthSettings;
    }
    // Power-on image and a forced programming of LO1A's chip: the last write starts its calibration.
    void programLo1A(const brannicLo::LoSynthSettings& settings) {
        tStatus status;
        nVEXAK000::initializeLmx2592(common.Lo1A_SynthWin.Lmx2592Win, status);
        nVEXAK000::programLmx2592(common.Lo1A_SynthWin.Lmx2592Win, true, settings, settings, status);
        ASSERT_EQ(status.getCode(), 0);
    }
    u32 general(nShared::nLockMgmtRegMap::tLockMgmtRegMap& lock) {
        tStatus status;
        return lock.LockMgmtGeneral.readRegister(status);
    }
    u32 settle(nShared::nLockMgmtRegMap::tLockMgmtRegMap& lock) {
        tStatus status;
        return lock.LockMgmtTimeout.readRegister(status);
    }
    void arm(nShared::nLockMgmtRegMap::tLockMgmtRegMap& lock) {
        tStatus status;
        lock.LockMgmtGeneral.writeBit1(true, status, true);
        ASSERT_EQ(status.getCode(), 0);
    }

    Lo1Board board;
    BoardBus bus;
    tStatus scratch;
    nLo1TransmitRegMap::tLo1TransmitRegMap tx{&bus, scratch, 0x3000, 0, 0x800};
    nLo1ReceiveRegMap::tLo1ReceiveRegMap rx{&bus, scratch, 0x5000, 0, 0x800};
    nLo1CommonRegMap::tLo1CommonRegMap common{&bus, scratch, 0x7000, 0, 0x800};
};

TEST_F(Lo1SynthLock, ProgrammingCalibratesAndBothSidesBlocksFollowTheChip) {
    arm(rx.Lo1A_LockMgmt);
    EXPECT_EQ(general(rx.Lo1A_LockMgmt) & 0x3u, 0x3u);
    programLo1A(image());
    // The power-on image and the programming's last R0 write each started a calibration.
    EXPECT_EQ(board.synthCalibrations(0), 2u);
    EXPECT_EQ(board.lmx(0, 38), 50u);
    EXPECT_EQ(board.lmx(0, 63), 0x40037Fu);
    EXPECT_EQ(general(rx.Lo1A_LockMgmt) & 0x3u, 0u);  // lock lost, detection disarmed
    EXPECT_EQ(general(tx.Lo1A_LockMgmt) & 0x1u, 0u);
    EXPECT_EQ(general(rx.Lo1B_LockMgmt) & 0x1u, 1u);  // the other chip is untouched
    arm(rx.Lo1A_LockMgmt);                            // not taken while unlocked
    EXPECT_EQ(general(rx.Lo1A_LockMgmt) & 0x2u, 0u);

    // Settle after lock: 40 counts per microsecond from the moment of lock.
    tStatus status;
    rx.Lo1A_LockMgmt.LockMgmtTimeout.setBits0_30(4000);  // 100 us
    rx.Lo1A_LockMgmt.LockMgmtTimeout.flush(status, true);
    hostkal::advanceVirtualClock(Lmx2592Model::kDefaultLockDelayNs);
    EXPECT_TRUE(board.synthLocked(0));
    EXPECT_EQ(general(rx.Lo1A_LockMgmt) & 0x1u, 1u);
    EXPECT_EQ(settle(rx.Lo1A_LockMgmt), 4000u);  // locked, not yet settled
    hostkal::advanceVirtualClock(100 * kUs);
    EXPECT_EQ(settle(rx.Lo1A_LockMgmt), 0x80000000u | 4000);
    EXPECT_EQ(rx.Lo1A_LockMgmt.LockMgmtStatusA.readBit31(status), true);
    arm(rx.Lo1A_LockMgmt);
    EXPECT_EQ(general(rx.Lo1A_LockMgmt) & 0x3u, 0x3u);

    // A later loss of lock disarms the detection on both sides.
    arm(tx.Lo1A_LockMgmt);
    board.loseSynthLock(0);
    EXPECT_EQ(general(rx.Lo1A_LockMgmt) & 0x3u, 0u);
    EXPECT_EQ(general(tx.Lo1A_LockMgmt) & 0x3u, 0u);
    EXPECT_EQ(settle(rx.Lo1A_LockMgmt), 4000u);
}

TEST_F(Lo1SynthLock, AChipToldNeverToLockStaysUnlocked) {
    board.setSynthNeverLocks(1, true);
    tStatus status;
    nVEXAK000::initializeLmx2592(common.Lo1B_SynthWin.Lmx2592Win, status);
    ASSERT_EQ(status.getCode(), 0);
    hostkal::advanceVirtualClock(1'000'000'000);
    EXPECT_FALSE(board.synthLocked(1));
    EXPECT_EQ(general(rx.Lo1B_LockMgmt) & 0x1u, 0u);
    EXPECT_EQ(settle(tx.Lo1B_LockMgmt) & 0x80000000u, 0u);
    EXPECT_EQ(general(rx.Lo1A_LockMgmt) & 0x1u, 1u);
    board.setSynthLockDelay(1, 10 * kUs);
    board.setSynthNeverLocks(1, false);
    nVEXAK000::initializeLmx2592(common.Lo1B_SynthWin.Lmx2592Win, status);  // a new calibration
    hostkal::advanceVirtualClock(10 * kUs);
    EXPECT_EQ(general(rx.Lo1B_LockMgmt) & 0x1u, 1u);
}

}  // namespace
