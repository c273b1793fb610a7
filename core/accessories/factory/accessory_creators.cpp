// Which accessory class each bus type code builds in this build. A head family adds its creator here
// once its device class exists; until then its type code is refused like any unknown one.
#include "core/accessories/drevik/drevik_device.h"
#include "core/accessories/factory/accessory_device.h"
#include "core/accessories/grovan/device/grovan_device.h"
#include "core/accessories/morvex/morvex_device.h"
#include "core/accessories/sulmar/sulmar_device.h"
#include "core/platform/features.h"

namespace nVEXAK000 {

tAccessoryCreator findAccessoryCreator(u64 typeCode) {
    // With the ZR1B boards on ZR1 hardware every head but the Grovan is driven as a Drevik head.
    if (featureToggleZR1BUsesZR1Hardware() && typeCode != tAccessoryDescriptor::kTypeGrovanHead &&
        typeCode != tAccessoryDescriptor::kTypeMorvexSwitch) {
        typeCode = tAccessoryDescriptor::kTypeDrevikHead;
    }
    switch (typeCode) {
        case tAccessoryDescriptor::kTypeGrovanHead:
            return &tGrovanDevice::create;
        case tAccessoryDescriptor::kTypeMorvexSwitch:
            return &tMorvexDevice::create;
        case tAccessoryDescriptor::kTypeDrevikHead:
            return &tDrevikDevice::create;
        case tAccessoryDescriptor::kTypeSulmarHead:
            return &tNorwyndDevice::create;
        default:
            return nullptr;
    }
}

}  // namespace nVEXAK000
