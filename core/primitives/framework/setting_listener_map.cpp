/*
 * Maps each setting id to one listening primitive through two parallel vectors, where index i
 * pairs keys_[i] with listeners_[i]. find, remove and add all locate entries through position, so
 * the two vectors must always have equal length.
 */
#include "core/primitives/framework/setting_listener_map.h"

#include "core/primitives/framework/framework_codes.h"

namespace cbak {

// Linear scan in insertion order; -1 means the key is absent.
i64 SettingListenerMap::position(u32 key) const {
    for (u64 i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) return static_cast<i64>(i);
    }
    return -1;
}

iPrimitive* SettingListenerMap::find(u32 key, bool reportMissing, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    const i64 at = position(key);
    if (at < 0) {
        if (reportMissing) QO_SET_STATUS(status, kPrimitiveNotFound);
        return nullptr;
    }
    return listeners_[static_cast<u64>(at)];
}

void SettingListenerMap::remove(u32 key, tStatus& status) {
    if (status.isFatal()) return;
    const i64 at = position(key);
    if (at < 0) {
        QO_SET_STATUS(status, kPrimitiveDuplicate);
        return;
    }
    keys_.erase(static_cast<u64>(at));
    listeners_.erase(static_cast<u64>(at));
}

void SettingListenerMap::add(u32 key, iPrimitive* listener, bool replace, tStatus& status) {
    if (status.isFatal()) return;
    if (listener == nullptr) {
        QO_SET_STATUS(status, kPrimitiveDuplicate);
        return;
    }
    const i64 at = position(key);
    if (at >= 0) {
        // Replacing overwrites the listener in place and keeps the key's position.
        if (replace) {
            listeners_[static_cast<u64>(at)] = listener;
        } else {
            QO_SET_STATUS(status, kPrimitiveDuplicate);
        }
        return;
    }
    keys_.push_back(key, status);
    if (status.isFatal()) return;
    // The listener push comes last, so it is the only step whose failure needs the key rollback.
    listeners_.push_back(listener, status);
    // The two vectors stay the same length.
    if (status.isFatal()) keys_.truncate(keys_.size() - 1);
}

}  // namespace cbak
