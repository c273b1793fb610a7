// The LO policies: plain and list-mode arbitration over LO settings, commits and the optional commit
// of a client's immediate setting.
#include "core/reservation/lo_policies.h"
#include "tests/reservation/policy_script.h"

namespace lo_policies_test {
namespace {

using namespace restest;
using brannicLo::Lo1PathSettings;
using nVEXAK000::tLoReservationPolicy;
using nVEXAK000::tLoReservationSharedListModePolicy;

// Same conflict code and role as in the list-mode test; here it is only matched against the
// scripts' expected codes.
constexpr i32 kConflict = -1074097770;

// A setting's value is its first word; a suggestion reads back with 1000 added, an immediate one with
// 2000, so that the tables can tell which setting the policy took.
SettingCodec<Lo1PathSettings> loCodec() {
    // An immediate suggestion of 9 reads back as 9 + 1000 + 2000 = 3009, and an immediate definite
    // 5 as 2005. Both flags are visible in the readback, unlike the Lorvane codec.
    return {[](const Step& s) {
                Lo1PathSettings v{};
                v.isSuggestion = s.sugg;
                v.isImmediate = s.imm;
                v.attenIn = s.value;
                return v;
            },
            [](const Lo1PathSettings& v) {
                return v.attenIn + (v.isSuggestion ? 1000u : 0u) + (v.isImmediate ? 2000u : 0u);
            }};
}

// One factory serves both LO policy templates; each gets the same name and five general codes,
// with the status taking constructor errors.
template <typename P>
P makeLo(tStatus& s) {
    return P("LO1A Path", kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, s);
}

TEST(LoPolicies, PlainArbitration) {
    using Plain = tLoReservationPolicy<Lo1PathSettings>;
    // The first script expects client 2's reserve to read 2005 after client 1's definite 5, so the
    // isImmediate difference does not cause a conflict. In the second, the committed setting
    // starts zero-initialised, so a lone suggestion reads current 0. In the fifth, client 3's 9
    // conflicts with holder 2 and current stays 8. In the sixth, the staged 5 in list mode does
    // not block client 2's 5, because the plain policy ignores list mode.
    const Script scripts[] = {
        {"flags are not compared: definite settings differing only in isImmediate share",
         {{.op = Op::Deploy, .client = 1, .value = 5},
          {.op = Op::Deploy, .client = 2, .value = 5, .imm = true},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Reserve, .client = 2, .current = 2005}}},
        {"a suggestion alone gets the committed setting (all zero), dirty until committed",
         {{.op = Op::Deploy, .client = 1, .value = 9, .sugg = true},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 0},
          {.op = Op::Commit},
          {.op = Op::Reserve, .client = 1, .dirt = 1, .current = 0}}},
        {"a suggestion and the committed setting both immediate: the suggestion stays",
         {{.op = Op::Coerce, .value = 3, .imm = true},
          {.op = Op::Commit},
          {.op = Op::Deploy, .client = 1, .value = 9, .sugg = true, .imm = true},
          {.op = Op::Reserve, .client = 1, .dirt = 1, .current = 3009}}},
        {"after a commit, equal definite settings are clean and others dirty",
         {{.op = Op::Deploy, .client = 1, .value = 5},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 5},
          {.op = Op::Commit},
          {.op = Op::Reserve, .client = 1, .dirt = 1},
          {.op = Op::ReleaseAll, .client = 1},
          {.op = Op::Deploy, .client = 1, .value = 6},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 6}}},
        {"three clients: suggestions follow the definite holder, disagreement conflicts and changes nothing",
         {{.op = Op::Deploy, .client = 1, .value = 4, .sugg = true},
          {.op = Op::Deploy, .client = 2, .value = 8},
          {.op = Op::Deploy, .client = 3, .value = 9},
          {.op = Op::Reserve, .client = 2, .current = 8},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 8},
          {.op = Op::Reserve, .client = 3, .code = kConflict, .conflicting = 2, .current = 8, .count = 0}}},
        {"list mode has no effect on the plain policy",
         {{.op = Op::Deploy, .client = 1, .value = 4},
          {.op = Op::ListMode, .client = 1, .value = 1},
          {.op = Op::Deploy, .client = 1, .value = 5},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Deploy, .client = 2, .value = 5},
          {.op = Op::Reserve, .client = 2, .count = 1}}},
        {"the idle pass releases one deferred reservation per pass",
         {{.op = Op::Deploy, .client = 1, .value = 4},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Defer, .client = 1},
          {.op = Op::SetIdle, .client = 1, .value = 1},
          {.op = Op::IdlePass, .client = 1, .count = 1},
          {.op = Op::IdlePass, .client = 1, .count = 0}},
         {{1, true}, {1, true}}},
    };
    // Plain is built through makeLo<Plain> and read through loCodec, so the expected currents use
    // the 1000 and 2000 offsets.
    for (const Script& script : scripts) runScript<Plain>(script, makeLo<Plain>, loCodec());
}

