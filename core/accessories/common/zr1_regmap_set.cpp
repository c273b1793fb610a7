/*
 * Places bias-board composites above the power-control window and forms the per-RF-port names that
 * registerAll and removeAll give the dispatcher.
 */
#include "core/accessories/common/zr1_regmap_set.h"

#include "core/platform/rtl.h"

namespace nVEXAK000 {

arm::tWindow tZR1RegMapSetBase::biasWindow(const arm::tWindow& pwrCtrl, u32 offset) {
    const u32 b = pwrCtrl.baseAddress;
    const u32 w = pwrCtrl.windowOffset;
    const u32 s = pwrCtrl.windowSize;
    const u32 base = b + offset - w;
    const u64 top = u64{b} + offset;  // the comparison with W is not taken modulo 2^32
    // For example, B 0x1000, W 0x1000, offset 0x800 gives base 0x800; with S 0x1000 the size is
    // 0x200, and with S 0x800 it is 0.
    if (u64{w} > top || s <= offset) return arm::tWindow{base, 0, 0};
    const u32 left = s - offset;
    return arm::tWindow{base, 0, left < kBiasWindow ? left : kBiasWindow};
}

bool tZR1RegMapSetBase::formName(u32 index, char (&name)[kNameBuffer]) const {
    if (index >= count_) return false;
    const int length = qort::snprintf(name, kNameBuffer, "rf%d_%s", static_cast<int>(rfIndex_), names_[index]);
    // A negative length (encoding error) and a length of kNameBuffer or more (truncated) both
    // count as not fitting.
    return length >= 0 && static_cast<u32>(length) < kNameBuffer;
}

}  // namespace nVEXAK000
