// Controls of the host clock for tests, the simulator and tools.
//
// The clock is virtual unless real time was asked for (useRealClock() or VEXAK_REAL_CLOCK=1): sleeps
// return at once and move the clock on; each read of the monotonic counter or the tick count moves it
// on by a small step, so busy-wait polls end; a timed event wait first gives other threads a short
// real-time chance (the grace) and then moves the clock to its deadline. No wait lasts seconds of real
// time on the virtual clock.
#pragma once

#include <cstdint>
#include <vector>

namespace hostkal {

// Every setting back to its default (the clock's kind from the environment again), the counters and
// the sleep log cleared. Virtual time goes on from where it is.
void resetClockSettings();
void useRealClock();
void useVirtualClock();
bool isVirtualClock();

// Virtual time in nanoseconds (the value the monotonic counter reads, without moving it on).
uint64_t virtualNow();
void advanceVirtualClock(uint64_t nanoseconds);
// Moves the virtual clock to t when t lies ahead; never back.
void advanceVirtualClockTo(uint64_t nanoseconds);

// How far one read moves the virtual clock (defaults: 10 us per monotonic read, 100 us per tick read).
void setVirtualReadSteps(uint64_t monotonicStepNanoseconds, uint64_t tickCountStepNanoseconds);
// Real time a timed event wait on the virtual clock gives other threads before it expires (default 5 ms).
void setVirtualWaitGrace(uint64_t microseconds);
// The timer tick length the layer reports, in microseconds (default 1000). Set it before the core's
// timebase is first used.
void setTimerInterval(uint64_t microseconds);
uint64_t timerInterval();
// The virtual wall clock: what nQOKAL100_getTimeOfDay reads now, in microseconds since 1970-01-01.
void setVirtualTimeOfDay(uint64_t unixMicroseconds);

struct ClockStats {
    uint64_t sleeps;             // nQOKAL250_sleepTimeout calls
    uint64_t sleptMicroseconds;  // their requests added up
    uint64_t expiredWaits;       // timed event waits whose time-out fired
    uint64_t expiredWaitMilliseconds;  // their time-outs added up
};
ClockStats clockStats();
// The requests of the sleeps so far (the first 65536 only), in microseconds; taking clears the list.
std::vector<uint32_t> takeSleepRequests();
// The timed event waits whose time-out fired so far (the first 65536 only): the time-out asked for and
// how far the expiry moved the virtual clock (less than the time-out when other threads' sleeps had
// carried it part of the way); taking clears the list.
struct ExpiredWait {
    uint32_t milliseconds;
    uint64_t advancedNanoseconds;
};
std::vector<ExpiredWait> takeExpiredWaits();
// How many sleeps and expired waits were logged so far: read before taking the logs, a later value that
// differs means an entry came since (a reader that only looks need not take them).
uint64_t loggedWaits();

}  // namespace hostkal
