// RF-out gain and RF-out switch over the virtual IF and modem boards: the DSA stages as reservations
// (raise-only first pass, a stage committed only once its register was written, so a failed write leaves
// the holder's reservation dirty), and the switch the LO committer drives: the IF LO bit, the IfTx
// switches, the override of the first one, read-back after an aborted list, and messages ignored.
#include <optional>

#include "core/primitives/rf/rf_out_primitives.h"
#include "core/primitives/templates/rf_gain_primitive.h"
#include "core/primitives/templates/rf_switch_primitive.h"
#include "tests/primitives/rf/rf_rig.h"

namespace rftest {
namespace rf_out_test {
namespace {

using nVEXAK000::RFGainPrimitive;
using nVEXAK000::RFSwitchPrimitiveInternalCommit;
using GainImpl = nVEXAK000::tTessorRFOutGainPrimitiveImpl;
using SwitchImpl = nVEXAK000::tTessorRFOutSwitchPrimitiveImpl;

// kIfLoReset is the IF LO register value written at the committer's initialisation. Bit 28 follows
// the IF LO switch {128, 240}: it is set for 1 and cleared for 0.
constexpr u32 kIfLoReset = 0x11040401;
constexpr u32 kBit28 = 1u << 28;

// Fixture for the RF-out gain on target 4 and the RF-out switch on target 1. The switch spans the
// transmit board's switch register and the modem's IF LO register, and here it is committed only
// through commitSwitch.
class RfOut : public RfRig {
  protected:
    void SetUp() override {
        tStatus status;
        gain.emplace(4u, &ifTx, &txHandler, policies, listeners, status);
        sw.emplace(1u, &ifTx, &ifLo, &txHandler, policies, listeners, status);
        ASSERT_TRUE(status.isSuccess());
    }
    // Sets one stage, group 1 with component 200 to 202, through the given client's record; client
    // 0 has none.
    i64 setGain(u32 clientId, u8 component, u32 value) {
        tStatus status;
        const ConfigV1ki::GainSetting setting{value, {1, component, 0}};
        static_cast<cbak::iPrimitive&>(*gain).ConfigV1_setGains(0, &setting, 1, client(clientId), status);
        return status.getCode();
    }
    i64 sendGain(ConfigV1_MessageType type, u32 clientId = 5) {
        tStatus status;
        static_cast<cbak::iPrimitive&>(*gain).ConfigV1_sendMessage(0, 4u, type, {client(clientId), 2}, status);
        return status.getCode();
    }
    i64 setSwitch(u32 clientId, UID uid, u32 value) { return setReservableSwitch(*sw, clientId, uid, value); }
    // What the LO committer does on a configuration commit (without its limiter bracket).
    i64 commitSwitch() {
        tStatus status;
        sw->impl().refreshSwitchRegisters(status);
        // The commit uses the switch's own target and the current force flag.
        sw->impl().commit(sw->targetId(), {client(5), 2}, status, sw->forceFlag());
        // A fatal status sets force for the next call, and any other result clears it.
        sw->setForceFlag(status.isFatal());
        return status.getCode();
    }
    u32 attenuator() { return ifBoard.peek(IfBoard::kIfTxAttenuator); }

