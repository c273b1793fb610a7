// The RF in/out switch over the virtual IF board: power-on commit with the pair configuration, a table
// of positions committed through the quick commands (cache mirrored, refused positions, suggestions,
// forced writes), settling routing, and two clients through the IF policies: the holder's list keeps its
// switch from other sessions, and a forced retry never overrides that.
#include <optional>

#include "core/primitives/rf/rf_in_out_switch.h"
#include "core/primitives/templates/rf_switch_primitive.h"
#include "tests/primitives/rf/rf_rig.h"

namespace rftest {
namespace {

using nVEXAK000::RFSwitchPrimitive;
using nVEXAK000::tTessorRFInOutSwitchPrimitiveImpl;
using Impl = tTessorRFInOutSwitchPrimitiveImpl;

constexpr u32 kIf0Timer = 0;  // shared-timer indices: {128, 244} sorts before {128, 247}
constexpr u32 kIf1Timer = 1;
constexpr u32 kRxCrossCode = 128245;
constexpr u32 kTxCrossCode = 128246;

u32 trxWord(u32 if0, u32 rx, u32 tx, u32 if1) { return if0 | (rx << 4) | (tx << 8) | (if1 << 12); }

class InOutSwitch : public RfRig {
  protected:
    void SetUp() override {
        tStatus status;
        prim.emplace(1u, &ifTrx, &timers, &rxHandler, &txHandler, policies, listeners, status);
        ASSERT_TRUE(status.isSuccess());
    }
    void initialise() {
        tStatus status;
        prim->reinitialiseAndCommit(status);
        ASSERT_TRUE(status.isSuccess());
        clearRecords();
        bank1Seen = modem.startedTimers(0).size();
        bank2Seen = modem.startedTimers(1).size();
        quickSeen = ifBoard.commandsTo(IfBoard::kIfTrxQuick).size();
    }
    // Commands sent to tIfTrxQuick since the last initialise or call.
    std::vector<u32> newCommands() {
        auto all = ifBoard.commandsTo(IfBoard::kIfTrxQuick);
        std::vector<u32> out(all.begin() + static_cast<long>(quickSeen), all.end());
        quickSeen = all.size();
        return out;
    }
    i64 send(u32 clientId, u32 direction, ConfigV1_MessageType type = 1) {
        tStatus status;
        cbak::iPrimitive* p = &*prim;
        p->ConfigV1_sendMessage(0, 1u, type, {client(clientId), direction}, status);
        return status.getCode();
    }
    i64 deploy(u32 clientId, u8 component, u32 value) {
        tStatus status;
        const ConfigV1ki::SwitchSetting setting{value, {128, component, 0}};
        prim->ConfigV1_setReservableSwitches(0, &setting, 1, client(clientId), status);
        return status.getCode();
    }
    // Shared timers started since the last call, per bank (0: bank 1).
    std::vector<u32> sharedStarted(int bank) {
        auto all = modem.startedTimers(bank);
        size_t& seen = bank == 0 ? bank1Seen : bank2Seen;
        std::vector<u32> out(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return out;
    }
    u32 hardware() { return ifBoard.peek(IfBoard::kIfTrxSwitches); }
    // The positions the next commit is asked for, as the policies agreed them.
    void demand(u32 if0, u32 if1, u32 rx, u32 tx) {
        policies.if0Switch.setCoercedSettings(if0);
        policies.if1Switch.setCoercedSettings(if1);
        policies.rxCrossSwitch.setCoercedSettings(rx);
        policies.txCrossSwitch.setCoercedSettings(tx);
    }

    std::optional<RFSwitchPrimitive<Impl>> prim;
    size_t bank1Seen = 0;
    size_t bank2Seen = 0;
    size_t quickSeen = 0;
};

TEST_F(InOutSwitch, ConstructionListsSixListenersAndTwoSharedTimersAtPowerOnPositions) {
    const cbak::iPrimitive::PrimitiveListenerData expected[] = {
        {{128, 244, 0}, 2, 0, 1}, {{128, 247, 0}, 2, 0, 1}, {{128, 244, 0}, 2, 1, 1},
        {{128, 247, 0}, 2, 1, 1}, {{128, 246, 0}, 2, 1, 1}, {{128, 245, 0}, 2, 0, 1}};
    ASSERT_EQ(listeners.size(), 6u);
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(listeners[i].uid, expected[i].uid) << i;
        EXPECT_EQ(listeners[i].index, expected[i].index) << i;
        EXPECT_EQ(listeners[i].kind, 2u);
        EXPECT_EQ(listeners[i].settingId, 1u);
    }
    EXPECT_EQ(timers.findIndex({128, 244, 0}), 0);
    EXPECT_EQ(timers.findIndex({128, 247, 0}), 1);
    for (auto* policy : {&policies.if0Switch, &policies.if1Switch}) {
        EXPECT_EQ(policy->currentSettings, 2u);
        EXPECT_TRUE(policy->currentHolder.isNull());
    }
    EXPECT_EQ(policies.rxCrossSwitch.currentSettings, 2u);
    EXPECT_EQ(policies.txCrossSwitch.currentSettings, 2u);
    EXPECT_EQ(takeWrites(), Writes{});  // construction writes nothing
    prim.reset();
    EXPECT_EQ(timers.componentCount(), 0u);  // the destructor gives both timers back
}

TEST_F(InOutSwitch, ManagerInitialisationAppliesThePairConfigurationWithOneCommand) {
    ASSERT_EQ(hardware(), 0x2222u);
    tStatus status;
    prim->reinitialiseAndCommit(status);
    ASSERT_TRUE(status.isSuccess());
    // Both IF switches at 2 and unchanged: only the pair command is sent.
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTrxQuick, 0x20}}));
    EXPECT_EQ(ifTrx.Switches.value, trxWord(2, 1, 1, 2));
    EXPECT_EQ(hardware(), trxWord(2, 1, 1, 2));
    EXPECT_EQ(rxStarted(), (Started{kRxCrossCode}));
    EXPECT_EQ(txStarted(), (Started{kTxCrossCode}));
    EXPECT_FALSE(prim->forceFlag());
    for (auto* policy : {&policies.if0Switch, &policies.if1Switch}) {
        EXPECT_FALSE(policy->commitPending);
        EXPECT_EQ(policy->committedSettings, 2u);
    }
}

