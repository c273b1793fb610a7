// The gain and switch wrapper templates over recording Impls: the forwarding pattern, the force flag,
// the validation of settings and the list-state notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/templates/rf_gain_primitive.h"
#include "core/primitives/templates/rf_switch_primitive.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::RFGainPrimitive;
using nVEXAK000::RFSwitchPrimitive;
using nVEXAK000::RFSwitchPrimitiveInternalCommit;
using Listeners = qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;

// Record of what an Impl was asked to do: "commit(4,6,force)" and so on.
struct Log {
    std::vector<std::string> calls;
    i64 failCommitWith = 0;  // a commit reports this once, then clears it
};

struct RecordingBase : nVEXAK000::RFPrimitiveImplBase {
    explicit RecordingBase(Log* log) : log(log) {}
    void saveDeployedSettings(tStatus&) override { log->calls.push_back("save"); }
    void restoreDeployedSettings(tStatus&) override { log->calls.push_back("restore"); }
    void onListInitiate(tStatus&) override { log->calls.push_back("initiate"); }
    void onListAbort(tStatus&) override { log->calls.push_back("abort"); }
    // Records its name and returns early on a fatal status, so a record appears only when the
    // template calls it with a status that has not already failed. Construction and message 8 both
    // expect "init" first.
    void init(tStatus& status) {
        if (status.isFatal()) return;
        log->calls.push_back("init");
    }
    // The failure fires once: the code is cleared as soon as it is stored, so only the next commit
    // fails. AFailedCommitForcesTheNextOne relies on its second send succeeding.
    void failIfAsked(tStatus& status) {
        if (log->failCommitWith != 0) {
            QO_SET_STATUS(status, log->failCommitWith);
            log->failCommitWith = 0;
        }
    }
    // Records both the kind and value0, so SettlingGoesToTheImpl can see that the template passes
    // them through unchanged, for example "settling(2,300)".
    void setSettlingAfterIO(u32 kind, const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
        if (status.isFatal()) return;
        log->calls.push_back("settling(" + std::to_string(kind) + "," + std::to_string(setting.value0) + ")");
    }
    Log* log;
};

// Lists two identifiers, 1/220 and 1/221, and holds one switch entry for 128/243.
// ConstructionListsTheImplsIdentifiersAndRunsInit expects exactly these two listener entries, in
// this order.
struct GainImpl : RecordingBase {
    GainImpl(Log* log, Listeners& listeners, tStatus& status) : RecordingBase(log) {
        listeners.push_back({{1, 220, 0}, 2, 0, 4}, status);
        listeners.push_back({{1, 221, 0}, 2, 0, 4}, status);
        // The element is kept so SwitchSettingsReachTheImplsSwitchEntries can read what a switch
        // setting stored. The entry is found again later through the same key,
        // switchSettingKey(243).
        switchEntry = switches.insert(nVEXAK000::switchSettingKey(243), {{128, 243, 0}, 0}, status);
        init(status);
    }
    // The record carries the id, the message type, the session's direction and whether the commit
    // was forced. For example, message 1 sent with kSession gives "commit(4,1,1)".
    void commit(u32 id, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation& session,
                tStatus& status, bool force) {
        if (status.isFatal()) return;
        log->calls.push_back("commit(" + std::to_string(id) + "," + std::to_string(type) + "," +
                             std::to_string(session.direction) + (force ? ",force)" : ")"));
        failIfAsked(status);
    }
    // Accepts 0 to 63 only. A setting of 64 makes ConfigV1_setGains fail with -52005 before any
    // gain of that request is recorded.
    bool isValidGain(u32 value, tStatus& status) { return status.isNotFatal() && value < 64; }
    void setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID client,
                 tStatus& status) {
        if (status.isFatal()) return;
        log->calls.push_back("gain(" + std::to_string(setting.target.component) + "=" +
                             std::to_string(setting.value) + ",client " + std::to_string(client.value) + ")");
    }
    // Returns nullptr both for a key the map lacks and for a fatal status.
    nVEXAK000::RFSwitchSettings* findSwitchSetting(u32 key, tStatus& status) {
        if (status.isFatal()) return nullptr;
        auto* element = switches.find(key);
        return element != nullptr ? &element->value : nullptr;
    }
    nVEXAK000::RFSwitchSettingsMap switches;
    nVEXAK000::RFSwitchSettingsMap::Element* switchEntry = nullptr;
};

