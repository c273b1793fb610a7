// Local stand-in: the layer's memory-mapped access functions the accessor needs, declared here until
// the layer's hardware-access header is in place (same signatures).
#pragma once

#include "core/platform/types.h"

extern "C" {

u8 nQOKAL100_memoryRead8(const volatile void* address);
u16 nQOKAL100_memoryRead16(const volatile void* address);
u32 nQOKAL100_memoryRead32(const volatile void* address);
void nQOKAL100_memoryWrite8(volatile void* address, u8 value);
void nQOKAL100_memoryWrite16(volatile void* address, u16 value);
void nQOKAL100_memoryWrite32(volatile void* address, u32 value);

}  // extern "C"