// Commits from the initialised board (pair configuration), no holders.
struct Case {
    const char* name;
    u32 if0, if1, rx, tx;
    bool force;
    i64 code;
    Writes writes;
    u32 cache;
    Started rxTimers, txTimers;
    std::vector<u32> shared;  // bank 1 (session direction 1)
    bool if0Committed, if1Committed;
};

TEST_F(InOutSwitch, CommitTable) {
    const u32 paired = trxWord(2, 1, 1, 2);
    const Case cases[] = {
        {"IF0 1 and IF1 0 move by two commands only", 1, 0, 2, 2, false, 0,
         {{IfBoard::kIfTrxQuick, 0x2}, {IfBoard::kIfTrxQuick, 0xC}}, trxWord(1, 2, 2, 0), {}, {},
         {kIf0Timer, kIf1Timer}, true, true},
        {"forced, the same two commands and still no tSwitches write", 1, 0, 2, 2, true, 0,
         {{IfBoard::kIfTrxQuick, 0x2}, {IfBoard::kIfTrxQuick, 0xC}}, trxWord(1, 2, 2, 0), {}, {},
         {kIf0Timer, kIf1Timer}, true, true},
        {"IF0 0 and IF1 1 with both cross switches at 0", 0, 1, 0, 0, false, 0,
         {{IfBoard::kIfTrxQuick, 0x3}, {IfBoard::kIfTrxQuick, 0x8}}, trxWord(0, 0, 0, 1), {kRxCrossCode},
         {kTxCrossCode}, {kIf0Timer, kIf1Timer}, true, true},
        // A refused commit leaves the switch it does not move committed.
        {"IF0 0 refused while RX cross is 2", 0, 2, 2, 2, false, -52003, {}, paired, {}, {}, {}, false, true},
        {"IF1 1 refused while TX cross is 2", 2, 1, 2, 2, false, -52003, {}, paired, {}, {}, {}, true, false},
        // Checked before IF0 moves: a refused commit changes nothing.
        {"IF1 1 refused while TX cross is 2 keeps IF0 from moving", 1, 1, 2, 2, false, -52003, {}, paired, {}, {},
         {}, false, false},
        {"IF0 position 3 refused", 3, 2, 2, 2, false, -52003, {}, paired, {}, {}, {}, false, true},
        {"a suggestion of 1 is position 1; IF1 at 2 alone is not written", 101, 2, 2, 2, false, 0,
         {{IfBoard::kIfTrxQuick, 0x2}}, trxWord(1, 2, 1, 2), {}, {}, {kIf0Timer}, true, true},
        {"both at 2 again resend the pair command, no timer", 2, 2, 2, 2, false, 0,
         {{IfBoard::kIfTrxQuick, 0x20}}, paired, {}, {}, {}, true, true},
        {"both at 2 forced: tSwitches is clean, only the pair command", 2, 2, 2, 2, true, 0,
         {{IfBoard::kIfTrxQuick, 0x20}}, paired, {}, {}, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initialise();
        demand(c.if0, c.if1, c.rx, c.tx);
        prim->setForceFlag(c.force);
        EXPECT_EQ(send(9, 1), c.code);
        EXPECT_EQ(takeWrites(), c.writes);
        EXPECT_EQ(ifTrx.Switches.value, c.cache);
        // The commands leave the hardware where the cache says.
        EXPECT_EQ(hardware(), c.cache);
        EXPECT_EQ(rxStarted(), c.rxTimers);
        EXPECT_EQ(txStarted(), c.txTimers);
        EXPECT_EQ(sharedStarted(0), c.shared);
        EXPECT_EQ(sharedStarted(1), std::vector<u32>{});
        EXPECT_EQ(!policies.if0Switch.commitPending, c.if0Committed);
        EXPECT_EQ(!policies.if1Switch.commitPending, c.if1Committed);
        EXPECT_EQ(prim->forceFlag(), c.code != 0);
    }
}

TEST_F(InOutSwitch, AnUnchangedPositionResendsItsCommandButStartsNoTimer) {
    initialise();
    policies.if0Switch.setCoercedSettings(1);
    ASSERT_EQ(send(9, 2), 0);
    EXPECT_EQ(sharedStarted(1), (std::vector<u32>{kIf0Timer}));  // direction 2: bank 2
    clearRecords();
    ASSERT_EQ(send(9, 2), 0);
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTrxQuick, 0x2}}));
    EXPECT_EQ(sharedStarted(1), std::vector<u32>{});
}

