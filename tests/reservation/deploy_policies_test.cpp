// The shared policy core and the settings-deploy policies (exclusive, single, multiple, suggested):
// arbitration, dirtiness, deferred releases and the idle pass, as tables of scripts.
#include "core/primitives/reference_clock_source_settings.h"
#include "core/reservation/deploy_policies.h"
#include "tests/reservation/policy_script.h"

namespace {

using namespace restest;
using rfvrdreserve_impl::ExclusiveReservationDeployPolicy;
using rfvrdreserve_impl::SharedReservationMultipleSettingsDeployPolicy;
using rfvrdreserve_impl::SharedReservationSingleSettingsDeployPolicy;
using rfvrdreserve_impl::SharedReservationSuggestedSettingsDeployPolicy;

// Six distinct error codes are handed to every constructor in this order, so each expected step
// code shows which refusal happened; the multiple-settings policy takes only the first five,
// having no conflict code.
constexpr i32 kNotReserved = -21, kNullClient = -22, kAlreadyDeferred = -23, kNotFound = -24, kNullArgument = -25,
              kConflict = -26;

// Each factory builds a policy from a status for runScript; all of them pass their descriptor and
// then the codes in the same order.
auto exclusive = [](tStatus& s) {
    return ExclusiveReservationDeployPolicy<unsigned>("RXCross Switch", kNotReserved, kNullClient, kAlreadyDeferred,
                                                      kNotFound, kNullArgument, kConflict, s);
};
auto single = [](tStatus& s) {
    return SharedReservationSingleSettingsDeployPolicy<unsigned>("Associated LO Reference Clock Source", kNotReserved,
                                                                 kNullClient, kAlreadyDeferred, kNotFound,
                                                                 kNullArgument, kConflict, s);
};
auto suggested = [](tStatus& s) {
    // The suggested policy also takes two helpers from the support code; steps with sugg set
    // deploy a suggestion, which the SuggestedSettings scripts show yielding to a demanding
    // holder.
    return SharedReservationSuggestedSettingsDeployPolicy<unsigned>("Head0 Switch", &isOffsetSuggestion, &removeOffset,
                                                                    kNotReserved, kNullClient, kAlreadyDeferred,
                                                                    kNotFound, kNullArgument, kConflict, s);
};

// The shared core is driven through the exclusive deploy policy; each script's third part lists
// the expected callbacks as (client, released) pairs, in order.
TEST(SharedPolicyCore, RecordsDeferralsAndTheIdlePass) {
    // In a step, count is the reservation count afterwards, and dirt 0 means dirty, 1 clean. In
    // the idle script, client 4 reserves three times and defers; the first pass hears false while
    // busy, and after SetIdle each pass returns one reservation, 3 to 2 to 1 to 0, with a fourth
    // pass changing nothing.
    const Script scripts[] = {
        {"reserve without a deploy is not found; null client refused",
         {{.op = Op::Reserve, .client = 1, .code = kNotFound},
          {.op = Op::Deploy, .client = 0, .value = 3, .code = kNullClient},
          {.op = Op::Deploy, .client = 1, .value = 3, .count = 0},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 3, .count = 1}}},
        {"release keeps the record; releaseAll removes it even while held",
         {{.op = Op::Deploy, .client = 1, .value = 3},
          {.op = Op::Reserve, .client = 1, .count = 1},
          {.op = Op::Release, .client = 1, .count = 0},
          {.op = Op::Release, .client = 1, .count = 0},
          {.op = Op::Reserve, .client = 1, .count = 1},
          {.op = Op::ReleaseAll, .client = 1, .count = 0},
          {.op = Op::Reserve, .client = 1, .code = kNotFound}}},
        {"deferral refusals in order",
         {{.op = Op::Defer, .client = 1, .code = kNotFound},  // no record at all
          {.op = Op::Deploy, .client = 1, .value = 3},
          {.op = Op::Defer, .client = 2, .code = kNotReserved},
          {.op = Op::Defer, .client = 1, .code = kNotReserved},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Defer, .client = 1},
          {.op = Op::Defer, .client = 1, .code = kAlreadyDeferred}}},
        {"an idle deferred client gives back one reservation per pass",
         {{.op = Op::Deploy, .client = 4, .value = 3},
          {.op = Op::Reserve, .client = 4},
          {.op = Op::Reserve, .client = 4},
          {.op = Op::Reserve, .client = 4, .count = 3},
          {.op = Op::Defer, .client = 4},
          {.op = Op::IdlePass, .client = 4, .count = 3},  // busy: the callback hears false
          {.op = Op::SetIdle, .client = 4, .value = 1},
          {.op = Op::IdlePass, .client = 4, .count = 2},
          {.op = Op::IdlePass, .client = 4, .count = 1},
          {.op = Op::IdlePass, .client = 4, .count = 0},
          {.op = Op::IdlePass, .client = 4, .count = 0}},
         {{4, false}, {4, true}, {4, true}, {4, true}}},
        {"a new reserve cancels the deferral; release to zero calls back only while deferred",
         {{.op = Op::Deploy, .client = 4, .value = 3},
          {.op = Op::Reserve, .client = 4},
          {.op = Op::Defer, .client = 4},
          {.op = Op::Reserve, .client = 4, .count = 2},
          {.op = Op::SetIdle, .client = 4, .value = 1},
          {.op = Op::IdlePass, .client = 4, .count = 2},
          {.op = Op::Defer, .client = 4},
          {.op = Op::Release, .client = 4, .count = 1},
          {.op = Op::Release, .client = 4, .count = 0}},
         {{4, false}, {4, true}}},  // the second reserve's idle pass asked first, while 4 was busy
        {"every reserve runs the idle pass first",
         {{.op = Op::Deploy, .client = 1, .value = 3},
          {.op = Op::Deploy, .client = 2, .value = 3},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Defer, .client = 1},
          {.op = Op::SetIdle, .client = 1, .value = 1},
          {.op = Op::Reserve, .client = 2, .count = 1}},  // the pass freed client 1's reservation
         {{1, true}}},
        {"device reset forgets every record without callbacks, keeping the settings",
         {{.op = Op::Deploy, .client = 1, .value = 3},
          {.op = Op::Reserve, .client = 1, .current = 3},
          {.op = Op::Defer, .client = 1},
          {.op = Op::Reset, .client = 1, .current = 3, .count = 0},
          {.op = Op::Reserve, .client = 1, .code = kNotFound}}},
    };
    // unsignedCodec maps each step's value to the unsigned setting and back, for deploys and the
    // current checks.
    for (const Script& script : scripts) runScript<ExclusiveReservationDeployPolicy<unsigned>>(script, exclusive, unsignedCodec());
}

