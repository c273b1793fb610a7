#include "core/platform/time.h"

namespace nVEXAK000::nQOAPAL000 {

// Zero until the first user sets it up; constant-initialised, so no start-up code is needed.
tTimebaseRecord gTimebaseRecord = {};

u64 convertTime(u64 value, nQOAPAL200_tTimeUnit from, nQOAPAL200_tTimeUnit to) {
    // Only units 0 to 6 exist; anything else is returned as it is rather than walked towards.
    if (static_cast<u32>(from) > 6 || static_cast<u32>(to) > 6) return value;
    u32 unit = from;
    while (unit > static_cast<u32>(to)) {
        value *= unit < 5 ? 1000 : 60;
        --unit;
    }
    while (unit < static_cast<u32>(to)) {
        value /= unit <= 3 ? 1000 : 60;
        ++unit;
    }
    return value;
}

void tTimebaseEfficient::initialize() {
    gTimebaseRecord.efficientUnit.store(nQOAPAL200_kTimeUnitMicrosecond, std::memory_order_relaxed);
    gTimebaseRecord.preciseUnit.store(nQOAPAL200_kTimeUnitNanosecond, std::memory_order_relaxed);
    gTimebaseRecord.efficientTickLength.store(nQOKAL100_getTimerInterval(), std::memory_order_relaxed);
    gTimebaseRecord.preciseFactor.store(
        convertTime(1, nQOAPAL200_kTimeUnitNanosecond, nQOAPAL200_kTimeUnitNanosecond),
        std::memory_order_relaxed);
    gTimebaseRecord.initialised.store(true, std::memory_order_release);
}

tWallClockTime& getWallClockTime(tWallClockTime& out) {
    u32 seconds = 0;
    u32 microseconds = 0;
    nQOKAL100_getTimeOfDay(&seconds, &microseconds);
    out.seconds = static_cast<i64>(seconds) + static_cast<i64>(kSecondsFrom1904To1970);
    out.fraction = static_cast<u64>(microseconds) * 18446744073709ull;
    return out;
}

}  // namespace nVEXAK000::nQOAPAL000
