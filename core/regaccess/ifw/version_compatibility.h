// The one comparison of a requester's version pair with a target's, used wherever versions are
// checked (contexts, the register port, the directory, accessory boards). Every comparison is
// unsigned; a code of 0 stands for "say nothing".
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

class tVersionCompatibility {
  public:
    // A later rule overwrites the code of an earlier one: target too old, requester too old, target
    // pair inverted, requester pair inverted. The flags follow only the first two rules.
    tVersionCompatibility(u64 requesterVersion, u64 requesterOldest, u64 targetVersion, u64 targetOldest,
                          i32 codeTargetTooOld, i32 codeRequesterTooOld, i32 codeRequesterInverted,
                          i32 codeTargetInverted);

    i32 getStatusCode() const { return statusCode; }
    bool isTargetTooOld() const { return targetTooOld; }
    bool isRequesterTooOld() const { return requesterTooOld; }

    bool targetTooOld;
    bool requesterTooOld;
    i32 statusCode;
};

namespace qoifw {
using ::tVersionCompatibility;
}

// Auxiliary-interface check of an accessory board: the software's version pair against the one the
// hardware reports. 0xBFFA9023 hardware too old, 0xBFFA9025 software too old, -52003 software pair
// inverted, -52018 hardware pair inverted.
constexpr i32 kStatusAuxHardwareTooOld = static_cast<i32>(0xBFFA9023u);  // the accessory board's hardware is too old
constexpr i32 kStatusAuxSoftwareTooOld = static_cast<i32>(0xBFFA9025u);  // this software is too old for the accessory board
void checkVersionCompatibility(u32 softwareVersion, u32 softwareOldest, u32 hardwareVersion, u32 hardwareOldest,
                               nQOAPALS100::tStatus& status);
