#include "core/accessories/sulmar/settings/io_gate.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/time.h"

namespace qokovashared {

using nVEXAK000::nQOAPAL000::tTimebaseEfficient;

u32 tIOGate::close(u32 statusValue) {
    status_.exchange(statusValue, std::memory_order_acq_rel);
    return open_.exchange(0, std::memory_order_acq_rel);
}

void tIOGate::waitForIdle(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    tTimebaseEfficient::ensureInitialized();
    const u64 start = tTimebaseEfficient::now();
    // In microseconds, one tick more so the wait never ends early.
    const u64 limit = u64{timeoutMs_} * 1000 + tTimebaseEfficient::tick();
    while (inProgress() != 0) {
        if (timeoutMs_ != 0 && tTimebaseEfficient::now() - start >= limit) break;
        nQOKAL250_sleepTimeout(1000);
    }
    if (inProgress() != 0) QO_SET_STATUS(status, nQOAPALS100::kStatusWouldWait);
}

}  // namespace qokovashared
