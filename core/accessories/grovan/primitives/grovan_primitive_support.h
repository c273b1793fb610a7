// What the Grovan head's primitives share: the two maps they drive, the topology index that picks
// their components, the setting ids they listen under and the masked-field helpers of their commits.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/rf/rf_commit_support.h"
#include "core/regmaps/heads/bravant/board_control_regmap.h"
#include "core/regmaps/heads/quorvale/bias_control_regmap.h"

namespace nVEXAK000 {

using tGrovanBiasControlMap = nBiasControlRegMap::tBiasControlRegMap;
using tGrovanBoardControlMap = nBoardControlRegMap::tBoardControlRegMap;

// A component byte not yet given (a head that is neither on RF port 0 nor on RF port 1).
constexpr u8 kGrovanUnsetComponent = 255;
// Topology index of an accessory that is neither a head nor the switch behind one.
constexpr u8 kGrovanNoTopology = 6;

// Message setting ids the head's primitives listen under.
constexpr u32 kGrovanFilterSettingId = 2;
constexpr u32 kGrovanGainSettingId = 4;
constexpr u32 kGrovanLoFilterSettingId = 5;
constexpr u32 kGrovanPowerMeterSettingId = 12;
constexpr u32 kGrovanSwitchSettingId = 13;

constexpr u16 kGrovanPowerMeterGroup = 1024;

// The topology index from the accessory's identity words (product code, port word, upstream product
// code, upstream port word): 0 or 1 for a head on basecard RF port 0 or 1, 2 + 2 x upstream port +
// own port for the switch behind a head, 6 otherwise.
u8 grovanTopologyIndex(const u64* identity);

// Only a head on RF port 0 or 1 has primitives; -52003 otherwise.
inline bool acceptHeadIndex(u8 index, tStatus& status) {
    if (index <= 1) return true;
    QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
    return false;
}

// The bits of mask take value's; the register is marked dirty only when that changes it.
template <typename TRegister>
void storeField(TRegister& reg, u32 mask, u32 value) {
    reg.store((reg.value & ~mask) | (value & mask));
}

// A register marked dirty may hold what a list left there: read it back before the commit changes it,
// and keep it marked so the commit rewrites the whole register.
template <typename TRegister>
void rereadForRewrite(TRegister& reg, tStatus& status) {
    if (status.isFatal() || !reg.dirty) return;
    reg.refresh(status);
    if (status.isNotFatal()) reg.dirty = true;
}

inline u32 fieldOf(u32 value, u32 mask, u32 shift) {
    return (value & mask) >> shift;
}

}  // namespace nVEXAK000
