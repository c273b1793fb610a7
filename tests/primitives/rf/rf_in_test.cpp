// RF-in gain and RF-in switch over the virtual IF board: the two-pass attenuator commit as a table, the
// forced rewrite after a failure or an aborted list, the list's save and restore, refused settings, the
// switch positions (stored masked), the override that zeroes the register but not the holder's position,
// and two clients on one switch.
#include <optional>

#include "core/primitives/rf/rf_in_primitives.h"
#include "core/primitives/templates/rf_gain_primitive.h"
#include "core/primitives/templates/rf_switch_primitive.h"
#include "tests/primitives/rf/rf_rig.h"

namespace rftest {
namespace {

using nVEXAK000::RFGainPrimitive;
using nVEXAK000::RFSwitchPrimitive;
using GainImpl = nVEXAK000::tTessorRFInGainPrimitiveImpl;
using SwitchImpl = nVEXAK000::tTessorRFInSwitchPrimitiveImpl;

// Fixture that builds one RF-in gain primitive on target 4 and one RF-in switch on target 1 over
// the rig's receive board, handler, policies and listener list. The helpers drive both primitives
// through the iPrimitive interface as client 5 and return the status code, 0 on success, so tests
// can compare it with refusal codes.
class RfIn : public RfRig {
  protected:
    // Both constructors share one status, so a failure in the first is only seen at the assertion
    // after the second. The primitives are emplaced here because they need rig members that exist
    // only once the fixture is built.
    void SetUp() override {
        tStatus status;
        gain.emplace(4u, &ifRx, &rxHandler, listeners, status);
        sw.emplace(1u, &ifRx, &rxHandler, policies, listeners, status);
        ASSERT_TRUE(status.isSuccess());
    }
    // Copies the list into a vector so that its data pointer and count can be passed to the
    // setter.
    i64 setGains(std::initializer_list<ConfigV1ki::GainSetting> list) {
        tStatus status;
        std::vector<ConfigV1ki::GainSetting> v(list);
        static_cast<cbak::iPrimitive&>(*gain).ConfigV1_setGains(0, v.data(), static_cast<u32>(v.size()), client(5),
                                                                status);
        return status.getCode();
    }
    // The type selects the commit: the table below uses 1 for the full pass and 6 for the
    // raise-only pass.
    i64 sendGain(ConfigV1_MessageType type) {
        tStatus status;
        static_cast<cbak::iPrimitive&>(*gain).ConfigV1_sendMessage(0, 4u, type, {client(5), 1}, status);
        return status.getCode();
    }
    i64 setSwitch(u32 clientId, UID uid, u32 value) { return setReservableSwitch(*sw, clientId, uid, value); }
    i64 sendSwitch() {
        tStatus status;
        static_cast<cbak::iPrimitive&>(*sw).ConfigV1_sendMessage(0, 1u, 1, {client(5), 1}, status);
        return status.getCode();
    }
    // Dereferences the stage lookup without a check, so the component must be 220, 221 or 222.
    u32 stageValue(u8 component) { return gain->impl().stage(component)->value; }

    std::optional<RFGainPrimitive<GainImpl>> gain;
    std::optional<RFSwitchPrimitive<SwitchImpl>> sw;
};

TEST_F(RfIn, ConstructionListsTheIdentifiersAndPowerOnValues) {
    // The three attenuator stages report setting id 4, the gain's target. The two switches and the
    // override on 243 report the switch's target 1.
    const UID expected[] = {{1, 220, 0}, {1, 221, 0}, {1, 222, 0}, {128, 243, 0}, {128, 248, 0}, {1152, 243, 0}};
    const u32 targets[] = {4, 4, 4, 1, 1, 1};
    ASSERT_EQ(listeners.size(), 6u);
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(listeners[i].uid, expected[i]) << i;
        EXPECT_EQ(listeners[i].kind, 2u);
        EXPECT_EQ(listeners[i].index, 0u);
        EXPECT_EQ(listeners[i].settingId, targets[i]);
    }
    // Power-on values are every stage at 63, the first switch (aux1Switch1) at 2 and the second at
    // 3. Construction alone writes no register.
    for (u8 c = 220; c <= 222; ++c) EXPECT_EQ(stageValue(c), 63u);
    EXPECT_EQ(policies.aux1Switch1.currentSettings, 2u);
    EXPECT_EQ(policies.aux1Switch2.currentSettings, 3u);
    EXPECT_EQ(takeWrites(), Writes{});
}

// initBoardAfterFPGALoad forces both passes, so the same 63s are written twice and each pass
// starts all three timers, six in all. The force flag is cleared once both passes succeed.
TEST_F(RfIn, GainInitialisationCommitsBothPassesWithForce) {
    tStatus status;
    gain->initBoardAfterFPGALoad(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfRxAttenuator, stages(63, 63, 63)},
                                    {IfBoard::kIfRxAttenuator, stages(63, 63, 63)}}));
    EXPECT_EQ(rxStarted(), (Started{1220, 1221, 1222, 1220, 1221, 1222}));
    EXPECT_FALSE(gain->forceFlag());
}