TEST(DeployPolicies, Exclusive) {
    // count is read for the step's client: client 3's stays 0 when refused while client 5 holds
    // two. In the coercion script, 4 is deployed but 9 is coerced and committed, so only a
    // redeploy of 9 is clean.
    const Script scripts[] = {
        {"one holder; the record of a released holder does not block",
         {{.op = Op::Deploy, .client = 5, .value = 1},
          {.op = Op::Deploy, .client = 3, .value = 1},
          {.op = Op::Reserve, .client = 5, .dirt = 0},
          {.op = Op::Reserve, .client = 5, .count = 2},
          {.op = Op::Reserve, .client = 3, .code = kConflict, .conflicting = 5, .count = 0},
          {.op = Op::Release, .client = 5},
          {.op = Op::Release, .client = 5},
          {.op = Op::Reserve, .client = 3, .count = 1}}},
        {"dirty until committed, then clean for the committed value only",
         {{.op = Op::Deploy, .client = 1, .value = 4},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 4},
          {.op = Op::Commit, .client = 1},
          {.op = Op::Reserve, .client = 1, .dirt = 1},
          {.op = Op::Deploy, .client = 1, .value = 6},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 6}}},
        {"coerced settings are what gets committed",
         {{.op = Op::Deploy, .client = 1, .value = 4},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Coerce, .value = 9, .current = 9},
          {.op = Op::Commit},
          {.op = Op::Deploy, .client = 1, .value = 9},
          {.op = Op::Reserve, .client = 1, .dirt = 1}}},
    };
    for (const Script& script : scripts) runScript<ExclusiveReservationDeployPolicy<unsigned>>(script, exclusive, unsignedCodec());
}

