// The LO1 synthesizer primitive on the virtual LO1 board: power-on initialisation, change detection and
// commits (what reaches the chip, the settle registers and the settling timer), the settle count in 64
// bits, a failed commit that makes the next one program in full, arming and the lock status read from
// the board, a chip that never locks, retunes of the other subsystem, list aborts and snooping.
#include <gtest/gtest.h>

#include "core/primitives/lo/lo1_synth_primitive.h"
#include "host/kal/clock_control.h"
#include "primitives/lo/lo_rig.h"

namespace {

using hosthw::lo1::Lmx2592Model;
using lotest::LoRig;
using nQOAPALS100::tStatus;
using nVEXAK000::LoSettleAfterLock;
using nVEXAK000::Lo1Slice;
using nVEXAK000::tTessorLo1Primitive;

constexpr uint32_t kRxGeneral = 0x5200;  // LO1A's lock management, subsystem 1
constexpr uint32_t kRxSettle = 0x5204;
constexpr uint32_t kTxSettle = 0x3204;   // subsystem 2

class Lo1Synth : public LoRig {
  protected:
    Lo1Synth() {
        tStatus status;
        synth = new (status, true) tTessorLo1Primitive(nVEXAK000::kLo1AIdentity, &lo1Common.Lo1A_SynthWin,
                                                       &lo1Rx.Lo1A_LockMgmt, &lo1Tx.Lo1A_LockMgmt, &timers,
                                                       &resources, status);
        EXPECT_EQ(status.getCode(), 0);
    }
    ~Lo1Synth() override { delete synth; }

    Lo1Slice defaults() { return lotest::lo1ADefaults(); }
    void initBoard() {
        tStatus status;
        synth->initBoard(status);
        ASSERT_EQ(status.getCode(), 0);
        clearLog();
    }
    // Deploys and commits for a subsystem; returns the commit's status code.
    i64 commit(const Lo1Slice& slice, u32 subsystem, bool force = false, LoSettleAfterLock s1 = {0, 0},
               LoSettleAfterLock s2 = {0, 0}) {
        tStatus status;
        synth->deploy(slice, s1, s2, status);
        synth->commit(force, subsystem, status);
        return status.getCode();
    }
    i32 check(u32 subsystem) {
        tStatus status;
        i32 result = -1;
        synth->checkStatus(result, subsystem, status);
        EXPECT_EQ(status.getCode(), 0);
        return result;
    }
    void waitForLock() { hostkal::advanceVirtualClock(Lmx2592Model::kDefaultLockDelayNs); }

