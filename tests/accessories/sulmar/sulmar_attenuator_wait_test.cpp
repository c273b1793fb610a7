// The LO attenuators' ready wait that sleeps between reads: an attenuator that never turns ready ends the
// wait at its 10 ms time-out (-52018), the last sleep cut to it, not after a count of sleeps that each
// last up to a timer tick more than asked.
#include <gtest/gtest.h>

#include <functional>

#include "core/accessories/sulmar/primitives/sulmar_primitive_support.h"
#include "core/regaccess/listmode/read_resources.h"
#include "host/kal/clock_control.h"

namespace sulmartest {
namespace {

using namespace nVEXAK000;
using nQOAPALS100::tStatus;

struct NeverReady {
    u32 value = 0;
    unsigned reads = 0;
    std::function<void(NeverReady&)> onRead;
    void refresh(tStatus&) {
        ++reads;
        if (onRead) onRead(*this);
    }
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

// A card gone from the bus (the register reads all ones) ends the wait at its first such read, and an
// abort of the device's read resources with the abort's code at the read after it, without the sleeps
// that the rest of the time-out would take.
TEST(SulmarAttenuatorWait, TheSleepingWaitEndsAtAnUnplugOrAnAbort) {
    tStatus made;
    listmodek::ListModeRegisterReadResources resources(made);
    struct Case {
        const char* name;
        bool unplug;  // else abort
        unsigned at;  // the read at which it happens
        i64 code;
    };
    for (const Case& c : {Case{"unplugged before", true, 1, nQOAPALS100::kStatusHardwareCheckFailed},
                          Case{"unplugged while waiting", true, 3, nQOAPALS100::kStatusHardwareCheckFailed},
                          Case{"aborted while waiting", false, 3, nQOAPALS100::kStatusNotAcceptingIO}}) {
        SCOPED_TRACE(c.name);
        resources.resumeWaits();
        NeverReady reg;
        reg.onRead = [&](NeverReady& r) {
            if (r.reads != c.at) return;
            if (c.unplug) {
                r.value = 0xFFFFFFFF;
            } else {
                resources.abortWaits(nQOAPALS100::kStatusNotAcceptingIO);
            }
        };
        tStatus status;
        const u64 start = hostkal::virtualNow();
        nSulmarPrimitives::waitAttenuatorReadySleeping(reg, status, &resources);
        EXPECT_EQ(status.getCode(), c.code);
        EXPECT_EQ(reg.reads, c.at);
        EXPECT_LT(hostkal::virtualNow() - start, u64{c.at} * 1'000'000);
    }
}

}  // namespace
}  // namespace sulmartest
