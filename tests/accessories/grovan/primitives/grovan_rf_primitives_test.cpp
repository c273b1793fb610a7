// The Grovan filter, gain and switch primitives on the virtual head: what a commit writes after a reset
// and after settings, the message types, the two gain passes, the out-filter path-switch rules, the
// policy-backed switches and LO filter, list aborts, and the settings they refuse.
#include "tests/accessories/grovan/primitives/grovan_primitive_rig.h"

namespace grovan_test {
namespace {

using namespace nVEXAK000;
using Session = ConfigV1ki::SessionInformation;

// Message types passed to sendMessage: 1 commits, 6 runs the gain first pass, and 8 returns to
// defaults. Other types are either refused (type 3 on a filter gives kBadSize) or ignored (type 3
// on the LO filter).
constexpr u32 kCommit = 1;
constexpr u32 kFirstPass = 6;
constexpr u32 kDefaults = 8;

// Fixture that brings up a port-0 head and manager before each test; helpers read the receive,
// transmit and attenuator registers and count writes.
class RfPrimitives : public PrimitiveRig {
  protected:
    void SetUp() override {
        plug(0);
        tStatus status;
        makeManager(status);
        manager->initBoardAfterFPGALoad(status);
        ASSERT_EQ(status.getCode(), 0);
        // Clears the bring-up's writes and timer starts, so each test sees only its own traffic.
        clearRecords();
    }
    // 0x3A0 is kRxPath (kBias + 0xA0) relative to the quorvale window, and 0x3A4 is kTxPath.
    u32 rx() { return head().quorvale().state(0x3A0); }
    u32 tx() { return head().quorvale().state(0x3A4); }
    u32 dsa() { return head().quorvale().state(hosthw::heads::QuorvaleBoard::kDsa); }
    size_t writes(u32 offset) { return head().writesTo(offset).size(); }
    // Sends to index 0, with no session unless one is given.
    void send(cbak::iPrimitive* p, u32 id, u32 type, tStatus& status, Session session = Session::none()) {
        p->ConfigV1_sendMessage(0, id, type, session, status);
    }
};

// ---- filters -------------------------------------------------------------------------------------

TEST_F(RfPrimitives, InFilterWritesOnlyWhatChangedUnlessForced) {
    auto* f = manager->rfInFilter();
    const size_t before = writes(kRxPath);
    tStatus status;
    f->ConfigV1_sendMessage(kGrovanFilterSettingId, kCommit, status);
    EXPECT_EQ(writes(kRxPath), before);  // clean shadow, no force
    EXPECT_TRUE(rxStarted().empty());
    const ConfigV1ki::FilterSetting setting{1, 0, {3, 62, 0}};
    // A setting only updates the shadow; nothing reaches hardware until a commit.
    f->ConfigV1_setFilters(0, &setting, 1, status);
    EXPECT_EQ(writes(kRxPath), before);  // a setting only records
    f->ConfigV1_sendMessage(kGrovanFilterSettingId, kCommit, status);
    EXPECT_EQ(status.getCode(), 0);
    // The committed value 1 lands in bits 24-25 of the receive path register.
    EXPECT_EQ(rx() & 0x03000000u, 0x01000000u);
    // 3062 is settleCode({3, 62}) = 3 × 1000 + 62; only the changed component's settling timer
    // starts.
    EXPECT_EQ(rxStarted(), (std::vector<u32>{3062}));
    // Type 8 writes the reset value 2 back to bits 24-25.
    f->ConfigV1_sendMessage(kGrovanFilterSettingId, kDefaults, status);
    EXPECT_EQ(rx() & 0x03000000u, 0x02000000u);
    tStatus other;
    // Type 3 is not a type the filter accepts, and it reports kBadSize.
    f->ConfigV1_sendMessage(kGrovanFilterSettingId, 3, other);
    EXPECT_EQ(other.getCode(), kBadSize);
}

TEST_F(RfPrimitives, FilterSettingsOfAnotherGroupOrComponentAreRefused) {
    struct Case {
        const char* name;
        cbak::iPrimitive* primitive;
        ConfigV1ki::FilterSetting setting;
        i64 code;
    };
    // The in filter takes only component 62 of group 3. The out filter takes group 3 components
    // such as 60 but not the switch's 150. The LO filter refuses the plain, non-reservable form.
    const Case cases[] = {
        {"in filter, group 1", manager->rfInFilter(), {1, 0, {1, 62, 0}}, kNotFound},
        {"in filter, other component", manager->rfInFilter(), {1, 0, {3, 66, 0}}, kNotFound},
        {"out filter, switch as filter", manager->rfOutFilter(), {1, 0, {3, 150, 0}}, kNotFound},
        {"out filter A", manager->rfOutFilter(), {1, 0, {3, 60, 0}}, 0},
        {"LO filter plain form", manager->loFilter(), {1, 0, {3, 63, 0}}, kNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        c.primitive->ConfigV1_setFilters(0, &c.setting, 1, status);
        EXPECT_EQ(status.getCode(), c.code);
    }
    tStatus status;
    // An empty list with a null pointer is accepted here, unlike the switches, which answer
    // kBadSize to an empty list.
    manager->rfInFilter()->ConfigV1_setFilters(0, nullptr, 0, status);
    EXPECT_EQ(status.getCode(), 0);
}

struct OutFilterCase {
    const char* name;
    u32 pathSwitch;
    u32 filterA;
    u32 field;
};

TEST_F(RfPrimitives, OutFilterPathSwitchOverridesFilterA) {
    // Path switch 1 forces field 3 and switch 2 forces 0, whatever filter A holds. Switches 0 and
    // 3 let filter A's value through, so A = 2 and A = 1 give fields 2 and 1.
    const OutFilterCase cases[] = {
        {"switch 1", 1, 2, 3}, {"switch 2", 2, 1, 0}, {"switch 0", 0, 2, 2}, {"switch 3", 3, 1, 1}};
    auto* f = manager->rfOutFilter();
    for (const OutFilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        const ConfigV1ki::FilterSetting filter{c.filterA, 0, {3, 60, 0}};
        const ConfigV1ki::SwitchSetting path{c.pathSwitch, {128, 150, 0}};
        f->ConfigV1_setFilters(0, &filter, 1, status);
        // The path switch component {128, 150} is set through the reservable form for client 5
        // before the commit reads it.
        f->ConfigV1_setReservableSwitches(0, &path, 1, ReservationClientID(5), status);
        f->ConfigV1_sendMessage(kGrovanFilterSettingId, kCommit, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ((tx() >> 24) & 3u, c.field);
    }
    tStatus status;
    // The same component in group 3 is not the out filter's switch.
    const ConfigV1ki::SwitchSetting wrong{1, {3, 150, 0}};
    f->ConfigV1_setSwitches(0, &wrong, 1, status);
    EXPECT_EQ(status.getCode(), kNotFound);
}

TEST_F(RfPrimitives, OutFilterAfterAListAbortRewritesButTimesOnlyWhatChanged) {
    auto* f = manager->rfOutFilter();
    tStatus status;
    // Filter B value 5 on component 61, committed into bits 8-11 of the transmit path register.
    const ConfigV1ki::FilterSetting b{5, 0, {3, 61, 0}};
    f->ConfigV1_setFilters(0, &b, 1, status);
    // A list abort before the commit makes the next commit rewrite the register even where the
    // shadow says it is clean.
    f->onListAbort(status);
    const size_t before = writes(kTxPath);
    f->ConfigV1_sendMessage(kGrovanFilterSettingId, kCommit, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(writes(kTxPath), before + 1);
    EXPECT_EQ((tx() >> 8) & 0xFu, 5u);
    // Only filter B changed, so only 3061's settling timer starts.
    EXPECT_EQ(txStarted(), (std::vector<u32>{3061}));
    // A second abort makes the commit write again, but no value changed, so no settling timer
    // starts.
    f->onListAbort(status);
    f->ConfigV1_sendMessage(kGrovanFilterSettingId, kCommit, status);
    EXPECT_EQ(writes(kTxPath), before + 2);
    EXPECT_TRUE(txStarted().empty());
}

TEST_F(RfPrimitives, InFilterListSaveAndRestoreKeepTheDeployedValue) {
    auto* f = manager->rfInFilter();
    tStatus status;
    f->saveDeployedSettings(status);
    const ConfigV1ki::FilterSetting setting{3, 0, {3, 62, 0}};
    f->ConfigV1_setFilters(0, &setting, 1, status);
    // Restoring discards the unsaved setting of 3.
    f->restoreDeployedSettings(status);
    EXPECT_EQ(status.getCode(), 0);
    // The deployed value is the reset default 2 saved before the setting.
    EXPECT_EQ(f->element(62)->value, 2u);
}

TEST_F(RfPrimitives, LoFilterDeploysPerClientAndCommitsThroughItsPolicy) {
    auto* lo = manager->loFilter();
    auto* policy = policies->getLoFilterPolicy();
    tStatus status;
    const ConfigV1ki::FilterSetting zero{0, 0, {3, 63, 0}};
    // Deploys value 0 for client 7; with the reservable form nothing is written until a commit.
    lo->ConfigV1_setReservableFilters(0, &zero, 1, client(7), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(head().quorvale().state(0x320), 1u);  // deploying writes nothing
    // no holder: the current value is written, committed, and the shared timer started
    policy->currentSettings = 0;
    // The session names client 7, instance 1, and the policy's current setting 0 is what gets
    // written.
    send(lo, kGrovanLoFilterSettingId, kCommit, status, Session::forInstance(client(7), 1));
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(head().quorvale().state(0x320), 0u);
    // The LO filter commit starts one shared settling timer (one write on the timer bus).
    EXPECT_EQ(sharedStarts(), 1u);
    EXPECT_FALSE(policy->commitPending);
    // a suggestion writes its suggested value
    policy->currentSettings = 101;
    // This commit writes the policy's suggested value, 1, rather than the deployed 0.
    send(lo, kGrovanLoFilterSettingId, kCommit, status);
    EXPECT_EQ(head().quorvale().state(0x320), 1u);
    tStatus wrongId;
    // Id 4 is not the LO filter's message id; the commit is refused with kNotFound and the retry
    // flag is left set.
    send(lo, 4, kCommit, wrongId);
    EXPECT_EQ(wrongId.getCode(), kNotFound);
    EXPECT_TRUE(lo->retryFlag());
    tStatus ignored;
    // Type 3 is ignored with status 0 here, unlike the filters' kBadSize, and the retry flag stays
    // set.
    send(lo, kGrovanLoFilterSettingId, 3, ignored);
    EXPECT_EQ(ignored.getCode(), 0);
    EXPECT_TRUE(lo->retryFlag());
}

TEST_F(RfPrimitives, LoFilterRefusesTheOtherHeadsComponentAndSwitches) {
    tStatus status;
    ListenerVector l;
    // A second LO filter for head index 1 over the same bias map and LO filter policy.
    tGrovanLOFilterPrimitive other(1, bias(), &timers, policies->getLoFilterPolicy(), l, status);
    ASSERT_EQ(status.getCode(), 0);
    // Component 63 belongs to head 0, so head 1's filter refuses it.
    const ConfigV1ki::FilterSetting head0{1, 0, {3, 63, 0}};
    other.ConfigV1_setReservableFilters(0, &head0, 1, client(3), status);
    EXPECT_EQ(status.getCode(), kNotFound);
    tStatus sw;
    const ConfigV1ki::SwitchSetting setting{1, {128, 63, 0}};
    // The LO filter takes no switches in either form.
    other.ConfigV1_setSwitches(0, &setting, 1, sw);
    EXPECT_EQ(sw.getCode(), kNotSupported);
}

// ---- gains ---------------------------------------------------------------------------------------

struct GainPassCase {
    const char* name;
    // Gain values before and after, in the setting's units.
    u32 from;
    u32 to;
    u32 afterFirstPass;  // code in bits 16-22
    // Code after the type-1 pass; the code is always value + 1. For example, 10 down to 5 stays at
    // code 11 after the first pass and drops to 6 after the second.
    u32 afterSecondPass;
};

// The first pass writes a code only when it rises: 5 up to 10 reaches code 11 at once, while 10
// down to 5 waits for the commit.
TEST_F(RfPrimitives, InGainFirstPassAppliesOnlyRisingCodes) {
    const GainPassCase cases[] = {
        {"lowered", 10, 5, 11, 6}, {"raised", 5, 10, 11, 11}, {"zero", 1, 0, 2, 1}, {"top", 0, 63, 64, 64}};
    // The in gain's component 230 sits in bits 16-22 of the attenuator register.
    auto* g = manager->rfInGain();
    for (const GainPassCase& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        const ConfigV1ki::GainSetting from{c.from, {1, 230, 0}};
        g->ConfigV1_setGains(0, &from, 1, client(1), status);
        send(g, kGrovanGainSettingId, kCommit, status);
        const ConfigV1ki::GainSetting to{c.to, {1, 230, 0}};
        g->ConfigV1_setGains(0, &to, 1, client(1), status);
        send(g, kGrovanGainSettingId, kFirstPass, status);
        EXPECT_EQ((dsa() >> 16) & 0x7Fu, c.afterFirstPass);
        send(g, kGrovanGainSettingId, kCommit, status);
        EXPECT_EQ((dsa() >> 16) & 0x7Fu, c.afterSecondPass);
        EXPECT_EQ(status.getCode(), 0);
    }
}

TEST_F(RfPrimitives, AfterAListAbortTheFirstPassIsForced) {
    auto* g = manager->rfInGain();
    tStatus status;
    // Component 231 is the attenuator field in bits 24-30; value 5 gives code 6.
    const ConfigV1ki::GainSetting low{5, {1, 231, 0}};
    g->ConfigV1_setGains(0, &low, 1, client(1), status);
    g->onListAbort(status);
    send(g, kGrovanGainSettingId, kFirstPass, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ((dsa() >> 24) & 0x7Fu, 6u);
    // Because of the abort, both in-gain components (230 and 231) have their settling timers
    // started, though only 231 was set.
    EXPECT_EQ(rxStarted(), (std::vector<u32>{1230, 1231}));
}

TEST_F(RfPrimitives, OutGainOutputControlSwitchesOnOnlyInTheSecondPass) {
    auto* g = manager->rfOutGain();
    tStatus status;
    const ConfigV1ki::GainSetting on{1, {1, 212, 0}};
    g->ConfigV1_setGains(0, &on, 1, client(1), status);
    // Forces the write so the pass rule, not a clean shadow, decides what reaches bit 16.
    g->setForceFlag(true);
    send(g, kGrovanGainSettingId, kFirstPass, status);
    // Switching the output control on is held back in the first pass.
    EXPECT_EQ(tx() & (1u << 16), 0u);
    send(g, kGrovanGainSettingId, kCommit, status);
    EXPECT_EQ(tx() & (1u << 16), 1u << 16);
    EXPECT_EQ(status.getCode(), 0);
    const ConfigV1ki::GainSetting off{0, {1, 212, 0}};
    g->ConfigV1_setGains(0, &off, 1, client(1), status);
    // Drains the timer starts recorded so far, so only the next pass's starts are checked.
    txStarted();
    // Switching the output control off happens in the first pass, and it starts component 212's
    // settling timer (1212).
    send(g, kGrovanGainSettingId, kFirstPass, status);
    EXPECT_EQ(tx() & (1u << 16), 0u);
    EXPECT_EQ(txStarted(), (std::vector<u32>{1212}));
}

TEST_F(RfPrimitives, GainSettingsAndSwitchesTheyRefuse) {
    struct Case {
        const char* name;
        ConfigV1ki::GainSetting setting;
        i64 code;
    };
    // Group 3 and port 1's component 234 are not this gain's. Value 64 is out of range (kBadSize),
    // and 63 is the largest value accepted.
    const Case cases[] = {{"group 3", {1, {3, 230, 0}}, kNotFound},
                          {"value 64", {64, {1, 230, 0}}, kBadSize},
                          {"other head", {1, {1, 234, 0}}, kNotFound},
                          {"value 63", {63, {1, 231, 0}}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        manager->rfInGain()->ConfigV1_setGains(0, &c.setting, 1, client(1), status);
        EXPECT_EQ(status.getCode(), c.code);
    }
    tStatus status;
    const ConfigV1ki::SwitchSetting sw{1, {128, 230, 0}};
    // {128, 230} is not one of the out gain's switches.
    manager->rfOutGain()->ConfigV1_setSwitches(0, &sw, 1, status);
    EXPECT_EQ(status.getCode(), kNotFound);
    tStatus wrongId;
    // Id 13 is not the gain message id.
    send(manager->rfInGain(), 13, kCommit, wrongId);
    EXPECT_EQ(wrongId.getCode(), kNotFound);
}

// ---- switches ------------------------------------------------------------------------------------

TEST_F(RfPrimitives, PathSwitchFieldsTakeTheirValues) {
    struct Case {
        const char* name;
        u8 component;
        u32 value;
        u32 offset;
        u32 mask;
        u32 expected;
    };
    // Each case writes one component's value and checks its field under the mask. Switch 22 keeps
    // only four bits of 0x1F, so 0x3C is set. Switch 21 takes only bit 0 of its value, so 2 leaves
    // the field clear.
    const Case cases[] = {
        {"switch 1, two bits", 44, 3, 0x3A0, 0x3, 0x3},   {"switch 2", 45, 1, 0x3A0, 0x10, 0x10},
        {"switch 7", 50, 1, 0x3A0, 0x80, 0x80},          {"switch 24", 62, 0, 0x3A0, 0x100, 0},
        {"switch 20", 58, 0, 0x3A4, 0x80, 0},            {"switch 22, four bits", 60, 0x1F, 0x3A4, 0x3C, 0x3C},
        {"switch 21 takes bit 0", 59, 2, 0x3A4, 0x2, 0},
    };
    auto* sw = manager->inOutPathSwitch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        const ConfigV1ki::SwitchSetting setting{c.value, {128, c.component, 0}};
        sw->ConfigV1_setReservableSwitches(0, &setting, 1, client(9), status);
        // The commit writes the policy's current setting, so it is set to the requested value.
        auto* policy = policies->getSwitchPolicyCollection()->findPolicyForComponent(c.component);
        ASSERT_NE(policy, nullptr);
        policy->currentSettings = c.value;
        send(sw, kGrovanSwitchSettingId, kCommit, status, Session::forInstance(client(9), 1));
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(head().quorvale().state(c.offset) & c.mask, c.expected);
    }
}

TEST_F(RfPrimitives, PathSwitchTypesOneAndSixCommitAlikeAndStartTheSharedTimer) {
    auto* sw = manager->inOutPathSwitch();
    // The policy at index 1 drives bit 4 of the receive path register.
    auto* policy = policies->getSwitchPolicyCollection()->getPolicy(1);
    for (u32 type : {kCommit, kFirstPass}) {
        SCOPED_TRACE(type);
        tStatus status;
        // A current setting of 1 under the commit and 0 under the first pass shows both types
        // write what the policy holds.
        policy->currentSettings = type == kCommit ? 1 : 0;
        // Drains earlier bus traffic so that the count below covers only this send.
        sharedStarts();
        send(sw, kGrovanSwitchSettingId, type, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(rx() & 0x10u, type == kCommit ? 0x10u : 0u);
        EXPECT_EQ(sharedStarts(), 1u);
    }
}

TEST_F(RfPrimitives, SwitchSettingsTheyRefuse) {
    struct Case {
        const char* name;
        cbak::iPrimitive* primitive;
        const ConfigV1ki::SwitchSetting* settings;
        u32 count;
        i64 code;
    };
    // Group 1 is the gains' group, not the path switch's.
    const ConfigV1ki::SwitchSetting group1{1, {1, 44, 0}};
    // Component 70 has no switch policy.
    const ConfigV1ki::SwitchSetting noPolicy{1, {128, 70, 0}};
    const ConfigV1ki::SwitchSetting inSwitch{1, {128, 154, 0}};
    // An empty or null list gives kBadSize before the component is looked up. The in switch
    // refuses any reservable setting with kNotSupported.
    const Case cases[] = {
        {"path, empty list", manager->inOutPathSwitch(), &group1, 0, kBadSize},
        {"path, null list", manager->inOutPathSwitch(), nullptr, 1, kBadSize},
        {"path, wrong group", manager->inOutPathSwitch(), &group1, 1, kNotFound},
        {"path, no policy", manager->inOutPathSwitch(), &noPolicy, 1, kNotFound},
        {"in switch, empty list", manager->rfInSwitch(), &inSwitch, 0, kBadSize},
        {"in switch, a setting", manager->rfInSwitch(), &inSwitch, 1, kNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tStatus status;
        c.primitive->ConfigV1_setReservableSwitches(0, c.settings, c.count, client(2), status);
        EXPECT_EQ(status.getCode(), c.code);
    }
    tStatus plain;
    manager->inOutPathSwitch()->ConfigV1_setSwitches(0, &group1, 1, plain);
    EXPECT_EQ(plain.getCode(), kNotSupported);
    // The refused setting left the in switch's element at 0.
    EXPECT_EQ(manager->rfInSwitch()->impl().element()->value, 0u);
}

TEST_F(RfPrimitives, ASettingForTheOtherHeadsComponentReachesItsOwnPolicyZero) {
    tStatus status;
    // Component 51 appears in port 1's UID list, yet the port-0 path switch accepts it and
    // reserves it in policy 0 for client 4.
    const ConfigV1ki::SwitchSetting setting{0, {128, 51, 0}};
    manager->inOutPathSwitch()->ConfigV1_setReservableSwitches(0, &setting, 1, client(4), status);
    EXPECT_EQ(status.getCode(), 0);
    auto* policy = policies->getSwitchPolicyCollection()->getPolicy(0);
    tStatus lookup;
    EXPECT_NE(policy->getReservation(client(4), lookup), nullptr);
}

TEST_F(RfPrimitives, InSwitchRereadsAfterAListAbortAndDrivesBit28) {
    auto* sw = manager->rfInSwitch();
    tStatus status;
    // Sets the shadow value directly; the in switch takes no settings.
    sw->impl().element()->value = 1;
    send(sw, kGrovanSwitchSettingId, kFirstPass, status);
    EXPECT_EQ(rx() & (1u << 28), 1u << 28);
    // 128154 is settleCode({128, 154}); the first pass writes bit 28 and starts its timer.
    EXPECT_EQ(rxStarted(), (std::vector<u32>{128154}));
    // After the abort, the next commit must reread the hardware rather than trust the shadow.
    sw->onListAbort(status);
    head().bravant();  // the hardware now differs from the shadow
    // Clears bit 28 behind the shadow's back, so the shadow still holds 1.
    head().quorvale().setState(0x3A0, rx() & ~(1u << 28));
    send(sw, kGrovanSwitchSettingId, kCommit, status);
    EXPECT_EQ(status.getCode(), 0);
    // The commit after the abort writes bit 28 again, though the shadow value never changed.
    EXPECT_EQ(rx() & (1u << 28), 1u << 28);
}

}  // namespace
}  // namespace grovan_test
