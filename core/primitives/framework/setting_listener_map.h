// SettingListenerMap: a small map from setting id to the primitive that listens to it, kept as two
// parallel vectors in insertion order.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/primitives/framework/i_primitive.h"

namespace cbak {

class SettingListenerMap {
  public:
    // The listener of key; null when absent, with -52006 if reportMissing.
    iPrimitive* find(u32 key, bool reportMissing, tStatus& status) const;
    // Removes the key and its listener, later entries move down; -52003 when absent.
    void remove(u32 key, tStatus& status);
    // -52003 for a null listener, or a present key without replace; replace swaps the listener.
    void add(u32 key, iPrimitive* listener, bool replace, tStatus& status);

    u64 size() const { return keys_.size(); }

  private:
    i64 position(u32 key) const;

    qohtl::Vector<u32> keys_;
    qohtl::Vector<iPrimitive*> listeners_;
};

}  // namespace cbak
