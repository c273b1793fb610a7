// The three 6-bit stages of an IF attenuator register (bits 5-0, 13-8, 21-16), by stage index, for the
// receive and transmit attenuators alike.
#pragma once

#include "core/platform/types.h"
#include "core/primitives/templates/rf_gain_primitive.h"

namespace nVEXAK000 {

// The first pass of a two-pass gain commit: only attenuations that rise or stay are written.
constexpr ConfigV1_MessageType kAttenuationRaisePass = kMessageCommitFirstPass;

template <typename TAttenuator>
u32 attenuatorStage(const TAttenuator& reg, u32 stage) {
    switch (stage) {
        case 0:
            return reg.getBits0_5();
        case 1:
            return reg.getBits8_13();
        default:
            return reg.getBits16_21();
    }
}

// Keeps the low six bits of the code; the cache is marked dirty when the field changes.
template <typename TAttenuator>
void setAttenuatorStage(TAttenuator& reg, u32 stage, u32 code) {
    const u8 field = static_cast<u8>(code & 63);
    switch (stage) {
        case 0:
            reg.setBits0_5(field);
            break;
        case 1:
            reg.setBits8_13(field);
            break;
        default:
            reg.setBits16_21(field);
            break;
    }
}

}  // namespace nVEXAK000
