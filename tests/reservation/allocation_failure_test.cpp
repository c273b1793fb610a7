// Every allocation on the reservation paths fails once: a device's bundle is built, contexts and
// policies register, two clients attach, reserve, cache, defer and close. After each failure nothing
// may be left taken (no token, descriptor, reservation or tracker reference) and nothing may leak.
#include <string>

#include "tests/reservation/support.h"

namespace {

using namespace restest;

// Runs the same attach, reserve, cache and close scenario once per failure point and records
// whether the armed failure was reached. The three id lists are built in the constructor, before
// any failure is armed; the test samples liveBlocks only after the Sweep exists, so their blocks
// are neither failed nor counted as leaks.
class Sweep {
  public:
    Sweep() : reserveIds(ids({1, 2})), cacheIds(ids({2, 1, 2, 1, 2, 1, 2, 1, 2})), deferIds(ids({1})) {}

    // Runs the scenario with the nth allocation failing; true when that failure happened.
    bool run(uint64_t nth) {
        // Per-run state is reset so that one run's hit and label cannot leak into the next run's
        // expectations.
        hit_ = false;
        where_ = "nth " + std::to_string(nth);
        // Arms the failure on the nth allocation from here on. Everything below runs inside the
        // inner block, so all of it is destroyed before the failure is cleared and before the test
        // compares block counts.
        hostkal::failAllocationAt(nth);
        {
            ReservationClientExternalResources r(kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, false);
            tStatus built;
            DeviceActivityAccessSlave acquisition("Acquisition Engine", built);
            // A failed name is only recorded; the slave is still registered below, and later steps
            // may then be refused without that being a fault.
            outOfMemory(built, "context name");

            tStatus s;
            const auto context = r.activityManager().registerDeviceActivityAccess(&acquisition, s);
            // A refused registration must leave no token behind: the context id is null, and
            // looking up the descriptor reports kGeneral, which is the "not found" code here.
            if (outOfMemory(s, "context registration")) {
                EXPECT_TRUE(context.isNull()) << where_;
                tStatus lookup;
                r.activityManager().findDeviceActivityContextID(str(acquisition.getDescriptor()), lookup);
                EXPECT_EQ(lookup.getCode(), kGeneral) << where_ << ": context token left taken";
            }

            // Null entries mark policies that were never built, so the cleanup loop skips them.
            ExclusiveReservationPolicy* policies[2] = {};
            ReservationPolicyID policyIds[2];
            const char* names[2] = {"RXCross Switch", "TXCross Switch"};
            for (int i = 0; i < 2; ++i) {
                tStatus p;
                // The allocating new reports through p, and the code checks both the status and
                // the pointer, so a failure that shows in either one skips registration.
                policies[i] = new (p, true) ExclusiveReservationPolicy(names[i], -1, -2, -3, -4, -5, -6, p);
                if (outOfMemory(p, "policy") || policies[i] == nullptr) continue;
                tStatus reg;
                policyIds[i] = r.reservationManager().registerPolicy(policies[i], reg);
                if (outOfMemory(reg, "policy registration")) {
                    tStatus lookup;
                    r.reservationManager().findReservationPolicyID(str(names[i]), lookup);
                    EXPECT_EQ(lookup.getCode(), kGeneral) << where_ << ": policy token left taken";
                }
            }

            ReservationClient* clients[2] = {};
            for (u32 i = 0; i < 2; ++i) {
                tStatus c;
                // Clients get ids 100 and 101, which are the ids the checks below look up in the
                // tracker and the descriptor table.
                clients[i] = new (c, true) ReservationClient("client", client(100 + i), r, c);
                if (outOfMemory(c, "client")) {
                    // After a failed attach the tracker holds no reference for the id and the id
                    // manager holds no descriptor. An object that was still built goes on through
                    // the later steps.
                    if (clients[i] != nullptr) EXPECT_FALSE(clients[i]->isAttached()) << where_;
                    EXPECT_FALSE(hostidle::referenceCount(100 + i).has_value()) << where_ << ": reference left";
                    EXPECT_FALSE(r.clientIdManager().contains(client(100 + i))) << where_ << ": descriptor left";
                }
            }

            if (ReservationClient* a = clients[0]) {
                rfvrdreserve::DirtinessList dirt;
                rfvrdreserve::ReserveErrorInfo error{};
                tStatus res;
                // Client a reserves policies 1 and 2. A failed reserve must leave no policy
                // counting a reservation.
                a->reserve(reserveIds, dirt, error, res);
                if (outOfMemory(res, "reserve")) {
                    for (auto* p : policies) {
                        if (p != nullptr) EXPECT_EQ(p->reserveCount(), 0u) << where_ << ": reservation left";
                    }
                }
                tStatus cache;
                a->setReservationCache(cacheIds, cache);
                // No cache was set before, so a failed copy must leave it empty rather than partly
                // filled.
                if (outOfMemory(cache, "cache")) EXPECT_TRUE(a->reservationCache().empty()) << where_;
                tStatus defer;
                // The context may be null when its registration failed. The deferral and the idle
                // pass still run for their allocations.
                a->deferReleaseUntilIdle(context, deferIds, defer);
                tStatus pass;
                a->releaseIdleResources(pass);
            }
            if (ReservationClient* b = clients[1]) {
                tStatus cache;
                // b caches the ids that a may already hold.
                b->setReservationCache(reserveIds, cache);
                outOfMemory(cache, "cache");
                bool clean = false;
                rfvrdreserve::ReserveErrorInfo error{};
                tStatus res;
                b->reserveCache(clean, error, res);  // allocates nothing; may conflict with a
            }

            // Clients are deleted first, which releases their reservations while the policies are
            // still registered. Policies are unregistered and freed next, and the context goes
            // last.
            for (auto* c : clients) delete c;
            for (int i = 0; i < 2; ++i) {
                if (policies[i] == nullptr) continue;
                tStatus un;
                if (!policyIds[i].isNull()) r.reservationManager().unregisterPolicy(policyIds[i], un);
                delete policies[i];
            }
            tStatus un;
            if (!context.isNull()) r.activityManager().unregisterDeviceActivityAccess(context, un);
        }
        // Clears the armed failure so the next run's setup and the test's own checks allocate
        // normally.
        hostkal::clearAllocationFailures();
        return hit_;
    }

