// The LO attenuators' ready wait that sleeps between reads: an attenuator that never turns ready ends the
// wait at its 10 ms time-out (-52018), the last sleep cut to it, not after a count of sleeps that each
// last up to a timer tick more than asked.
#include <gtest/gtest.h>

#include "core/accessories/sulmar/primitives/sulmar_primitive_support.h"
#include "host/kal/clock_control.h"

namespace sulmartest {
namespace {

using namespace nVEXAK000;
using nQOAPALS100::tStatus;

struct NeverReady {
    u32 value = 0;
    unsigned reads = 0;
    void refresh(tStatus&) { ++reads; }
};

TEST(SulmarAttenuatorWait, TheSleepingWaitEndsAtItsTimeOut) {
    for (const u64 step : {u64{10'000}, u64{300'000}, u64{3'000'000}}) {
        SCOPED_TRACE(step);
        hostkal::setVirtualReadSteps(step, step);
        NeverReady reg;
        tStatus status;
        const u64 start = hostkal::virtualNow();
        nSulmarPrimitives::waitAttenuatorReadySleeping(reg, status);
        const u64 elapsed = hostkal::virtualNow() - start;
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
        EXPECT_GE(reg.reads, 2u);
        EXPECT_GE(elapsed, nSulmarPrimitives::kAttenuatorReadyTimeoutUs * 1000);
        // The deadline's reading, the reading that cuts the last sleep and the one that finds it passed.
        EXPECT_LE(elapsed, nSulmarPrimitives::kAttenuatorReadyTimeoutUs * 1000 + 3 * step);
    }
}

}  // namespace
}  // namespace sulmartest
