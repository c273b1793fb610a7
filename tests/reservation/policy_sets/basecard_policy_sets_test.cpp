// The basecard policy set with its LO set over a reservation manager: ids 1-34 in the fixed order,
// the construction values, and construction that fails part way.
#include <string>

#include "core/reservation/basecard_policy_set.h"
#include "tests/reservation/policy_registry.h"
#include "tests/reservation/support.h"

namespace {

using namespace restest;
using nVEXAK000::tTessorReservationPolicies;

struct Bundle : PolicyRegistry {
    u32 registered() {
        u32 n = 0;
        for (const char* name : kBasecardPolicyNames) n += idOf(name) != 0 ? 1 : 0;
        return n;
    }
};

TEST(BasecardPolicySet, RegistersItsThirtyFourPoliciesInTheFixedOrder) {
    Bundle bundle;
    tStatus status;
    tTessorReservationPolicies set(&bundle.manager(), status);
    ASSERT_TRUE(status.isSuccess());
    for (u32 i = 0; i < 34; ++i) {
        EXPECT_EQ(bundle.idOf(kBasecardPolicyNames[i]), i + 1) << kBasecardPolicyNames[i];
        const bool lo = i < 20;
        const auto id = lo ? set.loPolicies.id(i) : set.id(i - 20);
        EXPECT_EQ(id.value, i + 1);
        const auto* policy = lo ? set.loPolicies.policy(i) : set.policy(i - 20);
        EXPECT_STREQ(policy->getDescriptor(), kBasecardPolicyNames[i]);
    }
}

TEST(BasecardPolicySet, ConflictCodesAndConstructionValues) {
    Bundle bundle;
    tStatus status;
    tTessorReservationPolicies set(&bundle.manager(), status);
    ASSERT_TRUE(status.isSuccess());
    struct Case {
        rfvrdreserve::iSettingsReservationPolicy<unsigned>* policy;
        unsigned first, second;
        i64 conflict;
    };
    const Case cases[] = {
        {&set.aux0Dsa1, 3, 3, -1074097852},  // exclusive: any other holder conflicts
        {&set.rxCrossSwitch, 1, 1, -1074097852},
        {&set.if0Switch, 3, 4, -1074097770},  // two demands that differ
        {&set.loPolicies.associatedLoReferenceClockSource, 1, 2, -1074100463},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy->getDescriptor());
        tStatus s;
        c.policy->deploySettings(client(5), c.first, s);
        c.policy->deploySettings(client(6), c.second, s);
        reservation_ReservationDirtiness dirtiness = 7;
        ReservationClientID conflicting;
        c.policy->reserve(client(5), dirtiness, conflicting, s);
        ASSERT_TRUE(s.isSuccess());
        EXPECT_EQ(dirtiness, 0u);  // nothing committed since construction
        c.policy->reserve(client(6), dirtiness, conflicting, s);
        EXPECT_EQ(s.getCode(), c.conflict);
        EXPECT_EQ(conflicting, client(5));
    }
    // The IF switches read 100 and above as suggestions of the value minus 100.
    tStatus s;
    set.if1Switch.deploySettings(client(5), 105, s);
    reservation_ReservationDirtiness dirtiness = 0;
    ReservationClientID conflicting;
    set.if1Switch.reserve(client(5), dirtiness, conflicting, s);
    set.if1Switch.markSettingsCommitted(s);
    EXPECT_EQ(set.if1Switch.committedSettings, 5u);
    // The export never conflicts: it stands for the OR of every client's wish.
    set.referenceClockExport.deploySettings(client(5), true, s);
    set.referenceClockExport.deploySettings(client(6), false, s);
    set.referenceClockExport.reserve(client(6), dirtiness, conflicting, s);
    EXPECT_TRUE(s.isSuccess());
    EXPECT_TRUE(set.referenceClockExport.currentSettings);
}

// A failure at any allocation of the construction leaves the later policies unregistered, and the
// destruction unregisters exactly what was registered: the manager is empty again, nothing leaks.
TEST(BasecardPolicySet, AFailedConstructionLeavesNothingBehind) {
    Bundle bundle;
    const uint64_t baseline = liveBlocks();
    bool completed = false;
    for (uint64_t nth = 1; !completed; ++nth) {
        SCOPED_TRACE(nth);
        tStatus status;
        {
            hostkal::failAllocationAt(nth);
            tTessorReservationPolicies set(&bundle.manager(), status);
            hostkal::clearAllocationFailures();
            completed = status.isSuccess();
            if (!completed) {
                EXPECT_EQ(status.getCode(), -52000);
                // What did register holds the lowest ids, in order, without gaps.
                const u32 n = bundle.registered();
                for (u32 i = 0; i < n; ++i) EXPECT_EQ(bundle.idOf(kBasecardPolicyNames[i]), i + 1);
            }
        }
        EXPECT_EQ(bundle.registered(), 0u);
        EXPECT_EQ(liveBlocks(), baseline);
        ASSERT_LT(nth, 1000u);
    }
}

}  // namespace
