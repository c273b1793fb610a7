// Status codes of the bitfile download and the configuration port.
#pragma once

#include "core/platform/types.h"

namespace qokova {

// A bounded handshake with the bridge's configuration port or download engine ran out of time, or the
// download engine reported the programming failed: the same code as a FIFO's hardware fault.
constexpr i64 kStatusHardwareFault = -63150;  // a hardware handshake timed out, or the hardware failed

}  // namespace qokova
