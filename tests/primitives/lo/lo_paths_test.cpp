// The LO1 paths and the LO1/LO2 common paths on the virtual boards: the write rule, the settling timer
// per signal-affecting change, attenuation raising, initialisation of each LO's VCO destination bit,
// list aborts, the change test, and the committed mark after a failed commit.
#include <gtest/gtest.h>

#include "core/primitives/lo/lo_paths.h"
#include "primitives/lo/lo_rig.h"

namespace {

using lotest::LoRig;
using nQOAPALS100::tStatus;
using nVEXAK000::Lo1Slice;
using nVEXAK000::LoCommonPathSlice;
using nVEXAK000::tTessorLo1CommonPathPrimitive;
using nVEXAK000::tTessorLo1PathPrimitive;
using nVEXAK000::tTessorLo2CommonPathPrimitive;

constexpr uint32_t kLo1ComSetup = 0x7200;
constexpr uint32_t kLo1OutputSetup = 0x7204;
// The LO1A path's register block, which pathA drives through MmWave0_LoWin. The subsystem rig
// attributes writes in 0x7280 to 0x729F to "LO1A path".
constexpr uint32_t kMmWave0 = 0x7280;  // select, +4 input attenuator, +8 output attenuator
// These are modem board addresses in the common map based at 0x6000. The LO2 output attenuator is
// a 6-bit field, so its power-on 63 is the field's top value.
constexpr uint32_t kLo2ComSetup = 0x6200;
constexpr uint32_t kLo2OutputSetup = 0x6204;

// Builds the LO1A and LO1B paths over the one Lo1ComWin, each with its own mmWave window, plus the
// two common paths. All of them sit on the rig's shared timers and bus log.
class LoPaths : public LoRig {
  protected:
    // Both LO1 paths take Lo1ComWin because each LO's VCO destination bit lives in the single
    // Lo1ComSetup register. That is why initialising one path can be checked against the other's
    // bit.
    LoPaths()
        : pathA(nVEXAK000::kLo1AIdentity, &lo1Common.Lo1ComWin, &lo1Common.MmWave0_LoWin, &timers),
          pathB(nVEXAK000::kLo1BIdentity, &lo1Common.Lo1ComWin, &lo1Common.MmWave1_LoWin, &timers),
          lo1CommonPath(&lo1Common.Lo1ComWin),
          lo2CommonPath(&modemCommon.Lo2ComWin) {
        // The path's timer is its LO's synthesizer timer.
        for (const nVEXAK000::LoIdentity* id : {&nVEXAK000::kLo1AIdentity, &nVEXAK000::kLo1BIdentity}) {
            // Each LO identity's first UID becomes a timer component, so a path's settling has an
            // existing timer to account to. The last test relies on this.
            timers.addComponent(id->uids[0], scratch);
        }
        // Registration and sorting report into scratch, so a broken timer set fails here rather
        // than corrupting later counts.
        timers.sortComponents(scratch);
        EXPECT_EQ(scratch.getCode(), 0);
    }
    Lo1Slice defaultsA() { return lotest::lo1ADefaults(); }
    // Brings LO1A to its power-on state and empties the log, so each test's write and timer-start
    // counts begin at zero.
    void initA() {
        tStatus status;
        pathA.initBoard(status);
        ASSERT_EQ(status.getCode(), 0);
        clearLog();
    }
    // Deploys and commits on one status and returns its final code, for example -52031 when the
    // bus is made to fail at kMmWave0.
    i64 commitA(const Lo1Slice& slice, u32 subsystem, bool force = false) {
        tStatus status;
        pathA.deploy(slice, status);
        pathA.commit(force, subsystem, status);
        return status.getCode();
    }