TEST(LoPolicies, ListModeArbitration) {
    using ListMode = tLoReservationSharedListModePolicy<Lo1PathSettings>;
    // In the third script, the committed immediate 3 is not taken by client 4's immediate
    // suggestion. Client 2's reserve then reads 3002 from holder 4's current immediate suggestion
    // 2 (2 + 1000 + 2000), although 4 also staged a definite 6. In the first script, client 3's
    // definite 9 reads 2005 from holder 2, because an immediate-definite list-mode holder is not
    // compared with anyone.
    const Script scripts[] = {
        {"an immediate-definite client in list mode is compared with no one and sets the value for others",
         {{.op = Op::Deploy, .client = 2, .value = 5, .imm = true},
          {.op = Op::ListMode, .client = 2, .value = 1},
          {.op = Op::Reserve, .client = 2, .current = 2005, .holder = 2},
          {.op = Op::Deploy, .client = 3, .value = 9},
          {.op = Op::Reserve, .client = 3, .current = 2005, .holder = 2}}},
        {"a staged definite setting of another holder conflicts",
         {{.op = Op::Deploy, .client = 4, .value = 5},
          {.op = Op::ListMode, .client = 4, .value = 1},
          {.op = Op::Deploy, .client = 4, .value = 6},
          {.op = Op::Deploy, .client = 4, .value = 5},
          {.op = Op::Reserve, .client = 4},
          {.op = Op::Deploy, .client = 2, .value = 5},
          {.op = Op::Reserve, .client = 2, .code = kConflict, .conflicting = 4, .count = 0}}},
        {"a suggesting client takes a holder's staged demand, then the holder's current suggestion",
         {{.op = Op::Coerce, .value = 3, .imm = true},
          {.op = Op::Commit},  // committed immediate: an immediate suggestion is not resolved into it
          {.op = Op::Deploy, .client = 4, .value = 1, .sugg = true, .imm = true},
          {.op = Op::ListMode, .client = 4, .value = 1},
          {.op = Op::Deploy, .client = 4, .value = 6},
          {.op = Op::Deploy, .client = 4, .value = 2, .sugg = true, .imm = true},
          {.op = Op::Reserve, .client = 4},
          {.op = Op::Deploy, .client = 2, .value = 3, .sugg = true},
          {.op = Op::Reserve, .client = 2, .dirt = 1, .current = 3002, .holder = 4}}},
        {"a suggestion left alone resolves to the committed setting and its holder",
         {{.op = Op::Deploy, .client = 1, .value = 7},
          {.op = Op::Reserve, .client = 1, .holder = 1},
          {.op = Op::Commit},
          {.op = Op::ReleaseAll, .client = 1, .holder = 0},
          {.op = Op::Deploy, .client = 2, .value = 3, .sugg = true},
          {.op = Op::Reserve, .client = 2, .dirt = 1, .current = 7, .holder = 0}}},
        {"definite out of list mode: two clients agreeing share",
         {{.op = Op::Deploy, .client = 1, .value = 7},
          {.op = Op::Deploy, .client = 2, .value = 7, .imm = true},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Reserve, .client = 2, .holder = 2},
          {.op = Op::Deploy, .client = 3, .value = 8},
          {.op = Op::Reserve, .client = 3, .code = kConflict, .conflicting = 1}}},
        {"three clients suggesting: the committed setting stands, every reserve clean once committed",
         {{.op = Op::Coerce, .value = 6},
          {.op = Op::Commit},
          {.op = Op::Deploy, .client = 1, .value = 1, .sugg = true},
          {.op = Op::Deploy, .client = 2, .value = 2, .sugg = true},
          {.op = Op::Deploy, .client = 3, .value = 3, .sugg = true},
          {.op = Op::Reserve, .client = 1, .dirt = 1, .current = 6},
          {.op = Op::Reserve, .client = 2, .dirt = 1, .current = 6},
          {.op = Op::Reserve, .client = 3, .dirt = 1, .current = 6, .count = 1}}},
        {"the idle pass releases one deferred reservation per pass, and drops the holder on releaseAll",
         {{.op = Op::Deploy, .client = 2, .value = 4},
          {.op = Op::Reserve, .client = 2},
          {.op = Op::Reserve, .client = 2, .holder = 2},
          {.op = Op::Defer, .client = 2},
          {.op = Op::IdlePass, .client = 2, .count = 2},
          {.op = Op::SetIdle, .client = 2, .value = 1},
          {.op = Op::IdlePass, .client = 2, .count = 1},
          {.op = Op::IdlePass, .client = 2, .count = 0},
          {.op = Op::ReleaseAll, .client = 2, .holder = 0}},
         {{2, false}, {2, true}, {2, true}, {2, true}}},
    };
    // Same codec and factory shape as the plain test, applied to the list-mode template.
    for (const Script& script : scripts) runScript<ListMode>(script, makeLo<ListMode>, loCodec());
}

