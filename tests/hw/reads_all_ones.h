// A fault on BAR 0 whose reads of [offset, offset + bytes) answer all ones, as from a card gone from the
// bus, count times (every time by default); writes there land.
#pragma once

#include <cstdint>

#include "host/hw/model.h"

namespace hwtest {

inline hosthw::FaultRule readsAllOnes(uint64_t offset, uint64_t bytes = 4, uint64_t count = UINT64_MAX) {
    hosthw::FaultRule rule;
    rule.space = hosthw::Space::kMemory;
    rule.bar = 0;
    rule.offsetBegin = offset;
    rule.offsetEnd = offset + bytes;
    rule.write = false;
    rule.count = count;
    return rule;
}

}  // namespace hwtest