// Lists the single identifier 128/244, which all of the switch tests' settings target.
struct SwitchImpl : RecordingBase {
    SwitchImpl(Log* log, Listeners& listeners, tStatus& status) : RecordingBase(log) {
        listeners.push_back({{128, 244, 0}, 2, 0, 1}, status);
        init(status);
    }
    // Takes no message type. Messages 1 and 6 therefore leave the same record, "commit(1,1)".
    void commit(u32 id, const ConfigV1ki::SessionInformation& session, tStatus& status, bool force) {
        if (status.isFatal()) return;
        log->calls.push_back("commit(" + std::to_string(id) + "," + std::to_string(session.direction) +
                             (force ? ",force)" : ")"));
        failIfAsked(status);
    }
    void setSwitch(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client,
                   tStatus& status) {
        if (status.isFatal()) return;
        log->calls.push_back("switch(" + std::to_string(setting.value) + ",client " +
                             std::to_string(client.value) + ")");
        // The value 99 is the test's way of making one switch in the middle of a list fail with
        // -52003.
        if (setting.value == 99) QO_SET_STATUS(status, -52003);
    }
};

// Client 5, direction 1. The direction is what shows up as the last number in the commit records;
// the forced commits of message 8 record direction 0 instead.
const ConfigV1ki::SessionInformation kSession{rfvrdreserve::ReservationClientID(5), 1};

class GainTemplate : public ::testing::Test {
  protected:
    void SetUp() override {
        tStatus status;
        // The status must be clean after construction. The log is then emptied so that each test
        // sees only the calls it causes, without the constructor's "init".
        gain = new (status, true) RFGainPrimitive<GainImpl>(4, &log, listeners, status);
        ASSERT_NE(gain, nullptr);
        ASSERT_EQ(status.getCode(), 0);
        log.calls.clear();
    }
    void TearDown() override { delete gain; }
    // Sends through the iPrimitive interface, the way a client reaches the primitive, rather than
    // through the template type.
    void send(ConfigV1_MessageType type, tStatus& status) {
        cbak::iPrimitive* p = gain;
        p->ConfigV1_sendMessage(0, 4u, type, kSession, status);
    }
    Log log;
    Listeners listeners;
    RFGainPrimitive<GainImpl>* gain = nullptr;
};

// Uses its own log and listener list so the fixture's primitive, and the log it keeps, play no
// part.
TEST_F(GainTemplate, ConstructionListsTheImplsIdentifiersAndRunsInit) {
    Log fresh;
    Listeners own;
    tStatus status;
    RFGainPrimitive<GainImpl> primitive(4, &fresh, own, status);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].uid, (ConfigV1ki::ComponentUID{1, 220, 0}));
    EXPECT_EQ(fresh.calls, std::vector<std::string>{"init"});
    EXPECT_FALSE(primitive.forceFlag());
    EXPECT_EQ(primitive.targetId(), 4u);
}

// Message 1 or 6 commits once with its own type. Message 8 runs init, then forced commits for type
// 6 and then type 1. Every other type succeeds without calling the Impl. After each case the force
// flag is clear.
TEST_F(GainTemplate, MessagesCommitOnOneAndSixReinitialiseOnEightAndIgnoreTheRest) {
    struct Case {
        ConfigV1_MessageType type;
        std::vector<std::string> calls;
    } cases[] = {
        {1, {"commit(4,1,1)"}},
        {6, {"commit(4,6,1)"}},
        {8, {"init", "commit(4,6,0,force)", "commit(4,1,0,force)"}},
        {0, {}},
        {2, {}},
        {5, {}},
        {7, {}},
        {9, {}},
    };
    for (const Case& c : cases) {
        log.calls.clear();
        // A fresh status for each case, so a failure in one case cannot carry over into the next.
        tStatus status;
        send(c.type, status);
        EXPECT_EQ(status.getCode(), 0) << c.type;
        EXPECT_EQ(log.calls, c.calls) << c.type;
        EXPECT_FALSE(gain->forceFlag()) << c.type;
    }
}

// A failed commit leaves its code in the caller's status and sets the force flag. The next commit
// is forced and clears the flag again.
TEST_F(GainTemplate, AFailedCommitForcesTheNextOne) {
    log.failCommitWith = -52006;
    tStatus first;
    send(1, first);
    EXPECT_EQ(first.getCode(), -52006);
    EXPECT_TRUE(gain->forceFlag());
    log.calls.clear();
    tStatus second;
    send(1, second);
    EXPECT_EQ(log.calls, std::vector<std::string>{"commit(4,1,1,force)"});
    EXPECT_FALSE(gain->forceFlag());
}

// Save, initiate and restore are passed to the Impl without touching the force flag; only the
// abort sets it. The next commit is then forced.
TEST_F(GainTemplate, AListAbortForcesTheNextCommit) {
    tStatus status;
    listmodek::iListStateListener* listener = gain->asListStateListener();
    listener->saveDeployedSettings(status);
    listener->onListInitiate(status);
    listener->restoreDeployedSettings(status);
    EXPECT_FALSE(gain->forceFlag());
    listener->onListAbort(status);
    EXPECT_TRUE(gain->forceFlag());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"save", "initiate", "restore", "abort"}));
    send(1, status);
    EXPECT_EQ(log.calls.back(), "commit(4,1,1,force)");
}

