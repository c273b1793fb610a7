// Status codes of the FPGA object, its policies, the IRQ handler and the FPGA sessions.
#pragma once

#include "core/platform/types.h"

namespace qokova {

constexpr i32 kStatusSignatureMismatch = -61018;    // the FPGA does not show the bitfile's signature
constexpr i32 kStatusFpgaInUse = -61141;            // the FPGA is in use by another session
constexpr i32 kStatusResetTimeout = -61207;         // the FPGA logic stayed in reset past its limit
constexpr i32 kStatusSessionHasMaps = -61217;       // a download while peer-to-peer sinks are mapped
constexpr i32 kStatusFlashInProgress = -61252;      // a flash operation while another runs
constexpr i32 kStatusNoIrqNode = -63191;            // a wait found no reserved IRQ node
constexpr i32 kStatusFeatureNotSupported = -63193;  // the FPGA lacks the feature: flash, peer-to-peer, host memory
constexpr i32 kStatusUnknownAttribute = -63196;     // no such FPGA attribute
constexpr i32 kStatusWaitsAbortedByReset = -50405;  // the wait was ended by a reset or an abort
// The session is stale: the device was reset since its open.
constexpr i32 kStatusSessionInvalidatedByReset = static_cast<i32>(0xBFFA9179u);

}  // namespace qokova
