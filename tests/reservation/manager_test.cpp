// The reservation manager: registration, all-or-nothing reserve with roll-back, release, deferral and
// the fan-outs; the device-activity manager and the metaresource registry.
#include <string>

#include "tests/reservation/support.h"

namespace reservation_manager_test {
namespace {

using namespace restest;
using rfvrdreserve_impl::DeviceActivityAccessManager;
using rfvrdreserve_impl::ReservationManager;
using rfvrdreserve_impl::ReservationPolicyMetaresourceManager;

// Each manager is built with its own distinct codes, so a status code shows which failure path
// ran. kRefused is the code a recording policy returns when told to refuse.
constexpr i32 kDuplicate = -201;
constexpr i32 kNotFound = -202;
constexpr i32 kInvalid = -203;
constexpr i32 kExhausted = -204;
constexpr i32 kRefused = -299;

using Log = std::vector<std::string>;

// Three policies A, B, C registered as 1, 2, 3, and one context (id 1) over a fake activity.
class ManagerFixture : public ::testing::Test {
  protected:
    // Clears the shared callback log first because it is static and outlives each test. The
    // recording log is cleared last so registration leaves no calls in it.
    void SetUp() override {
        CallbackLog::calls().clear();
        tStatus status;
        context = activity.registerDeviceActivityAccess(&fake, status);
        for (auto* p : {&a, &b, &c}) manager.registerPolicy(p, status);
        ASSERT_TRUE(status.isSuccess());
        log.clear();
    }

