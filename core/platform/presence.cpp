/*
 * Decides whether an all-ones register value came from a device still on the bus. The
 * configuration-space vendor word is read only after a value reads all ones.
 */
#include "core/platform/presence.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/qokal_hw.h"

namespace nVEXAK000 {

namespace {

constexpr u16 kVendorGone = 0xFFFF;
constexpr u32 kAllOnes = 0xFFFFFFFF;

bool refuse(const char* what, nQOAPALS100::tStatus& status) {
    QO_REPORT_ERROR(status, nQOAPALS100::kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "%s reads all ones: the device does not answer", what);
    return false;
}

}  // namespace

bool tConfigSpacePresence::answers() const {
    u16 vendor = kVendorGone;
    // A missing OS device or a failed read counts as no answer, as does a vendor word of 0xFFFF.
    if (osDevice_ == nullptr || nQOKAL100_pciConfigRead16(osDevice_, 0, &vendor) < 0) return false;
    return vendor != kVendorGone;
}

bool deviceAnswered(u32 value, const iDevicePresence* presence, nQOAPALS100::tStatus& status, const char* what) {
    // An earlier fatal status is returned as it is, not overwritten by a second error.
    if (status.isFatal()) return false;
    if (value != kAllOnes) return true;
    if (presence != nullptr && presence->answers()) return true;
    return refuse(what, status);
}

}  // namespace nVEXAK000
