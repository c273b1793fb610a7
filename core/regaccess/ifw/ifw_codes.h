// Status codes of the register port and the instruction framework. The instrument codes are 32-bit
// values that travel sign-extended.
#pragma once

#include "core/platform/types.h"

namespace qoifw {

constexpr i64 instrumentCode(u32 code) {
    return static_cast<i64>(static_cast<i32>(code));
}

constexpr i64 kStatusReadTimeout = instrumentCode(0xBFFA8180u);         // read not completed in time
constexpr i64 kStatusWriteTimeout = instrumentCode(0xBFFA8181u);        // confirmed write not completed
constexpr i64 kStatusBadDirectorySignature = instrumentCode(0xBFFA8183u);
constexpr i64 kStatusDirectoryNotReady = instrumentCode(0xBFFA8184u);   // ready flag never rose
constexpr i64 kStatusContextNotFound = instrumentCode(0xBFFA8185u);     // getChild found no match
constexpr i64 kStatusTargetTooOld = instrumentCode(0xBFFA8186u);        // block older than the requester
constexpr i64 kStatusRequesterTooOld = instrumentCode(0xBFFA8187u);     // driver older than the block
constexpr i64 kStatusInstructionFailed = instrumentCode(0xBFFA8189u);   // block reported error result 1
constexpr i64 kStatusHardwareTooOld = instrumentCode(0xBFFA818Bu);      // port or directory too old
constexpr i64 kStatusDriverTooOld = instrumentCode(0xBFFA818Cu);        // driver too old for port/directory
constexpr i64 kStatusPortFault = instrumentCode(0xBFFA818Du);           // port status bit 3
constexpr i64 kStatusInstructionError = instrumentCode(0xBFFA818Eu);    // block reported another result
constexpr i64 kStatusPortResetTimeout = instrumentCode(0xBFFA818Fu);    // reset busy past its limit
constexpr i64 kStatusNoFreeSlots = instrumentCode(0xBFFA8190u);         // no instruction slot in time

// The time-out every accessor of the instruction framework passes, in milliseconds.
constexpr i32 kDefaultTimeoutMs = 1000;

}  // namespace qoifw
