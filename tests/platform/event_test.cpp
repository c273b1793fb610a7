/*
 * Checks the platform event and semaphore over the host kernel layer. The cases cover consuming
 * and manual-reset events, waits that return early on an already failed status, waking one waiter
 * or all waiters, timeouts on the virtual clock, interruptible waits, and signalling from
 * interrupt context. Helper threads never sleep real time: they yield until the waitable reports
 * the expected number of queued waiters, so a signal or interrupt is sent only after its target is
 * in the waiter list. GraceScope changes the host's virtual wait grace for one test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/sync.h"
#include "host/kal/clock_control.h"
#include "host/kal/interrupt_context.h"
#include "host/kal/sync_control.h"

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tEvent;
using nVEXAK000::nQOAPAL000::tSemaphore;
using nVEXAK000::nQOAPAL000::tWaitable;

namespace {

// Waits that find nothing to take, whether with kDoNotWait, 0 or an expired timeout, report this
// would-wait code.
constexpr i64 kTimedOut = nQOAPALS100::kStatusWouldWait;
constexpr i64 kInterrupted = nQOAPALS100::kStatusWaitInterrupted;

// Sets the virtual wait grace for one test and puts the default back.
struct GraceScope {
    // This is a process-wide host setting, so the scope must end before the next test depends on
    // the grace.
    explicit GraceScope(uint64_t microseconds) { hostkal::setVirtualWaitGrace(microseconds); }
    // Restores a fixed 5000 rather than the value in force when the scope began.
    ~GraceScope() { hostkal::setVirtualWaitGrace(5000); }
};

// Blocks until n threads wait on the waitable (queued in its list), without sleeping real time.
void waitForQueued(tWaitable& w, u32 n) {
    while (w.countWaiters() < n) std::this_thread::yield();
}

}  // namespace

// Two signals with no waiter leave the count at 1, not 2. The first no-wait wait takes it, and the
// second finds 0 and fails with the would-wait code.
TEST(Event, ConsumingEventKeepsOneSignal) {
    tStatus status;
    tEvent event(true, 0, status);
    event.signal();
    event.signal();
    EXPECT_EQ(event.getCount(), 1);
    EXPECT_TRUE(event.wait(tWaitable::kDoNotWait, false, status));
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(event.wait(tWaitable::kDoNotWait, false, status));
    EXPECT_EQ(status.getCode(), kTimedOut);
}

// With consume false a wait does not take the signal, so two waits in a row both succeed and the
// count stays 1 until reset clears it.
TEST(Event, ManualResetEventStaysOpenUntilReset) {
    tStatus status;
    tEvent event(false, 0, status);
    event.signal();
    EXPECT_TRUE(event.wait(0, false, status));
    EXPECT_TRUE(event.wait(0, false, status));
    EXPECT_EQ(event.getCount(), 1);
    event.reset();
    EXPECT_FALSE(event.wait(0, false, status));
    EXPECT_EQ(status.getCode(), kTimedOut);
}

// The count starts at 1, so a wait that ran would succeed. The failed status makes wait return
// false, leave the count at 1 and keep -52003 rather than overwrite it.
TEST(Event, WaitWithFailedStatusTouchesNothing) {
    tStatus status;
    tEvent event(true, 1, status);
    QO_SET_STATUS(status, -52003);
    EXPECT_FALSE(event.wait(tWaitable::kWaitForever, false, status));
    EXPECT_EQ(event.getCount(), 1);
    EXPECT_EQ(status.getCode(), -52003);
}

// Runs the same three-waiter scenario once for a consuming event and once for a manual-reset
// event.
TEST(Event, SignalWakesOneOrAllOfThreeWaiters) {
    for (bool consume : {true, false}) {
        tStatus status;
        tEvent event(consume, 0, status);
        std::atomic<int> woken{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&] {
                tStatus s;
                if (event.wait(tWaitable::kWaitForever, false, s)) ++woken;
            });
        }
        // All three must be in the waiter list before the signal, so the signal meets queued
        // waiters rather than a thread arriving late.
        waitForQueued(event, 3);
        event.signal();
        // A consuming signal wakes one waiter and hands it the count, so two waiters stay queued
        // and the count reads 0. Two more signals then release the rest. A manual-reset signal
        // must release all three by itself.
        if (consume) {
            while (woken.load() < 1) std::this_thread::yield();
            EXPECT_EQ(event.countWaiters(), 2u);
            EXPECT_EQ(event.getCount(), 0);  // handed to the woken waiter
            event.signal();
            event.signal();
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(woken.load(), 3) << "consume " << consume;
        // After three handoffs the consuming event ends at 0; the manual-reset event keeps its one
        // signal.
        EXPECT_EQ(event.getCount(), consume ? 0 : 1);
    }
}

// With a count of 2, two no-wait waits succeed and the third fails with would-wait. Two releases
// bring the count back to 2, and the default wait takes one.
TEST(Semaphore, CountsDown) {
    tStatus status;
    tSemaphore semaphore(2, status);
    EXPECT_TRUE(semaphore.wait(0, false, status));
    EXPECT_TRUE(semaphore.wait(0, false, status));
    EXPECT_FALSE(semaphore.wait(0, false, status));
    EXPECT_EQ(status.getCode(), kTimedOut);
    semaphore.release();
    semaphore.release();
    EXPECT_EQ(semaphore.getCount(), 2);
    semaphore.wait();
    EXPECT_EQ(semaphore.getCount(), 1);
}

// The waiter queues at count 0, and release passes the unit straight to it, so after the join the
// count is still 0 rather than 1.
TEST(Semaphore, ReleaseHandsTheUnitToAWaiter) {
    tStatus status;
    tSemaphore semaphore(0, status);
    std::thread waiter([&] { semaphore.wait(); });
    waitForQueued(semaphore, 1);
    semaphore.release();
    waiter.join();
    EXPECT_EQ(semaphore.getCount(), 0);
}

// The virtual clock counts nanoseconds (an hour below is 3600 * 10^9), so a 250 wait must advance
// it by at least 250 * 10^6, that is 250 ms. The expired wait also leaves the waiter list and
// raises the expired-wait counter by exactly one.
TEST(Event, TimedWaitExpiresOnTheVirtualClock) {
    tStatus status;
    tEvent event(true, 0, status);
    const uint64_t before = hostkal::virtualNow();
    const uint64_t expiredBefore = hostkal::clockStats().expiredWaits;
    EXPECT_FALSE(event.wait(250, false, status));
    EXPECT_EQ(status.getCode(), kTimedOut);
    EXPECT_GE(hostkal::virtualNow() - before, 250u * 1000000u);
    EXPECT_EQ(event.countWaiters(), 0u);
    EXPECT_EQ(hostkal::clockStats().expiredWaits, expiredBefore + 1);
    // The failed wait took no count: a later signal is kept.
    event.signal();
    EXPECT_EQ(event.getCount(), 1);
}

TEST(Event, TimedWaitSeesASignalFromAnotherThread) {
    // 60 * 1000000 microseconds is 60 seconds of grace for the 10000 ms wait.
    GraceScope grace(60u * 1000000u);  // generous: the signaller may be slow under sanitizers
    tStatus status;
    tEvent event(true, 0, status);
    std::thread signaller([&] {
        // The signaller waits until the main thread is queued, so the signal lands on a blocked
        // wait and not before it.
        waitForQueued(event, 1);
        event.signal();
    });
    EXPECT_TRUE(event.wait(10000, false, status));
    EXPECT_TRUE(status.isSuccess());
    signaller.join();
}

TEST(Event, NoLimitWaitEndsOnlyWithTheSignal) {
    tStatus status;
    tEvent event(true, 0, status);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        tStatus s;
        EXPECT_TRUE(event.wait(tWaitable::kWaitForever, false, s));
        done = true;
    });
    waitForQueued(event, 1);
    // The waiter is queued with kWaitForever, so jumping the clock an hour ahead must not end its
    // wait.
    hostkal::advanceVirtualClock(3600ull * 1000000000ull);  // an hour of virtual time changes nothing
    EXPECT_FALSE(done.load());
    event.signal();
    waiter.join();
    EXPECT_TRUE(done.load());
}

TEST(Event, TimeoutRacingASignalEndsInOneOutcome) {
    // A grace of 0 and a 1 ms timeout let the timeout and the new thread's signal race; 200 rounds
    // cover both orders.
    GraceScope grace(0);
    tStatus status;
    tEvent event(true, 0, status);
    for (int i = 0; i < 200; ++i) {
        tStatus s;
        std::thread signaller([&] { event.signal(); });
        const bool got = event.wait(1, false, s);
        signaller.join();
        // Exactly one outcome holds. Either the wait took the signal (count 0), or it timed out
        // and the signal stayed counted (count 1), in which case reset returns the event to 0 for
        // the next round. Either way no waiter is left queued.
        if (got) {
            EXPECT_TRUE(s.isSuccess());
            EXPECT_EQ(event.getCount(), 0);
        } else {
            EXPECT_EQ(s.getCode(), kTimedOut);
            EXPECT_EQ(event.getCount(), 1);  // the signal was kept, not lost
            event.reset();
        }
        EXPECT_EQ(event.countWaiters(), 0u);
    }
}

TEST(Event, InterruptedWaitReportsInterruption) {
    struct Case {
        u32 timeout;
        const char* name;
    };
    // One waiter with no limit and one with a 60000 ms limit are both interrupted while blocked in
    // an interruptible wait.
    const Case cases[] = {{tWaitable::kWaitForever, "no limit"}, {60000, "timed"}};
    GraceScope grace(120u * 1000000u);
    for (const Case& c : cases) {
        tStatus status;
        tEvent event(true, 0, status);
        // The waiter publishes its own thread handle for interruptThread. The handle is stored
        // before the wait starts, so once waitForQueued returns it can be loaded.
        std::atomic<void*> handle{nullptr};
        tStatus result;
        bool got = true;
        std::thread waiter([&] {
            handle = nQOKAL100_getThreadHandle();
            got = event.wait(c.timeout, true, result);
            // Clears the interrupt still pending on this thread, so none remains once the thread's
            // wait is over.
            hostkal::clearPendingInterrupt();
        });
        waitForQueued(event, 1);
        hostkal::interruptThread(handle.load());
        waiter.join();
        EXPECT_FALSE(got) << c.name;
        EXPECT_EQ(result.getCode(), kInterrupted) << c.name;
        EXPECT_EQ(event.countWaiters(), 0u) << c.name;
        // No count was taken or lost: the next signal is kept.
        event.signal();
        EXPECT_EQ(event.getCount(), 1) << c.name;
    }
}

// The signal comes before the interrupt. The wake already given wins, so the interruptible wait
// reports success and consumes the count.
TEST(Event, InterruptionAfterTheWakeCountsAsWoken) {
    tStatus status;
    tEvent event(true, 0, status);
    std::atomic<void*> handle{nullptr};
    tStatus result;
    bool got = false;
    std::thread waiter([&] {
        handle = nQOKAL100_getThreadHandle();
        got = event.wait(tWaitable::kWaitForever, true, result);
        hostkal::clearPendingInterrupt();
    });
    waitForQueued(event, 1);
    event.signal();
    hostkal::interruptThread(handle.load());
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(event.getCount(), 0);
}

// With interruptible false, the interrupt only stays pending on the thread, as hasPendingInterrupt
// shows, and the wait goes on until the signal arrives.
TEST(Event, NonInterruptibleWaitIgnoresSignals) {
    tStatus status;
    tEvent event(true, 0, status);
    std::atomic<void*> handle{nullptr};
    bool got = false;
    std::thread waiter([&] {
        handle = nQOKAL100_getThreadHandle();
        tStatus s;
        got = event.wait(tWaitable::kWaitForever, false, s);
        hostkal::clearPendingInterrupt();
    });
    waitForQueued(event, 1);
    hostkal::interruptThread(handle.load());
    EXPECT_TRUE(hostkal::hasPendingInterrupt(handle.load()));
    event.signal();
    waiter.join();
    EXPECT_TRUE(got);
}

// InterruptContextScope marks the helper thread as interrupt context while it signals; a no-wait
// wait then takes the stored signal.
TEST(Event, SignalFromInterruptContextIsAllowed) {
    tStatus status;
    tEvent event(true, 0, status);
    std::thread isr([&] {
        hostkal::InterruptContextScope scope;
        event.signal();
    });
    isr.join();
    EXPECT_TRUE(event.wait(0, false, status));
}
