// A switch block's own entries (switches and overrides set directly, without a reservation) next to
// the two switches whose positions are held through reservation policies: creating the entries,
// finding one, and routing a switch setting to the policy or the entry it addresses.
#pragma once

#include <initializer_list>

#include "core/primitives/rf/rf_commit_support.h"
#include "core/primitives/templates/rf_primitive_impl.h"

namespace nVEXAK000 {

// Creates one entry at 0 per uid; a uid met twice is refused.
inline void addSwitchEntries(RFSwitchSettingsMap& entries,
                             std::initializer_list<ConfigV1ki::ComponentUID> uids, tStatus& status) {
    for (const ConfigV1ki::ComponentUID& uid : uids) {
        if (status.isFatal()) return;
        if (entries.find(switchEntryKey(uid)) != nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        entries.insert(switchEntryKey(uid), RFSwitchSettings{uid, 0}, status);
    }
}

// The entry of uid, null when the block keeps none.
inline RFSwitchSettings* findSwitchEntry(RFSwitchSettingsMap& entries, const ConfigV1ki::ComponentUID& uid) {
    RFSwitchSettingsMap::Element* element = entries.find(switchEntryKey(uid));
    return element != nullptr ? &element->value : nullptr;
}

// The two reservable switches of a block and the policies that hold their positions.
template <typename TPolicy>
struct ReservableSwitchPair {
    u8 firstComponent;
    TPolicy* first;
    u8 secondComponent;
    TPolicy* second;
};

// A position of one of the reservable switches goes to its policy under the client's reservation; any
// other component must be one of the block's own entries, set directly.
template <typename TPolicy>
void deploySwitchSetting(const ConfigV1ki::SwitchSetting& setting, rfvrdreserve::ReservationClientID client,
                         const ReservableSwitchPair<TPolicy>& reservable, RFSwitchSettingsMap& entries,
                         tStatus& status) {
    if (status.isFatal()) return;
    const ConfigV1ki::ComponentUID& uid = setting.target;
    if (uid.group == ConfigV1ki::kSwitchGroup && uid.component == reservable.firstComponent) {
        reservable.first->deploySettings(client, setting.value, status);
        return;
    }
    if (uid.group == ConfigV1ki::kSwitchGroup && uid.component == reservable.secondComponent) {
        reservable.second->deploySettings(client, setting.value, status);
        return;
    }
    RFSwitchSettings* target = findSwitchEntry(entries, uid);
    if (target == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    target->value = setting.value;
}

}  // namespace nVEXAK000
