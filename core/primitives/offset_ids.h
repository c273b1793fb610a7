// The two suggestion rules of requested switch, filter and attenuator values: a value at or above the
// rule's offset is a suggestion of (value - offset). The first pair is the default; the large pair is
// for values whose firm range reaches 100 and beyond.
#pragma once

#include "core/platform/types.h"

namespace nVEXAK000 {

inline bool isOffsetId(u32 id) { return id >= 100; }
inline u32 removeIdOffset(u32 id) { return id - 100; }
inline bool isLargeOffsetId(u32 id) { return id > 9999; }
inline u32 removeLargeIdOffset(u32 id) { return id - 10000; }

}  // namespace nVEXAK000
