// Status codes of the register-map tooling: versions, the dispatcher and access by name.
#pragma once

#include "core/platform/types.h"

namespace qoregitools {

constexpr i64 kStatusVersionWarning = 240000;        // requested version newer than the map's (warning)
constexpr i64 kStatusVersionTooOld = -240000;        // requested version below the oldest compatible
constexpr i64 kStatusMalformedVersion = -240008;     // version text or phase letter malformed
constexpr i64 kStatusVersionNotSupported = -240022;  // version asked of an unversioned map
constexpr i64 kStatusVersionRequired = -240023;      // versioned map asked without a version
constexpr i64 kStatusNameNotRegistered = -240024;    // no registration under that name
constexpr i64 kStatusVersionOutOfRange = -240026;    // a version field out of range
constexpr i64 kStatusNullName = -240031;             // null name or output buffer
constexpr i64 kStatusValueTooWide = -240036;         // a 64-bit result asked for in 32 bits
constexpr i64 kStatusVersionNotPackable = -240046;   // build of 16384 or more has no packed form

}  // namespace qoregitools
