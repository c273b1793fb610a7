/*
 * Copies bytes between kernel buffers and caller addresses carried as u64, through the platform's
 * inbound and outbound copy routines. Both functions do nothing when the status already holds an
 * error or length is 0, and put a negative routine result, translated, into the status.
 */
#include "core/regaccess/arm_user_copy.h"

#include <cstdint>

#include "core/platform/qokal_usercopy.h"
#include "core/platform/status_translation.h"

namespace armki {

namespace {

const void* userPointer(u64 address) {
    // The u64 passes through uintptr_t so that it becomes a pointer of the platform's width.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
}

}  // namespace

void copyFromUser(void* destination, u64 userSource, u64 length, nQOAPALS100::tStatus& status) {
    if (status.isFatal() || length == 0) return;
    const int result =
        nQOKAL100_replicateInboundIOControlBuffer(destination, userPointer(userSource), length);
    if (result < 0) QO_SET_STATUS(status, nQOAPALS100::fromKernelStatus(result));
}

void copyToUser(u64 userDestination, const void* source, u64 length, nQOAPALS100::tStatus& status) {
    if (status.isFatal() || length == 0) return;
    void* destination = const_cast<void*>(userPointer(userDestination));
    const int result = nQOKAL100_replicateOutboundIOControlBuffer(destination, source, length);
    if (result < 0) QO_SET_STATUS(status, nQOAPALS100::fromKernelStatus(result));
}

}  // namespace armki
