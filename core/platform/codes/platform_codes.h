// The platform's own status codes (-52000 to -52031) and warnings.
#pragma once

#include "core/platform/types.h"

namespace nQOAPALS100 {

constexpr i64 kStatusSuccess = 0;
constexpr i64 kStatusMemoryFull = -52000;           // out of memory
constexpr i64 kStatusResourceUnavailable = -52001;  // pages could not be locked, resource exhausted
constexpr i64 kStatusNotSupported = -52002;         // not supported, the default of every virtual operation
constexpr i64 kStatusInvalidParameter = -52003;     // bad argument or unsupported identity
constexpr i64 kStatusInvalidState = -52004;         // not in a state that allows the operation
constexpr i64 kStatusBadSize = -52005;              // bad argument, record or access size
constexpr i64 kStatusNotFound = -52006;             // not found, or a register outside its map's window
constexpr i64 kStatusWouldWait = -52007;            // would wait, or a wait timed out
constexpr i64 kStatusKernelFailure = -52008;        // layer failure without a closer equivalent
constexpr i64 kStatusSessionClosing = -52009;       // the session is closing
constexpr i64 kStatusNoSession = -52010;            // no session, or none of its client or context
constexpr i64 kStatusAccessDenied = -52012;         // access denied, or a read beyond the data
constexpr i64 kStatusInternalError = -52013;        // internal error
constexpr i64 kStatusThreadRunning = -52016;        // the thread is already running
constexpr i64 kStatusNoDMAConfiguration = -52017;   // no DMA configuration, or no list compilation open
constexpr i64 kStatusHardwareCheckFailed = -52018;  // a hardware check failed: signature, versions, sequence
constexpr i64 kStatusBufferTooSmall = -52019;       // the buffer or record is too small
constexpr i64 kStatusDeviceRemoved = -52020;        // the device was removed, or a resource is missing
constexpr i64 kStatusNotAcceptingIO = -52022;       // the device takes no calls now: stopping, asleep, gone
constexpr i64 kStatusAborted = -52023;              // aborted
constexpr i64 kStatusCopyFailed = -52024;           // a copy to or from user memory failed
constexpr i64 kStatusWaitInterrupted = -52025;      // the wait was interrupted
constexpr i64 kStatusAlreadyExists = -52029;        // already exists, or a layout that does not fit
constexpr i64 kStatusBusy = -52031;                 // resource in use, call already under way

}  // namespace nQOAPALS100
