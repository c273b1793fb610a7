// A wait's deadline, fixed once on the monotonic counter. What is left always comes from one reading of
// the clock and saturates at 0: a wait that parks again after a wake, or pauses between reads, never asks
// for more than its time-out had left, a deadline that has passed answers "timed out" rather than a
// span that wrapped, and a finite time-out never turns into the "no limit" of a millisecond park.
#pragma once

#include "core/platform/time.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

class tWaitDeadline {
  public:
    // The milliseconds of a park without a time limit.
    static constexpr u32 kNoLimit = 0xFFFFFFFF;

    // timeoutMilliseconds from now; kNoLimit never passes.
    static tWaitDeadline milliseconds(u32 timeoutMilliseconds) {
        if (timeoutMilliseconds == kNoLimit) return tWaitDeadline(0, false);
        return tWaitDeadline(u64{timeoutMilliseconds} * 1000000u, true);
    }
    // timeoutMicroseconds from now (a span past the clock's range ends at its last value).
    static tWaitDeadline microseconds(u64 timeoutMicroseconds) {
        constexpr u64 kMost = ~u64{0} / 1000;
        return tWaitDeadline(timeoutMicroseconds > kMost ? ~u64{0} : timeoutMicroseconds * 1000, true);
    }

    bool isLimited() const { return limited_; }

    // Nanoseconds left, from one reading: 0 once passed; all ones without limit.
    u64 leftNanoseconds() const {
        if (!limited_) return ~u64{0};
        const u64 now = tTimebasePrecise::now();
        return now < at_ ? at_ - now : 0;
    }
    bool hasPassed() const { return leftNanoseconds() == 0; }

    // The time-out of one millisecond park, from one reading: kNoLimit without limit; else what is left,
    // rounded up to whole milliseconds and below kNoLimit; 0 (do not wait) once passed.
    u32 parkMilliseconds() const {
        if (!limited_) return kNoLimit;
        const u64 left = leftNanoseconds();
        const u64 ms = left / 1000000 + (left % 1000000 != 0 ? 1 : 0);
        return ms >= kNoLimit ? kNoLimit - 1 : static_cast<u32>(ms);
    }

    // A pause of pauseMicroseconds between two reads, cut to what is left (rounded up, so a pause that
    // ends lands on the deadline or past it, never short of it): 0 once passed.
    u64 pauseMicroseconds(u64 pauseMicroseconds) const { return cutPause(pauseMicroseconds, leftNanoseconds()); }
    // The same from a reading the caller took (leftNs, of leftNanoseconds) for its own check.
    static u64 cutPause(u64 pauseMicroseconds, u64 leftNs) {
        const u64 us = leftNs / 1000 + (leftNs % 1000 != 0 ? 1 : 0);
        return us < pauseMicroseconds ? us : pauseMicroseconds;
    }

  private:
    tWaitDeadline(u64 spanNanoseconds, bool limited) : at_(0), limited_(limited) {
        if (!limited) return;
        tTimebasePrecise::ensureInitialized();
        const u64 now = tTimebasePrecise::now();
        at_ = now > ~u64{0} - spanNanoseconds ? ~u64{0} : now + spanNanoseconds;
    }

    u64 at_;
    bool limited_;
};

}  // namespace nVEXAK000::nQOAPAL000
