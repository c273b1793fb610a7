/*
 * Translates status codes in both directions between the platform's set and the layer's set with
 * two fixed switch tables. Each direction has its own fallback for codes it does not list, and the
 * layer's time-out code is folded into the platform's would-wait code.
 */
#include "core/platform/status_translation.h"

#include "core/platform/codes/kal_codes.h"
#include "core/platform/codes/platform_codes.h"

namespace nQOAPALS100 {

i32 toKernelStatus(i64 code) {
    switch (code) {
        // Success maps to the layer's success here and back again in the table below.
        case kStatusSuccess: return nQOKALCodes::kSuccess;
        case kStatusMemoryFull: return nQOKALCodes::kMemoryFull;
        case kStatusResourceUnavailable: return nQOKALCodes::kResourceUnavailable;
        case kStatusNotSupported: return nQOKALCodes::kNotSupported;
        case kStatusInvalidParameter: return nQOKALCodes::kInvalidParameter;
        case kStatusBadSize: return nQOKALCodes::kBadSize;
        case kStatusNotFound: return nQOKALCodes::kNotFound;
        case kStatusWouldWait: return nQOKALCodes::kWouldWait;
        case kStatusKernelFailure: return nQOKALCodes::kKernelFailure;
        case kStatusNoSession: return nQOKALCodes::kNoSession;
        case kStatusInternalError: return nQOKALCodes::kInternal;
        case kStatusHardwareCheckFailed: return nQOKALCodes::kHardwareCheckFailed;
        case kStatusBufferTooSmall: return nQOKALCodes::kBufferTooSmall;
        case kStatusDeviceRemoved: return nQOKALCodes::kDeviceRemoved;
        case kStatusAborted: return nQOKALCodes::kAborted;
        case kStatusCopyFailed: return nQOKALCodes::kCopyFailed;
        case kStatusBusy: return nQOKALCodes::kBusy;
        // Any platform code not listed above, whatever its sign, becomes the layer's unknown code.
        default: return nQOKALCodes::kUnknown;
    }
}

i64 fromKernelStatus(i32 code) {
    switch (code) {
        case nQOKALCodes::kSuccess: return kStatusSuccess;
        case nQOKALCodes::kInternal: return kStatusInternalError;
        case nQOKALCodes::kBadSize: return kStatusBadSize;
        case nQOKALCodes::kNotFound: return kStatusNotFound;
        case nQOKALCodes::kNoSession: return kStatusNoSession;
        case nQOKALCodes::kBusy: return kStatusBusy;
        // An expiry reported by the layer becomes the same code a timed wait records when its
        // timer fires, so callers test one condition for both.
        case nQOKALCodes::kTimedOut: return kStatusWouldWait;
        case nQOKALCodes::kCopyFailed: return kStatusCopyFailed;
        case nQOKALCodes::kBufferTooSmall: return kStatusBufferTooSmall;
        case nQOKALCodes::kInvalidParameter: return kStatusInvalidParameter;
        case nQOKALCodes::kHardwareCheckFailed: return kStatusHardwareCheckFailed;
        case nQOKALCodes::kKernelFailure: return kStatusKernelFailure;
        case nQOKALCodes::kNotSupported: return kStatusNotSupported;
        case nQOKALCodes::kDeviceRemoved: return kStatusDeviceRemoved;
        case nQOKALCodes::kMemoryFull: return kStatusMemoryFull;
        case nQOKALCodes::kResourceUnavailable: return kStatusResourceUnavailable;
        case nQOKALCodes::kAborted: return kStatusAborted;
        // An unlisted layer code, the layer's unknown code included, is reported as a kernel
        // failure rather than as success.
        default: return kStatusKernelFailure;
    }
}

}  // namespace nQOAPALS100
