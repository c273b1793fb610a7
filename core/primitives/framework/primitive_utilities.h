// Small pieces the primitives of several boards share: power-rail helpers, the field decoders of the
// device-health primitives, the id-offset rules of the suggested-settings reservation policies and a
// bit swap of the synthesizer code.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/platform/presence.h"
#include "core/regmaps/basecard/private_regmap.h"

namespace nVEXAK000 {

namespace PowerPrimitiveUtilities {

constexpr u32 kHysteresisReads = 100;
constexpr u32 kHysteresisMatches = 8;

// Whether (value & mask) == mask held for 8 reads in a row within 100 back-to-back reads of a power-rail
// status register. A read that fails (or any read once the status holds an error) sees the shadow as
// it is; a register out of its window reports -52006 and is judged by its shadow from then on. Meant
// for the accessory-interface and board-control rail status registers. Those have bits no field uses:
// a read of all ones is a card that left the bus, no rails that are good: it ends the check (false,
// -52018) and the shadow keeps what it held.
template <typename Register>
bool powerHysteresisCheck(Register& reg, u32 mask, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return false;
    u32 consecutive = 0;
    for (u32 read = 0; read < kHysteresisReads; ++read) {
        const u32 shadow = reg.value;
        reg.refresh(status);
        if (status.isNotFatal() && !deviceAnswered(reg.value, nullptr, status, "A power-rail status")) {
            reg.value = shadow;
            return false;
        }
        consecutive = (reg.value & mask) == mask ? consecutive + 1 : 0;
        if (consecutive == kHysteresisMatches) return true;
    }
    return false;
}

// The basecard's main rails: PowerSetup bit 12, then bit 8, sent once if changed; then 100 ms for the
// rails to settle, also after a failed write and when the status already held an error (the register
// is then not touched).
void setTallowbyPowerRails(nPrivateRegMap::tPrivateRegMap& privateMap, bool on, nQOAPALS100::tStatus& status);

}  // namespace PowerPrimitiveUtilities

namespace DeviceHealthUtilities {

// Most readings one temperature request may add up: every sensor's loop runs under the device lock,
// and the basecard's and the heads' sums stay within 32 bits at this count. Larger counts: -52005,
// nothing read.
constexpr u64 kMaxTemperatureReadings = 65536;

// (value & mask), with every bit outside mask set when (value & signBit) is non-zero.
constexpr u32 signExtendField(u32 value, u32 signBit, u32 mask) {
    return (value & signBit) != 0 ? ((value & mask) | ~mask) : (value & mask);
}

// The field of raw under mask as a signed number (the mask's top nibble 0x1000, 0x3000, 0x7000 or 0xF000
// names its sign bit, 12 to 15; any other top nibble: unsigned); -52018 when it lies outside
// [low x scale, high x scale]. The value is returned either way.
i32 decodeAndCheckAdcField(u32 raw, u32 mask, i32 low, i32 high, i32 scale, nQOAPALS100::tStatus& status);

}  // namespace DeviceHealthUtilities

// Suggestion rules of the reservation policies: a value at or above the offset suggests value - offset.
constexpr bool isOffsetId(u32 id) {
    return id >= 100;
}
constexpr u32 removeIdOffset(u32 id) {
    return id - 100;
}
constexpr bool isLargeOffsetId(u32 id) {
    return id > 9999;
}
constexpr u32 removeLargeIdOffset(u32 id) {
    return id - 10000;
}

// value with bits bitA and bitB exchanged (positions modulo 32).
constexpr u32 swapBits(u32 value, u8 bitA, u8 bitB) {
    const u32 a = bitA % 32u;
    const u32 b = bitB % 32u;
    const u32 differ = ((value >> a) ^ (value >> b)) & 1u;
    return value ^ ((differ << a) | (differ << b));
}

}  // namespace nVEXAK000