  private:
    // True when s holds the injected failure; any other failure is a fault.
    bool outOfMemory(const tStatus& s, const char* step) {
        // Only the memory-full code counts as the injected failure. The label gains the step, for
        // example "nth 7 (policy registration)".
        if (s.getCode() == nQOAPALS100::kStatusMemoryFull) {
            hit_ = true;
            where_ += std::string(" (") + step + ")";
            return true;
        }
        // After the injected failure later steps may be refused (a policy that never registered is
        // not found); before it, nothing may fail.
        if (!hit_) EXPECT_TRUE(s.isNotFatal()) << where_ << " " << step << ": " << s.getCode();
        return false;
    }

    bool hit_ = false;
    std::string where_;
    rfvrdreserve::PolicyIDList reserveIds, cacheIds, deferIds;
};

// Raises nth until a run never reaches its nth allocation, which means the scenario has fewer
// allocations than that.
TEST(AllocationFailures, EveryAllocationFailsOnce) {
    hostidle::reset();
    Sweep sweep;
    const uint64_t before = liveBlocks();
    uint64_t nth = 1;
    // After each run that failed, the block count and the tracker must be back at their starting
    // values.
    for (; nth < 200 && sweep.run(nth); ++nth) {
        EXPECT_EQ(liveBlocks(), before) << "leak after failing allocation " << nth;
        EXPECT_EQ(hostidle::liveIdentifiers(), 0u) << "tracker reference left after failure " << nth;
    }
    EXPECT_GT(nth, 10u);  // the scenario does allocate on every path above
    // Ending below the cap shows the loop stopped because the scenario ran out of allocations.
    EXPECT_LT(nth, 200u);
    // The final run had no failure and must not leak either.
    EXPECT_EQ(liveBlocks(), before);
    EXPECT_EQ(hostidle::liveIdentifiers(), 0u);
}

}  // namespace
