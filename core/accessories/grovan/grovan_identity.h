// The product codes the heads' capability records carry, defined once: the system matches them and the
// virtual heads' provisioning writes them.
#pragma once

#include "core/platform/types.h"
#include "core/storage/head_capabilities.h"

namespace nVEXAK000 {

// The Grovan model that expects the older head firmware.
constexpr u16 kGrovanProductCodeA = 0x7A41;
constexpr u16 kGrovanProductCodeB = 0x7A42;
constexpr u16 kDrevikProductCode = 0x7A61;
// The four head product codes an accessory port can carry directly: the two Grovan models, the Drevik
// and the Sulmar.
constexpr u16 kHeadProductCodes[4] = {kGrovanProductCodeA, kGrovanProductCodeB, kDrevikProductCode,
                                      kSulmarProductCode};
// The Morvex switch accessory.
constexpr u16 kSwitchProductCode = kMorvexProductCode;

constexpr bool isHeadProductCode(u64 code) {
    for (u16 head : kHeadProductCodes) {
        if (code == head) return true;
    }
    return false;
}

// Slave ids of the boards behind a Grovan head (signature bits 16-31).
constexpr u32 kBravantBoardId = 161;
constexpr u32 kQuorvaleBoardId = 147;
constexpr u32 kKelvaraBoardId = 160;

}  // namespace nVEXAK000