TEST(DeployPolicies, SingleSettings) {
    // Clients 2 and 4 share 7, while 3 and 5 want 9. Client 3 is refused naming 2, the lowest
    // differing holder; after 2 releases it names 4; after 4 releases, 3 takes the resource with
    // current 9 and 5 shares it.
    const Script scripts[] = {
        {"equal settings share; the lowest differing holder conflicts",
         {{.op = Op::Deploy, .client = 2, .value = 7},
          {.op = Op::Deploy, .client = 4, .value = 7},
          {.op = Op::Deploy, .client = 3, .value = 9},
          {.op = Op::Deploy, .client = 5, .value = 9},
          {.op = Op::Reserve, .client = 4},
          {.op = Op::Reserve, .client = 2},
          {.op = Op::Reserve, .client = 3, .code = kConflict, .conflicting = 2},
          {.op = Op::Release, .client = 2},
          {.op = Op::Reserve, .client = 3, .code = kConflict, .conflicting = 4},
          {.op = Op::Release, .client = 4},
          {.op = Op::Reserve, .client = 3, .current = 9},
          {.op = Op::Reserve, .client = 5, .count = 1}}},
        {"a holder that deploys another value conflicts with later reservers only",
         {{.op = Op::Deploy, .client = 1, .value = 7},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Deploy, .client = 1, .value = 8, .count = 1},
          {.op = Op::Deploy, .client = 2, .value = 7},
          {.op = Op::Reserve, .client = 2, .code = kConflict, .conflicting = 1}}},
    };
    for (const Script& script : scripts) {
        runScript<SharedReservationSingleSettingsDeployPolicy<unsigned>>(script, single, unsignedCodec());
    }
}

// Settings here are structs, and a case's name states which fields the policy compares for that
// source value.
TEST(DeployPolicies, SingleSettingsOverReferenceClockSources) {
    using BasecardConfigV1ki::ReferenceClockSourceSettings;
    using Policy = SharedReservationSingleSettingsDeployPolicy<ReferenceClockSourceSettings>;
    struct Case {
        const char* what;
        ReferenceClockSourceSettings holder, other;
        i64 code;
        u32 otherDirtiness;  // after a commit of the holder's setting
    };
    // An otherDirtiness of 7 means the prefilled sentinel survived, so a refused reserve writes no
    // dirtiness; 1 means client 2's equal setting is clean against the committed holder setting.
    const Case cases[] = {
        {"kind 1 differing only in tuning: equal", {1, 5, 10000000}, {1, 6, 10000000}, 0, 1},
        {"kind 0 differing only in frequency: equal", {0, 5, 1}, {0, 5, 2}, 0, 1},
        {"kind 4 compares tuning", {4, 5, 1}, {4, 6, 1}, kConflict, 7},
        {"kind 3 compares frequency", {3, 5, 1}, {3, 5, 2}, kConflict, 7},
        {"different kinds", {0, 5, 1}, {1, 5, 1}, kConflict, 7},
        {"a holder of kind 5 blocks everyone", {5, 0, 0}, {5, 0, 0}, kConflict, 7},
    };
    for (const Case& c : cases) {
        tStatus s;
        Policy policy("Reference Clock Source", kNotReserved, kNullClient, kAlreadyDeferred, kNotFound, kNullArgument,
                      kConflict, s);
        // Prefilled with 7, neither 0 nor 1, so a reserve that leaves dirtiness untouched can be
        // told apart.
        reservation_ReservationDirtiness dirt = 7;
        ReservationClientID conflicting;
        policy.deploySettings(client(1), c.holder, s);
        policy.deploySettings(client(2), c.other, s);
        policy.reserve(client(1), dirt, conflicting, s);
        // Committing the holder's setting makes an equal setting from client 2 report clean (1).
        policy.markSettingsCommitted(s);
        ASSERT_TRUE(s.isSuccess()) << c.what;
        // The sentinel is reset, because the first reserve overwrote it.
        dirt = 7;
        policy.reserve(client(2), dirt, conflicting, s);
        EXPECT_EQ(s.getCode(), c.code) << c.what;
        EXPECT_EQ(dirt, c.otherDirtiness) << c.what;
        if (c.holder.source == 5) {
            // Its own reserve is always dirty: it equals nothing, not even what was committed from it.
            tStatus again;
            // A fresh status, since s still carries kConflict from client 2's refusal.
            policy.reserve(client(1), dirt, conflicting, again);
            EXPECT_EQ(dirt, 0u);
        }
    }
}

