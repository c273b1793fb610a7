/*
 * Holds the frame's fallback answer and the copy helpers that the generated unmarshallers use
 * between user-space buffers and kernel records. An answer record copies itself out and remembers
 * the status it carried, so later code can tell whether the caller already holds the current
 * answer.
 */
#include "core/ioctl/ioctl_frame.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_usercopy.h"
#include "core/platform/status_translation.h"

namespace nVEXAK000::nIoctl {

iIoctlFrame::~iIoctlFrame() = default;

u64 iIoctlFrame::ioControl(const nQOAPAL000::tEventDescriptor& event, u32 code, const void* in, u64 inSize,
                           void* out, u64 outSize, nQOAPALS100::tStatus& status) {
    // An earlier error wins: the status keeps it, and no not-supported is added.
    if (status.isFatal()) return 0;
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    return 0;
}

bool copyIoctlInBuffer(void* record, const void* userIn, u64 size, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return false;
    const int result = nQOKAL100_replicateInboundIOControlBuffer(record, userIn, size);
    // Zero and positive results count as success; only a negative result is translated into the
    // status.
    if (result >= 0) return true;
    QO_SET_STATUS(status, nQOAPALS100::fromKernelStatus(result));
    return false;
}

void seedCallStatus(nQOAPALS100::tStatus& call, i32 callerStatus) {
    if (callerStatus != 0) QO_SET_STATUS(call, callerStatus);
}

void tAnswerRecord::write(nQOAPALS100::tStatus& call) { write(call, call); }

void tAnswerRecord::write(const nQOAPALS100::tStatus& answer, nQOAPALS100::tStatus& call) {
    if (call.isFatal()) return;
    *status_ = recordStatus(answer);
    if (nQOKAL100_replicateOutboundIOControlBuffer(userOut_, record_, size_) != 0) {
        QO_SET_STATUS(call, nQOAPALS100::kStatusBadSize);
        return;
    }
    // Set only after a successful copy; a later change to the call's status makes written() false
    // again.
    written_ = true;
    writtenStatus_ = *status_;
}

}  // namespace nVEXAK000::nIoctl

void nQOAPAL200_copyIoctlOutBufferForCodegen(void* userOut, const void* record, u64 size,
                                             nQOAPALS100::tStatus* status) {
    if (size == 0) return;
    if (nQOKAL100_replicateOutboundIOControlBuffer(userOut, record, size) != 0) {
        QO_SET_STATUS(*status, nQOAPALS100::kStatusBadSize);
    }
}
