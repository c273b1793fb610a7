// The LO2 synthesizer primitive on the virtual modem board: attenuation raising before a retune (with
// its unmasked comparison), the IF LO switches and attenuators, the control bit, the LO2 common bit of
// each direction, the settling timer on every commit, and the rewrite after a list abort.
#include <gtest/gtest.h>

#include "core/primitives/lo/lo2_synth_primitive.h"
#include "primitives/lo/lo_rig.h"

namespace {

using lotest::LoRig;
using nQOAPALS100::tStatus;
using nVEXAK000::Lo2Slice;
using nVEXAK000::tTessorLo2Primitive;

constexpr uint32_t kLo2TxSynth = 0x6400;
constexpr uint32_t kLo2RxSynth = 0x6600;
constexpr uint32_t kIfTxLo = 0x2200;  // tSwitches, +4 tAttenuator
constexpr uint32_t kLo2Com = 0x6200;

class Lo2Synth : public LoRig {
  protected:
    Lo2Synth() {
        tStatus status;
        tx = new (status, true) tTessorLo2Primitive(nVEXAK000::kLo2TxIdentity, &modemCommon.Lo2ComWin,
                                                    &modemCommon.Lo2A_SynthWin, &modemTx.IfTxLoWin,
                                                    &modemRx.Lo2A_LockMgmt, &modemTx.Lo2A_LockMgmt, &timers,
                                                    &resources, status);
        rx = new (status, true) tTessorLo2Primitive(nVEXAK000::kLo2RxIdentity, &modemCommon.Lo2ComWin,
                                                    &modemCommon.Lo2B_SynthWin, &modemRx.IfRxLoWin,
                                                    &modemRx.Lo2B_LockMgmt, &modemTx.Lo2B_LockMgmt, &timers,
                                                    &resources, status);
        EXPECT_EQ(status.getCode(), 0);
    }
    ~Lo2Synth() override {
        delete rx;
        delete tx;
    }
    Lo2Slice defaults() { return lotest::lo2Defaults(); }
    void initBoth() {
        tStatus status;
        tx->initBoard(status);
        rx->initBoard(status);
        ASSERT_EQ(status.getCode(), 0);
        clearLog();
    }
    i64 commit(tTessorLo2Primitive& synth, const Lo2Slice& slice, u32 subsystem, bool force = false) {
        tStatus status;
        synth.deploy(slice, {0, 0}, {0, 0}, status);
        synth.commit(force, subsystem, status);
        return status.getCode();
    }
    // The IF LO attenuator's first field as the map and the board hold it.
    void setFirstAttenuator(u8 value) {
        tStatus status;
        modemTx.IfTxLoWin.Attenuator.setBits0_5(value);
        modemTx.IfTxLoWin.Attenuator.flush(status, false);
        ASSERT_EQ(status.getCode(), 0);
        clearLog();
    }

