/*
 * Maps a device's identity words and a temperature-sensor number onto the same accessory
 * positions: 0 to 5, with 6 meaning none. The health primitive compares the two results to decide
 * whether a sensor belongs to its own head.
 */
#include "core/accessories/common/zr1_head_topology.h"

#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

// Only the low byte of each port word counts. For example, a switch on port 1 behind a head with
// upstream port 0 gives 2 + 2 x 0 + 1 = 3, and a head on port 2 gives 6.
u8 zr1TopologyIndex(const u64* identity, u64 ownHeadCode) {
    const auto isHead = [ownHeadCode](u64 code) { return code == ownHeadCode || isHeadProductCode(code); };
    const u64 own = identity[0];
    const u64 port = identity[1] & 0xFF;
    const u64 upstream = identity[2];
    const u64 upstreamPort = identity[3] & 0xFF;
    if (isHead(own)) return port <= 1 ? static_cast<u8>(port) : 6;
    if (own == kSwitchProductCode && isHead(upstream) && port <= 1 && upstreamPort <= 1)
        return static_cast<u8>(2 + 2 * upstreamPort + port);
    return 6;
}

// Sensors 18 and 19 are tested first because they lie outside the paired ranges. For example, 57
// (odd, within 47-71) gives 1, and 24 sets not-found and gives 6.
u8 zr1SensorPosition(u32 sensor, tStatus& status) {
    if (sensor == 18 || (sensor >= 46 && sensor <= 70 && sensor % 2 == 0)) return 0;
    if (sensor == 19 || (sensor >= 47 && sensor <= 71 && sensor % 2 == 1)) return 1;
    if (sensor >= 20 && sensor <= 23) return static_cast<u8>(sensor - 18);
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
    return 6;
}

}  // namespace nVEXAK000