TEST_F(InOutSwitch, SettlingGoesToTheSharedBankByIoKindOrToTheCrossSwitchSide) {
    tStatus status;
    cbak::iPrimitive* p = &*prim;
    p->setSettlingAfterIO(0, {0x123, 0, {128, 244, 0}}, status);
    p->setSettlingAfterIO(3, {0x456, 0, {128, 247, 0}}, status);
    p->setSettlingAfterIO(0, {77, 0, {128, 246, 0}}, status);
    p->setSettlingAfterIO(1, {88, 0, {128, 245, 0}}, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(modem.peek(hosthw::modem::ModemBoard::kCounters[0] + 4 * kIf0Timer) & 0xFFFFFF, 0x123u);
    EXPECT_EQ(modem.peek(hosthw::modem::ModemBoard::kCounters[1] + 4 * kIf1Timer) & 0xFFFFFF, 0x456u);
    EXPECT_EQ(txHandler.getSettlingAfterIO({128, 246, 0})->value0, 77u);
    EXPECT_EQ(rxHandler.getSettlingAfterIO({128, 245, 0})->value0, 88u);
}

TEST_F(InOutSwitch, RefusedSettingsAndTargets) {
    EXPECT_EQ(deploy(5, 248, 1), -52006);
    tStatus status;
    const ConfigV1ki::SwitchSetting wrongGroup{1, {1, 244, 0}};
    prim->ConfigV1_setReservableSwitches(0, &wrongGroup, 1, client(5), status);
    EXPECT_EQ(status.getCode(), -52006);
    tStatus commitStatus;
    prim->impl().commit(2, {client(5), 1}, commitStatus, false);
    EXPECT_EQ(commitStatus.getCode(), -52006);
    EXPECT_EQ(takeWrites(), Writes{});
}

TEST_F(InOutSwitch, HolderCommitsItsPositionAndOtherClientsAreRefusedOrToldClean) {
    initialise();
    ASSERT_EQ(deploy(5, 244, 1), 0);
    u32 dirtiness = 9;
    ASSERT_EQ(reserve(5, &policies.if0Switch, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 0u);  // not committed yet
    ASSERT_EQ(send(5, 1), 0);
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTrxQuick, 0x2}}));
    ASSERT_EQ(reserve(5, &policies.if0Switch, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 1u);
    // Another client demanding another position is refused; suggesting one, it shares the holder's.
    ASSERT_EQ(deploy(6, 244, 0), 0);
    EXPECT_EQ(reserve(6, &policies.if0Switch), nVEXAK000::kSuggestedConflictCode);
    ASSERT_EQ(deploy(6, 244, 100), 0);
    ASSERT_EQ(reserve(6, &policies.if0Switch, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 1u);
    EXPECT_EQ(policies.if0Switch.currentSettings, 1u);
}

// Client 5 holds IF0 on a suggestion and commits it; client 6 demands another position and asks for IF0
// together with the cross switch client 7 holds: refused. Client 5's next commit still programs what it
// and the other holders agreed, not the refused client's demand.
TEST_F(InOutSwitch, ARefusedRequestLeavesTheSwitchToItsHolders) {
    initialise();
    ASSERT_EQ(deploy(5, 244, 101), 0);
    ASSERT_EQ(reserve(5, &policies.if0Switch), 0);
    ASSERT_EQ(send(5, 1), 0);
    ASSERT_EQ(hardware() & 3u, 1u);
    ASSERT_EQ(deploy(7, 245, 1), 0);
    ASSERT_EQ(reserve(7, &policies.rxCrossSwitch), 0);
    ASSERT_EQ(deploy(6, 244, 2), 0);
    ASSERT_EQ(deploy(6, 245, 1), 0);
    EXPECT_EQ(reserveAll(6, {&policies.if0Switch, &policies.rxCrossSwitch}), kExclusiveConflict);
    newCommands();
    ASSERT_EQ(send(5, 1), 0);
    EXPECT_EQ(hardware() & 3u, 1u);
    EXPECT_EQ(policies.if0Switch.committedSettings, 1u);
    // Control: granted, the same demand moves the switch at the holder's next commit.
    policies.rxCrossSwitch.release(client(7));
    ASSERT_EQ(reserveAll(6, {&policies.if0Switch, &policies.rxCrossSwitch}), 0);
    ASSERT_EQ(send(5, 1), 0);
    EXPECT_EQ(hardware() & 3u, 2u);
}

TEST_F(InOutSwitch, AHoldersListKeepsTheSwitchFromOtherSessionsEvenOnAForcedRetry) {
    initialise();
    ASSERT_EQ(deploy(5, 244, 1), 0);
    ASSERT_EQ(reserve(5, &policies.if0Switch), 0);
    ASSERT_EQ(deploy(6, 244, 100), 0);  // client 6 has a record
    ASSERT_EQ(reserve(6, &policies.if0Switch), 0);
    setListMode(policies.if0Switch, 5, true);
    // A failed commit of client 6 (its RX cross demand is refused at commit) sets the force flag.
    policies.rxCrossSwitch.setCoercedSettings(2);
    policies.if1Switch.setCoercedSettings(2);
    ASSERT_EQ(send(6, 1), 0);  // the holder's list runs: IF0 is not taken, nothing fails
    EXPECT_EQ(newCommands(), std::vector<u32>{});
    prim->setForceFlag(true);
    ASSERT_EQ(send(6, 2), 0);
    // The retry forces writes of what it may take, never the take itself.
    EXPECT_EQ(newCommands(), std::vector<u32>{});
    EXPECT_EQ(hardware() & 3u, 2u);
    EXPECT_EQ(policies.if0Switch.committedSettings, 2u);
    // The holder itself, in its list, moves the switch it demands.
    ASSERT_EQ(send(5, 1), 0);
    EXPECT_EQ(newCommands(), (std::vector<u32>{0x2}));
}

TEST_F(InOutSwitch, AHolderWhoseListOnlySuggestsLeavesTheSwitchUnlessInitialised) {
    initialise();
    ASSERT_EQ(deploy(5, 244, 101), 0);
    ASSERT_EQ(reserve(5, &policies.if0Switch), 0);
    policies.if0Switch.currentHolder = client(5);  // the suggestion is the holder's own
    setListMode(policies.if0Switch, 5, true);
    prim->setForceFlag(true);
    ASSERT_EQ(send(5, 1), 0);
    EXPECT_EQ(newCommands(), std::vector<u32>{});
    // Out of list mode, the same suggestion moves it.
    setListMode(policies.if0Switch, 5, false);
    ASSERT_EQ(send(5, 1), 0);
    EXPECT_EQ(newCommands(), (std::vector<u32>{0x2}));
    // Initialisation brings the power-on positions back whoever held them.
    setListMode(policies.if0Switch, 5, true);
    tStatus status;
    prim->reinitialiseAndCommit(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(hardware(), trxWord(2, 1, 1, 2));
}

TEST_F(InOutSwitch, ANullSessionWhileAnotherClientHoldsIsRefusedAndWritesNothing) {
    initialise();
    ASSERT_EQ(deploy(5, 247, 1), 0);
    ASSERT_EQ(reserve(5, &policies.if1Switch), 0);
    policies.txCrossSwitch.setCoercedSettings(0);
    EXPECT_EQ(send(0, 0), kGeneral);
    EXPECT_EQ(takeWrites(), Writes{});
    EXPECT_TRUE(prim->forceFlag());
}

TEST_F(InOutSwitch, AFailedCommandWriteLeavesThePoliciesDirtyAndTheRetryRewrites) {
    initialise();
    policies.if0Switch.setCoercedSettings(0);
    policies.rxCrossSwitch.setCoercedSettings(0);
    bus.failAt(IfBoard::kIfTrxQuick, -52018);
    EXPECT_EQ(send(9, 1), -52018);
    EXPECT_TRUE(policies.if0Switch.commitPending);
    EXPECT_TRUE(policies.rxCrossSwitch.commitPending);
    EXPECT_TRUE(prim->forceFlag());
    bus.clearFailures();
    clearRecords();
    ASSERT_EQ(send(9, 1), 0);
    // Forced: the command again, and IF1 at 2 writes the cache the failed command left dirty.
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTrxQuick, 0x3}, {IfBoard::kIfTrxSwitches, trxWord(0, 0, 1, 2)}}));
    EXPECT_EQ(hardware(), trxWord(0, 0, 1, 2));
    EXPECT_FALSE(policies.if0Switch.commitPending);
}

