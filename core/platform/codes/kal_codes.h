// The kernel abstraction layer's own code set (-51000 and below), used only at the boundary.
#pragma once

#include "core/platform/types.h"

namespace nQOKALCodes {

constexpr i32 kSuccess = 0;
constexpr i32 kInternal = -51000;
constexpr i32 kUnknown = -51001;
constexpr i32 kBadSize = -51009;
constexpr i32 kNotFound = -51101;
constexpr i32 kNoSession = -51104;
constexpr i32 kBusy = -51106;
constexpr i32 kInvalidParameter = -51150;
constexpr i32 kHardwareCheckFailed = -51152;
constexpr i32 kKernelFailure = -51202;
constexpr i32 kNotSupported = -51256;
constexpr i32 kDeviceRemoved = -51300;
constexpr i32 kMemoryFull = -51352;
constexpr i32 kResourceUnavailable = -51353;
constexpr i32 kTimedOut = -51400;
constexpr i32 kCopyFailed = -51401;
constexpr i32 kAborted = -51405;
constexpr i32 kBufferTooSmall = -51409;
constexpr i32 kWouldWait = -51550;

}  // namespace nQOKALCodes
