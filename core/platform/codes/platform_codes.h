// The platform's own status codes (-52000 to -52031) and warnings.
#pragma once

#include "core/platform/types.h"

namespace nQOAPALS100 {

constexpr i64 kStatusSuccess = 0;
constexpr i64 kStatusMemoryFull = -52000;           // out of memory
constexpr i64 kStatusResourceUnavailable = -52001;  // pages could not be locked, resource exhausted
constexpr i64 kStatusNotSupported = -52002;         // default of every virtual operation
constexpr i64 kStatusInvalidParameter = -52003;     // bad argument or unsupported identity
constexpr i64 kStatusInvalidState = -52004;
constexpr i64 kStatusBadSize = -52005;              // bad argument, record or access size
constexpr i64 kStatusNotFound = -52006;
constexpr i64 kStatusWouldWait = -52007;            // would wait, or a wait timed out
constexpr i64 kStatusKernelFailure = -52008;        // layer failure without a closer equivalent
constexpr i64 kStatusSessionClosing = -52009;
constexpr i64 kStatusNoSession = -52010;
constexpr i64 kStatusAccessDenied = -52012;
constexpr i64 kStatusInternalError = -52013;
constexpr i64 kStatusThreadRunning = -52016;
constexpr i64 kStatusNoDMAConfiguration = -52017;
constexpr i64 kStatusHardwareCheckFailed = -52018;
constexpr i64 kStatusBufferTooSmall = -52019;
constexpr i64 kStatusDeviceRemoved = -52020;
constexpr i64 kStatusNotAcceptingIO = -52022;
constexpr i64 kStatusAborted = -52023;
constexpr i64 kStatusCopyFailed = -52024;
constexpr i64 kStatusWaitInterrupted = -52025;
constexpr i64 kStatusAlreadyExists = -52029;
constexpr i64 kStatusBusy = -52031;                 // resource in use, call already under way

}  // namespace nQOAPALS100
