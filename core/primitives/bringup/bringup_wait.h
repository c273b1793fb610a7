// The two ways the bring-up parts wait: a sleep of whole milliseconds on the efficient timebase (power
// sequencing, retries, the temperature check) and a short spin on the precise timebase (reset pulses).
#pragma once

#include "core/platform/types.h"

namespace nVEXAK000::bringup {

// Sleeps at least the given milliseconds; only where the thread may sleep.
void sleepMilliseconds(u32 milliseconds);
// Busy-waits at least the given microseconds.
void spinMicroseconds(u32 microseconds);

}  // namespace nVEXAK000::bringup
