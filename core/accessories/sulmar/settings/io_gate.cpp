/*
 * Closes the gate and waits, in 1 ms sleeps against a deadline, for the operations counted in to
 * drain.
 */
#include "core/accessories/sulmar/settings/io_gate.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/time.h"
#include "core/platform/wait_deadline.h"

namespace qokovashared {

using nVEXAK000::nQOAPAL000::tTimebaseEfficient;
using nVEXAK000::nQOAPAL000::tWaitDeadline;

u32 tIOGate::close(u32 statusValue) {
    // The status is stored before the gate closes, so a reader that sees it closed also sees this
    // status.
    status_.exchange(statusValue, std::memory_order_acq_rel);
    // A new gate's first close returns 1, any later one 0.
    return open_.exchange(0, std::memory_order_acq_rel);
}

void tIOGate::waitForIdle(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    tTimebaseEfficient::ensureInitialized();
    // One tick more so the wait never ends early; the last sleep is cut to the deadline.
    const tWaitDeadline deadline = timeoutMs_ == 0 ? tWaitDeadline::milliseconds(tWaitDeadline::kNoLimit)
                                                   : tWaitDeadline::microseconds(u64{timeoutMs_} * 1000 +
                                                                                 tTimebaseEfficient::tick());
    while (inProgress() != 0) {
        const u64 pause = deadline.pauseMicroseconds(1000);
        // A pause of 0 means the deadline has passed; a time-out of 5000 ms, for example, allows
        // 5,000,000 µs plus one tick.
        if (pause == 0) break;
        nQOKAL250_sleepTimeout(static_cast<u32>(pause));
    }
    // The count is read again, so operations that finish during the last sleep are not reported.
    if (inProgress() != 0) QO_SET_STATUS(status, nQOAPALS100::kStatusWouldWait);
}

}  // namespace qokovashared
