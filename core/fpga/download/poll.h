// The bounded register poll of the FPGA kernel's hardware handshakes.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/status.h"
#include "core/platform/time.h"

namespace qokova {

// Polls condition() on the efficient timebase for up to milliseconds: true as soon as it holds; the
// thread yields between reads; once the deadline has passed one last read decides. A status that
// turns into an error during the wait ends it (false).
template <typename Condition>
bool pollFor(u32 milliseconds, nQOAPALS100::tStatus& status, Condition condition) {
    using tDeadline = nVEXAK000::nQOAPAL000::tTimeout<nVEXAK000::nQOAPAL000::tTimeWasterSpin,
                                                      nVEXAK000::nQOAPAL000::tTimebaseEfficient>;
    const tDeadline deadline(milliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    for (;;) {
        if (status.isFatal()) return false;
        if (condition()) return true;
        if (deadline.hasExpired()) break;
        nQOKAL200_yield();
    }
    if (status.isFatal()) return false;
    return condition();
}

// A handshake register read as all ones, a word none of them shows (ready, failed and finished at once;
// read done with every other bit): the device does not answer. -52018, which ends the poll.
inline bool noAnswer(u32 value, nQOAPALS100::tStatus& status) {
    if (value != 0xFFFFFFFF) return false;
    if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    return true;
}

}  // namespace qokova
