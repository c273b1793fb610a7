// The wait deadline on the virtual clock: what is left comes from one reading and saturates, so a
// deadline that falls between two readings answers "passed", never a span that wrapped or "no limit".
#include <gtest/gtest.h>

#include "core/platform/wait_deadline.h"
#include "host/kal/clock_control.h"

using namespace nVEXAK000::nQOAPAL000;

namespace {

constexpr u64 kNsPerMs = 1000000;

// Each reading of the monotonic counter moves the virtual clock on by stepNs.
void stepEachReadingBy(u64 stepNs) { hostkal::setVirtualReadSteps(stepNs, 100000); }

}  // namespace

TEST(WaitDeadline, NoLimitNeverPassesNorBecomesALimit) {
    const tWaitDeadline none = tWaitDeadline::milliseconds(tWaitDeadline::kNoLimit);
    hostkal::advanceVirtualClock(1000 * kNsPerMs * 1000);
    EXPECT_FALSE(none.isLimited());
    EXPECT_FALSE(none.hasPassed());
    EXPECT_EQ(none.parkMilliseconds(), tWaitDeadline::kNoLimit);
    EXPECT_EQ(none.pauseMicroseconds(700), 700u);
}

// Parks and pauses from what is left: rounded up, never more than the time-out given, 0 once passed.
TEST(WaitDeadline, ParksAndPausesAreWhatIsLeft) {
    struct Case {
        const char* name;
        u32 timeoutMs;
        u64 advanceNs;  // after the deadline was fixed (one 10 us reading each way besides)
        u32 park;
        u64 pause;      // of a 5 ms pause
    };
    const Case cases[] = {
        {"zero", 0, 0, 0, 0},
        {"fresh", 40, 0, 40, 5000},
        {"part of a millisecond left", 40, 39 * kNsPerMs + kNsPerMs / 2, 1, 480},
        {"exactly passed", 40, 40 * kNsPerMs, 0, 0},
        {"long passed", 40, 1000 * kNsPerMs, 0, 0},
        {"the longest limited", 0xFFFFFFFE, 0, 0xFFFFFFFE, 5000},
    };
    for (const Case& c : cases) {
        stepEachReadingBy(10000);
        const tWaitDeadline deadline = tWaitDeadline::milliseconds(c.timeoutMs);
        hostkal::advanceVirtualClock(c.advanceNs);
        EXPECT_EQ(deadline.parkMilliseconds(), c.park) << c.name;
        EXPECT_EQ(deadline.pauseMicroseconds(5000), c.pause) << c.name;
        EXPECT_EQ(deadline.hasPassed(), c.park == 0) << c.name;
    }
}

// The shape of a wait that reads the clock, checks, and parks again: with 3 ms a reading, the deadline
// falls between two readings for time-outs around a second; every park asks at most the time-out, never
// "no limit", and the wait ends at the first park of 0.
TEST(WaitDeadline, DeadlineBetweenTwoReadingsEndsTheWait) {
    stepEachReadingBy(3 * kNsPerMs);
    for (u32 timeout : {1031u, 1032u, 1033u, 1034u, 1035u}) {
        const u64 start = hostkal::virtualNow();
        const tWaitDeadline deadline = tWaitDeadline::milliseconds(timeout);
        u32 parks = 0;
        for (;;) {
            const u32 park = deadline.parkMilliseconds();
            ASSERT_NE(park, tWaitDeadline::kNoLimit) << timeout;
            ASSERT_LE(park, timeout) << timeout;
            if (park == 0) break;
            ++parks;
            hostkal::advanceVirtualClock(kNsPerMs);  // a wake after a millisecond
        }
        EXPECT_GT(parks, 0u) << timeout;
        EXPECT_TRUE(deadline.hasPassed()) << timeout;
        // Ended at the first reading past the deadline: the deadline's own reading, the time-out, then at
        // most one wake and one reading.
        EXPECT_LE(hostkal::virtualNow() - start, timeout * kNsPerMs + 3 * 3 * kNsPerMs) << timeout;
    }
}

TEST(WaitDeadline, MicrosecondsSaturateAtTheClocksEnd) {
    const tWaitDeadline far = tWaitDeadline::microseconds(~u64{0});
    EXPECT_TRUE(far.isLimited());
    EXPECT_FALSE(far.hasPassed());
    EXPECT_EQ(far.parkMilliseconds(), tWaitDeadline::kNoLimit - 1);
    const tWaitDeadline near = tWaitDeadline::microseconds(2500);
    EXPECT_EQ(near.parkMilliseconds(), 3u);
    EXPECT_LE(near.pauseMicroseconds(10000), 2500u);
}