// The pair command refused: both IF switches and both cross switches report dirty again (they were
// marked committed before it), and the retry rewrites it.
TEST_F(InOutSwitch, ARefusedPairCommandLeavesEverySwitchItTouchedDirty) {
    initialise();
    bus.failAt(IfBoard::kIfTrxQuick, -52018);
    EXPECT_EQ(send(9, 1), -52018);
    EXPECT_TRUE(policies.if0Switch.commitPending);
    EXPECT_TRUE(policies.if1Switch.commitPending);
    EXPECT_TRUE(policies.rxCrossSwitch.commitPending);
    EXPECT_TRUE(policies.txCrossSwitch.commitPending);
    EXPECT_TRUE(prim->forceFlag());
    bus.clearFailures();
    clearRecords();
    ASSERT_EQ(send(9, 1), 0);
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTrxSwitches, trxWord(2, 1, 1, 2)}, {IfBoard::kIfTrxQuick, 0x20}}));
    EXPECT_FALSE(policies.if0Switch.commitPending);
    EXPECT_FALSE(policies.if1Switch.commitPending);
}

// A refused command leaves the cache on what the switches held: the retry, which moves them, starts
// their settling timers as a first move does.
TEST_F(InOutSwitch, ARetryAfterARefusedCommandStartsTheTimersOfTheSwitchesItMoves) {
    struct Retry {
        const char* what;
        u32 if0, if1, rx, tx;
        u32 quick;  // the command the retry sends
        std::vector<u32> shared;
        Started rxTimers, txTimers;
    };
    const Retry cases[] = {
        {"IF0 to 1", 1, 2, 2, 2, 0x2, {kIf0Timer}, {}, {}},
        {"IF0 to 0 with the RX cross", 0, 2, 0, 2, 0x3, {kIf0Timer}, {kRxCrossCode}, {}},
        {"IF1 to 1 with the TX cross", 2, 1, 2, 0, 0x8, {kIf1Timer}, {}, {kTxCrossCode}},
    };
    for (const Retry& c : cases) {
        SCOPED_TRACE(c.what);
        initialise();
        demand(c.if0, c.if1, c.rx, c.tx);
        bus.failAt(IfBoard::kIfTrxQuick, -52018);
        EXPECT_EQ(send(9, 1), -52018);
        EXPECT_EQ(hardware(), trxWord(2, 1, 1, 2));
        EXPECT_EQ(ifTrx.Switches.value, trxWord(2, 1, 1, 2));
        bus.clearFailures();
        clearRecords();
        sharedStarted(0);
        ASSERT_EQ(send(9, 1), 0);
        EXPECT_EQ(newCommands().back(), c.quick);
        EXPECT_EQ(sharedStarted(0), c.shared);
        EXPECT_EQ(rxStarted(), c.rxTimers);
        EXPECT_EQ(txStarted(), c.txTimers);
    }
}

