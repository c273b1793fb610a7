/*
 * Fills the built-in capability record's defaults and stores a checked front-end variant.
 */
#include "core/accessories/drevik/drevik_capabilities.h"

#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

tDrevikDeviceCapabilities::tDrevikDeviceCapabilities() : fields_{} {
    fields_[kSerialLowKey] = 0xFFFFFFFF;
    fields_[kProductCodeKey] = kDrevikProductCode;
}

void tDrevikDeviceCapabilities::setFrontEndVariant(u32 variant, tStatus& status) {
    if (status.isFatal()) return;
    // Only 0 and 1 are accepted; a larger value sets a bad-size status and leaves key 8 unchanged.
    if (variant > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    fields_[kPartNumber1Key] = variant;
}

}  // namespace nVEXAK000
