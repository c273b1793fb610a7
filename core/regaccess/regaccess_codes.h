// Status codes of the register-map tooling: versions, the dispatcher and access by name.
#pragma once

#include "core/platform/types.h"

namespace qoregitools {

constexpr i64 kStatusVersionWarning = 240000;        // warning: the version asked for is newer than the map's own
constexpr i64 kStatusVersionTooOld = -240000;        // the version asked for is older than the map's oldest
constexpr i64 kStatusMalformedVersion = -240008;     // malformed version text or phase letter
constexpr i64 kStatusVersionNotSupported = -240022;  // a version asked of a map that has none
constexpr i64 kStatusVersionRequired = -240023;      // a versioned map asked without a version
constexpr i64 kStatusNameNotRegistered = -240024;    // no map is registered under that name
constexpr i64 kStatusVersionOutOfRange = -240026;    // a version field is out of range
constexpr i64 kStatusNullName = -240031;             // a null name or output buffer
constexpr i64 kStatusValueTooWide = -240036;         // a 64-bit value asked for in 32 bits
constexpr i64 kStatusVersionNotPackable = -240046;   // a build of 16384 or more has no packed form

}  // namespace qoregitools
