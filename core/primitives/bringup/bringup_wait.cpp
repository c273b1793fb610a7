/*
 * Builds a one-shot tTimeout on the matching timebase and waits it out: millisecond sleeps on the
 * efficient timebase, microsecond spins on the precise one.
 */
#include "core/primitives/bringup/bringup_wait.h"

#include "core/platform/time.h"

namespace nVEXAK000::bringup {

void sleepMilliseconds(u32 milliseconds) {
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterMillisecondSleepForAtLeast<1>, nQOAPAL000::tTimebaseEfficient>
        wait(milliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    wait.waitForTimeout();
}

void spinMicroseconds(u32 microseconds) {
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebasePrecise> wait(
        microseconds, nQOAPAL200_kTimeUnitMicrosecond, true);
    wait.waitForTimeout();
}

}  // namespace nVEXAK000::bringup
