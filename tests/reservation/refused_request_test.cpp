// A refused request through the reservation manager leaves every policy it reached as it was: the
// resource's settings and holder that a commit programs, the counts, and each holder's deferred release
// with its callback. The refusal is a resource another client holds; each policy family of the device
// (and the library's single-holder policy) is reached through the manager as a client reaches it.
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "core/reservation/accessory_policy_sets.h"
#include "core/reservation/basecard_policy_set.h"
#include "tests/reservation/support.h"

namespace refused_request_test {
namespace {

using namespace restest;
using nVEXAK000::tTessorReservationPolicies;
using rfvrdreserve_impl::DeviceActivityAccessManager;
using rfvrdreserve_impl::ReservationManager;

constexpr i64 kExclusiveConflict = tTessorReservationPolicies::kExclusiveConflictCode;
constexpr u32 kHolder = 5, kRefused = 6, kOther = 7;

// Everything of a shared policy another client's commit or reserve depends on, as text.
template <typename T>
std::string describe(rfvrdreserve_impl::SharedReservationPolicy<T>& p) {
    std::ostringstream out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&p.currentSettings);
    out << "current";
    for (size_t i = 0; i < sizeof(T); ++i) out << ' ' << int(bytes[i]);
    out << " holder " << p.currentHolder.value;
    for (auto* r = p.records().first(); r != nullptr; r = p.records().next(r)) {
        out << " | " << r->id.value << ": count " << r->reserveCount << " deferred " << r->releaseDeferred
            << " access " << (r->activityAccess != nullptr) << " callback "
            << (r->releaseCallback != nullptr);
    }
    return out.str();
}

std::string describe(ExclusiveReservationPolicy& p) {
    std::ostringstream out;
    out << "owner " << p.owner().value << " count " << p.reserveCount() << " deferred "
        << p.releaseDeferred();
    return out.str();
}

// The basecard's policies and a Sulmar head's over one manager whose release callback is logged, one
// activity context over a fake activity, and the library's single-holder policy. Client 7 holds the
// transmit cross switch, the resource that refuses client 6's requests.
class RefusedRequest : public ::testing::Test {
  protected:
    void SetUp() override {
        CallbackLog::calls().clear();
        tStatus status;
        context = activity.registerDeviceActivityAccess(&fake, status);
        exclusiveId = manager.registerPolicy(&exclusive, status);
        ASSERT_TRUE(status.isSuccess());
        ASSERT_TRUE(made.isSuccess());
        for (u32 who : {kHolder, kRefused, kOther}) deployU(set.txCrossSwitch, who, 1);
        ASSERT_EQ(reserve(kOther, {refuser()}), 0);
    }

    template <typename T>
    void deploy(rfvrdreserve::iSettingsReservationPolicy<T>& policy, u32 who, const T& value) {
        tStatus status;
        policy.deploySettings(client(who), value, status);
        ASSERT_TRUE(status.isSuccess());
    }
    void deployU(rfvrdreserve::iSettingsReservationPolicy<unsigned>& policy, u32 who, unsigned value) {
        deploy<unsigned>(policy, who, value);
    }
    i64 reserve(u32 who, std::vector<u32> request, std::vector<u32>* dirtiness = nullptr,
                rfvrdreserve::ReserveErrorInfo* error = nullptr) {
        tStatus status;
        rfvrdreserve::PolicyIDList list;
        for (u32 v : request) list.push_back(ReservationPolicyID(v), status);
        rfvrdreserve::DirtinessList dirtinesses;
        rfvrdreserve::ReserveErrorInfo info{};
        manager.reserve(client(who), list, dirtinesses, info, status);
        if (dirtiness != nullptr) dirtiness->assign(dirtinesses.begin(), dirtinesses.end());
        if (error != nullptr) *error = info;
        return status.getCode();
    }
    i64 defer(u32 who, std::vector<u32> request) {
        tStatus status;
        rfvrdreserve::PolicyIDList list;
        for (u32 v : request) list.push_back(ReservationPolicyID(v), status);
        manager.deferReleaseUntilIdle(client(who), context, list, status);
        return status.getCode();
    }
    i64 idlePass() {
        tStatus status;
        manager.releaseIfIdle(status);
        return status.getCode();
    }
    u32 idOf(const rfvrdreserve::iReservationPolicy* policy) {
        for (u32 i = 0; i < tTessorReservationPolicies::kPolicyCount; ++i)
            if (set.policy(i) == policy) return set.id(i).value;
        for (u32 i = 0; i < nVEXAK000::tTessorLoReservationPolicies::kPolicyCount; ++i)
            if (set.loPolicies.policy(i) == policy) return set.loPolicies.id(i).value;
        for (u32 i = 0; i < nVEXAK000::tSulmarReservationPolicies::kPolicyCount; ++i)
            if (sulmar.getLoFilter0Policy() + i == policy) return sulmar.id(i).value;
        return exclusiveId.value;
    }
    u32 refuser() { return idOf(&set.txCrossSwitch); }
    std::vector<std::pair<u32, bool>> callbacks() {
        std::vector<std::pair<u32, bool>> out;
        for (const auto& c : CallbackLog::calls()) out.emplace_back(c.client, c.released);
        return out;
    }

