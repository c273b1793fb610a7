// The register counts of a whole map: the writes of flushRegMap(false) after markDirtyRegMap and the
// reads of refreshRegMap, each register in its window, one row per map or tree.
#pragma once

#include <gtest/gtest.h>

#include "regmaps/maps_support.h"

namespace maps_test {

using IIo = qokova::kernel::IIoAccessor;

// A window wide enough for every register of a map.
constexpr u32 kOpen = 0xFFFFFFFFu;

struct Counts {
    const char* name;
    arm::tMapInterface* map;
    size_t writes;
    size_t reads;
};

inline void expectCounts(RecordingAccessor& bus, const Counts& row) {
    SCOPED_TRACE(row.name);
    bus.log.clear();
    tStatus status;
    row.map->markDirtyRegMap();
    row.map->flushRegMap(false, status);
    EXPECT_EQ(bus.writes().size(), row.writes);
    bus.log.clear();
    row.map->refreshRegMap(status);
    EXPECT_EQ(bus.reads().size(), row.reads);
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace maps_test
