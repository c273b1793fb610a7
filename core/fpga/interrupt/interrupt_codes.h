// Status codes of the FPGA kernel's interrupt path.
#pragma once

#include "core/platform/types.h"

namespace qokova {

// A device ISR was registered while one is registered already.
constexpr i64 kStatusIsrAlreadyRegistered = -61499;

}  // namespace qokova
