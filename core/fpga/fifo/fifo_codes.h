// Status codes of the DMA channels, board FIFOs and FPGA FIFOs.
#pragma once

#include "core/platform/types.h"

namespace qokova::fifo {
constexpr i64 kStatusHardwareFault = -63150;     // a hardware handshake timed out, or the hardware failed
constexpr i64 kStatusBufferTooLarge = -61072;    // a ring of 2^32 bytes or more outside whole-buffer mode
constexpr i64 kStatusInvalidFifoState = -61252;  // a FIFO started without a buffer, or twice
constexpr i64 kStatusInternalError = -61499;     // a FIFO's buffer changed while it runs
constexpr i64 kStatusFifoReserved = -63082;      // the FIFO belongs to another session
constexpr i64 kStatusInvalidMode = -63196;       // a FIFO mode other than 1 or 2
}  // namespace qokova::fifo
