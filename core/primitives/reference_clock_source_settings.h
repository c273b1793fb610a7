// The reference-clock source request that user space hands to the reference-clock primitive, and the
// equality and hash the reservation policy over it uses.
#pragma once

#include "core/platform/containers/hash_set.h"
#include "core/platform/types.h"

namespace BasecardConfigV1ki {

struct ReferenceClockSourceSettings {
    // 0 on-board oscillator, 1 external reference, 2 the input the PLL divides by 20; 3 compares like
    // 1 and 2, 4 like 0.
    u32 source;
    // Tuning of the on-board oscillator (sources 0 and 4).
    u32 tcxoTuning;
    // Frequency of the selected input in Hz (sources 1, 2 and 3).
    u32 frequency;
};
static_assert(sizeof(ReferenceClockSourceSettings) == 12);

// Equal when the sources are equal and what that source uses is equal; a record of any other source
// never compares equal, not even to itself.
inline bool operator==(const ReferenceClockSourceSettings& a, const ReferenceClockSourceSettings& b) {
    if (a.source != b.source) return false;
    switch (a.source) {
        case 0:
        case 4:
            return a.tcxoTuning == b.tcxoTuning;
        case 1:
        case 2:
        case 3:
            return a.frequency == b.frequency;
        default:
            return false;
    }
}
inline bool operator!=(const ReferenceClockSourceSettings& a, const ReferenceClockSourceSettings& b) {
    return !(a == b);
}

}  // namespace BasecardConfigV1ki

namespace qohtl {

// FNV-1a over the tuning word, then the source, then the frequency.
template <>
struct hasher<BasecardConfigV1ki::ReferenceClockSourceSettings> {
    u32 operator()(const BasecardConfigV1ki::ReferenceClockSourceSettings& s) const {
        u32 h = fnv1a(&s.tcxoTuning, 4);
        h = fnv1a(&s.source, 4, h);
        return fnv1a(&s.frequency, 4, h);
    }
};

}  // namespace qohtl