TEST_F(RfIn, GainTwoPassTable) {
    // Each step sets all three stages, sends one message type and lists the exact writes and
    // timers expected. Steps run in order, each starting from the state the previous one left.
    struct Step {
        const char* name;
        u32 a, b, c;
        ConfigV1_MessageType type;
        Writes writes;
        Started timers;
    };
    // Worked example for the third step: the stages are at 20/20/20 and 10/30/20 is asked with
    // type 6. The raise pass applies only the increase, so it writes 20/30/20, yet timer 1220 for
    // the lowered stage still starts. The next full pass then writes the 10 and starts only 1220.
    const Step steps[] = {
        {"all stages to 20", 20, 20, 20, 1, {{IfBoard::kIfRxAttenuator, stages(20, 20, 20)}}, {1220, 1221, 1222}},
        {"the same values again write nothing", 20, 20, 20, 1, {}, {}},
        {"raise pass keeps the falling stage, raises the second; both timers", 10, 30, 20, 6,
         {{IfBoard::kIfRxAttenuator, stages(20, 30, 20)}}, {1220, 1221}},
        {"full pass lowers the first", 10, 30, 20, 1, {{IfBoard::kIfRxAttenuator, stages(10, 30, 20)}}, {1220}},
        {"codes are six bits", 63, 0, 1, 1, {{IfBoard::kIfRxAttenuator, stages(63, 0, 1)}}, {1220, 1221, 1222}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(setGains({{s.a, {1, 220, 0}}, {s.b, {1, 221, 0}}, {s.c, {1, 222, 0}}}), 0);
        ASSERT_EQ(sendGain(s.type), 0);
        EXPECT_EQ(takeWrites(), s.writes);
        EXPECT_EQ(rxStarted(), s.timers);
    }
    // After the last step the register holds 63, 0 and 1, so codes at both ends of the six-bit
    // range pass unchanged.
    EXPECT_EQ(ifBoard.peek(IfBoard::kIfRxAttenuator), stages(63, 0, 1));
}

TEST_F(RfIn, RefusedGainsStopTheListAndSwitchSettingsNeverReachAGain) {
    // 64 does not fit in six bits, so it is refused with -52005 and the stage stays at 63.
    EXPECT_EQ(setGains({{64, {1, 220, 0}}}), -52005);
    EXPECT_EQ(stageValue(220), 63u);
    // The list is applied in order and stops at the first refusal. Stage 221 takes 12 before group
    // 3 on 222 is refused with -52006, so 222 keeps 63. Component 223 lies outside the stages and
    // gets the same code.
    EXPECT_EQ(setGains({{12, {1, 221, 0}}, {13, {3, 222, 0}}}), -52006);
    EXPECT_EQ(stageValue(221), 12u);
    EXPECT_EQ(stageValue(222), 63u);
    EXPECT_EQ(setGains({{12, {1, 223, 0}}}), -52006);
    // The gain keeps no switch entries: every switch setting sent to it ends in -52006.
    tStatus status;
    const ConfigV1ki::SwitchSetting setting{1, {128, 220, 0}};
    static_cast<cbak::iPrimitive&>(*gain).ConfigV1_setSwitches(0, &setting, 1, status);
    EXPECT_EQ(status.getCode(), -52006);
    tStatus wrongTarget;
    // A commit on target 1, the switch's target, is refused with -52006.
    gain->impl().commit(1, 1, {client(5), 1}, wrongTarget, false);
    EXPECT_EQ(wrongTarget.getCode(), -52006);
}

TEST_F(RfIn, AFailedGainCommitForcesTheNextOneToRewriteEverything) {
    ASSERT_EQ(setGains({{5, {1, 220, 0}}}), 0);
    // With the attenuator write failing, the error code comes back from the send and the force
    // flag is left set for the next commit.
    bus.failAt(IfBoard::kIfRxAttenuator, -52018);
    EXPECT_EQ(sendGain(1), -52018);
    EXPECT_TRUE(gain->forceFlag());
    bus.clearFailures();
    // Clearing the failure and the records leaves only the retry's bus traffic in the log.
    clearRecords();
    ASSERT_EQ(sendGain(1), 0);
    // The failed write left the cache dirty: read back first, then rewritten with every timer.
    const auto log = bus.take();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (hosthw::boards::BusAccess{false, IfBoard::kIfRxAttenuator, 0x3E3E3E}));
    EXPECT_EQ(log[1], (hosthw::boards::BusAccess{true, IfBoard::kIfRxAttenuator, stages(5, 63, 63)}));
    // The forced retry starts all three timers, though only stage 220 changed.
    EXPECT_EQ(rxStarted(), (Started{1220, 1221, 1222}));
    EXPECT_FALSE(gain->forceFlag());
}

