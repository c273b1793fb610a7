// Where a ZR1 head's sensors and identifiers belong: the accessory position of a device, and the
// position a temperature-sensor number names. The Sulmar and Drevik heads number them alike.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// From the identity words (own code, own port, upstream code, upstream port): 0 or 1 for a head on that
// RF port, 2 + 2 x head port + port for a switch accessory behind a head, 6 otherwise. ownHeadCode
// counts as a head code besides the ones every accessory port can carry.
u8 zr1TopologyIndex(const u64* identity, u64 ownHeadCode);

// The position a sensor number belongs to: 18 and even 46-70 position 0, 19 and odd 47-71 position 1,
// 20-23 positions 2-5; any other number 6 and -52006.
u8 zr1SensorPosition(u32 sensor, tStatus& status);

}  // namespace nVEXAK000