    // One log is shared by all three policies, so their calls interleave in a single ordered list
    // that the tables compare whole.
    Log log;
    RecordingPolicy a{"A", &log}, b{"B", &log}, c{"C", &log};
    FakeActivity fake;
    // activity is declared before manager because members are built in declaration order, and
    // manager's initialiser takes &activity.
    DeviceActivityAccessManager activity{kDuplicate, kNotFound, kInvalid, kExhausted};
    ReservationManager manager{&activity, &CallbackLog::record, kDuplicate, kNotFound, kInvalid, kExhausted};
    DeviceActivityContextID context;
};

// A refused reserve releases the policies already granted but not the refusing one. The error
// reports the refusing id and holder 9. An unknown id reports that id with client 0. In every
// case, dirtinesses equals the length of the request.
TEST_F(ManagerFixture, ReserveTable) {
    struct Case {
        const char* what;
        std::vector<u32> request;
        RecordingPolicy* refusing;  // refuses with kRefused, naming client 9 as holder
        i64 code;
        Log calls;
        u32 errorPolicy;
        u32 errorClient;
        size_t dirtinesses;
    };
    const Case cases[] = {
        {"all granted", {1, 2, 3}, nullptr, 0, {"A:reserve(5)", "B:reserve(5)", "C:reserve(5)"}, 0, 0, 3},
        {"last refuses: the others go back in order",
         {1, 2, 3},
         &c,
         kRefused,
         {"A:reserve(5)", "B:reserve(5)", "C:reserve(5)", "A:release(5)", "B:release(5)"},
         3,
         9,
         3},
        {"middle refuses",
         {1, 2, 3},
         &b,
         kRefused,
         {"A:reserve(5)", "B:reserve(5)", "A:release(5)"},
         2,
         9,
         3},
        {"second id not registered", {1, 7, 2}, nullptr, kNotFound, {"A:reserve(5)", "A:release(5)"}, 7, 0, 3},
        {"first refuses: nothing to undo", {1, 2}, &a, kRefused, {"A:reserve(5)"}, 1, 9, 2},
        {"empty list", {}, nullptr, 0, {}, 0, 0, 0},
    };
    for (const Case& k : cases) {
        log.clear();
        for (auto* p : {&a, &b, &c}) {
            // The policies outlive each case, so each case resets its refuse codes and the holder.
            p->refuseCode = p == k.refusing ? kRefused : 0;
            p->holder = client(9);
        }
        // Dirtiness answers come back in request order, so B's 0 shows up at index 1 in the
        // all-granted case.
        b.dirtinessAnswer = 0;
        rfvrdreserve::DirtinessList dirt;
        rfvrdreserve::ReserveErrorInfo error{};
        tStatus status;
        rfvrdreserve::PolicyIDList list;
        for (u32 v : k.request) list.push_back(policyId(v), status);
        manager.reserve(client(5), list, dirt, error, status);
        EXPECT_EQ(status.getCode(), k.code) << k.what;
        EXPECT_EQ(log, k.calls) << k.what;
        EXPECT_EQ(error.policyId.value, k.errorPolicy) << k.what;
        EXPECT_EQ(error.conflictingClient.value, k.errorClient) << k.what;
        ASSERT_EQ(dirt.size(), k.dirtinesses) << k.what;
        if (k.code == 0 && k.dirtinesses == 3) {
            EXPECT_EQ(dirt[0], 1u);
            EXPECT_EQ(dirt[1], 0u);
            EXPECT_EQ(dirt[2], 1u);
        }
    }
}

// reserveList returns true only when every policy it reached answered clean. A dirty answer given
// before a refusal still makes the result false, and the granted policies are still rolled back.
TEST_F(ManagerFixture, ReserveListTable) {
    struct Case {
        const char* what;
        std::vector<u32> request;
        u32 dirtyPolicy;     // policy answering dirty (0: none)
        u32 refusingPolicy;  // 0: none
        bool allClean;
        i64 code;
        size_t releases;
    };
    const Case cases[] = {
        {"empty list is clean", {}, 0, 0, true, 0, 0},
        {"all clean", {1, 2, 3}, 0, 0, true, 0, 0},
        {"one dirty", {1, 2, 3}, 2, 0, false, 0, 0},
        {"dirty before the refusal is kept", {1, 2, 3}, 1, 3, false, kRefused, 2},
        {"clean before the refusal", {1, 2, 3}, 0, 3, true, kRefused, 2},
        {"unknown id", {1, 8}, 0, 0, true, kNotFound, 1},
    };
    RecordingPolicy* all[] = {&a, &b, &c};
    for (const Case& k : cases) {
        log.clear();
        for (u32 i = 0; i < 3; ++i) {
            // Answer 0 marks a policy dirty and 1 marks it clean; this is the same convention that
            // gives dirt[1] == 0 above.
            all[i]->dirtinessAnswer = (i + 1 == k.dirtyPolicy) ? 0 : 1;
            all[i]->refuseCode = (i + 1 == k.refusingPolicy) ? kRefused : 0;
        }
        rfvrdreserve::PolicyIDList list;
        tStatus status;
        for (u32 v : k.request) list.push_back(policyId(v), status);
        rfvrdreserve::ReserveErrorInfo error{};
        EXPECT_EQ(manager.reserveList(client(3), list, error, status), k.allClean) << k.what;
        EXPECT_EQ(status.getCode(), k.code) << k.what;
        size_t releases = 0;
        // Counts roll-back releases by matching ":release(" in each log line.
        for (const auto& line : log) releases += line.find(":release(") != std::string::npos;
        EXPECT_EQ(releases, k.releases) << k.what;
    }
}

// A release goes id by id and stops at the first id that names no policy: the ids before it are
// released and stand, that id reports not-found, the ids after it stay held. A release cannot be taken
// back (a release callback may have been told), so the caller's answer comes before the first release:
// a caller that cannot be told, or a status that already holds an error, releases nothing.
TEST_F(ManagerFixture, AReleaseStopsAtTheFirstUnknownIdAndTheReleasesBeforeItStand) {
    // This last step fails both ways with -52005, so a release that must answer first fails before
    // touching any policy.
    struct Unanswerable final : rfvrdreserve::iRequestLastStep {
        void run(bool, tStatus& status) const override { QO_SET_STATUS(status, -52005); }
        void runAnswering(const tStatus&, tStatus& status) const override { QO_SET_STATUS(status, -52005); }
    } unanswerable;
    struct Case {
        const char* what;
        std::vector<u32> request;
        i64 seed;
        const rfvrdreserve::iRequestLastStep* last;
        i64 code;
        Log calls;
    };
    const Case cases[] = {
        {"all known: released in order", {1, 2, 3}, 0, nullptr, 0, {"A:release(4)", "B:release(4)", "C:release(4)"}},
        {"an unknown id in the middle", {1, 2, 9, 3}, 0, nullptr, kNotFound, {"A:release(4)", "B:release(4)"}},
        {"an unknown id last", {1, 9}, 0, nullptr, kNotFound, {"A:release(4)"}},
        {"an unknown id first", {9, 1}, 0, nullptr, kNotFound, {}},
        {"a status that holds an error", {1, 2}, -7, nullptr, -7, {}},
        {"an answer that cannot be given", {1, 2}, 0, &unanswerable, -52005, {}},
        {"an answer that cannot be given, an unknown id after", {1, 9}, 0, &unanswerable, -52005, {}},
    };
    for (const Case& k : cases) {
        log.clear();
        tStatus status;
        // A seeded error must pass through unchanged and stop every release.
        if (k.seed != 0) QO_SET_STATUS(status, k.seed);
        rfvrdreserve::PolicyIDList list;
        tStatus made;
        // The list is built on its own status, so the seeded error reaches only release itself.
        for (u32 v : k.request) list.push_back(policyId(v), made);
        manager.release(client(4), list, status, k.last);
        EXPECT_EQ(status.getCode(), k.code) << k.what;
        EXPECT_EQ(log, k.calls) << k.what;
    }
}

// Context 1 is the one registered in SetUp; 5 is not registered. On success, exactly one callback
// records client 6 with released false, even for an empty list. A refusal or an unknown id stops
// the list and skips the callback.
TEST_F(ManagerFixture, DeferTable) {
    struct Case {
        const char* what;
        u32 context;
        std::vector<u32> request;
        RecordingPolicy* refusing;
        i64 code;
        Log calls;
        size_t callbacks;
    };
    const Case cases[] = {
        {"all deferred, then the callback", 1, {1, 3}, nullptr, 0, {"A:defer(6)", "C:defer(6)"}, 1},
        {"empty list still calls back", 1, {}, nullptr, 0, {}, 1},
        {"unregistered context defers nothing", 5, {1, 2}, nullptr, kNotFound, {}, 0},
        {"refusal stops the list", 1, {1, 2, 3}, &b, kRefused, {"A:defer(6)", "B:defer(6)"}, 0},
        {"unknown id stops the list", 1, {1, 9, 3}, nullptr, kNotFound, {"A:defer(6)"}, 0},
    };
    for (const Case& k : cases) {
        log.clear();
        CallbackLog::calls().clear();
        for (auto* p : {&a, &b, &c}) p->refuseCode = p == k.refusing ? kRefused : 0;
        rfvrdreserve::PolicyIDList list;
        tStatus status;
        for (u32 v : k.request) list.push_back(policyId(v), status);
        manager.deferReleaseUntilIdle(client(6), DeviceActivityContextID(k.context), list, status);
        EXPECT_EQ(status.getCode(), k.code) << k.what;
        EXPECT_EQ(log, k.calls) << k.what;
        ASSERT_EQ(CallbackLog::calls().size(), k.callbacks) << k.what;
        if (k.callbacks == 1) {
            EXPECT_EQ(CallbackLog::calls()[0].client, 6u);
            EXPECT_FALSE(CallbackLog::calls()[0].released);
        }
    }
    // The manager passed the activity registered for context 1 to policy A's defer.
    EXPECT_EQ(a.lastAccess, &fake);
}

TEST_F(ManagerFixture, FanOutsVisitEveryPolicyWithAFreshStatus) {
    // The caller ends with -1 from A, so B's later warning (5) does not replace that error. All
    // three policies must still be logged in order.
    a.fanOutCode = -1;  // the first policy fails; the others must still act, each on a clean status
    b.fanOutCode = 5;   // a warning
    for (bool active : {true, false}) {
        log.clear();
        tStatus status;
        manager.setIsListModeActive(client(2), active, status);
        EXPECT_EQ(status.getCode(), -1);
        const char* what = active ? "listModeOn(2)" : "listModeOff(2)";
        EXPECT_EQ(log, (Log{std::string("A:") + what, std::string("B:") + what, std::string("C:") + what}));
    }
    log.clear();
    tStatus status;
    // A status that already holds an error still fans out to every policy and keeps its code.
    QO_SET_STATUS(status, -7);  // even a failed caller's status reaches every policy
    manager.releaseIfIdle(status);
    EXPECT_EQ(status.getCode(), -7);
    EXPECT_EQ(log, (Log{"A:releaseIfIdle", "B:releaseIfIdle", "C:releaseIfIdle"}));
    log.clear();
    manager.releaseAll(client(4));
    // releaseAll and deviceReset take no status and visit A, B and C in turn.
    manager.deviceReset();
    EXPECT_EQ(log, (Log{"A:releaseAll(4)", "B:releaseAll(4)", "C:releaseAll(4)", "A:deviceReset", "B:deviceReset",
                        "C:deviceReset"}));
}

TEST_F(ManagerFixture, RegistrationTable) {
    RecordingPolicy twin("B", &log), fresh("D", &log), unnamed("", &log);
    tStatus dup;
    // A second policy named "B" gets a null id and kDuplicate.
    EXPECT_TRUE(manager.registerPolicy(&twin, dup).isNull());
    EXPECT_EQ(dup.getCode(), kDuplicate);

    tStatus status;
    manager.unregisterPolicy(policyId(2), status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(manager.registerPolicy(&fresh, status).value, 4u);  // 2 is not reused below the largest
    EXPECT_EQ(manager.registerPolicy(&twin, status).value, 5u);   // the name is free again
    // A policy with an empty name still registers and gets the next id.
    EXPECT_EQ(manager.registerPolicy(&unnamed, status).value, 6u);
    ASSERT_TRUE(status.isSuccess());
    // Unregistering id 2 a second time finds nothing.
    manager.unregisterPolicy(policyId(2), status);
    EXPECT_EQ(status.getCode(), kNotFound);

    tStatus find;
    qohtl::String out;
    manager.findReservationPolicyIDDescriptor(policyId(4), 256, out, find);
    EXPECT_EQ(text(out), "D");
    EXPECT_EQ(manager.findReservationPolicyID(str("C"), find).value, 3u);
    EXPECT_TRUE(find.isSuccess());
}

// Fails the nth allocation for nth = 1, 2, 3 and so on, until registration succeeds. Every failed
// attempt must leave the block count unchanged and the name unregistered.
TEST_F(ManagerFixture, FailedEntryAllocationGivesTheTokenBack) {
    RecordingPolicy head("Head0 RF Switch 1", &log);
    const uint64_t before = liveBlocks();
    for (uint64_t nth = 1;; ++nth) {
        hostkal::failAllocationAt(nth);
        tStatus status;
        const ReservationPolicyID id = manager.registerPolicy(&head, status);
        // Clears the failure right after the call so the checks and lookups that follow allocate
        // normally.
        hostkal::clearAllocationFailures();
        if (status.isSuccess()) {
            // Ids 1 to 3 are taken in SetUp, so the first successful registration gets 4.
            EXPECT_EQ(id.value, 4u);
            EXPECT_GE(nth, 3u);  // the token entry, its text and the index entry
            tStatus s;
            // Unregisters the policy so the block count can return to its starting value.
            manager.unregisterPolicy(id, s);
            break;
        }
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
        EXPECT_TRUE(id.isNull());
        EXPECT_EQ(liveBlocks(), before) << nth;
        tStatus lookup;
        manager.findReservationPolicyID(str("Head0 RF Switch 1"), lookup);
        EXPECT_EQ(lookup.getCode(), kNotFound) << "token left taken after failure " << nth;
    }
    EXPECT_EQ(liveBlocks(), before);
}

TEST(DeviceActivity, ContextsAndFailures) {
    hostidle::reset();
    const uint64_t before = liveBlocks();
    {
        DeviceActivityAccessManager manager(kDuplicate, kNotFound, kInvalid, kExhausted);
        tStatus status;
        DeviceActivityAccessSlave acquisition("Acquisition Engine", status);
        DeviceActivityAccessSlave generation("Generation Engine", status);
        DeviceActivityAccessSlave twin("Generation Engine", status);
        EXPECT_EQ(manager.registerDeviceActivityAccess(&acquisition, status).value, 1u);
        EXPECT_EQ(manager.registerDeviceActivityAccess(&generation, status).value, 2u);
        EXPECT_EQ(manager.findDeviceActivityContextID(str("Generation Engine"), status).value, 2u);
        EXPECT_EQ(manager.getDeviceActivityAccess(DeviceActivityContextID(1), status), &acquisition);
        ASSERT_TRUE(status.isSuccess());
        tStatus dup;
        // A slave with an already-registered descriptor gets a null id and kDuplicate.
        EXPECT_TRUE(manager.registerDeviceActivityAccess(&twin, dup).isNull());
        EXPECT_EQ(dup.getCode(), kDuplicate);
        tStatus missing;
        EXPECT_EQ(manager.getDeviceActivityAccess(DeviceActivityContextID(3), missing), nullptr);
        EXPECT_EQ(missing.getCode(), kNotFound);

        // A failed entry gives its token back, so the same context registers later.
        manager.unregisterDeviceActivityAccess(DeviceActivityContextID(2), status);
        // Retries under each allocation failure. Each failed attempt must leave the descriptor
        // unregistered, and success must hand back id 2, since with 2 gone, 1 is the largest live
        // id.
        for (uint64_t nth = 1;; ++nth) {
            hostkal::failAllocationAt(nth);
            tStatus s;
            const auto id = manager.registerDeviceActivityAccess(&generation, s);
            hostkal::clearAllocationFailures();
            if (s.isSuccess()) {
                EXPECT_EQ(id.value, 2u);
                break;
            }
            EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusMemoryFull);
            tStatus lookup;
            manager.findDeviceActivityContextID(str("Generation Engine"), lookup);
            EXPECT_EQ(lookup.getCode(), kNotFound) << nth;
        }
    }
    EXPECT_EQ(liveBlocks(), before);
}

TEST(DeviceActivity, SlaveAsksTheTracker) {
    hostidle::reset();
    tStatus status;
    DeviceActivityAccessSlave slave("Acquisition Engine", status);
    const u32 id = rfCompositeIdleTracker_createIdleID(status);
    struct Case {
        int32_t trackerValue;
        bool idle;
    };
    // Only a tracker value of exactly 1 counts as idle. 0, 2 and -1 all read as busy, with a
    // successful status.
    for (const Case c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{-1, false}}) {
        hostidle::setStatusValue(id, c.trackerValue);
        tStatus s;
        EXPECT_EQ(slave.isIdle(client(id), s), c.idle) << c.trackerValue;
        EXPECT_TRUE(s.isSuccess());
    }
    tStatus null;
    slave.isIdle(client(0), null);
    // Client 0 fails with kStatusBadSize.
    EXPECT_EQ(null.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus unnamedStatus;
    DeviceActivityAccessSlave unnamed("", unnamedStatus);
    EXPECT_STREQ(unnamed.getDescriptor(), "");
    // Resets the tracker so later tests start from a clean state.
    hostidle::reset();
}

TEST(Metaresources, RegistryTable) {
    const uint64_t before = liveBlocks();
    {
        // The four codes, in order, come back for a duplicate id, an unknown id, a list too small
        // to hold the children and a null id.
        ReservationPolicyMetaresourceManager meta(-301, -302, -303, -304);
        tStatus status;
        // A fresh registry knows nothing.
        EXPECT_EQ(meta.getNumOfReservableChildIDs(policyId(1), status), 0u);
        EXPECT_EQ(status.getCode(), -302);

        tStatus reg;
        meta.registerMetaresource(policyId(40), ids({3, 1, 2}), reg);
        // Registering 40 again reports -301 and keeps the first list.
        meta.registerMetaresource(policyId(40), ids({9}), reg);
        EXPECT_EQ(reg.getCode(), -301);
        tStatus nullId;
        meta.registerMetaresource(policyId(0), ids({1}), nullId);
        EXPECT_EQ(nullId.getCode(), -304);

        struct Case {
            u32 id;
            unsigned long maxCount;
            i64 code;
            std::vector<u32> children;
        };
        const Case cases[] = {
            {40, 3, 0, {3, 1, 2}},   // the first list was kept, in order
            {40, 2, -303, {7}},      // too small: the caller's list is untouched
            {41, 9, -302, {7}},
        };
        for (const Case& c : cases) {
            // The output list is pre-filled with 7 so the test can tell whether a failed lookup
            // wrote to it.
            auto out = ids({7});
            tStatus s;
            meta.findReservableChildIDs(policyId(c.id), c.maxCount, out, s);
            EXPECT_EQ(s.getCode(), c.code) << c.id << "/" << c.maxCount;
            std::vector<u32> got;
            for (auto v : out) got.push_back(v.value);
            EXPECT_EQ(got, c.children);
        }
        tStatus s;
        EXPECT_EQ(meta.getNumOfReservableChildIDs(policyId(40), s), 3u);
        const auto children = ids({1, 2});
        // Fails the first and then the second allocation. Each failure reports kStatusMemoryFull
        // and leaves policy 50 unknown.
        for (uint64_t nth = 1; nth <= 2; ++nth) {
            hostkal::failAllocationAt(nth);
            tStatus f;
            meta.registerMetaresource(policyId(50), children, f);
            hostkal::clearAllocationFailures();
            EXPECT_EQ(f.getCode(), nQOAPALS100::kStatusMemoryFull) << nth;
            tStatus lookup;
            meta.getNumOfReservableChildIDs(policyId(50), lookup);
            EXPECT_EQ(lookup.getCode(), -302) << nth;
        }
        meta.unregisterMetaresource(policyId(40), s);
        // The second unregister of 40 finds nothing and reports -302.
        meta.unregisterMetaresource(policyId(40), s);
        EXPECT_EQ(s.getCode(), -302);
    }
    // Every block the registry allocated must be freed once it is destroyed at the end of the
    // scope.
    EXPECT_EQ(liveBlocks(), before);
}

}  // namespace
}  // namespace reservation_manager_test
