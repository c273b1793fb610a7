// Status codes of list mode (instrument codes travel sign-extended).
#pragma once

#include "core/regaccess/ifw/ifw_codes.h"

namespace listmodek {

constexpr i64 kStatusEngineTooOld = qoifw::instrumentCode(0xBFFA8712u);       // the list engine is too old, or an index above its limit
constexpr i64 kStatusDriverTooOld = qoifw::instrumentCode(0xBFFA8713u);       // the list engine refuses this driver as too old
constexpr i64 kStatusReadDuringCompile = qoifw::instrumentCode(0xBFFA8761u);  // a register read while a list compiles
constexpr i64 kStatusEngineNotPresent = qoifw::instrumentCode(0xBFFA9178u);   // no list engine present
constexpr i64 kStatusNotCompiling = -52017;                                   // an instruction outside a compilation
constexpr i64 kStatusBusy = -52031;                                           // a compilation or preset is already under way

}  // namespace listmodek
