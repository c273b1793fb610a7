// The list-mode suggested-settings policy over unsigned settings and over the external LO's settings.
#include "core/reservation/list_mode_policy.h"
#include "core/reservation/lo_policies.h"
#include "tests/reservation/policy_script.h"

namespace list_mode_policies_test {
namespace {

using namespace restest;
using nVEXAK000::LoLorvaneReservationPolicy;
using rfvrdreserve_impl::SharedReservationSuggestedSettingsDeployListModePolicy;

// The status code passed to each policy as its conflict code and expected by the scripts on a
// conflicting reserve.
constexpr i32 kConflict = -1074097770;
using ListPolicy = SharedReservationSuggestedSettingsDeployListModePolicy<unsigned>;

// Factory handed to runScript for each script. The policy reports constructor errors through the
// status reference it is given; the last code argument is the one reported on conflict.
auto listPolicy = [](tStatus& s) {
    return ListPolicy("IF0 Switch", &isOffsetSuggestion, &removeOffset, kGeneral, kGeneral, kGeneral, kGeneral,
                      kGeneral, kConflict, s);
};

TEST(ListModePolicy, Arbitration) {
    // A suggested value v reads back as 100 + v in these scripts: value 6 as 106, value 4 as 104.
    // In the first script, client 4 stages 5 and then 3 in list mode. Client 4's reserve gets
    // current 3, but client 2's second reserve conflicts with holder 4 because the staged 5 is
    // compared as well. In the fifth script, client 3's 9 conflicts with holder 2's 8, and current
    // stays 8.
    const Script scripts[] = {
        {"a staged demand of another holder conflicts although its current setting agrees",
         {{.op = Op::Deploy, .client = 2, .value = 3},
          {.op = Op::Reserve, .client = 2},
          {.op = Op::Deploy, .client = 4, .value = 3},
          {.op = Op::ListMode, .client = 4, .value = 1},
          {.op = Op::Deploy, .client = 4, .value = 5},
          {.op = Op::Deploy, .client = 4, .value = 3},
          {.op = Op::Reserve, .client = 4, .current = 3, .holder = 4},
          {.op = Op::Reserve, .client = 2, .code = kConflict, .conflicting = 4, .count = 1}}},
        {"alone, a suggestion stays unresolved until committed",
         {{.op = Op::Deploy, .client = 1, .value = 6, .sugg = true},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 106, .holder = 1},
          {.op = Op::Commit},
          {.op = Op::Deploy, .client = 2, .value = 6},
          {.op = Op::Reserve, .client = 2, .dirt = 1, .current = 6, .holder = 2}}},
        {"a suggesting client takes a demanding holder's setting and names it",
         {{.op = Op::Deploy, .client = 1, .value = 9},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Deploy, .client = 2, .value = 1, .sugg = true},
          {.op = Op::Reserve, .client = 2, .dirt = 0, .current = 9, .holder = 1}}},
        {"a holder whose staged list holds a demand lends its current suggestion",
         {{.op = Op::Deploy, .client = 1, .value = 2, .sugg = true},
          {.op = Op::ListMode, .client = 1, .value = 1},
          {.op = Op::Deploy, .client = 1, .value = 7},
          {.op = Op::Deploy, .client = 1, .value = 4, .sugg = true},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Deploy, .client = 3, .value = 5, .sugg = true},
          {.op = Op::Reserve, .client = 3, .current = 104, .holder = 1}}},
        {"three clients: suggestions never conflict, demands must agree",
         {{.op = Op::Deploy, .client = 1, .value = 2, .sugg = true},
          {.op = Op::Deploy, .client = 2, .value = 8},
          {.op = Op::Deploy, .client = 3, .value = 9},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Reserve, .client = 2, .current = 8, .holder = 2},
          {.op = Op::Reserve, .client = 3, .code = kConflict, .conflicting = 2, .current = 8, .holder = 2}}},
        {"list mode on and off empties the staged list",
         {{.op = Op::Deploy, .client = 4, .value = 3},
          {.op = Op::ListMode, .client = 4, .value = 1},
          {.op = Op::Deploy, .client = 4, .value = 5},
          {.op = Op::ListMode, .client = 4, .value = 1},  // on again: empty again
          {.op = Op::Reserve, .client = 4},
          {.op = Op::Deploy, .client = 2, .value = 5},
          {.op = Op::Reserve, .client = 2, .count = 1}}},
        {"list mode of a client without a record",
         {{.op = Op::ListMode, .client = 9, .value = 1, .code = kGeneral},
          {.op = Op::ListMode, .client = 9, .value = 0}}},
        {"coerced settings drop the holder",
         {{.op = Op::Deploy, .client = 1, .value = 3},
          {.op = Op::Reserve, .client = 1, .holder = 1},
          {.op = Op::Coerce, .value = 4, .current = 4, .holder = 0}}},
        {"the idle pass releases one deferred reservation per pass",
         {{.op = Op::Deploy, .client = 1, .value = 3},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Reserve, .client = 1, .count = 2},
          {.op = Op::Defer, .client = 1},
          {.op = Op::SetIdle, .client = 1, .value = 1},
          {.op = Op::IdlePass, .client = 1, .count = 1},
          {.op = Op::IdlePass, .client = 1, .count = 0}},
         {{1, true}, {1, true}}},
    };
    // Every script uses the same factory and unsignedCodec, so only the steps and expectations
    // differ between them.
    for (const Script& script : scripts) runScript<ListPolicy>(script, listPolicy, unsignedCodec());
}

