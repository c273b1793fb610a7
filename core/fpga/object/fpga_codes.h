// Status codes of the FPGA object, its policies, the IRQ handler and the FPGA sessions.
#pragma once

#include "core/platform/types.h"

namespace qokova {

constexpr i32 kStatusSignatureMismatch = -61018;    // downloaded bitfile's signature not on the FPGA
constexpr i32 kStatusFpgaInUse = -61141;            // default in-use status of a refused session
constexpr i32 kStatusResetTimeout = -61207;         // logic still in reset after the limit
constexpr i32 kStatusSessionHasMaps = -61217;       // download while peer-to-peer sinks are mapped
constexpr i32 kStatusFlashInProgress = -61252;      // flash operation while another runs
constexpr i32 kStatusNoIrqNode = -63191;            // a wait found no reserved IRQ node
constexpr i32 kStatusFeatureNotSupported = -63193;  // no flash, no peer-to-peer, no host memory buffer
constexpr i32 kStatusUnknownAttribute = -63196;
constexpr i32 kStatusWaitsAbortedByReset = -50405;  // what reset and abort end other waits with
constexpr i32 kStatusSessionInvalidatedByReset = static_cast<i32>(0xBFFA9179u);

}  // namespace qokova
