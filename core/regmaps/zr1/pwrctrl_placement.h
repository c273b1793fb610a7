// Placement of the power-control FPGA's sub-maps inside the head window the composite is given.
#pragma once

#include "core/regaccess/regmap_runtime.h"

namespace nZR1Placement {

// Base B - S + O (modulo 2^32), window start 0. Empty when B + O lies below the window start S (a member
// that starts below the window gets nothing of it, even when it reaches into it) or when the window ends
// at or before O; otherwise the part of the window from O on, at most the member's span N.
constexpr arm::tWindow placePwrCtrlSubMap(const arm::tWindow& parent, u32 offset, u32 span) {
    const u32 base = parent.baseAddress - parent.windowOffset + offset;
    const u32 start = parent.windowOffset;
    if (static_cast<u32>(parent.baseAddress + offset) < start) return arm::tWindow{base, 0, 0};
    const u64 end = u64{start} + parent.windowSize;  // S + Z without wrapping
    if (end <= offset) return arm::tWindow{base, 0, 0};
    const u64 left = end - offset;
    return arm::tWindow{base, 0, static_cast<u32>(left < span ? left : span)};
}

}  // namespace nZR1Placement