TEST(DeployPolicies, MultipleSettings) {
    // This policy's constructor takes no conflict code, because its scripts never refuse a
    // reserve.
    auto multiple = [](tStatus& s) {
        return SharedReservationMultipleSettingsDeployPolicy<bool>("Reference Clock Export To Ref Out", kNotReserved,
                                                                  kNullClient, kAlreadyDeferred, kNotFound,
                                                                  kNullArgument, s);
    };
    // The codec reads any nonzero step value as true and reports a bool as 0 or 1 for the current
    // checks.
    SettingCodec<bool> codec{[](const Step& s) { return s.value != 0; }, [](const bool& v) { return u32{v}; }};
    // Current is the OR of every record: 1 OR 0 gives 1 even before client 1 reserves. After 0 is
    // coerced and committed, client 2's own setting 0 matches, so it is clean while current shows
    // 1 again; releaseAll of client 1 drops its true, leaving 0.
    const Script scripts[] = {
        {"the OR counts records that hold nothing; dirtiness looks at the client's own setting",
         {{.op = Op::Deploy, .client = 1, .value = 1},
          {.op = Op::Deploy, .client = 2, .value = 0},
          {.op = Op::Reserve, .client = 2, .dirt = 0, .current = 1},
          {.op = Op::Coerce, .value = 0},
          {.op = Op::Commit},
          {.op = Op::Reserve, .client = 2, .dirt = 1, .current = 1}}},
        {"no conflicts; releaseAll drops a setting from the OR",
         {{.op = Op::Deploy, .client = 1, .value = 1},
          {.op = Op::Deploy, .client = 2, .value = 0},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Reserve, .client = 2, .current = 1},
          {.op = Op::ReleaseAll, .client = 1},
          {.op = Op::Reserve, .client = 2, .current = 0, .count = 2}}},
    };
    for (const Script& script : scripts) {
        runScript<SharedReservationMultipleSettingsDeployPolicy<bool>>(script, multiple, codec);
    }
}

TEST(DeployPolicies, SuggestedSettings) {
    // Client 2's suggestion of 4 stands alone as current 4, until client 1 demands 12 and current
    // becomes 12. Client 3's 13 conflicts with client 1, client 4's 12 shares, and a suggestion
    // made after demands of 12 resolves to 12, clean once committed.
    const Script scripts[] = {
        {"alone, a suggestion stands for its suggested value and is clean once committed",
         {{.op = Op::Deploy, .client = 1, .value = 5, .sugg = true},
          {.op = Op::Reserve, .client = 1, .dirt = 0, .current = 5},
          {.op = Op::Commit},
          {.op = Op::Deploy, .client = 1, .value = 8, .sugg = true},
          {.op = Op::Reserve, .client = 1, .dirt = 1, .current = 8}}},
        {"a suggesting client follows a demanding holder",
         {{.op = Op::Deploy, .client = 1, .value = 12},
          {.op = Op::Deploy, .client = 2, .value = 3, .sugg = true},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Reserve, .client = 2, .current = 12}}},
        {"two and three clients: demands must agree, suggestions never conflict",
         {{.op = Op::Deploy, .client = 1, .value = 12},
          {.op = Op::Deploy, .client = 2, .value = 4, .sugg = true},
          {.op = Op::Deploy, .client = 3, .value = 13},
          {.op = Op::Deploy, .client = 4, .value = 12},
          {.op = Op::Reserve, .client = 2, .current = 4},
          {.op = Op::Reserve, .client = 1, .current = 12},
          {.op = Op::Reserve, .client = 3, .code = kConflict, .conflicting = 1, .current = 12},
          {.op = Op::Reserve, .client = 4, .current = 12, .count = 1}}},
        {"the latest demanding holder decides for a suggestion",
         {{.op = Op::Deploy, .client = 1, .value = 12},
          {.op = Op::Deploy, .client = 2, .value = 12},
          {.op = Op::Deploy, .client = 3, .value = 9, .sugg = true},
          {.op = Op::Reserve, .client = 1},
          {.op = Op::Reserve, .client = 2},
          {.op = Op::Reserve, .client = 3, .dirt = 0, .current = 12},
          {.op = Op::Commit},
          {.op = Op::Reserve, .client = 3, .dirt = 1, .current = 12}}},
    };
    for (const Script& script : scripts) {
        runScript<SharedReservationSuggestedSettingsDeployPolicy<unsigned>>(script, suggested, unsignedCodec());
    }
}

}  // namespace

