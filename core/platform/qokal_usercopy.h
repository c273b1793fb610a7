// Copies between user and kernel memory, for ioctl records and user buffers.
#pragma once

#include "core/platform/types.h"

extern "C" {

// 0 on success, a negative code of the layer's set on failure.
int nQOKAL100_replicateInboundIOControlBuffer(void* destination, const void* userSource, u64 length);
int nQOKAL100_replicateOutboundIOControlBuffer(void* userDestination, const void* source, u64 length);

}  // extern "C"