    tTessorLo1Primitive* synth = nullptr;
};

TEST_F(Lo1Synth, InitBoardWritesControlBitsPowerOnImageAndAForcedProgramming) {
    tStatus status;
    synth->initBoard(status);
    ASSERT_EQ(status.getCode(), 0);
    // Control register: bit 4, then bit 0, each written.
    EXPECT_EQ(writesIn(kLo1ASynth + 0x100, 4),
              (std::vector<lotest::BusAccess>{{true, kLo1ASynth + 0x100, 0x10}, {true, kLo1ASynth + 0x100, 0x11}}));
    const std::vector<uint32_t> regs = chipRegisters(kLo1ASynth);
    ASSERT_EQ(regs.size(), 43u + 27u);  // the power-on image, then every step of a forced programming
    EXPECT_EQ(regs[42], 64u);
    EXPECT_EQ(lo1.lmx(0, 63), 0x40037Fu);  // R64 in the chip's word at 0xFC
    EXPECT_EQ(lo1.lmx(0, 38), 50u);        // N 25
    EXPECT_EQ(lo1.synthCalibrations(0), 2u);
    EXPECT_TRUE(synth->isCommittedValid());
    EXPECT_EQ(synth->pendingSettings().synth.synthSettings, defaults().synth.synthSettings);
    EXPECT_EQ(timerStarts(kBank2Start), 1u);  // subsystem 0 selects bank 2
    EXPECT_EQ(timerStarts(kBank1Start), 0u);
    EXPECT_EQ(writesIn(kRxSettle, 4).size(), 1u);  // both settle registers, forced
    EXPECT_EQ(writesIn(kTxSettle, 4).size(), 1u);
    EXPECT_TRUE(writesIn(kLo1BSynth, 0x200).empty());
}

TEST_F(Lo1Synth, ARepeatWritesNothingAndARetuneWritesWhatChangedAndStartsTheTimer) {
    initBoard();
    // Unchanged and unforced: no chip write, no timer; settle registers only when their counts change.
    EXPECT_EQ(commit(defaults(), 1), 0);
    EXPECT_TRUE(writes().empty());
    tStatus status;
    synth->deploy(defaults(), {0, 0}, {0, 0}, status);
    EXPECT_FALSE(synth->prepareCommit(false, 1, status));
    EXPECT_TRUE(synth->prepareCommit(true, 1, status));
    EXPECT_EQ(readsIn(0x3200, 0x20) + readsIn(0x5200, 0x20), 0u);  // no lock map read for that

    struct Retune {
        const char* name;
        void (*edit)(Lo1Slice&);
        std::vector<uint32_t> chip;  // registers written
        bool timer;
    };
    const Retune cases[] = {
        {"fraction", [](Lo1Slice& s) { s.synth.synthSettings.fractionNumerator = 0x00020001; }, {0, 44, 45, 0}, true},
        {"N 40", [](Lo1Slice& s) { s.synth.synthSettings.nDivider = 40; }, {0, 38, 0}, true},
        {"divider 16", [](Lo1Slice& s) { s.synth.synthSettings.outputDivider = 16; }, {0, 35, 36, 34, 0}, true},
        {"a path word only: no chip write", [](Lo1Slice& s) { s.path.attenIn = 3; }, {}, false},
    };
    Lo1Slice slice = defaults();
    for (const Retune& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        c.edit(slice);
        tStatus s;
        synth->deploy(slice, {0, 0}, {0, 0}, s);
        EXPECT_TRUE(synth->prepareCommit(false, 1, s));
        synth->commit(false, 1, s);
        EXPECT_EQ(s.getCode(), 0);
        EXPECT_EQ(chipRegisters(kLo1ASynth), c.chip);
        EXPECT_EQ(timerStarts(kBank1Start), c.timer ? 1u : 0u);
        EXPECT_EQ(timerStarts(kBank2Start), 0u);
        EXPECT_EQ(synth->committedSettings().synth.synthSettings, slice.synth.synthSettings);
    }
    EXPECT_EQ(lo1.lmx(0, 38), 80u);
}

// The settle count is time x 40, computed in 64 bits and saturated at 31 bits: a long time stays long.
TEST_F(Lo1Synth, SettleRegistersTakeTheCountInSixtyFourBitsSaturated) {
    initBoard();
    struct Case {
        LoSettleAfterLock setting;
        u32 count;
    };
    const Case cases[] = {
        {{0, 1000}, 40000},
        {{1, 1000}, 0},
        {{0, 53'687'091}, 0x7FFFFFF8u},
        {{0, 53'687'092}, 0x7FFFFFFFu},  // 32-bit arithmetic would give 32
        {{0, 0xFFFFFFFFu}, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.lockSettleTime);
        clearLog();
        ASSERT_EQ(commit(defaults(), 1, false, c.setting, {0, 250}), 0);
        EXPECT_EQ(lo1Rx.Lo1A_LockMgmt.LockMgmtTimeout.value & 0x7FFFFFFFu, c.count);
        EXPECT_EQ(lo1Tx.Lo1A_LockMgmt.LockMgmtTimeout.value & 0x7FFFFFFFu, 10000u);
    }
    // The hardware's bit 31 rides along in every write.
    EXPECT_EQ(lo1.peek(kRxSettle) & 0x7FFFFFFFu, 0x7FFFFFFFu);
}

// A commit that fails midway leaves the chip half programmed: the next commit of the old settings must
// program it in full and start a calibration, not find "nothing changed".
TEST_F(Lo1Synth, AFailedCommitMakesTheNextCommitProgramInFull) {
    struct Failure {
        const char* name;
        void (*prepare)(Lo1Slice&, hosthw::boards::BoardBus&);
        i64 code;
    };
    const Failure failures[] = {
        {"invalid output divider", [](Lo1Slice& s, hosthw::boards::BoardBus&) { s.synth.synthSettings.outputDivider = 3; },
         -52005},
        {"failed register write",
         [](Lo1Slice& s, hosthw::boards::BoardBus& b) {
             s.synth.synthSettings.preRDivider = 2;
             b.failAt(kLo1ASynth + 4 * 12, -52031);
         },
         -52031},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        initBoard();
        Lo1Slice bad = defaults();
        bad.synth.synthSettings.nDivider = 30;
        f.prepare(bad, bus);
        EXPECT_EQ(commit(bad, 1), f.code);
        EXPECT_FALSE(synth->isCommittedValid());
        EXPECT_EQ(lo1.lmx(0, 38), 60u);  // the chip took part of the new settings
        bus.clearFailures();
        clearLog();
        const u32 calibrations = lo1.synthCalibrations(0);
        tStatus status;
        synth->deploy(defaults(), {0, 0}, {0, 0}, status);
        EXPECT_TRUE(synth->prepareCommit(false, 1, status));
        synth->commit(false, 1, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(chipRegisters(kLo1ASynth).size(), 27u);
        EXPECT_EQ(lo1.lmx(0, 38), 50u);
        EXPECT_EQ(lo1.synthCalibrations(0), calibrations + 1);
        EXPECT_EQ(timerStarts(kBank1Start), 1u);
        EXPECT_TRUE(synth->isCommittedValid());
    }
}

TEST_F(Lo1Synth, LockStatusArmsAfterTheSettleTimeAndReportsALossOfLock) {
    initBoard();
    ASSERT_EQ(commit(defaults(), 1, false, {0, 100}, {0, 100}), 0);  // 4000 counts
    tStatus status;
    synth->prepareCommit(false, 1, status);
    EXPECT_FALSE(synth->isArmed(1));
    EXPECT_EQ(check(1), 0);  // still calibrating: not armed
    EXPECT_FALSE(synth->isArmed(1));
    waitForLock();
    EXPECT_EQ(check(1), 0);  // locked, settle time not yet over
    EXPECT_FALSE(synth->isArmed(1));
    hostkal::advanceVirtualClock(100'000);
    EXPECT_EQ(check(1), 0);  // armed by this call
    EXPECT_TRUE(synth->isArmed(1));
    EXPECT_EQ(lo1.peek(kRxGeneral) & 0x2u, 0x2u);
    EXPECT_EQ(check(1), 0);
    lo1.loseSynthLock(0);
    ConfigV1ki::CheckStatusContext context{};
    context.flag = 7;
    i32 result = 0;
    synth->checkStatus(result, context, 1, status);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(context.flag, 0);  // no list engine: an empty context
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(Lo1Synth, ASynthesizerThatNeverLocksReportsIt) {
    lo1.setSynthNeverLocks(0, true);
    initBoard();
    hostkal::advanceVirtualClock(1'000'000'000);
    EXPECT_EQ(check(2), 0);  // never settled, so never armed by the check itself
    EXPECT_FALSE(synth->isArmed(2));
    tStatus status;
    synth->armLockDetection(2, status);  // the client's arm message
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(synth->isArmed(2));
    EXPECT_EQ(check(2), 2);
    EXPECT_EQ(check(1), 0);  // subsystem 1 was never armed
}

TEST_F(Lo1Synth, ARetuneForOneSubsystemReportsTheOtherSubsystemsLockAsSampledBefore) {
    initBoard();
    waitForLock();
    tStatus status;
    synth->armLockDetection(2, status);
    EXPECT_EQ(check(2), 0);
    Lo1Slice retuned = defaults();
    retuned.synth.synthSettings.nDivider = 31;
    synth->deploy(retuned, {0, 0}, {0, 0}, status);
    EXPECT_TRUE(synth->prepareCommit(false, 1, status));  // samples subsystem 2's bit: armed and locked
    synth->commit(false, 1, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(lo1.peek(0x3200) & 0x2u, 0u);  // the calibration disarmed the hardware
    EXPECT_EQ(check(2), 0);                   // still the sample taken before the retune
    synth->armLockDetection(2, status);       // re-armed after the retune has locked
    waitForLock();
    synth->armLockDetection(2, status);
    EXPECT_EQ(check(2), 0);
    lo1.loseSynthLock(0);
    EXPECT_EQ(check(2), 2);
}

TEST_F(Lo1Synth, ListAbortAndInvalidateForceTheNextCommit) {
    initBoard();
    tStatus status;
    synth->onListAbort(status);
    EXPECT_FALSE(synth->isCommittedValid());
    EXPECT_EQ(commit(defaults(), 2), 0);
    EXPECT_EQ(chipRegisters(kLo1ASynth).size(), 28u);  // every step, R47 twice: the whole map is dirty
    EXPECT_EQ(timerStarts(kBank2Start), 1u);
    clearLog();
    synth->invalidate();
    EXPECT_EQ(commit(defaults(), 1), 0);
    EXPECT_EQ(chipRegisters(kLo1ASynth).size(), 27u);
}

TEST_F(Lo1Synth, SnoopedCommitWithTheSkipFlagLeavesTheChipAlone) {
    initBoard();
    tStatus status;
    synth->onStartCommitSnooping(nullptr, status);
    Lo1Slice skip = defaults();
    skip.synth.isImmediate = 1;
    skip.synth.synthSettings.nDivider = 33;
    EXPECT_EQ(commit(skip, 1, false, {0, 10}, {0, 0}), 0);
    EXPECT_TRUE(chipRegisters(kLo1ASynth).empty());
    EXPECT_EQ(timerStarts(kBank1Start), 0u);
    EXPECT_EQ(writesIn(kRxSettle, 4).size(), 1u);  // the settle count changed
    EXPECT_EQ(synth->committedSettings().synth.synthSettings.nDivider, 33u);
    clearLog();
    EXPECT_EQ(check(1), 0);
    EXPECT_TRUE(bus.log().empty());  // answered without a read
    synth->onStopCommitSnooping(status);
    EXPECT_EQ(check(1), 0);
    EXPECT_FALSE(bus.log().empty());
}

TEST_F(Lo1Synth, ListenerDataAndSettlingRequests) {
    tStatus status;
    qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
    synth->getComponentUIDs(listeners, status);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0].uid, (ConfigV1ki::ComponentUID{64, 62, 0}));
    EXPECT_EQ(listeners[0].kind, 3u);
    EXPECT_EQ(listeners[0].index, 0u);
    EXPECT_EQ(listeners[0].settingId, 0u);

    qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData> lo2, path;
    nVEXAK000::appendLo2SynthListenerData(nVEXAK000::kLo2TxIdentity, lo2, status);
    nVEXAK000::appendLo1PathListenerData(nVEXAK000::kLo1BIdentity, path, status);
    const u8 lo2Components[] = {233, 232, 50, 203, 204, 65, 231, 230};
    ASSERT_EQ(lo2.size(), 8u);
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(lo2[i].uid.component, lo2Components[i]) << i;
    EXPECT_EQ(path.size(), 6u);  // LO1B leaves the shared UID to LO1A

    // Engine 1 with another target: no IO kind marked, the timer count raised all the same.
    ConfigV1ki::SettlingSetting other{500, 0, ConfigV1ki::ComponentUID{1, 2, 0}};
    synth->setSettlingAfterIO(1, other, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_FALSE(timers.getBank(2, status).kindFlags[0]);
    ConfigV1ki::SettlingSetting own{500, 0, ConfigV1ki::ComponentUID{64, 62, 0}};
    synth->setSettlingAfterIO(0, own, status);
    EXPECT_TRUE(timers.getBank(1, status).kindFlags[0]);  // IO kind 0: LO1A
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(Lo1Synth, AFailedStatusAtEntryDoesNothing) {
    initBoard();
    tStatus failed;
    QO_SET_STATUS(failed, -52031);
    Lo1Slice slice = defaults();
    slice.synth.synthSettings.nDivider = 44;
    synth->deploy(slice, {0, 0}, {0, 0}, failed);
    EXPECT_FALSE(synth->prepareCommit(true, 1, failed));
    synth->commit(true, 1, failed);
    synth->armLockDetection(1, failed);
    i32 result = 9;
    synth->checkStatus(result, 1, failed);
    EXPECT_EQ(result, 9);
    EXPECT_TRUE(bus.log().empty());
    EXPECT_TRUE(synth->isCommittedValid());
}


TEST_F(Lo1Synth, ChecksAndTimerEntryAreTakenAtConstructionAndGivenBack) {
    tStatus status;
    const u64 firstFree = resources.getFirstCheckPool().getFreeCount();
    const u64 secondFree = resources.getSecondCheckPool().getFreeCount();
    const u32 timersBefore = timers.componentCount();
    auto* b = new (status, true) tTessorLo1Primitive(nVEXAK000::kLo1BIdentity, &lo1Common.Lo1B_SynthWin,
                                                     &lo1Rx.Lo1B_LockMgmt, &lo1Tx.Lo1B_LockMgmt, &timers, &resources,
                                                     status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(resources.getFirstCheckPool().getFreeCount(), firstFree - 2);
    EXPECT_EQ(resources.getSecondCheckPool().getFreeCount(), secondFree - 2);
    EXPECT_EQ(timers.componentCount(), timersBefore + 1);
    delete b;
    EXPECT_EQ(resources.getFirstCheckPool().getFreeCount(), firstFree);
    EXPECT_EQ(resources.getSecondCheckPool().getFreeCount(), secondFree);
    EXPECT_EQ(timers.componentCount(), timersBefore);

    // No checks left: the construction reports it and the object refuses to commit or check.
    std::vector<StatusRegisterCheck::StatusRegisterCheckWithRedirection*> taken;
    while (resources.getFirstCheckPool().getFreeCount() > 0) taken.push_back(resources.getFirstCheckPool().acquire(status));
    tStatus failed;
    auto* starved = new (failed, true) tTessorLo1Primitive(nVEXAK000::kLo1BIdentity, &lo1Common.Lo1B_SynthWin,
                                                           &lo1Rx.Lo1B_LockMgmt, &lo1Tx.Lo1B_LockMgmt, &timers,
                                                           &resources, failed);
    EXPECT_EQ(failed.getCode(), -52006);
    ASSERT_NE(starved, nullptr);
    tStatus fresh;
    starved->commit(true, 1, fresh);
    EXPECT_EQ(fresh.getCode(), -52006);
    delete starved;
    for (auto* check : taken) resources.getFirstCheckPool().release(check, status);
    EXPECT_EQ(resources.getFirstCheckPool().getFreeCount(), firstFree);
    EXPECT_EQ(resources.getSecondCheckPool().getFreeCount(), secondFree);
}

}  // namespace
