// Helpers of the container tests: accounting of the layer's heap.
#pragma once

#include <cstdint>

#include "host/kal/kal_control.h"

namespace containers_test {

inline uint64_t liveBlocks() { return hostkal::allocationStats().liveBlocks; }
inline uint64_t allocationsSoFar() { return hostkal::allocationStats().totalAllocations; }

}  // namespace containers_test