    std::optional<RFGainPrimitive<GainImpl>> gain;
    std::optional<RFSwitchPrimitiveInternalCommit<SwitchImpl>> sw;
};

TEST_F(RfOut, ConstructionListsTheIdentifiersAndPowerOnValues) {
    // Identifier 240, the IF LO switch, is kind 3 and the rest are kind 2. The stages report
    // setting id 4 and the switches report 1.
    const cbak::iPrimitive::PrimitiveListenerData expected[] = {
        {{1, 200, 0}, 2, 1, 4},   {{1, 201, 0}, 2, 1, 4},   {{1, 202, 0}, 2, 1, 4},
        {{128, 240, 0}, 3, 1, 1}, {{128, 241, 0}, 2, 1, 1}, {{128, 242, 0}, 2, 1, 1},
        {{1152, 241, 0}, 2, 1, 1}};
    ASSERT_EQ(listeners.size(), 7u);
    for (u32 i = 0; i < 7; ++i) {
        EXPECT_EQ(listeners[i].uid, expected[i].uid) << i;
        EXPECT_EQ(listeners[i].kind, expected[i].kind) << i;
        EXPECT_EQ(listeners[i].index, 1u);
        EXPECT_EQ(listeners[i].settingId, expected[i].settingId) << i;
    }
    for (auto* dsa : {&policies.aux0Dsa1, &policies.aux0Dsa2, &policies.aux0Dsa3}) {
        EXPECT_EQ(dsa->currentSettings, 63u);
    }
    EXPECT_EQ(policies.aux0Switch2.currentSettings, 0u);
    EXPECT_EQ(policies.aux0Switch3.currentSettings, 2u);
    // The IF LO switch entry starts at 1 and the override at 0, while the policies of the two IfTx
    // switches start at 0 and 2.
    EXPECT_EQ(sw->impl().entry({128, 240, 0})->value, 1u);
    EXPECT_EQ(sw->impl().entry({1152, 241, 0})->value, 0u);
}

TEST_F(RfOut, GainInitialisationWritesTheLargestCodeInItsRaisePass) {
    tStatus status;
    gain->initBoardAfterFPGALoad(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTxAttenuator, stages(63, 63, 63)},
                                    {IfBoard::kIfTxAttenuator, stages(63, 63, 63)}}));
    // As on RF-in, both passes write the 63s and start all timers. In addition, every DSA policy
    // ends committed at 63 with nothing pending.
    EXPECT_EQ(txStarted(), (Started{1200, 1201, 1202, 1200, 1201, 1202}));
    for (auto* dsa : {&policies.aux0Dsa1, &policies.aux0Dsa2, &policies.aux0Dsa3}) {
        EXPECT_FALSE(dsa->commitPending);
        EXPECT_EQ(dsa->committedSettings, 63u);
    }
}

TEST_F(RfOut, ARaisePassLeavesALoweredStageAndItsReservationDirty) {
    // Worked: a full pass puts stage 201 at 40. A raise pass asking for 10 writes nothing because
    // 10 is below 40, yet it starts 1201. The reservation reads dirtiness 0 until the full pass
    // writes the 10, and 1 after.
    ASSERT_EQ(setGain(5, 201, 40), 0);
    ASSERT_EQ(reserve(5, &policies.aux0Dsa2), 0);
    ASSERT_EQ(sendGain(1), 0);
    EXPECT_EQ(attenuator(), stages(63, 40, 63));
    ASSERT_EQ(setGain(5, 201, 10), 0);
    ASSERT_EQ(reserve(5, &policies.aux0Dsa2), 0);
    clearRecords();
    ASSERT_EQ(sendGain(6), 0);
    EXPECT_EQ(takeWrites(), Writes{});
    EXPECT_EQ(txStarted(), (Started{1201}));
    u32 dirtiness = 9;
    ASSERT_EQ(reserve(5, &policies.aux0Dsa2, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 0u);
    ASSERT_EQ(sendGain(1), 0);
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTxAttenuator, stages(63, 10, 63)}}));
    ASSERT_EQ(reserve(5, &policies.aux0Dsa2, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 1u);
}