// The status already holds -1 before the call, yet the abort still sets the flag. Init and commit,
// by contrast, return early on a fatal status.
TEST_F(GainTemplate, AbortActsWhateverTheStatusHolds) {
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    gain->asListStateListener()->onListAbort(failed);
    EXPECT_TRUE(gain->forceFlag());
}

// Settings are applied in order until the first rejected one. A group-3 target fails with -52006
// after the first gain has been recorded. A bad value on the first entry records nothing. An empty
// list succeeds.
TEST_F(GainTemplate, GainsAreValidatedAndRecordedInOrderUntilTheFirstBadOne) {
    struct Case {
        const char* name;
        std::vector<ConfigV1ki::GainSetting> settings;
        i64 code;
        std::vector<std::string> calls;
    } cases[] = {
        {"two good",
         {{10, {1, 220, 0}}, {20, {1, 221, 0}}},
         0,
         {"gain(220=10,client 3)", "gain(221=20,client 3)"}},
        {"second is a filter", {{10, {1, 220, 0}}, {20, {3, 221, 0}}}, -52006, {"gain(220=10,client 3)"}},
        {"value 64 rejected", {{64, {1, 220, 0}}, {1, {1, 221, 0}}}, -52005, {}},
        {"no settings", {}, 0, {}},
    };
    for (const Case& c : cases) {
        log.calls.clear();
        tStatus status;
        gain->ConfigV1_setGains(0, c.settings.data(), static_cast<u32>(c.settings.size()),
                                rfvrdreserve::ReservationClientID(3), status);
        EXPECT_EQ(status.getCode(), c.code) << c.name;
        EXPECT_EQ(log.calls, c.calls) << c.name;
    }
}

// The reservable form stores the value in the Impl's map entry. The plain form refuses a target
// with the wrong group, or with a component the map lacks, with -52006 and leaves the stored 7
// alone.
TEST_F(GainTemplate, SwitchSettingsReachTheImplsSwitchEntries) {
    const ConfigV1ki::SwitchSetting good{7, {128, 243, 0}};
    tStatus status;
    cbak::iPrimitive* p = gain;
    p->ConfigV1_setReservableSwitches(0, &good, 1, rfvrdreserve::ReservationClientID(2), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(gain->impl().switchEntry->value.value, 7u);

    const ConfigV1ki::SwitchSetting wrongGroup{8, {1, 243, 0}};
    tStatus groupStatus;
    p->ConfigV1_setSwitches(0, &wrongGroup, 1, groupStatus);
    EXPECT_EQ(groupStatus.getCode(), -52006);
    const ConfigV1ki::SwitchSetting unknown{8, {128, 99, 0}};
    tStatus unknownStatus;
    p->ConfigV1_setSwitches(0, &unknown, 1, unknownStatus);
    EXPECT_EQ(unknownStatus.getCode(), -52006);
    EXPECT_EQ(gain->impl().switchEntry->value.value, 7u);
}

// Only these five operations may report an override. Every other operation index is expected to
// report false.
TEST_F(GainTemplate, OverridesExactlyItsSlots) {
    using Op = cbak::iPrimitive::Operation;
    const cbak::iPrimitive* p = gain;
    for (u32 i = 0; i < cbak::iPrimitive::kOperationCount; ++i) {
        const auto op = static_cast<Op>(i);
        const bool expected = op == Op::SendMessageWithSession || op == Op::SetSwitches ||
                              op == Op::SetReservableSwitches || op == Op::SetGainsWithClient ||
                              op == Op::SetSettlingAfterIO;
        EXPECT_EQ(p->overrides(op), expected) << i;
    }
}

TEST_F(GainTemplate, SettlingGoesToTheImpl) {
    tStatus status;
    gain->setSettlingAfterIO(2, ConfigV1ki::SettlingSetting{300, 0, {1, 220, 0}}, status);
    EXPECT_EQ(log.calls, std::vector<std::string>{"settling(2,300)"});
}

class SwitchTemplate : public ::testing::Test {
  protected:
    void SetUp() override {
        tStatus status;
        sw = new (status, true) RFSwitchPrimitive<SwitchImpl>(1, &log, listeners, status);
        ASSERT_NE(sw, nullptr);
        log.calls.clear();
    }
    void TearDown() override { delete sw; }
    Log log;
    Listeners listeners;
    RFSwitchPrimitive<SwitchImpl>* sw = nullptr;
};

// The switch template's table: message 6 commits exactly as message 1 does, message 8 runs init
// and then one forced commit with direction 0, and types 3 and 200 are ignored without any error.
TEST_F(SwitchTemplate, MessagesCommitOnOneAndSixAndReinitialiseOnEight) {
    struct Case {
        ConfigV1_MessageType type;
        std::vector<std::string> calls;
    } cases[] = {
        {1, {"commit(1,1)"}}, {6, {"commit(1,1)"}}, {8, {"init", "commit(1,0,force)"}}, {3, {}}, {200, {}},
    };
    for (const Case& c : cases) {
        log.calls.clear();
        tStatus status;
        sw->ConfigV1_sendMessage(0, 1u, c.type, kSession, status);
        EXPECT_EQ(status.getCode(), 0) << c.type;
        EXPECT_EQ(log.calls, c.calls) << c.type;
    }
}

// The switch template sets the force flag on a failed commit, just as the gain template does.
// Unlike the gain template, a list abort here leaves the flag clear.
TEST_F(SwitchTemplate, AFailedCommitForcesTheNextButAnAbortDoesNot) {
    log.failCommitWith = -52018;
    tStatus first;
    sw->ConfigV1_sendMessage(0, 1u, 1u, kSession, first);
    EXPECT_TRUE(sw->forceFlag());
    tStatus second;
    sw->ConfigV1_sendMessage(0, 1u, 6u, kSession, second);
    EXPECT_EQ(log.calls.back(), "commit(1,1,force)");
    EXPECT_FALSE(sw->forceFlag());
    sw->asListStateListener()->onListAbort(second);
    EXPECT_FALSE(sw->forceFlag());
}

// The third setting is never recorded, because the 99 entry stops the loop. A count of zero or a
// null array is refused with -52005.
TEST_F(SwitchTemplate, ReservableSwitchesStopAtTheFirstErrorAndRefuseAnEmptyList) {
    const ConfigV1ki::SwitchSetting settings[] = {
        {1, {128, 244, 0}}, {99, {128, 244, 0}}, {2, {128, 244, 0}}};
    tStatus status;
    sw->ConfigV1_setReservableSwitches(0, settings, 3, rfvrdreserve::ReservationClientID(6), status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"switch(1,client 6)", "switch(99,client 6)"}));
    tStatus empty;
    sw->ConfigV1_setReservableSwitches(0, settings, 0, rfvrdreserve::ReservationClientID(6), empty);
    EXPECT_EQ(empty.getCode(), -52005);
    tStatus null;
    sw->ConfigV1_setReservableSwitches(0, nullptr, 1, rfvrdreserve::ReservationClientID(6), null);
    EXPECT_EQ(null.getCode(), -52005);
}

