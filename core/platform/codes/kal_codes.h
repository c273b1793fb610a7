// The kernel abstraction layer's own code set (-51000 and below), used only at the boundary.
#pragma once

#include "core/platform/types.h"

namespace nQOKALCodes {

constexpr i32 kSuccess = 0;
constexpr i32 kInternal = -51000;             // an internal error of the layer
constexpr i32 kUnknown = -51001;              // a platform code the layer has no equivalent for
constexpr i32 kBadSize = -51009;              // a size the layer cannot take
constexpr i32 kNotFound = -51101;             // no such object, device or entry
constexpr i32 kNoSession = -51104;            // no session for the call
constexpr i32 kBusy = -51106;                 // in use, or a call already under way
constexpr i32 kInvalidParameter = -51150;     // an argument the layer refuses
constexpr i32 kHardwareCheckFailed = -51152;  // a hardware check failed
constexpr i32 kKernelFailure = -51202;        // the kernel service failed
constexpr i32 kNotSupported = -51256;         // not supported
constexpr i32 kDeviceRemoved = -51300;        // the device was removed
constexpr i32 kMemoryFull = -51352;           // out of memory
constexpr i32 kResourceUnavailable = -51353;  // pages could not be locked, resource exhausted
constexpr i32 kTimedOut = -51400;             // timed out
constexpr i32 kCopyFailed = -51401;           // a copy to or from user memory failed
constexpr i32 kAborted = -51405;              // aborted
constexpr i32 kBufferTooSmall = -51409;       // the buffer is too small
constexpr i32 kWouldWait = -51550;            // the call would wait

}  // namespace nQOKALCodes