TEST_F(RfOut, AFailedWriteLeavesTheHoldersReservationDirtyUntilARetrySucceeds) {
    ASSERT_EQ(setGain(5, 200, 20), 0);
    ASSERT_EQ(reserve(5, &policies.aux0Dsa1), 0);
    // When the attenuator write fails, all three DSA policies stay pending and Dsa1's committed
    // value stays 0. A stage counts as committed only after its register was written.
    bus.failAt(IfBoard::kIfTxAttenuator, -52018);
    EXPECT_EQ(sendGain(1), -52018);
    EXPECT_TRUE(gain->forceFlag());
    for (auto* dsa : {&policies.aux0Dsa1, &policies.aux0Dsa2, &policies.aux0Dsa3}) {
        EXPECT_TRUE(dsa->commitPending);
    }
    EXPECT_EQ(policies.aux0Dsa1.committedSettings, 0u);
    u32 dirtiness = 9;
    ASSERT_EQ(reserve(5, &policies.aux0Dsa1, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 0u);
    bus.clearFailures();
    ASSERT_EQ(sendGain(1), 0);
    // The retry writes 20 for stage 200, with the other stages still at 63.
    EXPECT_EQ(attenuator(), stages(20, 63, 63));
    ASSERT_EQ(reserve(5, &policies.aux0Dsa1, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 1u);
    // The other client is refused the stage the first one holds.
    ASSERT_EQ(setGain(6, 200, 20), 0);
    EXPECT_EQ(reserve(6, &policies.aux0Dsa1), kExclusiveConflict);
}

TEST_F(RfOut, RefusedGainSettings) {
    // 203 and 199 lie outside stages 200-202, and 64 exceeds six bits.
    EXPECT_EQ(setGain(5, 203, 1), -52006);
    EXPECT_EQ(setGain(5, 199, 1), -52006);
    EXPECT_EQ(setGain(5, 200, 64), -52005);
    EXPECT_EQ(setGain(0, 200, 1), kGeneral);  // the null client has no record
    tStatus status;
    const ConfigV1ki::SwitchSetting setting{1, {128, 241, 0}};
    static_cast<cbak::iPrimitive&>(*gain).ConfigV1_setSwitches(0, &setting, 1, status);
    EXPECT_EQ(status.getCode(), -52006);
    tStatus wrongTarget;
    gain->impl().commit(1, 1, {client(5), 2}, wrongTarget, false);
    EXPECT_EQ(wrongTarget.getCode(), -52006);
}

TEST_F(RfOut, TheSwitchIgnoresEveryMessage) {
    // Types 1, 6, 8 and 3 all succeed and write nothing.
    for (ConfigV1_MessageType type : {1u, 6u, 8u, 3u}) {
        tStatus status;
        static_cast<cbak::iPrimitive&>(*sw).ConfigV1_sendMessage(0, 1u, type, {client(5), 2}, status);
        EXPECT_TRUE(status.isSuccess());
    }
    EXPECT_EQ(takeWrites(), Writes{});
}

TEST_F(RfOut, SwitchCommitTable) {
    struct Step {
        const char* name;
        UID uid;
        u32 value;
        Writes writes;
        Started timers;
    };
    // Worked: initialisation writes kIfLoReset and 0x2033. 241 at 3 gives 0x2333, and the override
    // puts 0 in that field (0x2033) without touching 242. 242 at 1 then turns 0x2333 into 0x1333.
    // 128240 starts at every step.
    const Step steps[] = {
        {"the committer's initialisation: both registers forced, every timer", {0, 0, 0}, 0,
         {{kModemIfLoSwitches, kIfLoReset}, {IfBoard::kIfTxSwitches, 0x2033}}, {128240, 128241, 128242}},
        {"IF LO switch to 0", {128, 240, 0}, 0, {{kModemIfLoSwitches, kIfLoReset & ~kBit28}}, {128240}},
        {"IF LO switch stored as value & 1", {128, 240, 0}, 3, {{kModemIfLoSwitches, kIfLoReset}}, {128240}},
        {"first IfTx switch to 3", {128, 241, 0}, 3, {{IfBoard::kIfTxSwitches, 0x2333}}, {128240, 128241}},
        {"the override writes 0 to the first switch only", {1152, 241, 0}, 1,
         {{IfBoard::kIfTxSwitches, 0x2033}}, {128240, 128241}},
        {"cleared, the holder's 3 comes back", {1152, 241, 0}, 0, {{IfBoard::kIfTxSwitches, 0x2333}},
         {128240, 128241}},
        {"second IfTx switch to 1", {128, 242, 0}, 1, {{IfBoard::kIfTxSwitches, 0x1333}}, {128240, 128242}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        tStatus status;
        if (s.uid.isNone()) {
            // Initialisation runs init and then a forced commit with no session.
            sw->impl().init(status);
            sw->impl().commit(sw->targetId(), ConfigV1ki::SessionInformation::none(), status, true);
        } else if (s.uid == UID{128, 241, 0}) {
            ASSERT_EQ(setSwitch(5, s.uid, s.value), 0);
            ASSERT_EQ(reserve(5, &policies.aux0Switch2), 0);
            ASSERT_EQ(commitSwitch(), 0);
        } else if (s.uid == UID{128, 242, 0}) {
            ASSERT_EQ(setSwitch(5, s.uid, s.value), 0);
            ASSERT_EQ(reserve(5, &policies.aux0Switch3), 0);
            ASSERT_EQ(commitSwitch(), 0);
        } else {
            ASSERT_EQ(setSwitch(5, s.uid, s.value), 0);
            ASSERT_EQ(commitSwitch(), 0);
        }
        ASSERT_TRUE(status.isSuccess());
        EXPECT_EQ(takeWrites(), s.writes);
        EXPECT_EQ(txStarted(), s.timers);
    }
    // The override never wrote the holder's policy.
    EXPECT_EQ(policies.aux0Switch2.currentSettings, 3u);
}

TEST_F(RfOut, AFailedSwitchFlushLeavesBothPoliciesDirtyAndForcesTheNextCommit) {
    ASSERT_EQ(setSwitch(5, {128, 242, 0}, 1), 0);
    ASSERT_EQ(reserve(5, &policies.aux0Switch3), 0);
    // A failed IfTx write leaves both IfTx policies pending, not just the reserved 242, and sets
    // force. The retry reads the dirty register back as 0x2033 and rewrites both registers,
    // writing 0x1033 with 242 at 1.
    bus.failAt(IfBoard::kIfTxSwitches, -52018);
    EXPECT_EQ(commitSwitch(), -52018);
    EXPECT_TRUE(sw->forceFlag());
    EXPECT_TRUE(policies.aux0Switch2.commitPending);
    EXPECT_TRUE(policies.aux0Switch3.commitPending);
    bus.clearFailures();
    clearRecords();
    ASSERT_EQ(commitSwitch(), 0);
    const auto log = bus.take();
    ASSERT_EQ(log.size(), 3u);  // the IfTx cache was dirty: read back, then both forced writes
    EXPECT_EQ(log[0], (hosthw::boards::BusAccess{false, IfBoard::kIfTxSwitches, 0x2033}));
    EXPECT_EQ(log[1], (hosthw::boards::BusAccess{true, kModemIfLoSwitches, kIfLoReset}));
    EXPECT_EQ(log[2], (hosthw::boards::BusAccess{true, IfBoard::kIfTxSwitches, 0x1033}));
    EXPECT_FALSE(policies.aux0Switch3.commitPending);
}

TEST_F(RfOut, SwitchRegistersAreReadBackOnlyAfterAnAbortedList) {
    tStatus status;
    // Without an abort, a refresh reads nothing. After onListAbort it reads the IF LO register and
    // then the IfTx register.
    sw->impl().refreshSwitchRegisters(status);
    EXPECT_EQ(takeReads(), std::vector<u32>{});
    sw->asListStateListener()->onListAbort(status);
    sw->impl().refreshSwitchRegisters(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(takeReads(), (std::vector<u32>{kModemIfLoSwitches, IfBoard::kIfTxSwitches}));
}

TEST_F(RfOut, RefusedSwitchSettings) {
    // 243 is not an RF-out switch, and the override exists only for 241.
    EXPECT_EQ(setSwitch(5, {128, 243, 0}, 1), -52006);
    EXPECT_EQ(setSwitch(5, {1152, 242, 0}, 1), -52006);
    EXPECT_EQ(setSwitch(0, {128, 241, 0}, 1), kGeneral);
    tStatus wrongTarget;
    // Target 4 belongs to the gain, so the switch refuses it and writes nothing.
    sw->impl().commit(4, {client(5), 2}, wrongTarget, false);
    EXPECT_EQ(wrongTarget.getCode(), -52006);
    EXPECT_EQ(takeWrites(), Writes{});
}

}  // namespace
}  // namespace rf_out_test
}  // namespace rftest
