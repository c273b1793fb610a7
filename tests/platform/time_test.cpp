/*
 * Tests time unit conversion, the tTimeout template that pairs a waster (millisecond sleep or
 * spin) with a timebase, and wall clock conversion. The efficient timebase counts in microseconds
 * with a tick equal to the host timer interval, and the precise one counts in nanoseconds with a
 * tick of 1. Waits run on the host's virtual clock, so minutes of timeout finish in real
 * milliseconds. Host hooks report the timer interval, the virtual time and the sleep requests the
 * waster made.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/platform/time.h"
#include "host/kal/clock_control.h"

using namespace nVEXAK000::nQOAPAL000;

namespace {

constexpr nQOAPAL200_tTimeUnit kPs = nQOAPAL200_kTimeUnitPicosecond;
constexpr nQOAPAL200_tTimeUnit kNs = nQOAPAL200_kTimeUnitNanosecond;
constexpr nQOAPAL200_tTimeUnit kUs = nQOAPAL200_kTimeUnitMicrosecond;
constexpr nQOAPAL200_tTimeUnit kMs = nQOAPAL200_kTimeUnitMillisecond;
constexpr nQOAPAL200_tTimeUnit kS = nQOAPAL200_kTimeUnitSecond;
constexpr nQOAPAL200_tTimeUnit kMin = nQOAPAL200_kTimeUnitMinute;
constexpr nQOAPAL200_tTimeUnit kH = nQOAPAL200_kTimeUnitHour;

using SleepEfficient = tTimeout<tTimeWasterMillisecondSleepForAtLeast<0>, tTimebaseEfficient>;
using SpinPrecise = tTimeout<tTimeWasterSpin, tTimebasePrecise>;
using SleepPrecise = tTimeout<tTimeWasterMillisecondSleepForAtLeast<0>, tTimebasePrecise>;
using SpinEfficient = tTimeout<tTimeWasterSpin, tTimebaseEfficient>;

}  // namespace

// Conversion multiplies or divides by 1000 between picoseconds and seconds, and by 60 between
// seconds, minutes and hours. For example 90 min is 5400 s, times 10^9, giving 5400000000000 ns.
// Conversions to a larger unit truncate.
TEST(TimeUnits, ConversionStepsByThousandsThenSixties) {
    struct Case {
        u64 value;
        nQOAPAL200_tTimeUnit from;
        nQOAPAL200_tTimeUnit to;
        u64 expected;
    };
    const Case cases[] = {
        {1, kNs, kPs, 1000},
        {1, kS, kNs, 1000000000},
        {2, kMs, kUs, 2000},
        {1, kMin, kS, 60},
        {1, kH, kMin, 60},
        {1, kH, kS, 3600},
        {90, kMin, kNs, 5400000000000ull},
        {1, kH, kPs, 3600000000000000ull},
        {1999, kUs, kMs, 1},  // truncates
        {3599, kS, kH, 0},    // ÷60 from seconds up
        {119, kS, kMin, 1},
        {7, kMs, kMs, 7},
        {~u64{0}, kS, kNs, ~u64{0} * 1000000000ull},        // wraps, no saturation
        {5, kMs, static_cast<nQOAPAL200_tTimeUnit>(9), 5},  // no such unit: left alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertTime(c.value, c.from, c.to), c.expected) << c.value << " " << c.from << "->" << c.to;
    }
}

// getDuration is the request converted into the timebase unit plus one tick. For example, 10 ms on
// the precise base is 10000000 ns + 1 = 10000001. The sum saturates at ~0 instead of wrapping.
TEST(Timeout, DurationInTheTimebaseUnitPlusOneTick) {
    tTimebaseEfficient::ensureInitialized();
    const u64 tick = tTimebaseEfficient::tick();
    EXPECT_EQ(tick, hostkal::timerInterval());
    EXPECT_EQ(tTimebasePrecise::tick(), 1u);

    EXPECT_EQ(SleepEfficient(0, kMs, true).getDuration(), tick);  // lasts one tick
    EXPECT_EQ(SleepEfficient(1500, kUs, true).getDuration(), 1500 + tick);
    EXPECT_EQ(SleepEfficient(2, kMs, true).getDuration(), 2000 + tick);
    EXPECT_EQ(SpinPrecise(10, kMs, true).getDuration(), 10000001u);
    EXPECT_EQ(SpinPrecise(90, kMin, true).getDuration(), 5400000000001ull);
    EXPECT_EQ(SpinPrecise(~u64{0}, kNs, true).getDuration(), ~u64{0});  // adding the tick would overflow
    // ~0 - 1 plus the one tick is exactly ~0, so no saturation is needed here.
    EXPECT_EQ(SpinPrecise(~u64{0} - 1, kNs, true).getDuration(), ~u64{0});

    // A timeout built with false is not started and reports 0 elapsed. Its unit still follows the
    // timebase: ns for precise, us for efficient.
    SpinPrecise notStarted(5, kMs, false);
    EXPECT_FALSE(notStarted.isStarted());
    EXPECT_EQ(notStarted.getElapsed(), 0u);
    EXPECT_EQ(notStarted.getUnit(), kNs);
    EXPECT_EQ(SleepEfficient(5, kMs, true).getUnit(), kUs);
}

// Runs all four waster and timebase pairs. The efficient results are multiplied by 1000 because
// that base counts microseconds, so every case is compared in nanoseconds.
TEST(Timeout, EveryWasterAndTimebaseWaitsOnTheVirtualClock) {
    ASSERT_TRUE(hostkal::isVirtualClock());
    const auto realStart = std::chrono::steady_clock::now();
    struct Case {
        const char* name;
        u64 milliseconds;
        u64 (*run)(u64 ms);  // returns the timeout's elapsed time in nanoseconds when it ends
        u64 tickNs;
    };
    // timerInterval is in microseconds, so the tick is scaled to nanoseconds to match the
    // converted elapsed times.
    const u64 tickNs = hostkal::timerInterval() * 1000;
    const Case cases[] = {
        {"sleep/efficient", 2500,
         [](u64 ms) {
             SleepEfficient t(ms, kMs, true);
             t.waitForTimeout();
             EXPECT_TRUE(t.hasExpired());
             return t.getElapsed() * 1000;
         },
         tickNs},
        {"spin/precise", 5,
         [](u64 ms) {
             SpinPrecise t(ms, kMs, true);
             t.waitForTimeout();
             return t.getElapsed();
         },
         1},
        {"sleep/precise", 1000,
         [](u64 ms) {
             SleepPrecise t(ms, kMs, true);
             t.waitForTimeout();
             return t.getElapsed();
         },
         1},
        {"spin/efficient", 100,
         [](u64 ms) {
             SpinEfficient t(ms, kMs, true);
             t.waitForTimeout();
             return t.getElapsed() * 1000;
         },
         tickNs},
    };
    for (const Case& c : cases) {
        const u64 before = hostkal::virtualNow();
        const u64 elapsed = c.run(c.milliseconds);
        // Elapsed must cover the request plus the extra tick in getDuration, and the virtual clock
        // must have moved by at least the request.
        EXPECT_GE(elapsed, c.milliseconds * 1000000 + c.tickNs) << c.name;
        EXPECT_GE(hostkal::virtualNow() - before, c.milliseconds * 1000000) << c.name;
    }
    // Seconds of virtual time, well under a few seconds of real time even under sanitizers.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(20));
}

// The sleep waster only asks for whole milliseconds. Any leftover under one millisecond becomes a
// request of 0, and the wait then polls.
TEST(Timeout, SleepWasterSleepsWholeMillisecondsThenPolls) {
    (void)hostkal::takeSleepRequests();
    {
        SleepEfficient t(3, kMs, true);  // 3000 us + one 1000 us tick
        t.waitForTimeout();
    }
    // takeSleepRequests drains the recorded list, which is why the earlier call throws away
    // requests left by other tests.
    std::vector<uint32_t> requests = hostkal::takeSleepRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front() % 1000, 0u);
    EXPECT_LE(requests.front(), 4000u);
    for (uint32_t r : requests) EXPECT_EQ(r % 1000, 0u);

    // Half a millisecond left: the request is 0 and the loop polls the tick count past the deadline.
    {
        SleepPrecise half(500, kUs, true);
        half.waitForTimeout();
        EXPECT_TRUE(half.hasExpired());
    }
    requests = hostkal::takeSleepRequests();
    ASSERT_FALSE(requests.empty());
    for (uint32_t r : requests) EXPECT_EQ(r, 0u);
}

// Even a 90 minute sleep on the efficient base reaches the deadline on the virtual clock, and no
// request in the loop is 0.
TEST(Timeout, LongDeadlineSleepsInBoundedRequests) {
    // 90 minutes: each request fits 32 bits of microseconds; the loop sleeps until the deadline.
    const u64 before = hostkal::virtualNow();
    SleepEfficient t(90, kMin, true);
    t.waitForTimeout();
    EXPECT_GE(hostkal::virtualNow() - before, 90ull * 60 * 1000000000);
    for (uint32_t r : hostkal::takeSleepRequests()) EXPECT_GT(r, 0u);
}

// Seconds are the Unix seconds plus 2082844800, the span from 1904 to 1970. The fraction is the
// microseconds times 18446744073709, the whole part of 2^64 / 10^6. For example 500000 us gives
// 9223372036854500000, just under 2^63, and 1 us gives 18446744073709.
TEST(WallClock, From1970To1904) {
    struct Case {
        u64 unixMicroseconds;
        i64 seconds;
        u64 fraction;
    };
    const Case cases[] = {
        {500000, 2082844800, 9223372036854500000ull},
        {0, 2082844800, 0},
        {1000000ull * 1700000000 + 1, 2082844800ll + 1700000000, 18446744073709ull},
    };
    for (const Case& c : cases) {
        hostkal::setVirtualTimeOfDay(c.unixMicroseconds);
        tWallClockTime out{};
        // getWallClockTime fills the caller's struct and returns a reference to that same object.
        EXPECT_EQ(&getWallClockTime(out), &out);
        EXPECT_EQ(out.seconds, c.seconds);
        EXPECT_EQ(out.fraction, c.fraction);
    }
}