// Both calls fail with -52002 without reaching the Impl, and checkStatus leaves the caller's
// result at its previous value of 12.
TEST_F(SwitchTemplate, PlainSwitchesAndStatusChecksAreNotSupported) {
    const ConfigV1ki::SwitchSetting setting{1, {128, 244, 0}};
    tStatus plain;
    sw->ConfigV1_setSwitches(0, &setting, 1, plain);
    EXPECT_EQ(plain.getCode(), -52002);
    i32 result = 12;
    tStatus check;
    sw->ConfigV1_checkStatus(0, result, check);
    EXPECT_EQ(check.getCode(), -52002);
    EXPECT_EQ(result, 12);
    EXPECT_TRUE(log.calls.empty());
}

// The public form of message 8's steps: init, then a forced commit. A failing commit still sets
// the force flag.
TEST_F(SwitchTemplate, ReinitialiseAndCommitIsTheMessageEightSequence) {
    log.failCommitWith = -52006;
    tStatus status;
    sw->reinitialiseAndCommit(status);
    EXPECT_EQ(status.getCode(), -52006);
    EXPECT_TRUE(sw->forceFlag());
    EXPECT_EQ(log.calls, (std::vector<std::string>{"init", "commit(1,0,force)"}));
}

// This variant neither commits nor reinitialises on any message, types 1, 6 and 8 included, and
// the status stays clean throughout.
TEST(SwitchInternalCommit, AnyMessageLeavesThePrimitiveAndTheStatusAlone) {
    Log log;
    Listeners listeners;
    tStatus status;
    auto* sw = new (status, true) RFSwitchPrimitiveInternalCommit<SwitchImpl>(1, &log, listeners, status);
    ASSERT_NE(sw, nullptr);
    log.calls.clear();
    cbak::iPrimitive* p = sw;
    for (ConfigV1_MessageType type : {1u, 6u, 8u, 3u}) p->ConfigV1_sendMessage(0, 1u, type, kSession, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(sw->forceFlag());
    // The list notifications are the switch template's.
    sw->asListStateListener()->saveDeployedSettings(status);
    EXPECT_EQ(log.calls, std::vector<std::string>{"save"});
    listmodek::iListStateListener* asListener = sw->asListStateListener();
    delete asListener;  // either base destroys the whole object
}

}  // namespace
