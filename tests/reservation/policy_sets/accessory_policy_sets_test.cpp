// The accessory heads' policy sets: their names and ids after the basecard's, the Grovan collection's
// look-ups and commit helper, the Sulmar getters, unknown heads and instances, and registration that
// fails at any allocation leaving nothing registered.
#include <functional>
#include <memory>

#include "core/reservation/accessory_policy_sets.h"
#include "core/reservation/basecard_policy_set.h"
#include "tests/reservation/policy_registry.h"
#include "tests/reservation/support.h"

namespace {

using namespace restest;
using nVEXAK000::tGrovanReservationPolicies;
using nVEXAK000::tGrovanSwitchPolicyCollection;
using nVEXAK000::tMorvexReservationPolicies;
using nVEXAK000::tSulmarReservationPolicies;

using Registry = PolicyRegistry;

// The basecard set takes ids 1-34, so heads registered after it continue from 35 in construction
// order: Grovan head 1 takes 35-47 (twelve switches, then its LO filter), Sulmar head 0 takes
// 48-62, and Morvex takes 63.
TEST(AccessoryPolicySets, HeadsTakeTheIdsAfterTheBasecardsAndGiveThemBack) {
    Registry r;
    tStatus status;
    // Built outside the inner scope so it outlives the heads; the checks after that scope show the
    // heads' destructors unregister only their own policies.
    nVEXAK000::tTessorReservationPolicies basecard(&r.manager(), status);
    {
        tGrovanReservationPolicies grovan(1, &r.manager(), status);
        tSulmarReservationPolicies sulmar(0, &r.manager(), status);
        tMorvexReservationPolicies morvex(4, &r.manager(), status);
        ASSERT_TRUE(status.isSuccess());
        EXPECT_EQ(r.idOf("Head1 RF Switch 1"), 35u);
        EXPECT_EQ(r.idOf("Head1 RF Switch 24"), 46u);
        EXPECT_EQ(r.idOf("Head1 LO Filter"), 47u);
        EXPECT_EQ(r.idOf("Sulmar Head0 LO Filter 0"), 48u);
        EXPECT_EQ(r.idOf("Sulmar Head0 Fem P1 AmpPath"), 62u);
        EXPECT_EQ(r.idOf("Morvex RF1Switch0"), 63u);
        EXPECT_EQ(grovan.getSwitchPolicyCollection()->ids().size(), 12u);
        // A second head on the same index is refused as a duplicate.
        tStatus again;
        // The twin gets its own status so its kGeneral refusal is read on its own, apart from the
        // status asserted above.
        tGrovanReservationPolicies twin(1, &r.manager(), again);
        EXPECT_EQ(again.getCode(), kGeneral);
    }
    // Once the heads are destroyed their names resolve to 0, while the basecard's "RXCross
    // Switch", its 23rd name, keeps id 23.
    EXPECT_EQ(r.idOf("Head1 RF Switch 1"), 0u);
    EXPECT_EQ(r.idOf("Sulmar Head0 LO DSA 2"), 0u);
    EXPECT_EQ(r.idOf("Morvex RF1Switch0"), 0u);
    EXPECT_EQ(r.idOf("RXCross Switch"), 23u);
}

TEST(AccessoryPolicySets, UnknownHeadsAndInstancesRegisterNothing) {
    struct Case {
        const char* what;
        std::function<void(Registry&, tStatus&)> build;
        i64 code;
    };
    // Head index 2 is refused with -52003 for both Grovan and Sulmar; Morvex instance 1 is refused
    // with -52006.
    const Case cases[] = {
        {"grovan head 2", [](Registry& r, tStatus& s) { tGrovanReservationPolicies g(2, &r.manager(), s); },
         -52003},
        {"sulmar head 2", [](Registry& r, tStatus& s) { tSulmarReservationPolicies g(2, &r.manager(), s); },
         -52003},
        {"morvex instance 1",
         [](Registry& r, tStatus& s) { tMorvexReservationPolicies g(1, &r.manager(), s); }, -52006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh registry per case, so the probe below sees only what that case's constructor
        // left behind; the one Sulmar name probed must resolve to 0 in every case.
        Registry r;
        tStatus status;
        hostkal::clearPrintedLines();
        c.build(r, status);
        EXPECT_EQ(status.getCode(), c.code);
        tStatus probe;
        EXPECT_EQ(r.manager().findReservationPolicyID(str("Sulmar Head0 LO Filter 0"), probe).value, 0u);
    }
    Registry r;
    tStatus status;
    // Clears captured output so the search below finds only lines printed by this construction.
    hostkal::clearPrintedLines();
    // Instance 7's status is not checked; it must print its instance number, leave a null switch
    // id and return a policy with an empty descriptor rather than null.
    tMorvexReservationPolicies morvex(7, &r.manager(), status);
    bool printed = false;
    for (const auto& line : hostkal::printedLines())
        printed = printed || line.find("Unknown Morvex switch instance 7") != std::string::npos;
    EXPECT_TRUE(printed);
    EXPECT_TRUE(morvex.getSwitchPolicyId().isNull());
    EXPECT_STREQ(morvex.getSwitchPolicy()->getDescriptor(), "");
}

TEST(AccessoryPolicySets, SuggestionRules) {
    Registry r;
    tStatus status;
    tMorvexReservationPolicies morvex(2, &r.manager(), status);
    tSulmarReservationPolicies sulmar(1, &r.manager(), status);
    ASSERT_TRUE(status.isSuccess());
    // For Morvex the suggestion offset is 10000: 10005 suggests 5, while 9999 stays below the
    // threshold and is firm.
    EXPECT_TRUE(morvex.getSwitchPolicy()->isSuggestion(10005));
    EXPECT_EQ(morvex.getSwitchPolicy()->getSuggestedValue(10005), 5u);
    EXPECT_FALSE(morvex.getSwitchPolicy()->isSuggestion(9999));
    // Sulmar: 105 suggests 5, 99 is firm; the suggestion takes a holder's demand.
    auto* dsa = sulmar.getLoDsa0Policy();
    // Every call shares one status, so the single check after the second reserve covers both
    // deploys and both reserves.
    dsa->deploySettings(client(2), 12, status);
    dsa->deploySettings(client(3), 105, status);
    reservation_ReservationDirtiness dirtiness = 0;
    ReservationClientID conflicting;
    dsa->reserve(client(2), dirtiness, conflicting, status);
    // Client 3's suggestion of 5 gives way to client 2's firm 12, so both hold and the current
    // setting stays 12.
    dsa->reserve(client(3), dirtiness, conflicting, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(dsa->currentSettings, 12u);
    dsa->deploySettings(client(4), 99, status);
    // Client 4's firm 99 differs from the held 12, so it is refused with -1074097770 and client 2
    // is named as the conflicting holder.
    dsa->reserve(client(4), dirtiness, conflicting, status);
    EXPECT_EQ(status.getCode(), -1074097770);
    EXPECT_EQ(conflicting, client(2));
}

TEST(AccessoryPolicySets, SulmarGetters) {
    Registry r;
    tStatus status;
    tSulmarReservationPolicies sulmar(0, &r.manager(), status);
    struct Case {
        int side;
        unsigned number;
        const char* name;
        i64 code;
    };
    // Invalid numbers, 0 on side 0 and 3 on side 1, still return a policy, that side's Sw 1,
    // together with -52005, so getDescriptor can be called on every result.
    const Case cases[] = {
        {0, 1, "Sulmar Head0 Fem Side 0 Sw 1", 0},      {0, 6, "Sulmar Head0 Fem Side 0 Sw 6", 0},
        {1, 5, "Sulmar Head0 Fem Side 1 Sw 5", 0},      {1, 3, "Sulmar Head0 Fem Side 1 Sw 1", -52005},
        {0, 0, "Sulmar Head0 Fem Side 0 Sw 1", -52005},
    };
    for (const Case& c : cases) {
        tStatus s;
        auto* p = c.side == 0 ? sulmar.getFemSide0SwitchPolicy(c.number, s)
                              : sulmar.getFemSide1SwitchPolicy(c.number, s);
        EXPECT_STREQ(p->getDescriptor(), c.name);
        EXPECT_EQ(s.getCode(), c.code);
    }
    EXPECT_STREQ(sulmar.getFemP0AmpPathPolicy()->getDescriptor(), "Sulmar Head0 Fem P0 AmpPath");
    EXPECT_STREQ(sulmar.getLoFilter1Policy()->getDescriptor(), "Sulmar Head0 LO Filter 1");
}

TEST(AccessoryPolicySets, GrovanLookUpsAndCommit) {
    Registry r;
    tStatus status;
    tGrovanReservationPolicies grovan(0, &r.manager(), status);
    ASSERT_TRUE(status.isSuccess());
    tGrovanSwitchPolicyCollection& sw = *grovan.getSwitchPolicyCollection();
    // Components 44-67 map onto the twelve switch policies: 44 to the first, 50-57 to the seventh,
    // 58-63 to the eighth, 67 to the last; 43 and 68 fall outside and give null.
    EXPECT_EQ(sw.findPolicyForComponent(50), sw.getPolicy(6));
    EXPECT_EQ(sw.findPolicyForComponent(57), sw.getPolicy(6));
    EXPECT_EQ(sw.findPolicyForComponent(44), sw.getPolicy(0));
    EXPECT_EQ(sw.findPolicyForComponent(58), sw.getPolicy(7));
    EXPECT_EQ(sw.findPolicyForComponent(63), sw.getPolicy(7));
    EXPECT_EQ(sw.findPolicyForComponent(67), sw.getPolicy(11));
    EXPECT_EQ(sw.findPolicyForComponent(43), nullptr);
    EXPECT_EQ(sw.findPolicyForComponent(68), nullptr);
    // An index past the twelve falls back to policy 0 rather than null.
    EXPECT_EQ(sw.getPolicy(12), sw.getPolicy(0));
    EXPECT_STREQ(sw.getPolicy(7)->getDescriptor(), "Head0 RF Switch 20");
    EXPECT_STREQ(grovan.getLoFilterPolicy()->getDescriptor(), "Head0 LO Filter");

    // Nobody holds it: its current value, a suggestion resolved, is written.
    auto* p = sw.getPolicy(3);
    // 104 is the offset form of a suggestion of 4; pending is cleared first so the check below
    // shows getSettingToCommit marks it pending again.
    p->setCoercedSettings(104);
    p->commitPending = false;
    // The result packs a write flag in bit 32 above the value in the low 32 bits: (1 << 32) | 4 is
    // 4294967300, meaning write 4.
    EXPECT_EQ(sw.getSettingToCommit(3, client(5), status), (1ul << 32) | 4u);
    EXPECT_TRUE(p->commitPending);
    // A holder in list mode: another client's commit does not write.
    p->deploySettings(client(5), 2, status);
    p->deploySettings(client(6), 102, status);
    reservation_ReservationDirtiness dirtiness = 0;
    ReservationClientID conflicting;
    p->reserve(client(5), dirtiness, conflicting, status);
    p->setIsListModeActive(client(5), true, status);
    // Client 6 is not the list-mode holder, so the value 2 comes back with bit 32 clear, meaning
    // no write.
    EXPECT_EQ(sw.getSettingToCommit(3, client(6), status), 2u);
    // The holder's own commit writes; once committed every policy is clean.
    EXPECT_EQ(sw.getSettingToCommit(3, client(5), status), (1ul << 32) | 2u);
    // Commits across the whole collection, which clears this policy's pending mark and leaves 2 as
    // its committed value.
    sw.markAllCommitted(status);
    EXPECT_FALSE(p->commitPending);
    EXPECT_EQ(p->committedSettings, 2u);
    // A client without a record: not found, nothing written.
    tStatus missing;
    // Client 9 never deployed: the call sets kGeneral and returns 2 without the write flag.
    EXPECT_EQ(sw.getSettingToCommit(3, client(9), missing), 2u);
    EXPECT_EQ(missing.getCode(), kGeneral);
}

// Every allocation of a head set's construction failing in turn: nothing stays registered or
// allocated once the set is gone, and the basecard's policies keep their ids.
TEST(AccessoryPolicySets, AllocationFailureAtEachRegistrationLeavesNothingBehind) {
    struct Head {
        const char* what;
        // Returning shared_ptr<void> lets the three head types share one table; the deleter made
        // by make_shared still destroys the concrete set when the pointer goes out of scope.
        std::function<std::shared_ptr<void>(Registry&, tStatus&)> build;
        const char* firstName;
    };
    const Head heads[] = {
        {"grovan",
         [](Registry& r, tStatus& s) {
             return std::make_shared<tGrovanReservationPolicies>(0, &r.manager(), s);
         },
         "Head0 RF Switch 1"},
        {"sulmar",
         [](Registry& r, tStatus& s) {
             return std::make_shared<tSulmarReservationPolicies>(1, &r.manager(), s);
         },
         "Sulmar Head1 LO Filter 0"},
        {"morvex",
         [](Registry& r, tStatus& s) {
             return std::make_shared<tMorvexReservationPolicies>(5, &r.manager(), s);
         },
         "Morvex RF1Switch1"},
    };
    for (const Head& head : heads) {
        SCOPED_TRACE(head.what);
        Registry r;
        tStatus status;
        nVEXAK000::tTessorReservationPolicies basecard(&r.manager(), status);
        ASSERT_TRUE(status.isSuccess());
        // Taken after the basecard is built, so the comparison counts only the head set's own
        // allocations.
        const uint64_t baseline = liveBlocks();
        bool completed = false;
        // nth picks which allocation fails; the first nth beyond the construction's allocation
        // count lets it succeed and ends the loop, and 500 bounds it.
        for (uint64_t nth = 1; !completed && nth < 500; ++nth) {
            SCOPED_TRACE(nth);
            tStatus s;
            {
                // The failure is cleared right after construction so the test's own look-ups and
                // the probe below are not hit by it.
                hostkal::failAllocationAt(nth);
                auto set = head.build(r, s);
                hostkal::clearAllocationFailures();
                completed = s.isSuccess();
                if (completed) EXPECT_EQ(r.idOf(head.firstName), 35u);
            }
            // The set is destroyed at the end of the block whether it failed or completed, so its
            // first name must be gone either way.
            EXPECT_EQ(r.idOf(head.firstName), 0u);
            EXPECT_EQ(liveBlocks(), baseline);
            // The next policy registered still gets the first id after the basecard's.
            rfvrdreserve_impl::ExclusiveReservationDeployPolicy<unsigned> probe(
                "probe", kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, s);
            tStatus p;
            const auto id = r.manager().registerPolicy(&probe, p);
            EXPECT_EQ(id.value, 35u);
            r.manager().unregisterPolicy(id, p);
        }
        // Fails if no nth below 500 let the construction complete.
        EXPECT_TRUE(completed);
    }
}

}  // namespace
