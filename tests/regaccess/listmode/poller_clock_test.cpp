// The poll loop on the virtual clock, whose readings each move it on: a deadline that falls between the
// reading that checks it and the reading that cuts the back-off gives a pause of nothing, never a span
// that wrapped, and the poll ends timed out a few readings after its time-out, not a back-off later.
#include <gtest/gtest.h>

#include "core/platform/time.h"
#include "core/regaccess/listmode/poller.h"
#include "host/kal/clock_control.h"

namespace poller_clock_test {
namespace {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;

constexpr u64 kUs = 1000;

struct NeverDone {
    int reads = 0;
    u32 read(tStatus&) {
        ++reads;
        return 0;
    }
};

template <typename TTimeout>
void pollsUntilItsTimeOut(u64 stepNs, u64 timebaseTickNs) {
    SCOPED_TRACE(stepNs);
    hostkal::setVirtualReadSteps(stepNs, stepNs);
    // Back-off 4 ms then 8 ms: the second pause would pass a 10 ms time-out by 2 ms uncut.
    const atut::Poller<TTimeout> poller(4000, 8000, -52007);
    NeverDone never;
    tStatus status;
    const u64 start = hostkal::virtualNow();
    EXPECT_FALSE(poller.poll(never, &NeverDone::read, 1, 1, 10'000, true, atut::kEqual, status));
    const u64 elapsed = hostkal::virtualNow() - start;
    EXPECT_EQ(status.getCode(), -52007);
    EXPECT_GE(never.reads, 2);
    EXPECT_GE(elapsed, 10'000 * kUs);
    // The deadline's tick, the cut pause's tick and a few readings' steps.
    EXPECT_LE(elapsed, 10'000 * kUs + 2 * timebaseTickNs + 6 * stepNs);
}

TEST(PollerClock, TheLastBackOffEndsAtTheDeadlineOnEitherTimebase) {
    for (const u64 step : {u64{10 * kUs}, u64{300 * kUs}, u64{3000 * kUs}}) {
        pollsUntilItsTimeOut<tTimeout<tTimeWasterSpin, tTimebasePrecise>>(step, 1);
        pollsUntilItsTimeOut<tTimeout<tTimeWasterSpin, tTimebaseEfficient>>(step, 1000 * kUs);
    }
}

}  // namespace
}  // namespace poller_clock_test
