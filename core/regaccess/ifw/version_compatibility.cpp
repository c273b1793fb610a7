/*
 * Compares two version pairs, each made of a current version and the oldest version it still
 * accepts, and turns each broken rule into a status code.
 */
#include "core/regaccess/ifw/version_compatibility.h"

#include "core/platform/codes/platform_codes.h"

// For example, requester (5, 3) against target (2, 1): 2 < 3 marks the target too old, 5 < 1 is
// false, and neither pair is inverted, so the code is codeTargetTooOld.
tVersionCompatibility::tVersionCompatibility(u64 requesterVersion, u64 requesterOldest, u64 targetVersion,
                                             u64 targetOldest, i32 codeTargetTooOld, i32 codeRequesterTooOld,
                                             i32 codeRequesterInverted, i32 codeTargetInverted)
    : targetTooOld(false), requesterTooOld(false), statusCode(0) {
    if (targetVersion < requesterOldest) {
        targetTooOld = true;
        if (codeTargetTooOld != 0) statusCode = codeTargetTooOld;
    }
    if (requesterVersion < targetOldest) {
        requesterTooOld = true;
        if (codeRequesterTooOld != 0) statusCode = codeRequesterTooOld;
    }
    if (targetVersion < targetOldest && codeTargetInverted != 0) statusCode = codeTargetInverted;
    if (requesterVersion < requesterOldest && codeRequesterInverted != 0) statusCode = codeRequesterInverted;
}

void checkVersionCompatibility(u32 softwareVersion, u32 softwareOldest, u32 hardwareVersion, u32 hardwareOldest,
                               nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // Software takes the requester role and hardware the target role.
    const tVersionCompatibility result(softwareVersion, softwareOldest, hardwareVersion, hardwareOldest,
                                       kStatusAuxHardwareTooOld, kStatusAuxSoftwareTooOld,
                                       static_cast<i32>(nQOAPALS100::kStatusInvalidParameter),
                                       static_cast<i32>(nQOAPALS100::kStatusHardwareCheckFailed));
    // A result of 0 leaves the status as it was.
    if (result.getStatusCode() != 0) QO_SET_STATUS(status, result.getStatusCode());
}
