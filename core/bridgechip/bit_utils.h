// Bit-field helpers for register and SPI words: reversing or inverting a range of bits, and the
// ceiling of the base-2 logarithm. No status, no hardware.
#pragma once

#include "core/platform/types.h"

namespace nVEXAK000 {

// Bits lo..hi of value in reverse order (bit i moves to bit lo + hi - i), the other bits unchanged;
// with invert the reversed range is also inverted. The narrower forms compute on the value widened to
// 32 bits and return the low bits. A range with lo above hi or hi above 31 leaves the value unchanged.
u32 reverseBitRange(u32 value, u8 lo, u8 hi, bool invert);
u16 reverseBitRange(u16 value, u8 lo, u8 hi, bool invert);
u8 reverseBitRange(u8 value, u8 lo, u8 hi, bool invert);
u32 reverseBitRange(u32 value, u8 lo, u8 hi);
u16 reverseBitRange(u16 value, u8 lo, u8 hi);
u8 reverseBitRange(u8 value, u8 lo, u8 hi);

// The value with bits lo..hi inverted (bit hi included), narrower forms as above. A range with lo
// above hi or hi above 31 leaves the value unchanged.
u32 invertBitRange(u32 value, u32 lo, u32 hi);
u16 invertBitRange(u16 value, u32 lo, u32 hi);
u8 invertBitRange(u8 value, u32 lo, u32 hi);

// The smallest w with 2^w >= n; 0 for n = 0 and n = 1.
u32 ceilLog2(u32 n);

}  // namespace nVEXAK000
