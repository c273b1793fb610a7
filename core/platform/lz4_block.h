// The one way the system decodes LZ4 data: a raw LZ4 block (no frame) through liblz4's block decoder.
#pragma once

#include "core/platform/types.h"

namespace qort {

// Decodes the block of sourceSize bytes into at most capacity bytes. Returns the decoded byte count,
// or -1 when the block is malformed, would overrun capacity or a size does not fit the decoder.
i64 lz4DecodeBlock(const void* source, u64 sourceSize, void* destination, u64 capacity);

}  // namespace qort
