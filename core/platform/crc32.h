// CRC-32 of IEEE 802.3: polynomial 0x04C11DB7, reflected input and output, initial value and final
// XOR 0xFFFFFFFF. Protects the calibration partitions and the capability and offset tables; the
// register identifiers of the generated maps carry its low 24 bits of each register's name.
#pragma once

#include "core/platform/types.h"

namespace qort {

// CRC-32 of length bytes at data; length 0 gives 0 without reading data.
u32 crc32(const void* data, u64 length);
// The running form: crc32(b, n, crc32(a, m)) equals the CRC of a followed by b (start with 0).
u32 crc32Update(u32 crc, const void* data, u64 length);
// The bitwise form without a table, kept as the reference the table form is checked against.
u32 crc32Bitwise(const void* data, u64 length);
// The value with its 32 bits in reverse order.
constexpr u32 reverseBits32(u32 value) {
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

}  // namespace qort
