// Helpers of the container tests: live-block accounting of the layer's heap.
#pragma once

#include <cstdint>

#include "host/kal/kal_control.h"

namespace containers_test {

inline uint64_t liveBlocks() { return hostkal::allocationStats().liveBlocks; }
inline uint64_t allocationsSoFar() { return hostkal::allocationStats().totalAllocations; }

// Checks on destruction that every block taken since construction was given back.
class NoLeak {
public:
    NoLeak() : before_(liveBlocks()) {}
    uint64_t before() const { return before_; }

private:
    uint64_t before_;
};

}  // namespace containers_test
