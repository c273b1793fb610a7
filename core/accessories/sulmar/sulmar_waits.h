// The waits of the Sulmar head's power and bias steps: sleeps of whole milliseconds, and busy polls on
// the monotonic counter with a fixed pause between reads.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/time.h"

namespace nVEXAK000::nSulmarWaits {

// Sleeps the calling thread for the given whole milliseconds.
inline void sleepMilliseconds(u64 milliseconds) {
    using namespace nQOAPAL000;
    tTimeout<tTimeWasterMillisecondSleepForAtLeast<1>, tTimebaseEfficient> wait(milliseconds,
                                                                              nQOAPAL200_kTimeUnitMillisecond, true);
    wait.waitForTimeout();
}

// Busy-waits the given microseconds.
inline void spinMicroseconds(u64 microseconds) {
    using namespace nQOAPAL000;
    tTimeout<tTimeWasterSpin, tTimebasePrecise> pause(microseconds, nQOAPAL200_kTimeUnitMicrosecond, true);
    pause.waitForTimeout();
}

// Reads with ready(status) until it holds, pausing pauseUs between reads; -52018 once timeoutUs has
// passed. A register error ends the wait with its own code.
template <typename TReady>
void pollUntil(TReady&& ready, u64 timeoutUs, u64 pauseUs, nQOAPALS100::tStatus& status) {
    using namespace nQOAPAL000;
    if (status.isFatal()) return;
    tTimeout<tTimeWasterSpin, tTimebasePrecise> deadline(timeoutUs, nQOAPAL200_kTimeUnitMicrosecond, true);
    for (;;) {
        const bool done = ready(status);
        if (status.isFatal() || done) return;
        if (deadline.hasExpired()) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            return;
        }
        spinMicroseconds(pauseUs);
    }
}

}  // namespace nVEXAK000::nSulmarWaits
