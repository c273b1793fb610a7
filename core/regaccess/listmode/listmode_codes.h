// Status codes of list mode (instrument codes travel sign-extended).
#pragma once

#include "core/regaccess/ifw/ifw_codes.h"

namespace listmodek {

constexpr i64 kStatusEngineTooOld = qoifw::instrumentCode(0xBFFA8712u);    // also an index above its limit
constexpr i64 kStatusDriverTooOld = qoifw::instrumentCode(0xBFFA8713u);    // engine refuses this driver
constexpr i64 kStatusReadDuringCompile = qoifw::instrumentCode(0xBFFA8761u);
constexpr i64 kStatusEngineNotPresent = qoifw::instrumentCode(0xBFFA9178u);
constexpr i64 kStatusNotCompiling = -52017;  // an instruction outside a compilation
constexpr i64 kStatusBusy = -52031;          // compilation or preset already under way

}  // namespace listmodek