namespace {

using namespace restest;

TEST(SharedPolicyCore, DeployAllocationFailures) {
    const uint64_t before = liveBlocks();
    {
        tStatus s;
        auto policy = exclusive(s);
        // The record, then its 64 buckets: either failing adds no record.
        for (uint64_t nth = 1; nth <= 2; ++nth) {
            // Injection is cleared right after the deploy, so the checks and the next deploy
            // allocate normally.
            hostkal::failAllocationAt(nth);
            tStatus d;
            policy.deploySettings(client(1), 5, d);
            hostkal::clearAllocationFailures();
            EXPECT_EQ(d.getCode(), nQOAPALS100::kStatusMemoryFull) << nth;
            EXPECT_EQ(policy.records().find(client(1)), nullptr) << nth;
        }
        policy.deploySettings(client(1), 5, s);
        policy.setIsListModeActive(client(1), true, s);  // the exclusive policy keeps list mode off
        // listModeActive is written directly on the record, since this policy keeps list mode off,
        // so that staging can be exercised through it.
        auto* record = policy.records().find(client(1));
        ASSERT_NE(record, nullptr);

        // A staged insertion that runs out of memory still stores the setting.
        record->listModeActive = true;
        // The first allocation of the staged insertion fails; the setting is still replaced by 7,
        // the staged list stays empty, and the status reports memory full.
        hostkal::failAllocationAt(1);
        tStatus d;
        policy.deploySettings(client(1), 7, d);
        hostkal::clearAllocationFailures();
        EXPECT_EQ(d.getCode(), nQOAPALS100::kStatusMemoryFull);
        EXPECT_EQ(record->settings, 7u);
        EXPECT_TRUE(record->stagedSettings.empty());
        // Staging 5, then 7, then 5 keeps {previous, 5, 7} and the setting 5.
        record->listModeActive = false;
        tStatus ok;
        // Deploying 3 outside list mode sets the previous setting. Staging 5, 7 and 5 then keeps
        // 3, 5 and 7, each once, and the setting is the last deployed, 5.
        policy.deploySettings(client(1), 3, ok);
        record->listModeActive = true;
        for (unsigned v : {5u, 7u, 5u}) policy.deploySettings(client(1), v, ok);
        EXPECT_TRUE(ok.isSuccess());
        EXPECT_EQ(record->stagedSettings.size(), 3u);
        for (unsigned v : {3u, 5u, 7u}) EXPECT_TRUE(record->stagedSettings.contains(v)) << v;
        EXPECT_EQ(record->settings, 5u);
        // Out of list mode the staged list empties at the next deploy.
        record->listModeActive = false;
        policy.deploySettings(client(1), 9, ok);
        EXPECT_TRUE(record->stagedSettings.empty());
    }
    // Once the policy and its records are gone, the failed allocations must have left no block
    // behind.
    EXPECT_EQ(liveBlocks(), before);
}

}  // namespace

namespace {

using namespace restest;

TEST(SharedPolicyCore, DescriptorAndLookup) {
    tStatus s;
    rfvrdreserve_impl::SharedReservationSingleSettingsDeployPolicy<unsigned> unnamed("", -1, -2, -3, -4, -5, -6, s);
    EXPECT_STREQ(unnamed.getDescriptor(), "");
    auto named = single(s);
    EXPECT_STREQ(named.getDescriptor(), "Associated LO Reference Clock Source");
    // Lookup of a client that never deployed returns null and sets kNotFound; after a deploy, the
    // record carries the client's id, 3.
    EXPECT_EQ(named.getReservation(client(3), s), nullptr);
    EXPECT_EQ(s.getCode(), kNotFound);
    tStatus ok;
    named.deploySettings(client(3), 1, ok);
    EXPECT_EQ(named.getReservation(client(3), ok)->id.value, 3u);
    tStatus failed;
    QO_SET_STATUS(failed, -9);
    EXPECT_EQ(named.getReservation(client(3), failed), nullptr);  // an error on entry gives the end
}

}  // namespace
