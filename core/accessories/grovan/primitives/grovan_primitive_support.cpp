/*
 * Derives a Grovan accessory's topology index from its identity words.
 */
#include "core/accessories/grovan/primitives/grovan_primitive_support.h"

#include "core/accessories/grovan/grovan_identity.h"

namespace nVEXAK000 {

// For example, a switch on port 1 behind a head on port 1 gives 2 + 2 + 1 = 5. Either port above 1
// gives 6.
u8 grovanTopologyIndex(const u64* identity) {
    const u64 port = identity[1] & 0xFF;
    if (isHeadProductCode(identity[0])) {
        return port <= 1 ? static_cast<u8>(port) : kGrovanNoTopology;
    }
    if (identity[0] == kSwitchProductCode && isHeadProductCode(identity[2])) {
        const u64 upstreamPort = identity[3] & 0xFF;
        if (upstreamPort > 1 || port > 1) return kGrovanNoTopology;
        return static_cast<u8>(2 + 2 * upstreamPort + port);
    }
    return kGrovanNoTopology;
}

}  // namespace nVEXAK000
