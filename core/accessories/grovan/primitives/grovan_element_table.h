// nVEXAK000::tGrovanElementTable: the pending values of a Grovan primitive's components, keyed by
// component (or by group and component where one primitive mixes groups), with the copy a list saves
// on entry and restores on abort. Entries are made by the primitive's constructor only.
#pragma once

#include "core/platform/containers/map.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/primitives/framework/config_records.h"
#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

template <typename TSettings>
class tGrovanElementTable {
  public:
    // A key given twice is kPrimitiveMissing.
    void add(u32 key, const ConfigV1ki::ComponentUID& uid, tStatus& status) {
        if (status.isFatal()) return;
        if (map_.find(key) != nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        map_.insert(key, TSettings{uid, 0}, status);
    }

    // Null when absent.
    TSettings* find(u32 key) {
        auto* e = map_.find(key);
        return e != nullptr ? &e->value : nullptr;
    }

    // kPrimitiveMissing when absent.
    u32 valueOf(u32 key, tStatus& status) {
        if (status.isFatal()) return 0;
        const TSettings* e = find(key);
        if (e == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return 0;
        }
        return e->value;
    }

    void setValue(u32 key, u32 value, tStatus& status) {
        if (status.isFatal()) return;
        TSettings* e = find(key);
        if (e == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        e->value = value;
    }

    void save(tStatus& status) {
        if (status.isFatal()) return;
        u64 count = 0;
        for (auto* e = map_.first(); e != nullptr; e = map_.next(e)) ++count;
        saved_.resize(count, status);
        if (status.isFatal()) return;
        u64 i = 0;
        for (auto* e = map_.first(); e != nullptr; e = map_.next(e)) saved_[i++] = e->value;
    }

    void restore(tStatus& status) {
        if (status.isFatal()) return;
        u64 i = 0;
        for (auto* e = map_.first(); e != nullptr && i < saved_.size(); e = map_.next(e)) e->value = saved_[i++];
    }

  private:
    cbak::MemoryManagedITLMap<u32, TSettings> map_;
    qohtl::Vector<TSettings> saved_;
};

// False (nothing to do) on a fatal status or an empty list; a null list with a count is kPrimitiveMissing.
template <typename TSetting>
bool acceptSettingList(const TSetting* settings, u32 count, tStatus& status) {
    if (status.isFatal() || count == 0) return false;
    if (settings == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return false;
    }
    return true;
}

}  // namespace nVEXAK000
