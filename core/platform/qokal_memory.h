// Memory services of the kernel abstraction layer.
#pragma once

#include "core/platform/types.h"

extern "C" {

// A block of size bytes or null; contents are not relied on.
void* nQOKAL100_malloc(u64 size);
void nQOKAL100_free(void* block);
void* nQOKAL240_memSet(void* destination, int value, u64 count);
void* nQOKAL180_memCpy(void* destination, const void* source, u64 count);
void* nQOKAL180_memMove(void* destination, const void* source, u64 count);

}  // extern "C"
