/*
 * Keeps a list of snoop entries, one per map and context pair, finds them by a linear scan, and
 * gives every recorded handle back to the snooping manager on removal or destruction.
 */
#include "core/accessories/common/head_device_base.h"

namespace nVEXAK000 {

tHeadDeviceBase::tHeadDeviceBase(SnoopingManager::SnoopingManager* snooping) : snooping_(snooping) {}

tHeadDeviceBase::~tHeadDeviceBase() {
    removeSnoops();
}

bool tHeadDeviceBase::isSnooped(const void* map, const qoifw::ContextInterface* context) const {
    for (u64 i = 0; i < snoops_.size(); ++i) {
        if (snoops_[i].map == map && snoops_[i].context == context) return true;
    }
    return false;
}

void tHeadDeviceBase::removeSnoops() {
    if (snooping_ != nullptr) {
        for (u64 i = 0; i < snoops_.size(); ++i) snooping_->removeSnoopableRegMap(snoops_[i].handle);
    }
    // The list is emptied even without a manager, so isSnooped finds nothing afterwards.
    snoops_.clear();
}

bool tHeadDeviceBase::checkCapabilityFieldIndex(u32 index, tStatus& status) {
    if (status.isFatal()) return false;
    if (index > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return false;
    }
    return true;
}

}  // namespace nVEXAK000
