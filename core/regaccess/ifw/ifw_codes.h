// Status codes of the register port and the instruction framework. The instrument codes are 32-bit
// values that travel sign-extended.
#pragma once

#include "core/platform/types.h"

namespace qoifw {

constexpr i64 instrumentCode(u32 code) {
    return static_cast<i64>(static_cast<i32>(code));
}

constexpr i64 kStatusReadTimeout = instrumentCode(0xBFFA8180u);            // a register-port read did not complete in time
constexpr i64 kStatusWriteTimeout = instrumentCode(0xBFFA8181u);           // a confirmed register-port write did not complete
constexpr i64 kStatusBadDirectorySignature = instrumentCode(0xBFFA8183u);  // the directory's signature is wrong
constexpr i64 kStatusDirectoryNotReady = instrumentCode(0xBFFA8184u);      // the directory's ready flag never rose
constexpr i64 kStatusContextNotFound = instrumentCode(0xBFFA8185u);        // no instruction-framework context matches
constexpr i64 kStatusTargetTooOld = instrumentCode(0xBFFA8186u);           // the block is older than the driver supports
constexpr i64 kStatusRequesterTooOld = instrumentCode(0xBFFA8187u);        // the driver is older than the block supports
constexpr i64 kStatusInstructionFailed = instrumentCode(0xBFFA8189u);      // the block reported the instruction failed
constexpr i64 kStatusHardwareTooOld = instrumentCode(0xBFFA818Bu);         // the register port or directory is too old
constexpr i64 kStatusDriverTooOld = instrumentCode(0xBFFA818Cu);           // the driver is too old for the port or directory
constexpr i64 kStatusPortFault = instrumentCode(0xBFFA818Du);              // the register port reported a fault: status bit 3
constexpr i64 kStatusInstructionError = instrumentCode(0xBFFA818Eu);       // the block reported an error result
constexpr i64 kStatusPortResetTimeout = instrumentCode(0xBFFA818Fu);       // the register port's reset ran past its limit
constexpr i64 kStatusNoFreeSlots = instrumentCode(0xBFFA8190u);            // no instruction slot became free in time

// The time-out every accessor of the instruction framework passes, in milliseconds.
constexpr i32 kDefaultTimeoutMs = 1000;

}  // namespace qoifw
