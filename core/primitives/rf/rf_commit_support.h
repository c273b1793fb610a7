// What the basecard's gain, switch and filter blocks share when they commit: the identifiers they answer
// for, the listener records they hand the manager, and the read-back of a register whose cache is no
// longer trusted.
#pragma once

#include "core/platform/status.h"
#include "core/primitives/framework/config_records.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/platform/containers/vector.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;
using ListenerVector = qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;

// Message families of the listener records.
constexpr u32 kRFConfigFamily = 2;
constexpr u32 kLOConfigFamily = 3;
// Sides of the listener records.
constexpr u32 kReceiveSide = 0;
constexpr u32 kTransmitSide = 1;
// Message target ids of the basecard's blocks.
constexpr u32 kSwitchTargetId = 1;
constexpr u32 kFilterTargetId = 2;
constexpr u32 kGainTargetId = 4;

// ComponentUID group of the override entries: a switch under this group is held at position 0 while the
// entry is non-zero.
constexpr u16 kOverrideGroup = 1152;

constexpr ConfigV1ki::ComponentUID uidOf(u16 group, u8 component) {
    return ConfigV1ki::ComponentUID{group, component, 0};
}

// Key of a switch block's own entries: group and component, the instance left out.
constexpr u32 switchEntryKey(const ConfigV1ki::ComponentUID& uid) {
    return (static_cast<u32>(uid.group) << 16) | (static_cast<u32>(uid.component) << 8);
}

inline void addListener(ListenerVector& listeners, const ConfigV1ki::ComponentUID& uid, u32 family, u32 side,
                        u32 targetId, tStatus& status) {
    if (status.isFatal()) return;
    listeners.push_back(cbak::iPrimitive::PrimitiveListenerData{uid, family, side, targetId}, status);
}

// A register marked dirty may no longer hold what the cache says (a list ran, or a write failed): read
// it back before a commit changes it.
template <typename TRegister>
void refreshIfDirty(TRegister& reg, tStatus& status) {
    if (status.isFatal() || !reg.dirty) return;
    reg.refresh(status);
}

// The opening of a commit that writes reg: its cache is read back when no longer trusted, then the
// message must be addressed to this block (ownTargetId). False when the commit stops here.
template <typename TRegister>
bool openCommit(TRegister& reg, u32 targetId, u32 ownTargetId, tStatus& status) {
    if (status.isFatal()) return false;
    refreshIfDirty(reg, status);
    if (status.isFatal()) return false;
    if (targetId != ownTargetId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return false;
    }
    return true;
}

}  // namespace nVEXAK000
