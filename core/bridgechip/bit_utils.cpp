#include "core/bridgechip/bit_utils.h"

namespace nVEXAK000 {

namespace {

// Bits lo..hi set, computed in 64 bits so that hi = 31 needs no special case.
constexpr u32 rangeMask(u32 lo, u32 hi) {
    return static_cast<u32>(((u64{1} << (hi + 1)) - 1) & ~((u64{1} << lo) - 1));
}

// The narrower forms widen to 32 bits and keep the low bits of the result. Bit numbers above 31 would
// shift past the word: such a range leaves the value unchanged.
u32 reverse32(u32 value, u32 lo, u32 hi, bool invert) {
    if (lo > hi || hi > 31) return value;
    u32 reversed = 0;
    for (u32 i = lo; i <= hi; ++i) reversed = (reversed << 1) | ((value >> i) & 1u);
    const u32 mask = rangeMask(lo, hi);
    u32 result = (value & ~mask) | (reversed << lo);
    if (invert) result ^= mask;
    return result;
}

u32 invert32(u32 value, u32 lo, u32 hi) {
    if (lo > hi || hi > 31) return value;
    return value ^ rangeMask(lo, hi);
}

}  // namespace

u32 reverseBitRange(u32 value, u8 lo, u8 hi, bool invert) {
    return reverse32(value, lo, hi, invert);
}
u16 reverseBitRange(u16 value, u8 lo, u8 hi, bool invert) {
    return static_cast<u16>(reverse32(value, lo, hi, invert));
}
u8 reverseBitRange(u8 value, u8 lo, u8 hi, bool invert) {
    return static_cast<u8>(reverse32(value, lo, hi, invert));
}
u32 reverseBitRange(u32 value, u8 lo, u8 hi) {
    return reverseBitRange(value, lo, hi, false);
}
u16 reverseBitRange(u16 value, u8 lo, u8 hi) {
    return reverseBitRange(value, lo, hi, false);
}
u8 reverseBitRange(u8 value, u8 lo, u8 hi) {
    return reverseBitRange(value, lo, hi, false);
}

u32 invertBitRange(u32 value, u32 lo, u32 hi) {
    return invert32(value, lo, hi);
}
u16 invertBitRange(u16 value, u32 lo, u32 hi) {
    return static_cast<u16>(invert32(value, lo, hi));
}
u8 invertBitRange(u8 value, u32 lo, u32 hi) {
    return static_cast<u8>(invert32(value, lo, hi));
}

u32 ceilLog2(u32 n) {
    if (n < 2) return 0;
    u32 highest = 31;
    while (((n >> highest) & 1u) == 0) --highest;
    return (n & (n - 1)) == 0 ? highest : highest + 1;
}

}  // namespace nVEXAK000