TEST_F(RfIn, AnAbortedListMakesTheNextGainCommitReadBackAndRewrite) {
    ASSERT_EQ(sendGain(1), 0);  // 63s written
    clearRecords();
    // Poking the board goes around the primitive's cache, so only a read-back can see 1, 2, 3.
    ifBoard.poke(IfBoard::kIfRxAttenuator, stages(1, 2, 3));  // what the list left
    tStatus status;
    // After onListAbort the next send reads the register first. It finds every stage different
    // from the wanted 63s, rewrites them and starts all three timers.
    gain->asListStateListener()->onListAbort(status);
    ASSERT_EQ(sendGain(1), 0);
    const auto log = bus.take();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], (hosthw::boards::BusAccess{false, IfBoard::kIfRxAttenuator, stages(1, 2, 3)}));
    EXPECT_EQ(log[1], (hosthw::boards::BusAccess{true, IfBoard::kIfRxAttenuator, stages(63, 63, 63)}));
    EXPECT_EQ(rxStarted(), (Started{1220, 1221, 1222}));
}

TEST_F(RfIn, AListRestoresTheSavedGainTable) {
    tStatus status;
    gain->asListStateListener()->restoreDeployedSettings(status);  // nothing saved: entries kept
    EXPECT_EQ(stageValue(220), 63u);
    ASSERT_EQ(setGains({{7, {1, 220, 0}}}), 0);
    gain->asListStateListener()->saveDeployedSettings(status);
    ASSERT_EQ(setGains({{9, {1, 220, 0}}, {9, {1, 222, 0}}}), 0);
    // The saved snapshot covers every stage. After 220 and 222 are both set to 9, restoring
    // returns 220 to the saved 7 and 222 to its power-on 63.
    gain->asListStateListener()->restoreDeployedSettings(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(stageValue(220), 7u);
    EXPECT_EQ(stageValue(222), 63u);
}

TEST_F(RfIn, SwitchCommitTable) {
    struct Step {
        const char* name;
        UID uid;
        u32 value;
        bool force;
        Writes writes;
        Started timers;
    };
    // first is aux1Switch1 (248), second is aux1Switch2 (243, bits 5-4) and override is the 1152
    // entry on 243. Worked: power-on 2 and 3 give 0x32, first at 1 gives 0x31, and first at 7 is
    // masked to 3, giving 0x33. The override zeroes bits 5-4, giving 0x03.
    const UID first{128, 248, 0}, second{128, 243, 0}, override{1152, 243, 0};
    const Step steps[] = {
        {"initialisation writes the power-on positions", {0, 0, 0}, 0, true, {{IfBoard::kIfRxSwitches, 0x32}},
         {128243, 128248}},
        {"first switch to 1", first, 1, false, {{IfBoard::kIfRxSwitches, 0x31}}, {128248}},
        {"unchanged: nothing written", first, 1, false, {}, {}},
        {"a position is stored masked: 7 is 3", first, 7, false, {{IfBoard::kIfRxSwitches, 0x33}}, {128248}},
        // The first switch's whole value 7 differs from its field 3: its timer starts at every commit.
        {"the override holds the second switch at 0", override, 1, false, {{IfBoard::kIfRxSwitches, 0x03}},
         {128243, 128248}},
        {"cleared, the holder's position comes back", override, 0, false, {{IfBoard::kIfRxSwitches, 0x33}},
         {128243, 128248}},
        {"forced: written and every timer", first, 7, true, {{IfBoard::kIfRxSwitches, 0x33}}, {128243, 128248}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        tStatus status;
        // A none uid marks the initialisation step, which reinitialises and commits with force
        // without sending any message.
        if (s.uid.isNone()) {
            sw->reinitialiseAndCommit(status);
        } else {
            // Group-128 positions are set directly on the policy with setCoercedSettings, without
            // a reservation. The override has no policy, so it goes through the reservable-switch
            // call as client 5.
            if (s.uid.group == 128) {
                auto& policy = s.uid == first ? policies.aux1Switch1 : policies.aux1Switch2;
                policy.setCoercedSettings(s.value);
            } else {
                ASSERT_EQ(setSwitch(5, s.uid, s.value), 0);
            }
            // The force flag is set anew for each step, so a step is forced only when its own
            // entry says so.
            sw->setForceFlag(s.force);
            ASSERT_EQ(sendSwitch(), 0);
        }
        ASSERT_TRUE(status.isSuccess());
        EXPECT_EQ(takeWrites(), s.writes);
        EXPECT_EQ(rxStarted(), s.timers);
    }
    // The override never touched the policy of the second switch.
    EXPECT_EQ(policies.aux1Switch2.currentSettings, 3u);
}

TEST_F(RfIn, WhileOverriddenTheSecondSwitchStaysUncommitted) {
    // Client 5 holds the second switch at 1 and then turns the override on. The commit writes 0 to
    // bits 5-4, while the policy keeps the held 1.
    ASSERT_EQ(setSwitch(5, {128, 243, 0}, 1), 0);
    ASSERT_EQ(reserve(5, &policies.aux1Switch2), 0);
    ASSERT_EQ(setSwitch(5, {1152, 243, 0}, 1), 0);
    ASSERT_EQ(sendSwitch(), 0);
    EXPECT_EQ(ifBoard.peek(IfBoard::kIfRxSwitches) & 0x30u, 0u);
    EXPECT_EQ(policies.aux1Switch2.currentSettings, 1u);
    u32 dirtiness = 9;
    ASSERT_EQ(reserve(5, &policies.aux1Switch2, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 0u);  // the hardware does not hold the holder's position
    // None of this touched the first switch, so it has nothing pending.
    EXPECT_FALSE(policies.aux1Switch1.commitPending);
}

TEST_F(RfIn, OneClientHoldsASwitchAndTheOtherIsRefused) {
    ASSERT_EQ(setSwitch(5, {128, 248, 0}, 1), 0);
    u32 dirtiness = 9;
    // The dirtiness out-parameter of reserve reads 0 while the held value is not yet in the
    // register, and 1 once the commit has written 0x31.
    ASSERT_EQ(reserve(5, &policies.aux1Switch1, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 0u);
    ASSERT_EQ(sendSwitch(), 0);
    EXPECT_EQ(ifBoard.peek(IfBoard::kIfRxSwitches), 0x31u);
    ASSERT_EQ(reserve(5, &policies.aux1Switch1, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 1u);
    // Client 6 may still store a setting; only its reservation of the held switch is refused.
    ASSERT_EQ(setSwitch(6, {128, 248, 0}, 1), 0);
    EXPECT_EQ(reserve(6, &policies.aux1Switch1), kExclusiveConflict);
}

TEST_F(RfIn, RefusedSwitchSettingsAndOperations) {
    // 249 is not a switch component and the override exists only for 243, so both get -52006.
    // Client 0 has no record and gets kGeneral.
    EXPECT_EQ(setSwitch(5, {128, 249, 0}, 1), -52006);
    EXPECT_EQ(setSwitch(5, {1152, 248, 0}, 1), -52006);
    EXPECT_EQ(setSwitch(0, {128, 248, 0}, 1), kGeneral);  // the null client has no record
    tStatus status;
    const ConfigV1ki::SwitchSetting setting{1, {128, 248, 0}};
    // This primitive refuses the plain setSwitches call with -52002. The reservable call in turn
    // refuses a count of 0 with -52005.
    static_cast<cbak::iPrimitive&>(*sw).ConfigV1_setSwitches(0, &setting, 1, status);
    EXPECT_EQ(status.getCode(), -52002);
    tStatus empty;
    static_cast<cbak::iPrimitive&>(*sw).ConfigV1_setReservableSwitches(0, &setting, 0, client(5), empty);
    EXPECT_EQ(empty.getCode(), -52005);
    tStatus wrongTarget;
    // Target 4 belongs to the gain, so the switch refuses it with -52006.
    sw->impl().commit(4, {client(5), 1}, wrongTarget, false);
    EXPECT_EQ(wrongTarget.getCode(), -52006);
}

TEST_F(RfIn, AnAbortedListMakesTheNextSwitchCommitReadBack) {
    ASSERT_EQ(sendSwitch(), 0);
    clearRecords();
    // After the abort, the next send reads back the poked 0x11 and then writes the power-on 0x32
    // because the two differ.
    ifBoard.poke(IfBoard::kIfRxSwitches, 0x11);
    tStatus status;
    sw->asListStateListener()->onListAbort(status);
    ASSERT_EQ(sendSwitch(), 0);
    const auto log = bus.take();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (hosthw::boards::BusAccess{false, IfBoard::kIfRxSwitches, 0x11}));
    EXPECT_EQ(log[1], (hosthw::boards::BusAccess{true, IfBoard::kIfRxSwitches, 0x32}));
}

}  // namespace
}  // namespace rftest
