// Clients opening, reserving, deferring, releasing and closing on several threads while another runs
// the idle pass and the hardware's activity changes underneath: every call into the back end holds
// the device lock, as the ioctl path does; the idle tracker is reached from both sides.
#include <atomic>
#include <random>
#include <thread>

#include "core/platform/sync.h"
#include "tests/reservation/support.h"

namespace {

using namespace restest;
using nVEXAK000::nQOAPAL000::tAutoLock;
using nVEXAK000::nQOAPAL000::tMutex;

// Four workers run 400 rounds each, so up to 1600 clients are created and deleted; the idle-pass
// and activity threads are appended after the workers, which is why the joins below split at
// kWorkers.
constexpr int kWorkers = 4;
constexpr int kRounds = 400;
constexpr u32 kPolicies = 4;

TEST(Concurrency, ClientsReserveReleaseAndCloseWhileTheIdlePassRuns) {
    hostidle::reset();
    // Live heap blocks are taken before anything is built and compared after the inner scope has
    // destroyed everything, so a client, record or idle identifier that outlives its owner fails
    // the run.
    const uint64_t before = liveBlocks();
    {
        tStatus status;
        tMutex deviceLock(status);
        ReservationClientExternalResources r(kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, true);
        DeviceActivityAccessSlave acquisition("Acquisition Engine", status);
        const auto context = r.activityManager().registerDeviceActivityAccess(&acquisition, status);
        std::vector<ExclusiveReservationPolicy*> policies;
        for (u32 i = 0; i < kPolicies; ++i) {
            const std::string name = "Switch " + std::to_string(i);
            policies.push_back(new (status, true) ExclusiveReservationPolicy(name.c_str(), -1, -2, -3, -4, -5, -6, status));
            r.reservationManager().registerPolicy(policies.back(), status);
        }
        ASSERT_TRUE(status.isSuccess());

        std::atomic<bool> stop{false};
        std::atomic<u64> granted{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWorkers; ++w) {
            threads.emplace_back([&, w] {
                // Each worker seeds its own generator from its index (worker 1 gets 7920), so
                // every thread's sequence of choices repeats from run to run even though the
                // interleaving does not.
                std::mt19937 random(static_cast<unsigned>(w) * 7919u + 1u);
                for (int round = 0; round < kRounds; ++round) {
                    // Ids 1..6 are shared between threads now and then, as sessions may share one.
                    const u32 id = 1 + random() % 6;
                    rfvrdreserve::PolicyIDList list;
                    tStatus s;
                    // The two ids are adjacent and wrap: first = 2 gives {2, 3}, first = 4 gives
                    // {4, 1}, so two workers can overlap on one policy without holding the same
                    // pair.
                    const u32 first = 1 + random() % kPolicies;
                    list.push_back(policyId(first), s);
                    list.push_back(policyId(1 + (first % kPolicies)), s);
                    ReservationClient* c = nullptr;
                    {
                        // Construction and deletion take the device lock like every other back-end
                        // call; the guard's scope ends before the ASSERT, so a failing assertion
                        // never leaves the lambda holding the lock.
                        tAutoLock<tMutex> guard(deviceLock);
                        c = new (s, true) ReservationClient("worker", client(id), r, s);
                    }
                    ASSERT_NE(c, nullptr);
                    // Each step takes the lock afresh, so the idle pass and other workers
                    // interleave between steps; failures from release or defer are expected,
                    // because the list may not be held.
                    for (int step = 0; step < 4; ++step) {
                        tAutoLock<tMutex> guard(deviceLock);
                        tStatus op;
                        rfvrdreserve::DirtinessList dirt;
                        rfvrdreserve::ReserveErrorInfo error{};
                        switch (random() % 4) {
                            case 0:
                                c->reserve(list, dirt, error, op);
                                // Only successful reserves are counted; the final check needs at
                                // least one to show contention did not refuse every request.
                                if (op.isSuccess()) ++granted;
                                break;
                            case 1:
                                c->release(list, op);
                                break;
                            case 2:
                                c->deferReleaseUntilIdle(context, list, op);
                                break;
                            default:
                                c->releaseIdleResources(op);
                                break;
                        }
                    }
                    // Deleting a client must give back whatever it still holds or has deferred,
                    // because the checks below require zero reserve counts and no idle identifiers
                    // left.
                    tAutoLock<tMutex> guard(deviceLock);
                    delete c;
                }
            });
        }
        threads.emplace_back([&] {
            // Spins the idle pass under the lock until the workers are done, so deferred releases
            // are collected while other threads still reserve.
            while (!stop.load()) {
                tAutoLock<tMutex> guard(deviceLock);
                tStatus s;
                r.reservationManager().releaseIfIdle(s);
            }
        });
        threads.emplace_back([&] {
            // The hardware's activity, which changes without the device lock.
            std::mt19937 random(5);
            while (!stop.load()) hostidle::setIdle(1 + random() % 6, random() % 2 == 0);
        });
        // Workers are joined first; only then is stop set, ending the two background loops at
        // indices kWorkers and kWorkers + 1.
        for (int w = 0; w < kWorkers; ++w) threads[w].join();
        stop = true;
        for (size_t t = kWorkers; t < threads.size(); ++t) threads[t].join();

        EXPECT_GT(granted.load(), 0u);
        for (auto* p : policies) EXPECT_EQ(p->reserveCount(), 0u) << p->getDescriptor();
        EXPECT_EQ(hostidle::liveIdentifiers(), 0u);
        for (u32 i = 0; i < kPolicies; ++i) {
            tStatus s;
            // Policy ids are 1-based, so policy i is unregistered as id i + 1 before it is
            // deleted.
            r.reservationManager().unregisterPolicy(policyId(i + 1), s);
            delete policies[i];
        }
        tStatus s;
        r.activityManager().unregisterDeviceActivityAccess(context, s);
    }
    EXPECT_EQ(liveBlocks(), before);
}

}  // namespace
