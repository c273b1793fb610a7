// nVEXAK000::tHeadDeviceBase: what the devices of the accessory heads share: the snoopers of their
// snoopable maps under the list-mode contexts, and the capability-record answers whose shape is the
// same on every head.
//
// The factory registers every accessory's snooped maps again each time it links anything, so a device
// keeps one snooper per context and map: a second one would restore the first one's snooping accessor
// when a commit ends, in the wrong order.
#pragma once

#include "core/accessories/factory/accessory_device.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/containers/vector.h"
#include "core/regaccess/snoop/snooping_manager.h"

namespace nVEXAK000 {

class tHeadDeviceBase : public iAccessoryDevice {
  public:
    tHeadDeviceBase(const tHeadDeviceBase&) = delete;
    tHeadDeviceBase& operator=(const tHeadDeviceBase&) = delete;

    u32 getGenerationFlag() override { return 1; }

    u64 snoopingHandleCount() const { return snoops_.size(); }
    const SnoopingManager::SnoopingListenerAndSubsystem& snoopingHandle(u64 index) const {
        return snoops_[index].handle;
    }

  protected:
    explicit tHeadDeviceBase(SnoopingManager::SnoopingManager* snooping);
    // Removes what removeSnoops has not: a derived device calls it first, while its maps still exist.
    ~tHeadDeviceBase() override;

    // Makes map snoopable under each non-null context it is not yet snooped under. Without a snooping
    // manager a context cannot be served: kStatusInvalidParameter.
    template <typename TMap>
    void snoopOnce(TMap& map, const qoifw::ContextInterface* acquisition, const qoifw::ContextInterface* generation,
                   tStatus& status) {
        for (const qoifw::ContextInterface* context : {acquisition, generation}) {
            if (context == nullptr || status.isFatal() || isSnooped(&map, context)) continue;
            if (snooping_ == nullptr) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
                return;
            }
            tSnoopEntry entry{&map, context, snooping_->addSnoopableRegMap(map, *context, 0, 0, nullptr, status)};
            if (status.isFatal()) return;
            snoops_.push_back(entry, status);
            if (status.isFatal()) snooping_->removeSnoopableRegMap(entry.handle);
        }
    }
    void removeSnoops();

    // A capability field index must be 0 or 1 (the part number's two words): false with kStatusBadSize
    // otherwise (the caller answers kNoValue), and false on a fatal status.
    static bool checkCapabilityFieldIndex(u32 index, tStatus& status);

  private:
    struct tSnoopEntry {
        const void* map;
        const qoifw::ContextInterface* context;
        SnoopingManager::SnoopingListenerAndSubsystem handle;
    };

    bool isSnooped(const void* map, const qoifw::ContextInterface* context) const;

    SnoopingManager::SnoopingManager* snooping_;
    qohtl::Vector<tSnoopEntry> snoops_;
};

}  // namespace nVEXAK000