    tTessorLo1PathPrimitive pathA;
    tTessorLo1PathPrimitive pathB;
    tTessorLo1CommonPathPrimitive lo1CommonPath;
    tTessorLo2CommonPathPrimitive lo2CommonPath;
};

TEST_F(LoPaths, InitBoardSetsEachLosVcoDestinationBit) {
    tStatus status;
    // setBit4 changes only the cached copy, so the cache and the register disagree until an init
    // runs.
    lo1Common.Lo1ComWin.Lo1ComSetup.setBit4(1);  // cached only
    pathB.initBoard(status);
    // LO1B's init sets bit 8, its destination bit, and leaves bit 4 as cached. Its forced commit
    // starts the bank 2 timer seven times.
    EXPECT_EQ(lo1Common.Lo1ComWin.Lo1ComSetup.getBit8(), 1u);
    EXPECT_EQ(lo1Common.Lo1ComWin.Lo1ComSetup.getBit4(), 1u);  // left as cached
    EXPECT_EQ(timerStarts(kBank2Start), 7u);                   // forced: every condition, bank 2
    // LO1A's init then writes bit 4 to 0 and puts its path attenuators at their power-on values,
    // 127 in and 31 out.
    pathA.initBoard(status);
    EXPECT_EQ(lo1Common.Lo1ComWin.Lo1ComSetup.getBit4(), 0u);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(lo1.peek(kMmWave0 + 4), 127u);
    EXPECT_EQ(lo1.peek(kMmWave0 + 8), 31u);
}

TEST_F(LoPaths, UnchangedCommitWritesNothingAndEachChangeStartsItsTimers) {
    initA();
    // Deploying the power-on slice over a freshly initialised path is no change. Nothing is
    // written, and prepareCommit only reports work when forced.
    EXPECT_EQ(commitA(defaultsA(), 1), 0);
    EXPECT_TRUE(writes().empty());
    tStatus status;
    EXPECT_FALSE(pathA.prepareCommit(false, 1, status));
    EXPECT_TRUE(pathA.prepareCommit(true, 1, status));

    // Each row names the one register its edit must write and the number of bank 2 timer starts it
    // costs. prepare is what prepareCommit must answer.
    struct Change {
        const char* name;
        void (*edit)(Lo1Slice&);
        uint32_t address;  // the register written
        size_t starts;
        bool prepare;
    };
    const Change changes[] = {
        {"termSelect alone: select written, no timer", [](Lo1Slice& s) { s.bridge.termSelect = 1; }, kMmWave0, 0, true},
        {"attenIn", [](Lo1Slice& s) { s.path.attenIn = 100; }, kMmWave0 + 4, 1, true},
        {"output switch counts twice", [](Lo1Slice& s) { s.path.mmwaveOutSwitch = 1; }, kMmWave0, 2, true},
        {"demux and mux together once", [](Lo1Slice& s) {
             s.gateLagPath.demux = 2;
             s.gateLagPath.mux = 3;
         },
         kMmWave0, 1, true},
        {"attenOut", [](Lo1Slice& s) { s.gateLagPath.attenOut = 7; }, kMmWave0 + 8, 1, true},
        {"VCO destination", [](Lo1Slice& s) { s.synth.synthIndex = 1; }, kLo1ComSetup, 1, true},
    };
    // slice is not reset between rows, so each row's edit stacks on the earlier ones. Only the
    // newest edit differs from what was committed.
    Lo1Slice slice = defaultsA();
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        clearLog();
        c.edit(slice);
        tStatus s;
        pathA.deploy(slice, s);
        // Subsystem 2 selects the bank 2 timer, while subsystem 1 (used elsewhere) selects bank 1.
        EXPECT_EQ(pathA.prepareCommit(false, 2, s), c.prepare);
        pathA.commit(false, 2, s);
        EXPECT_EQ(s.getCode(), 0);
        // Apart from timer starts, exactly one register is written per row: the changed one.
        ASSERT_EQ(writes().size() - timerStarts(kBank2Start), 1u);
        EXPECT_EQ(writesIn(c.address, 4).size(), 1u);
        EXPECT_EQ(timerStarts(kBank2Start), c.starts);
    }
    // The rows that write kMmWave0 pack into one word: 0x8000 | 3<<12 | 2<<8 | 1 = 0xB201.
    EXPECT_EQ(lo1.peek(kMmWave0), 0x8000u | 3u << 12 | 2u << 8 | 1u);
}

TEST_F(LoPaths, AListAbortRewritesEverythingAndStartsTheTimerSevenTimes) {
    initA();
    tStatus status;
    // The abort clears the committed mark, so even an unchanged slice counts as work afterwards.
    pathA.onListAbort(status);
    EXPECT_FALSE(pathA.isCommittedValid());
    EXPECT_TRUE(pathA.prepareCommit(false, 1, status));
    // A full rewrite touches all four registers once and starts the bank 1 timer seven times.
    ASSERT_EQ(commitA(defaultsA(), 1), 0);
    for (uint32_t address : {kMmWave0 + 4, kMmWave0 + 8, kMmWave0, kLo1ComSetup}) {
        EXPECT_EQ(writesIn(address, 4).size(), 1u) << std::hex << address;
    }
    EXPECT_EQ(timerStarts(kBank1Start), 7u);
}

TEST_F(LoPaths, PreCommitOnlyRaisesAttenuators) {
    initA();  // input 127, output 31
    Lo1Slice slice = defaultsA();
    slice.path.attenIn = 50;         // below: left alone
    slice.gateLagPath.attenOut = 31;  // equal: written under the write rule (clean, unforced: nothing)
    tStatus status;
    pathA.deploy(slice, status);
    // Unforced preCommit only raises. Input 50 is below 127 and output 31 is equal and clean, so
    // nothing is written.
    pathA.preCommit(false, status);
    EXPECT_TRUE(writes().empty());
    // Forced, the equal output is written under the write rule, but the lower input is still left
    // for commit.
    pathA.preCommit(true, status);
    EXPECT_TRUE(writesIn(kMmWave0 + 4, 4).empty());
    EXPECT_EQ(writesIn(kMmWave0 + 8, 4).size(), 1u);
    // preCommit does not record the deployed slice as committed.
    EXPECT_FALSE(pathA.committedSettings().path.attenIn == 50);
}