TEST(LoPolicies, OptionalCommit) {
    using ListMode = tLoReservationSharedListModePolicy<Lo1PathSettings>;
    // Builds a Lo1PathSettings whose attenIn carries the value and whose two flags are set
    // directly.
    auto setting = [](u32 v, bool sugg, bool imm) {
        Lo1PathSettings s{};
        s.isSuggestion = sugg;
        s.isImmediate = imm;
        s.attenIn = v;
        return s;
    };
    // Each row fixes who holds, who asks and which of them is in list mode, then gives the
    // expected return value, the attenIn written to out, and commitPending after the call.
    struct Case {
        const char* what;
        // client 1 holds (the current holder); client 2 asks for the commit
        Lo1PathSettings holderSetting, askerSetting;
        // List mode is applied after the commit is marked, so it never affects the committed
        // setting the rows start from.
        bool holderListMode, askerListMode;
        // When true, askerSetting and askerListMode are ignored, because the asker is client 1
        // itself.
        bool askerIsHolder;
        bool result;
        u32 out;
        bool commitPending;  // after the call
    };
    // Row three traces as: holder 1 in list mode and client 2 asking returns false, yet
    // out.attenIn is still expected to be 5, so out is written even when the method declines.
    // commitPending stays false.
    const Case cases[] = {
        {"holder asks, out of list mode", setting(5, false, false), {}, false, false, true, true, 5, true},
        {"another asks, holder out of list mode", setting(5, false, false), setting(5, false, false), false, false,
         false, true, 5, true},
        {"another asks, holder in list mode", setting(5, false, false), setting(5, false, false), true, false, false,
         false, 5, false},
        {"asker in list mode with an immediate-definite setting writes its own", setting(5, false, false),
         setting(6, false, true), false, true, false, true, 6, false},
        {"holder in list mode with a definite setting", setting(5, false, false), {}, true, true, true, true, 5, true},
        {"another asks in list mode without immediate", setting(5, false, false), setting(5, false, false), false,
         true, false, false, 5, false},
    };
    // A fresh status and policy per row keep earlier rows' holders and pending commits out of
    // later ones.
    for (const Case& c : cases) {
        tStatus s;
        ListMode policy("LO1A Synth", kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, s);
        reservation_ReservationDirtiness dirt;
        ReservationClientID conflicting;
        // Client 1 deploys, reserves to become the holder, and then the setting is marked
        // committed, in that order for every row.
        policy.deploySettings(client(1), c.holderSetting, s);
        policy.reserve(client(1), dirt, conflicting, s);
        policy.markSettingsCommitted(s);
        const ReservationClientID asker = c.askerIsHolder ? client(1) : client(2);
        if (!c.askerIsHolder) policy.deploySettings(asker, c.askerSetting, s);
        if (c.holderListMode) policy.setIsListModeActive(client(1), true, s);
        if (c.askerListMode && !c.askerIsHolder) policy.setIsListModeActive(asker, true, s);
        ASSERT_TRUE(s.isSuccess()) << c.what;
        // Neither list mode nor a second client's deploy changes the holder, which the rows rely
        // on.
        ASSERT_EQ(policy.currentHolder.value, 1u) << c.what;
        Lo1PathSettings out{};
        // out starts zero-initialised, so an expected attenIn of 5 or 6 shows what the call itself
        // wrote.
        EXPECT_EQ(policy.prepareSettingsToCommitOptionalCommit(out, asker, s), c.result) << c.what;
        EXPECT_EQ(out.attenIn, c.out) << c.what;
        EXPECT_EQ(policy.commitPending, c.commitPending) << c.what;
        EXPECT_TRUE(s.isSuccess()) << c.what;
    }

    // No holder: the current setting is written, whoever asks; a client without a record is not found.
    tStatus s;
    ListMode policy("LO1A Synth", kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, s);
    policy.markSettingsCommitted(s);
    Lo1PathSettings out{};
    EXPECT_TRUE(policy.prepareSettingsToCommitOptionalCommit(out, client(3), s));
    EXPECT_TRUE(policy.commitPending);
    reservation_ReservationDirtiness dirt;
    ReservationClientID conflicting;
    // Once client 1 holds, the same request from client 3 returns false and leaves kGeneral in the
    // status.
    policy.deploySettings(client(1), setting(4, false, false), s);
    policy.reserve(client(1), dirt, conflicting, s);
    EXPECT_FALSE(policy.prepareSettingsToCommitOptionalCommit(out, client(3), s));
    EXPECT_EQ(s.getCode(), kGeneral);
}

}  // namespace
}  // namespace lo_policies_test
