// The single-holder policy: arbitration, deferral and take-over, as scripts of steps.
#include <string>

#include "tests/reservation/support.h"

namespace exclusive_policy_test {
namespace {

using namespace restest;

// The order matches ExclusiveReservationPolicy's constructor: conflict, not owner, null client,
// already deferred, not reserved, null argument.
constexpr i32 kConflict = -11, kNotOwner = -12, kNullClient = -13, kAlreadyDeferred = -14, kNotReserved = -15,
              kNullArgument = -16;

// DeferNoAccess and DeferNoCallback pass null pointers to reach the kNullArgument refusals;
// SetIdle changes only the fake activity.
enum class Op { Reserve, Release, ReleaseAll, Defer, DeferNoAccess, DeferNoCallback, IdlePass, Reset, MarkDirty, SetIdle };

// Steps are written positionally as {op, client, code, dirtiness, owner, count, idle}; after a
// SetIdle, owner and count go unchecked, so they are written as 0.
struct Step {
    Op op;
    u32 client;       // for SetIdle: the client whose activity changes
    i64 code;         // expected status code
    int dirtiness;    // expected dirtiness after Reserve, -1 when not checked
    u32 owner;        // expected owner afterwards
    u32 count;        // expected reservation count afterwards
    bool idle = false;  // for SetIdle
};

struct Script {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<u32, bool>> callbacks;  // expected callback calls, in order
};

// Each script gets a new policy and activity and an empty callback log, so no state carries over
// between scripts.
void run(const Script& script) {
    CallbackLog::calls().clear();
    tStatus status;
    ExclusiveReservationPolicy policy("Aux0 Switch 1", kConflict, kNotOwner, kNullClient, kAlreadyDeferred,
                                      kNotReserved, kNullArgument, status);
    FakeActivity activity;
    int index = 0;
    for (const Step& step : script.steps) {
        tStatus s;
        // Prefilled with 7 and a conflicting id of 99, so a reserve must overwrite both for the
        // checks below to pass.
        reservation_ReservationDirtiness dirtiness = 7;
        ReservationClientID conflicting(99);
        switch (step.op) {
            case Op::Reserve:
                policy.reserve(client(step.client), dirtiness, conflicting, s);
                break;
            case Op::Release:
                policy.release(client(step.client));
                break;
            case Op::ReleaseAll:
                policy.releaseAll(client(step.client));
                break;
            case Op::Defer:
                policy.deferReleaseUntilIdle(client(step.client), &activity, &CallbackLog::record, s);
                break;
            case Op::DeferNoAccess:
                policy.deferReleaseUntilIdle(client(step.client), nullptr, nullptr, s);
                break;
            case Op::DeferNoCallback:
                policy.deferReleaseUntilIdle(client(step.client), &activity, nullptr, s);
                break;
            case Op::IdlePass:
                policy.releaseIfIdle(s);
                break;
            case Op::Reset:
                policy.deviceReset();
                break;
            case Op::MarkDirty:
                policy.markDirty();
                break;
            case Op::SetIdle:
                // The idle map is keyed by client id and read by the policy through the activity
                // pointer it was handed at Defer.
                activity.idle[step.client] = step.idle;
                break;
        }
        const std::string where = std::string(script.what) + ", step " + std::to_string(index++);
        EXPECT_EQ(s.getCode(), step.code) << where;
        if (step.op == Op::Reserve && step.dirtiness >= 0) {
            EXPECT_EQ(dirtiness, static_cast<u32>(step.dirtiness)) << where;
        }
        // On a conflict, the reported client must be the current owner, replacing the 99 sentinel.
        if (step.op == Op::Reserve && step.code == kConflict) EXPECT_EQ(conflicting.value, policy.owner().value) << where;
        if (step.op != Op::SetIdle) {
            EXPECT_EQ(policy.owner().value, step.owner) << where;
            EXPECT_EQ(policy.reserveCount(), step.count) << where;
        }
    }
    // Callbacks are compared only after the whole script, as (client, released) pairs in call
    // order.
    std::vector<std::pair<u32, bool>> got;
    for (const auto& call : CallbackLog::calls()) got.emplace_back(call.client, call.released);
    EXPECT_EQ(got, script.callbacks) << script.what;
}

TEST(ExclusivePolicy, Arbitration) {
    // Client 1 reserves twice (count 1 then 2, dirty then clean); one release leaves 1 and client
    // 2 is refused. The second release reaches 0: owner still reads 1 but no longer blocks, and
    // client 2 gets it dirty.
    const Script scripts[] = {
        {"counted reservations, a second client refused",
         {{Op::Reserve, 1, 0, 0, 1, 1},
          {Op::Reserve, 1, 0, 1, 1, 2},
          {Op::Release, 1, 0, -1, 1, 1},
          {Op::Reserve, 2, kConflict, -1, 1, 1},
          {Op::Release, 1, 0, -1, 1, 0},
          {Op::Reserve, 2, 0, 0, 2, 1}},
         {}},
        {"same owner again is clean unless marked dirty",
         {{Op::Reserve, 3, 0, 0, 3, 1},
          {Op::Release, 3, 0, -1, 3, 0},
          {Op::Reserve, 3, 0, 1, 3, 1},
          {Op::MarkDirty, 0, 0, -1, 3, 1},
          {Op::Reserve, 3, 0, 0, 3, 2},
          {Op::Reserve, 3, 0, 1, 3, 3}},
         {}},
        {"null client refused", {{Op::Reserve, 0, kNullClient, 0, 0, 0}}, {}},
        {"release by another client or of nothing does nothing",
         {{Op::Release, 4, 0, -1, 0, 0}, {Op::Reserve, 4, 0, 0, 4, 1}, {Op::Release, 5, 0, -1, 4, 1},
          {Op::ReleaseAll, 5, 0, -1, 4, 1}, {Op::ReleaseAll, 4, 0, -1, 4, 0}},
         {}},
        {"device reset forgets without callbacks",
         {{Op::Reserve, 1, 0, 0, 1, 1}, {Op::Defer, 1, 0, -1, 1, 1}, {Op::Reset, 0, 0, -1, 1, 0},
          {Op::Reserve, 2, 0, 0, 2, 1}},
         {}},
    };
    for (const Script& script : scripts) run(script);
}

TEST(ExclusivePolicy, DeferralAndTakeOver) {
    // For take-over, client 1 holds two and defers; once idle, client 2's reserve calls back (1,
    // true) and gets count 1. While client 1 is busy, two false callbacks arrive, and the owner's
    // own reserve cancels the deferral, so the next Defer succeeds.
    const Script scripts[] = {
        {"take-over when the deferred holder is idle",
         {{Op::Reserve, 1, 0, 0, 1, 2 - 1},
          {Op::Reserve, 1, 0, 1, 1, 2},
          {Op::Defer, 1, 0, -1, 1, 2},
          {Op::SetIdle, 1, 0, -1, 0, 0, true},
          {Op::Reserve, 2, 0, 0, 2, 1}},
         {{1, true}}},
        {"busy deferred holder: the owner's own reserve cancels the deferral",
         {{Op::Reserve, 1, 0, 0, 1, 1},
          {Op::Defer, 1, 0, -1, 1, 1},
          {Op::Reserve, 2, kConflict, -1, 1, 1},
          {Op::Reserve, 1, 0, 1, 1, 2},
          {Op::Defer, 1, 0, -1, 1, 2}},
         {{1, false}, {1, false}}},
        {"idle pass releases the whole count once idle",
         {{Op::Reserve, 1, 0, 0, 1, 1},
          {Op::Reserve, 1, 0, 1, 1, 2},
          {Op::Defer, 1, 0, -1, 1, 2},
          {Op::IdlePass, 0, 0, -1, 1, 2},
          {Op::SetIdle, 1, 0, -1, 0, 0, true},
          {Op::IdlePass, 0, 0, -1, 1, 0},
          {Op::IdlePass, 0, 0, -1, 1, 0}},
         {{1, true}}},
        {"release to zero while deferred calls back once",
         {{Op::Reserve, 1, 0, 0, 1, 1}, {Op::Defer, 1, 0, -1, 1, 1}, {Op::Release, 1, 0, -1, 1, 0},
          {Op::IdlePass, 0, 0, -1, 1, 0}},
         {{1, true}}},
        {"deferral refusals in order",
         {{Op::Defer, 1, kNotReserved, -1, 0, 0},
          {Op::DeferNoAccess, 1, kNullArgument, -1, 0, 0},
          {Op::DeferNoCallback, 1, kNullArgument, -1, 0, 0},
          {Op::Reserve, 1, 0, 0, 1, 1},
          {Op::Defer, 2, kNotOwner, -1, 1, 1},
          {Op::Defer, 1, 0, -1, 1, 1},
          {Op::Defer, 1, kAlreadyDeferred, -1, 1, 1},
          {Op::DeferNoAccess, 1, kNullArgument, -1, 1, 1}},
         {}},
    };
    for (const Script& script : scripts) run(script);
}

// A failure code from the activity is passed back by reserve and by the idle pass, leaving owner,
// deferral and count as they were.
TEST(ExclusivePolicy, ActivityFailureChangesNothing) {
    tStatus status;
    ExclusiveReservationPolicy policy("", kConflict, kNotOwner, kNullClient, kAlreadyDeferred, kNotReserved,
                                      kNullArgument, status);
    EXPECT_STREQ(policy.getDescriptor(), "");
    FakeActivity activity;
    reservation_ReservationDirtiness dirt = 0;
    ReservationClientID conflicting;
    policy.reserve(client(1), dirt, conflicting, status);
    policy.deferReleaseUntilIdle(client(1), &activity, &CallbackLog::record, status);
    activity.idle[1] = true;
    activity.failCode = -77;
    tStatus s;
    policy.reserve(client(2), dirt, conflicting, s);
    EXPECT_EQ(s.getCode(), -77);
    EXPECT_EQ(policy.owner().value, 1u);
    EXPECT_TRUE(policy.releaseDeferred());
    tStatus pass;
    policy.releaseIfIdle(pass);
    EXPECT_EQ(pass.getCode(), -77);
    EXPECT_EQ(policy.reserveCount(), 1u);
}

}  // namespace
}  // namespace exclusive_policy_test