TEST(ListModePolicy, ExternalLo) {
    // The Lorvane policy takes five general codes and then kConflict, mirroring the unsigned list
    // policy's code arguments.
    auto lorvane = [](tStatus& s) {
        return LoLorvaneReservationPolicy("Associated LO", kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kConflict, s);
    };
    // Encoding copies the step's two flags and value into value1. Decoding adds 1000 for a
    // suggestion and nothing for isImmediate, so 7 suggested reads back as 1007 and an immediate 7
    // reads as 7.
    SettingCodec<brannicLo::tLorvaneLoSettings> codec{
        [](const Step& s) {
            brannicLo::tLorvaneLoSettings v{};
            v.isSuggestion = s.sugg;
            v.isImmediate = s.imm;
            v.value1 = s.value;
            return v;
        },
        [](const brannicLo::tLorvaneLoSettings& v) { return v.value1 + (v.isSuggestion ? 1000u : 0u); }};
    // In the first script, client 2's definite 7 reserves with dirt 1 against the committed
    // suggested 7, so the suggestion flag is not compared. Client 3's immediate 7 conflicts with
    // holder 2 until client 2 releases. In the second script, the staged definite 5 alongside the
    // suggested 5 makes client 2's definite 6 conflict with holder 1.
    const Script scripts[] = {
        {"a committed suggestion keeps its flag; isSuggestion is not compared, isImmediate is",
         {{.op = Op::Deploy, .client = 1, .value = 7, .sugg = true},
          {.op = Op::Reserve, .client = 1, .current = 1007},
          {.op = Op::Commit},
          {.op = Op::Release, .client = 1},
          {.op = Op::Deploy, .client = 2, .value = 7},
          {.op = Op::Reserve, .client = 2, .dirt = 1},
          {.op = Op::Deploy, .client = 3, .value = 7, .imm = true},
          {.op = Op::Reserve, .client = 3, .code = kConflict, .conflicting = 2},
          {.op = Op::Release, .client = 2},
          {.op = Op::Reserve, .client = 3, .dirt = 0}}},
        {"a definite setting and its suggestion twin are both staged",
         {{.op = Op::Deploy, .client = 1, .value = 5, .sugg = true},
          {.op = Op::ListMode, .client = 1, .value = 1},
          {.op = Op::Deploy, .client = 1, .value = 5},
          {.op = Op::Deploy, .client = 1, .value = 5, .sugg = true},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Deploy, .client = 2, .value = 6},
          {.op = Op::Reserve, .client = 2, .code = kConflict, .conflicting = 1}}},
    };
    for (const Script& script : scripts) runScript<LoLorvaneReservationPolicy>(script, lorvane, codec);
}

}  // namespace
}  // namespace list_mode_policies_test