    FakeActivity fake;
    DeviceActivityAccessManager activity{kGeneral, kGeneral, kGeneral, kGeneral};
    ReservationManager manager{&activity, &CallbackLog::record, kGeneral, kGeneral, kGeneral, kGeneral};
    tStatus made;
    tTessorReservationPolicies set{&manager, made};
    nVEXAK000::tSulmarReservationPolicies sulmar{0, &manager, made};
    ExclusiveReservationPolicy exclusive{"Single Holder", -11, -12, -13, -14, -15, -16, made};
    ReservationPolicyID exclusiveId;
    DeviceActivityContextID context;
};

// Per policy family: client 5 deploys and reserves, then holds on where client 6 may share, else
// releases; client 6 deploys what moves the resource. The control reserve of client 6 alone
// must change the description; the refused request of client 6 with the held cross switch must not,
// also when it names the policy twice.
TEST_F(RefusedRequest, LeavesEveryPolicyFamilysSettingsHolderAndCountsAsTheyWere) {
    using Lo = brannicLo::LoCommonPathSwitchSettings;
    using LoOut = brannicLo::LoCommonPathOutputSettings;
    using Lorvane = brannicLo::tLorvaneLoSettings;
    using Source = BasecardConfigV1ki::ReferenceClockSourceSettings;
    auto& lo = set.loPolicies;
    struct Case {
        const char* what;
        rfvrdreserve::iReservationPolicy* policy;
        std::function<void()> holderDeploys, refusedDeploys;
        bool holderStays;  // client 5 still holds when client 6 asks
        std::function<std::string()> describe;
    };
    const Case cases[] = {
        {"list-mode suggested (IF0): a suggestion holds, a demand moves it", &set.if0Switch,
         [&] { deployU(set.if0Switch, kHolder, 101); }, [&] { deployU(set.if0Switch, kRefused, 2); }, true,
         [&] { return describe(set.if0Switch); }},
        {"suggested (Sulmar LO filter)", sulmar.getLoFilter0Policy(),
         [&] { deployU(*sulmar.getLoFilter0Policy(), kHolder, 101); },
         [&] { deployU(*sulmar.getLoFilter0Policy(), kRefused, 2); }, true,
         [&] { return describe(*sulmar.getLoFilter0Policy()); }},
        {"exclusive deploy (Aux0 DSA 1)", &set.aux0Dsa1, [&] { deployU(set.aux0Dsa1, kHolder, 3); },
         [&] { deployU(set.aux0Dsa1, kRefused, 4); }, false, [&] { return describe(set.aux0Dsa1); }},
        {"single settings (LO reference clock source)", &lo.associatedLoReferenceClockSource,
         [&] { deployU(lo.associatedLoReferenceClockSource, kHolder, 1); },
         [&] { deployU(lo.associatedLoReferenceClockSource, kRefused, 2); }, false,
         [&] { return describe(lo.associatedLoReferenceClockSource); }},
        {"single settings (reference clock source): agreeing records differ in bytes",
         &set.referenceClockSource,
         [&] {
             deploy<Source>(set.referenceClockSource, kHolder, {0, 7, 100});
         },
         [&] {
             deploy<Source>(set.referenceClockSource, kRefused, {0, 7, 200});
         },
         true, [&] { return describe(set.referenceClockSource); }},
        {"multiple settings (reference clock export)", &set.referenceClockExport,
         [&] { deploy<bool>(set.referenceClockExport, kHolder, false); },
         [&] { deploy<bool>(set.referenceClockExport, kRefused, true); }, true,
         [&] { return describe(set.referenceClockExport); }},
        {"LO plain (LO2 common output)", &lo.lo2CommonOutput,
         [&] {
             deploy<LoOut>(lo.lo2CommonOutput, kHolder, {1, 0, {}, 0});
         },
         [&] {
             deploy<LoOut>(lo.lo2CommonOutput, kRefused, {0, 0, {}, 9});
         },
         true, [&] { return describe(lo.lo2CommonOutput); }},
        {"LO list mode (LO1 common switch)", &lo.lo1CommonSwitch,
         [&] {
             deploy<Lo>(lo.lo1CommonSwitch, kHolder, {1, 0, {}, 0});
         },
         [&] {
             deploy<Lo>(lo.lo1CommonSwitch, kRefused, {0, 0, {}, 3});
         },
         true, [&] { return describe(lo.lo1CommonSwitch); }},
        {"external LO", &lo.associatedLo,
         [&] {
             deploy<Lorvane>(lo.associatedLo, kHolder, {1, 0, {}, 0, 0});
         },
         [&] {
             deploy<Lorvane>(lo.associatedLo, kRefused, {0, 0, {}, 4, 5});
         },
         true, [&] { return describe(lo.associatedLo); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const u32 id = idOf(k.policy);
        k.holderDeploys();
        ASSERT_EQ(reserve(kHolder, {id}), 0);
        if (!k.holderStays) k.policy->release(client(kHolder));
        k.refusedDeploys();
        const std::string before = k.describe();
        for (const std::vector<u32>& request :
             {std::vector<u32>{id, refuser()}, std::vector<u32>{id, id, refuser()}}) {
            rfvrdreserve::ReserveErrorInfo error{};
            EXPECT_EQ(reserve(kRefused, request, nullptr, &error), kExclusiveConflict);
            EXPECT_EQ(error.policyId.value, refuser());
            EXPECT_EQ(error.conflictingClient.value, kOther);
            EXPECT_EQ(k.describe(), before);
        }
        // Control: granted, the same reserve does change what the refused one must not.
        ASSERT_EQ(reserve(kRefused, {id}), 0);
        EXPECT_NE(k.describe(), before);
    }
}

// The library's single-holder policy: a refused request that took it over from an idle deferred holder
// leaves it free, the old holder told once and the refused client never; a later reserve of the old
// holder is clean (it was the last owner).
TEST_F(RefusedRequest, SingleHolderTakeOverThatIsRefusedNamesNoRefusedClient) {
    ASSERT_EQ(reserve(kHolder, {exclusiveId.value}), 0);
    fake.idle[kHolder] = false;
    ASSERT_EQ(defer(kHolder, {exclusiveId.value}), 0);
    fake.idle[kHolder] = true;
    CallbackLog::calls().clear();
    EXPECT_EQ(reserve(kRefused, {exclusiveId.value, refuser()}), kExclusiveConflict);
    EXPECT_EQ(callbacks(), (std::vector<std::pair<u32, bool>>{{kHolder, true}}));
    EXPECT_EQ(describe(exclusive), "owner 5 count 0 deferred 0");
    std::vector<u32> dirtiness;
    ASSERT_EQ(reserve(kHolder, {exclusiveId.value}, &dirtiness), 0);
    EXPECT_EQ(dirtiness, std::vector<u32>{1});
}

// A holder that deferred its release and is not idle keeps the deferral when a request of its own is
// refused, on the shared core and on the single-holder policy: once idle, the next idle pass releases
// it and another client takes the resource.
TEST_F(RefusedRequest, AHoldersOwnRefusedRequestKeepsItsDeferredRelease) {
    deployU(set.aux0Dsa1, kHolder, 3);
    deployU(set.aux0Dsa1, kRefused, 3);
    const u32 dsa = idOf(&set.aux0Dsa1);
    for (u32 id : {dsa, exclusiveId.value}) {
        SCOPED_TRACE(id);
        fake.idle[kHolder] = false;
        ASSERT_EQ(reserve(kHolder, {id}), 0);
        ASSERT_EQ(defer(kHolder, {id}), 0);
        EXPECT_EQ(reserve(kHolder, {id, refuser()}), kExclusiveConflict);
        EXPECT_EQ(reserve(kRefused, {id}), id == dsa ? kExclusiveConflict : -11);  // still held
        fake.idle[kHolder] = true;
        CallbackLog::calls().clear();
        EXPECT_EQ(idlePass(), 0);
        EXPECT_EQ(callbacks(), (std::vector<std::pair<u32, bool>>{{kHolder, true}}));
        EXPECT_EQ(reserve(kRefused, {id}), 0);
        for (u32 who : {kHolder, kRefused}) {
            manager.releaseAll(client(who));
            deployU(set.aux0Dsa1, who, 3);
            deployU(set.txCrossSwitch, who, 1);
        }
    }
}

// A deferral of several ids is all or nothing: when a later id refuses, none of this call's deferrals
// stays, so an idle pass does not release what the client believes it still holds.
TEST_F(RefusedRequest, ARefusedDeferralLeavesNoEarlierIdDeferred) {
    deployU(set.aux0Dsa1, kHolder, 3);
    deployU(set.aux0Dsa1, kRefused, 3);
    const u32 dsa = idOf(&set.aux0Dsa1), notHeld = idOf(&set.aux0Dsa2);
    ASSERT_EQ(reserve(kHolder, {dsa, exclusiveId.value}), 0);
    fake.idle[kHolder] = false;
    EXPECT_EQ(defer(kHolder, {dsa, exclusiveId.value, notHeld}), kGeneral);  // not reserved
    EXPECT_EQ(defer(kHolder, {dsa, exclusiveId.value, 99}), kGeneral);       // not registered
    EXPECT_FALSE(set.aux0Dsa1.records().find(client(kHolder))->releaseDeferred);
    EXPECT_FALSE(exclusive.releaseDeferred());
    EXPECT_TRUE(callbacks().empty());
    fake.idle[kHolder] = true;
    EXPECT_EQ(idlePass(), 0);
    EXPECT_EQ(reserve(kRefused, {dsa}), kExclusiveConflict);
    EXPECT_EQ(reserve(kRefused, {exclusiveId.value}), -11);
    // The same deferral without the id that refuses stands.
    fake.idle[kHolder] = false;
    EXPECT_EQ(defer(kHolder, {dsa, exclusiveId.value}), 0);
    EXPECT_TRUE(set.aux0Dsa1.records().find(client(kHolder))->releaseDeferred);
    EXPECT_TRUE(exclusive.releaseDeferred());
}

// When the release callback refuses the deferral's notice, the deferrals of the call go back too.
TEST(RefusedDeferral, ACallbackThatFailsTakesTheDeferralsBack) {
    static constexpr i32 kTrackerFailure = -51234;
    auto failing = [](ReservationClientID, bool released, tStatus& status) {
        if (!released) QO_SET_STATUS(status, kTrackerFailure);
    };
    FakeActivity fake;
    DeviceActivityAccessManager activity{kGeneral, kGeneral, kGeneral, kGeneral};
    ReservationManager manager{&activity, failing, kGeneral, kGeneral, kGeneral, kGeneral};
    tStatus status;
    ExclusiveReservationPolicy policy("Single Holder", -11, -12, -13, -14, -15, -16, status);
    const auto context = activity.registerDeviceActivityAccess(&fake, status);
    const auto id = manager.registerPolicy(&policy, status);
    rfvrdreserve::PolicyIDList list;
    list.push_back(id, status);
    rfvrdreserve::ReserveErrorInfo error{};
    manager.reserveList(client(5), list, error, status);
    ASSERT_TRUE(status.isSuccess());
    manager.deferReleaseUntilIdle(client(5), context, list, status);
    EXPECT_EQ(status.getCode(), kTrackerFailure);
    EXPECT_FALSE(policy.releaseDeferred());
    EXPECT_EQ(policy.reserveCount(), 1u);
    tStatus cleanup;
    manager.unregisterPolicy(id, cleanup);
}

// A deferral that names a policy twice is refused at the second (already deferred): the first deferral of
// that policy, and every other of the call, goes back with it.
TEST_F(RefusedRequest, ADeferralThatNamesAPolicyTwiceLeavesNothingDeferred) {
    deployU(set.aux0Dsa1, kHolder, 3);
    const u32 dsa = idOf(&set.aux0Dsa1);
    ASSERT_EQ(reserve(kHolder, {dsa, exclusiveId.value}), 0);
    fake.idle[kHolder] = false;
    for (const std::vector<u32>& request : {std::vector<u32>{dsa, exclusiveId.value, dsa},
                                            std::vector<u32>{exclusiveId.value, dsa, exclusiveId.value}}) {
        EXPECT_EQ(defer(kHolder, request), request[0] == dsa ? kGeneral : -14);  // already deferred
        EXPECT_FALSE(set.aux0Dsa1.records().find(client(kHolder))->releaseDeferred);
        EXPECT_FALSE(exclusive.releaseDeferred());
        EXPECT_TRUE(callbacks().empty());
    }
    EXPECT_EQ(defer(kHolder, {dsa, exclusiveId.value}), 0);
}

}  // namespace

// The caller's answer ends each request: when it cannot be given, the request leaves nothing behind. A
// deferral gives it before it tells the release callback, and a release before it releases anything,
// since neither can be taken back.
TEST_F(RefusedRequest, AnAnswerThatCannotBeGivenLeavesNothingBehind) {
    struct Unanswerable final : rfvrdreserve::iRequestLastStep {
        void run(bool, tStatus& status) const override { QO_SET_STATUS(status, -52005); }
        void runAnswering(const tStatus&, tStatus& status) const override { QO_SET_STATUS(status, -52005); }
    } unanswerable;
    deployU(set.aux0Dsa1, kHolder, 3);
    deployU(set.if0Switch, kHolder, 3);
    const u32 dsa = idOf(&set.aux0Dsa1), if0 = idOf(&set.if0Switch);
    auto list = [](std::vector<u32> request) {
        rfvrdreserve::PolicyIDList out;
        tStatus status;
        for (u32 v : request) out.push_back(ReservationPolicyID(v), status);
        return out;
    };
    const auto request = list({dsa, if0, exclusiveId.value});
    const std::string before = describe(set.aux0Dsa1) + describe(set.if0Switch) + describe(exclusive);
    {
        tStatus status;
        rfvrdreserve::DirtinessList dirtinesses;
        rfvrdreserve::ReserveErrorInfo info{};
        manager.reserve(client(kHolder), request, dirtinesses, info, status, &unanswerable);
        EXPECT_EQ(status.getCode(), -52005);
        tStatus again;
        manager.reserveList(client(kHolder), request, info, again, &unanswerable);
        EXPECT_EQ(again.getCode(), -52005);
        EXPECT_EQ(describe(set.aux0Dsa1) + describe(set.if0Switch) + describe(exclusive), before);
    }
    ASSERT_EQ(reserve(kHolder, {dsa, if0, exclusiveId.value}), 0);
    const std::string held = describe(set.aux0Dsa1) + describe(set.if0Switch) + describe(exclusive);
    CallbackLog::calls().clear();
    {
        tStatus status;
        manager.deferReleaseUntilIdle(client(kHolder), context, request, status, &unanswerable);
        EXPECT_EQ(status.getCode(), -52005);
        tStatus again;
        manager.release(client(kHolder), request, again, &unanswerable);
        EXPECT_EQ(again.getCode(), -52005);
        EXPECT_EQ(describe(set.aux0Dsa1) + describe(set.if0Switch) + describe(exclusive), held);
        EXPECT_TRUE(callbacks().empty());
    }
}

}  // namespace refused_request_test
