// The three 6-bit stages of an IF attenuator register (bits 5-0, 13-8, 21-16), by stage index, for the
// receive and transmit attenuators alike.
#pragma once

#include "core/platform/types.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/primitives/rf/rf_commit_support.h"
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

constexpr u32 kAttenuatorStageCount = 3;

// Puts the stage codes into the attenuator's cache (on the raise pass only those whose attenuation
// rises or stays); old receives what the cache held, written which stages were put.
template <typename TAttenuator>
void stageAttenuatorCodes(TAttenuator& reg, const u32 (&values)[kAttenuatorStageCount], bool raiseOnly,
                          u32 (&old)[kAttenuatorStageCount], bool (&written)[kAttenuatorStageCount]) {
    for (u32 i = 0; i < kAttenuatorStageCount; ++i) {
        old[i] = attenuatorStage(reg, i);
        written[i] = values[i] >= old[i] || !raiseOnly;
        if (written[i]) setAttenuatorStage(reg, i, values[i]);
    }
}

// Starts the settling timers of the stages (gain components firstStage onwards) whose code changed,
// of every stage when forced.
inline void startStageSettling(cbak::SettlingTimerHandler* handler, u8 firstStage,
                               const u32 (&values)[kAttenuatorStageCount], const u32 (&old)[kAttenuatorStageCount],
                               bool force, tStatus& status) {
    for (u32 i = 0; i < kAttenuatorStageCount; ++i) {
        if (values[i] != old[i] || force) {
            handler->startSettlingTimers(uidOf(ConfigV1ki::kGainGroup, static_cast<u8>(firstStage + i)), status);
        }
    }
}

}  // namespace nVEXAK000