// A refused command is not sent again with the next one: a client that goes back to the pair
// configuration sends the pair command alone, and no switch passes through the refused position.
TEST_F(InOutSwitch, ARefusedCommandIsNotSentWithTheNextOne) {
    initialise();
    policies.if0Switch.setCoercedSettings(1);
    bus.failAt(IfBoard::kIfTrxQuick, -52018);
    EXPECT_EQ(send(9, 1), -52018);
    bus.clearFailures();
    clearRecords();
    newCommands();
    policies.if0Switch.setCoercedSettings(2);
    ASSERT_EQ(send(9, 1), 0);
    EXPECT_EQ(newCommands(), (std::vector<u32>{0x20}));
    for (const auto& w : takeWrites())
        if (w.address == IfBoard::kIfTrxSwitches) EXPECT_EQ(w.value, trxWord(2, 1, 1, 2));
    EXPECT_EQ(hardware(), trxWord(2, 1, 1, 2));
}

// A commit refused for one IF switch leaves the other's committed state as it was: a holder of the
// other switch is still told its setting is committed.
TEST_F(InOutSwitch, ARefusedCommitLeavesTheOtherSwitchCommitted) {
    initialise();
    ASSERT_EQ(deploy(5, 244, 1), 0);
    ASSERT_EQ(reserve(5, &policies.if0Switch), 0);
    ASSERT_EQ(send(5, 1), 0);
    ASSERT_FALSE(policies.if0Switch.commitPending);
    policies.if1Switch.setCoercedSettings(1);  // refused while the TX cross is at 1
    EXPECT_EQ(send(5, 1), -52003);
    EXPECT_FALSE(policies.if0Switch.commitPending);
    u32 dirtiness = 9;
    ASSERT_EQ(reserve(5, &policies.if0Switch, &dirtiness), 0);
    EXPECT_EQ(dirtiness, 1u);
}

}  // namespace
}  // namespace rftest
