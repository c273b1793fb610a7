// Time units, the two timebases, time-outs and the ways of waiting them out, and the 1904 wall clock.
#pragma once

#include <atomic>

#include "core/platform/qokal_sync.h"
#include "core/platform/types.h"

// Time units, finest first. One step down multiplies by 1000 below unit 5 and by 60 from unit 5 up.
enum nQOAPAL200_tTimeUnit : u32 {
    nQOAPAL200_kTimeUnitPicosecond = 0,
    nQOAPAL200_kTimeUnitNanosecond = 1,
    nQOAPAL200_kTimeUnitMicrosecond = 2,
    nQOAPAL200_kTimeUnitMillisecond = 3,
    nQOAPAL200_kTimeUnitSecond = 4,
    nQOAPAL200_kTimeUnitMinute = 5,
    nQOAPAL200_kTimeUnitHour = 6,
    nQOAPAL200_kTimeUnitInvalid = 0xEFFFFFFF,
};

namespace nVEXAK000::nQOAPAL000 {

// Converts value from one unit to another one step at a time, in integers only: a multiplication that
// overflows wraps, a division truncates.
u64 convertTime(u64 value, nQOAPAL200_tTimeUnit from, nQOAPAL200_tTimeUnit to);

// The shared parameters of both timebases, set up on first use. Atomic fields, since the set-up may
// run on several threads at once (each writes the same values).
struct tTimebaseRecord {
    std::atomic<bool> initialised;
    std::atomic<u64> efficientTickLength;
    std::atomic<u64> preciseFactor;
    std::atomic<u32> efficientUnit;
    std::atomic<u32> preciseUnit;
};
extern tTimebaseRecord gTimebaseRecord;

// The kernel tick count times the tick length, in microseconds.
class tTimebaseEfficient {
  public:
    static void initialize();
    static void ensureInitialized() {
        if (!gTimebaseRecord.initialised.load(std::memory_order_acquire)) initialize();
    }
    static u64 getTicks() { return nQOKAL110_getTimerCount(); }
    static nQOAPAL200_tTimeUnit unit() { return nQOAPAL200_kTimeUnitMicrosecond; }
    static u64 tick() { return gTimebaseRecord.efficientTickLength.load(std::memory_order_relaxed); }
    static u64 now() { return getTicks() * tick(); }
};

// The monotonic counter, in nanoseconds.
class tTimebasePrecise {
  public:
    static void ensureInitialized() { tTimebaseEfficient::ensureInitialized(); }
    static nQOAPAL200_tTimeUnit unit() { return nQOAPAL200_kTimeUnitNanosecond; }
    static u64 tick() { return gTimebaseRecord.preciseFactor.load(std::memory_order_relaxed); }
    static u64 now() { return nQOKAL1_getMonotonicCounter() * tick(); }
};

// Busy wait: reads the timebase again at once, without pausing or yielding. Only for short waits.
class tTimeWasterSpin {
  public:
    template <typename Timeout>
    static void waitForTimeout(const Timeout& timeout) {
        while (!timeout.hasExpired()) {
        }
    }
};

// Sleeps the remaining whole milliseconds, at least N per step, and looks again; when less than a
// millisecond is left the sleep request is 0 and the loop polls the timebase. Not where sleeping is
// forbidden (interrupt context, under a spin lock).
template <u32 N>
class tTimeWasterMillisecondSleepForAtLeast {
  public:
    template <typename Timeout>
    static void waitForTimeout(const Timeout& timeout) {
        for (;;) {
            const u64 elapsed = timeout.getElapsed();
            if (elapsed >= timeout.getDuration()) return;
            const u64 remaining = timeout.getDuration() - elapsed;
            u64 milliseconds =
                convertTime(convertTime(remaining, timeout.getUnit(), nQOAPAL200_kTimeUnitNanosecond),
                            nQOAPAL200_kTimeUnitNanosecond, nQOAPAL200_kTimeUnitMillisecond);
            if (milliseconds < N) milliseconds = N;
            // One request holds at most what fits in 32 bits of microseconds; the loop sleeps again.
            constexpr u64 kMaxMilliseconds = 0xFFFFFFFFull / 1000;
            if (milliseconds > kMaxMilliseconds) milliseconds = kMaxMilliseconds;
            nQOKAL250_sleepTimeout(static_cast<u32>(milliseconds * 1000));
        }
    }
};

// A deadline on Timebase, waited out by TimeWaster. Lives on its user's stack for one wait.
template <typename TimeWaster, typename Timebase>
class tTimeout {
  public:
    tTimeout(u64 duration, nQOAPAL200_tTimeUnit unit, bool startNow)
        : start_(0),
          carried_(0),
          started_(false),
          duration_(0),
          unit_(nQOAPAL200_kTimeUnitInvalid),
          startNow_(startNow) {
        Timebase::ensureInitialized();
        u64 converted = convertTime(duration, unit, Timebase::unit());
        const u64 tick = Timebase::tick();
        // One tick more, so the wait never ends early on a coarse timebase; kept when it would overflow.
        if (converted <= ~u64{0} - tick) converted += tick;
        duration_ = converted;
        unit_ = Timebase::unit();
        if (startNow) start();
    }

    void start() {
        start_ = Timebase::now();
        started_ = true;
    }
    u64 getElapsed() const { return carried_ + (started_ ? Timebase::now() - start_ : 0); }
    bool hasExpired() const { return getElapsed() >= duration_; }
    // What is left, in the timebase's unit; 0 once expired.
    u64 getRemaining() const {
        const u64 elapsed = getElapsed();
        return elapsed >= duration_ ? 0 : duration_ - elapsed;
    }
    void waitForTimeout() const { TimeWaster::waitForTimeout(*this); }

    u64 getStart() const { return start_; }
    u64 getCarried() const { return carried_; }
    bool isStarted() const { return started_; }
    u64 getDuration() const { return duration_; }
    nQOAPAL200_tTimeUnit getUnit() const { return unit_; }
    bool getStartNow() const { return startNow_; }

  private:
    u64 start_;
    u64 carried_;
    bool started_;
    u64 duration_;
    nQOAPAL200_tTimeUnit unit_;
    bool startNow_;
};

// Wall-clock time: fraction of a second in units of 2^-64 s, whole seconds since 1904-01-01 00:00:00.
struct tWallClockTime {
    u64 fraction;
    i64 seconds;
};
static_assert(sizeof(tWallClockTime) == 16);

constexpr u64 kSecondsFrom1904To1970 = 2082844800;

tWallClockTime& getWallClockTime(tWallClockTime& out);

}  // namespace nVEXAK000::nQOAPAL000