    tTessorLo2Primitive* tx = nullptr;
    tTessorLo2Primitive* rx = nullptr;
};

TEST_F(Lo2Synth, InitBoardRaisesControlsProgramsAndCommits) {
    tStatus status;
    tx->initBoard(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(writesIn(kLo2TxSynth + 0x100, 4).front().value, 0x10u);
    EXPECT_EQ(chipRegisters(kLo2TxSynth).size(), 43u + 27u);
    EXPECT_EQ(modemTx.IfTxLoWin.Attenuator.value, 0x3F3Fu);  // both at 63
    // Defaults: bit 4 0, bit 0 1, 24:23 2, 10:8 4, 13:12 0, 18:16 4, 21:20 0; bit 28 as it was.
    EXPECT_EQ(modemTx.IfTxLoWin.Switches.value & ~0x10000000u, 0x01040401u);
    EXPECT_EQ(modemCommon.Lo2ComWin.Lo2ComSetup.value & 0x110u, 0u);
    EXPECT_EQ(timerStarts(kBank2Start), 3u);  // after the chip, the IF LO and the common bit
    EXPECT_TRUE(tx->isCommittedValid());
}

// The attenuators only rise before a retune; the pending word is compared unmasked and stored masked.
TEST_F(Lo2Synth, RaiseAttenuationComparesTheWholeWordAndStoresTheField) {
    initBoth();
    struct Case {
        const char* name;
        u32 word4;
        bool force;
        u32 field;
        size_t writes;
    };
    const Case cases[] = {
        {"20 -> 30: raised and written", 30, false, 30, 1},
        {"word 10 below 20: kept, nothing written", 10, false, 20, 0},
        {"word 10 below 20, forced: kept, written twice", 10, true, 20, 2},
        {"word 70: 20 is not above 70, so the field becomes 70 & 0x3F = 6", 70, false, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFirstAttenuator(20);
        Lo2Slice slice = defaults();
        slice.path.startDSA = c.word4;
        slice.path.endDsa = 0;  // below the second field: never raised
        tStatus status;
        tx->deploy(slice, {0, 0}, {0, 0}, status);
        tx->preCommit(c.force, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(modemTx.IfTxLoWin.Attenuator.getBits0_5(), c.field);
        EXPECT_EQ(modemTx.IfTxLoWin.Attenuator.getBits8_13(), 63u);
        EXPECT_EQ(writesIn(kIfTxLo + 4, 4).size(), c.writes);
    }
    // Committed and unchanged: a pre-commit does nothing, unless forced.
    setFirstAttenuator(20);
    tStatus status;
    ASSERT_EQ(commit(*tx, defaults(), 2), 0);
    setFirstAttenuator(10);
    tx->preCommit(false, status);
    EXPECT_TRUE(writes().empty());
    tx->preCommit(true, status);
    EXPECT_EQ(modemTx.IfTxLoWin.Attenuator.getBits0_5(), 63u);
}

TEST_F(Lo2Synth, CommitWritesSwitchesAttenuatorsControlAndItsOwnCommonBit) {
    initBoth();
    Lo2Slice slice = defaults();
    slice.path.demux1 = 9;  // three bits kept: 1
    slice.path.mux1 = 3;
    slice.path.demux2 = 5;
    slice.path.mux2 = 2;
    slice.path.ifLoDestSwitch = 1;
    slice.path.startDSA = 12;
    slice.path.endDsa = 40;
    slice.bridge.filterSourceSelect = 1;
    slice.bridge.termSelect = 0;
    slice.synth.synthSettings.synthControlFlag = 5;
    slice.synth.synthIndex = 1;
    ASSERT_EQ(commit(*rx, slice, 1), 0);
    auto& sw = modemRx.IfRxLoWin.Switches;
    EXPECT_EQ(sw.getBits8_10(), 1u);
    EXPECT_EQ(sw.getBits12_13(), 3u);
    EXPECT_EQ(sw.getBits16_18(), 5u);
    EXPECT_EQ(sw.getBits20_21(), 2u);
    EXPECT_EQ(sw.getBits23_24(), 1u);
    EXPECT_EQ(sw.getBit4(), 1u);
    EXPECT_EQ(sw.getBit0(), 0u);
    EXPECT_EQ(modemRx.IfRxLoWin.Attenuator.value, (40u << 8) | 12u);
    EXPECT_TRUE(modemCommon.Lo2B_SynthWin.LoSynthControl.getBit8());
    // LO2Rx owns bit 8 of the common setup; bit 4 stays as cached.
    EXPECT_EQ(modemCommon.Lo2ComWin.Lo2ComSetup.getBit8(), 1u);
    EXPECT_EQ(modemCommon.Lo2ComWin.Lo2ComSetup.getBit4(), 0u);
    EXPECT_EQ(timerStarts(kBank1Start), 3u);

    slice.synth.synthSettings.synthControlFlag = 0;
    clearLog();
    ASSERT_EQ(commit(*rx, slice, 1), 0);
    EXPECT_FALSE(modemCommon.Lo2B_SynthWin.LoSynthControl.getBit8());
    EXPECT_TRUE(chipRegisters(kLo2RxSynth).size() == 2u);  // R0 twice: the image changed in word 14 only
}

TEST_F(Lo2Synth, AnUnchangedCommitWritesNothingYetStartsTheTimer) {
    initBoth();
    ASSERT_EQ(commit(*tx, defaults(), 2), 0);
    EXPECT_TRUE(writesIn(0x2000, 0x600).empty() && writesIn(0x6000, 0x800).empty());
    EXPECT_EQ(timerStarts(kBank2Start), 3u);
}

TEST_F(Lo2Synth, AListAbortRewritesSynthesizerIfLoAndCommonRegisters) {
    initBoth();
    tStatus status;
    tx->onListAbort(status);
    EXPECT_FALSE(tx->isCommittedValid());
    ASSERT_EQ(commit(*tx, defaults(), 2), 0);
    EXPECT_EQ(chipRegisters(kLo2TxSynth).size(), 28u);
    EXPECT_EQ(writesIn(kLo2TxSynth + 0x100, 4).size(), 1u);  // control
    EXPECT_EQ(writesIn(kIfTxLo, 4).size(), 1u);              // switches
    EXPECT_EQ(writesIn(kIfTxLo + 4, 4).size(), 1u);          // the first step writes it, the second finds it clean
    EXPECT_EQ(writesIn(kLo2Com, 4).size(), 1u);
    EXPECT_TRUE(tx->isCommittedValid());
}

TEST_F(Lo2Synth, AFailedCommitMakesTheNextOneProgramInFull) {
    initBoth();
    Lo2Slice bad = defaults();
    bad.synth.synthSettings.outputDivider = 0;
    EXPECT_EQ(commit(*tx, bad, 2), -52005);
    EXPECT_FALSE(tx->isCommittedValid());
    clearLog();
    ASSERT_EQ(commit(*tx, defaults(), 2), 0);
    EXPECT_EQ(chipRegisters(kLo2TxSynth).size(), 27u);
}

}  // namespace