TEST_F(LoPaths, AFailedPathCommitMakesTheNextOneWriteInFull) {
    initA();
    Lo1Slice changed = defaultsA();
    changed.gateLagPath.demux = 5;
    // The bus write at kMmWave0 returns -52031, which commitA passes back.
    bus.failAt(kMmWave0, -52031);
    EXPECT_EQ(commitA(changed, 1), -52031);
    EXPECT_FALSE(pathA.isCommittedValid());
    bus.clearFailures();
    clearLog();
    tStatus status;
    pathA.deploy(defaultsA(), status);
    // Although the defaults mostly match the hardware, the dropped mark makes this a full commit:
    // seven bank 1 starts.
    EXPECT_TRUE(pathA.prepareCommit(false, 1, status));
    pathA.commit(false, 1, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(timerStarts(kBank1Start), 7u);
    // The cached demux field, bits 8 to 10, where 5 failed to commit, reads back 0 from the
    // defaults.
    EXPECT_EQ(lo1Common.MmWave0_LoWin.mmWaveSelReg.getBits8_10(), 0u);
}

TEST_F(LoPaths, CommonPathsSwitchAttenuateRaiseAndReset) {
    tStatus status;
    // Reset writes each common path's defaults at once: LO1 switch 2 and output 127, LO2 switch 1
    // and output 63.
    lo2CommonPath.resetToDefaults(status);
    lo1CommonPath.resetToDefaults(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(lo1.peek(kLo1ComSetup) & 3u, 2u);
    EXPECT_EQ(lo1.peek(kLo1OutputSetup), 127u);
    EXPECT_EQ(modem.peek(kLo2ComSetup) & 3u, 1u);
    EXPECT_EQ(modem.peek(kLo2OutputSetup), 63u);  // fills the 6-bit field
    clearLog();

    LoCommonPathSlice lower;
    brannicLo::setLo2CommonPathDefaults(lower);
    lower.outputSettings.atten = 62;
    lo2CommonPath.deploy(lower, status);
    // 62 is below the current 63, so preCommit writes nothing. The commit then lowers it and
    // leaves the unchanged switch register alone.
    lo2CommonPath.preCommit(false, status);
    EXPECT_TRUE(writes().empty());  // 62 below 63: nothing
    EXPECT_TRUE(lo2CommonPath.prepareCommit(false, status));
    lo2CommonPath.commit(false, status);
    EXPECT_EQ(writesIn(kLo2OutputSetup, 4).size(), 1u);
    EXPECT_EQ(writesIn(kLo2ComSetup, 4).size(), 0u);
    // With nothing pending after the commit, only a forced prepare reports work.
    EXPECT_FALSE(lo2CommonPath.prepareCommit(false, status));
    EXPECT_TRUE(lo2CommonPath.prepareCommit(true, status));

    lo1CommonPath.onListAbort(status);
    EXPECT_TRUE(lo1CommonPath.prepareCommit(false, status));
    clearLog();
    LoCommonPathSlice lo1Defaults;
    brannicLo::setLo1CommonPathDefaults(lo1Defaults);
    lo1CommonPath.deploy(lo1Defaults, status);
    lo1CommonPath.commit(false, status);  // the abort marked the map dirty
    EXPECT_EQ(writesIn(kLo1ComSetup, 4).size(), 1u);
    EXPECT_EQ(writesIn(kLo1OutputSetup, 4).size(), 1u);
    EXPECT_EQ(status.getCode(), 0);

    tStatus settled;
    // Asked with 0, isSettled answers true yet sets -52005, for the common path and the LO1 path
    // alike.
    EXPECT_TRUE(lo1CommonPath.isSettled(0, settled));
    EXPECT_EQ(settled.getCode(), -52005);
    tStatus pathSettled;
    EXPECT_TRUE(pathA.isSettled(0, pathSettled));
    EXPECT_EQ(pathSettled.getCode(), -52005);
}

TEST_F(LoPaths, PathListenerDataAndSettlingAccountToTheLosTimer) {
    tStatus status;
    qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
    pathA.getComponentUIDs(listeners, status);
    // The path reports seven listener UIDs in this fixed component order.
    const u8 components[] = {223, 222, 52, 240, 241, 221, 220};
    ASSERT_EQ(listeners.size(), 7u);
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(listeners[i].uid.component, components[i]) << i;
    // A setting naming the unregistered component {9, 9, 0} is still accepted, because it is
    // accounted to the LO's timer registered in the constructor.
    ConfigV1ki::SettlingSetting other{900, 0, ConfigV1ki::ComponentUID{9, 9, 0}};
    pathA.setSettlingAfterIO(0, other, status);
    EXPECT_EQ(status.getCode(), 0);  // accounted to the LO's timer, which exists
}

}  // namespace
