// The layer's time: a real clock, and the virtual clock that is the default.
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/qokal_sync.h"
#include "host/kal/clock_control.h"
#include "host/kal/host_sync_internal.h"
#include "host/kal/interrupt_context.h"

namespace {

// Virtual time starts well away from 0, so "never started" and "started at 0" cannot be confused.
constexpr uint64_t kVirtualStart = 1000000000ull;
// Caps each of the two logs; a sleep or expired wait that finds its log full is dropped from the
// log but is still counted in the stats and in logged.
constexpr size_t kMaxSleepLog = 65536;

// Process-wide clock state: every field is atomic except the two logs, which are only read or
// changed while logLock is held.
struct Clock {
    std::atomic<int> mode{-1};  // -1 not decided yet, 0 virtual, 1 real
    // Advanced by virtual sleeps, by each virtual read of the monotonic counter or tick count, and
    // by advanceVirtualTo; it never moves back.
    std::atomic<uint64_t> virtualNs{kVirtualStart};
    std::atomic<uint64_t> monotonicStep{10000};
    std::atomic<uint64_t> tickStep{100000};
    std::atomic<uint64_t> graceMicroseconds{5000};
    std::atomic<uint64_t> timerIntervalMicroseconds{1000};
    // Unix microseconds at virtual time kVirtualStart: the real time of day when first used.
    std::once_flag todOnce;
    std::atomic<int64_t> todOrigin{0};
    std::atomic<uint64_t> sleeps{0};
    std::atomic<uint64_t> sleptMicroseconds{0};
    std::atomic<uint64_t> expiredWaits{0};
    std::atomic<uint64_t> expiredWaitMilliseconds{0};
    std::mutex logLock;
    std::atomic<uint64_t> logged{0};  // entries offered to the two logs, counted under logLock
    std::vector<uint32_t> sleepLog;
    std::vector<hostkal::ExpiredWait> expiredLog;
};

Clock& hostClock() {
    // Allocated once and never deleted, so no destructor runs at exit, and calls made while other
    // statics are being torn down still find it.
    static Clock* instance = new Clock;
    return *instance;
}

bool isVirtual() {
    Clock& c = hostClock();
    int m = c.mode.load(std::memory_order_relaxed);
    // The mode is settled lazily on the first read after start-up or after resetClockSettings.
    if (m < 0) {
        const char* env = std::getenv("VEXAK_REAL_CLOCK");
        const int decided = env != nullptr && std::strcmp(env, "1") == 0 ? 1 : 0;
        int expected = -1;
        // The exchange succeeds only if the mode is still undecided, so a useRealClock or
        // useVirtualClock that lands first wins over the environment; the reload then returns
        // whichever value won.
        c.mode.compare_exchange_strong(expected, decided);
        m = c.mode.load(std::memory_order_relaxed);
    }
    return m == 0;
}

uint64_t realMonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t realUnixMicroseconds() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

int64_t todOrigin() {
    Clock& c = hostClock();
    // The origin is the real time of day at the first virtual time-of-day read or the first
    // setVirtualTimeOfDay, whichever comes first.
    std::call_once(c.todOnce, [&c] { c.todOrigin.store(static_cast<int64_t>(realUnixMicroseconds())); });
    return c.todOrigin.load();
}

}  // namespace

namespace hostkal {

namespace detail {

bool virtualMode() {
    return isVirtual();
}

uint64_t virtualNowNs() {
    return hostClock().virtualNs.load();
}

uint64_t advanceVirtualTo(uint64_t ns) {
    std::atomic<uint64_t>& now = hostClock().virtualNs;
    uint64_t current = now.load();
    // On failure the exchange reloads current, so the loop ends as soon as another thread has
    // moved the clock to ns or beyond.
    while (current < ns && !now.compare_exchange_weak(current, ns)) {
    }
    // The distance this call moved the clock: with the clock at kVirtualStart+500 and ns
    // kVirtualStart+2000 it returns 1500; if the clock was already at or past ns it returns 0.
    return current < ns ? ns - current : 0;
}

uint64_t virtualGraceMicroseconds() {
    return hostClock().graceMicroseconds.load();
}

void noteExpiredWait(uint64_t milliseconds, uint64_t advancedNanoseconds) {
    Clock& c = hostClock();
    c.expiredWaits.fetch_add(1);
    c.expiredWaitMilliseconds.fetch_add(milliseconds);
    // The counters are updated without the lock; only the log and logged need it, so the two stay
    // consistent for loggedWaits readers.
    std::lock_guard<std::mutex> guard(c.logLock);
    if (c.expiredLog.size() < kMaxSleepLog)
        c.expiredLog.push_back({static_cast<uint32_t>(milliseconds), advancedNanoseconds});
    // Counts dropped entries too; the release pairs with the acquire in loggedWaits.
    c.logged.fetch_add(1, std::memory_order_release);
}

}  // namespace detail

void useRealClock() {
    hostClock().mode.store(1);
}
void useVirtualClock() {
    hostClock().mode.store(0);
}
bool isVirtualClock() {
    return isVirtual();
}

uint64_t virtualNow() {
    return hostClock().virtualNs.load();
}
void advanceVirtualClock(uint64_t nanoseconds) {
    hostClock().virtualNs.fetch_add(nanoseconds);
}
void advanceVirtualClockTo(uint64_t nanoseconds) {
    detail::advanceVirtualTo(nanoseconds);
}

// The timer interval, virtual time and the time-of-day origin are left as they are.
void resetClockSettings() {
    Clock& c = hostClock();
    c.mode.store(-1);  // decided anew from the environment
    c.monotonicStep.store(10000);
    c.tickStep.store(100000);
    c.graceMicroseconds.store(5000);
    c.sleeps.store(0);
    c.sleptMicroseconds.store(0);
    c.expiredWaits.store(0);
    c.expiredWaitMilliseconds.store(0);
    std::lock_guard<std::mutex> guard(c.logLock);
    c.sleepLog.clear();
    c.expiredLog.clear();
}

void setVirtualReadSteps(uint64_t monotonicStepNanoseconds, uint64_t tickCountStepNanoseconds) {
    hostClock().monotonicStep.store(monotonicStepNanoseconds);
    hostClock().tickStep.store(tickCountStepNanoseconds);
}

void setVirtualWaitGrace(uint64_t microseconds) {
    hostClock().graceMicroseconds.store(microseconds);
}

void setTimerInterval(uint64_t microseconds) {
    // 0 becomes 1 because nQOKAL110_getTimerCount divides by this interval.
    hostClock().timerIntervalMicroseconds.store(microseconds == 0 ? 1 : microseconds);
}

uint64_t timerInterval() {
    return hostClock().timerIntervalMicroseconds.load();
}

void setVirtualTimeOfDay(uint64_t unixMicroseconds) {
    todOrigin();  // settle the first-use origin so it cannot overwrite this one
    // Example: at virtual time kVirtualStart+3,000,000,000 ns, elapsedUs is 3,000,000, so the
    // stored origin is the requested time minus 3 s, and a read at this moment returns exactly the
    // requested time.
    const int64_t elapsedUs = static_cast<int64_t>((virtualNow() - kVirtualStart) / 1000);
    hostClock().todOrigin.store(static_cast<int64_t>(unixMicroseconds) - elapsedUs);
}

ClockStats clockStats() {
    Clock& c = hostClock();
    return {c.sleeps.load(), c.sleptMicroseconds.load(), c.expiredWaits.load(), c.expiredWaitMilliseconds.load()};
}

namespace {

// Empties one of the clock's logs, returning what it held.
template <typename Entry>
std::vector<Entry> takeLog(std::vector<Entry> Clock::*log) {
    Clock& c = hostClock();
    std::lock_guard<std::mutex> guard(c.logLock);
    std::vector<Entry> out;
    // Swapping hands back the contents and leaves the log empty in one step under the lock.
    out.swap(c.*log);
    return out;
}

}  // namespace

std::vector<uint32_t> takeSleepRequests() { return takeLog(&Clock::sleepLog); }

uint64_t loggedWaits() { return hostClock().logged.load(std::memory_order_acquire); }

std::vector<ExpiredWait> takeExpiredWaits() { return takeLog(&Clock::expiredLog); }

}  // namespace hostkal

extern "C" {

// The counters and the log are updated before either branch, so virtual, real and zero-length
// sleeps are all recorded.
void nQOKAL250_sleepTimeout(u32 microseconds) {
    hostkal::assertNotInInterruptContext("sleeping");
    hostkal::detail::checkMaySleep("sleeping");
    Clock& c = hostClock();
    c.sleeps.fetch_add(1);
    c.sleptMicroseconds.fetch_add(microseconds);
    {
        std::lock_guard<std::mutex> guard(c.logLock);
        if (c.sleepLog.size() < kMaxSleepLog) c.sleepLog.push_back(microseconds);
        c.logged.fetch_add(1, std::memory_order_release);
    }
    if (isVirtual()) {
        // A 250 us request moves the clock by 250,000 ns; the yield lets other threads run even
        // though no real time passes.
        c.virtualNs.fetch_add(static_cast<uint64_t>(microseconds) * 1000ull);
        std::this_thread::yield();
        return;
    }
    if (microseconds == 0) {
        std::this_thread::yield();
        return;
    }
    timespec ts;
    ts.tv_sec = microseconds / 1000000u;
    ts.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000;
    // When a signal interrupts the sleep, nanosleep writes the time still left into ts, so the
    // loop sleeps only for the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

u64 nQOKAL100_getTimerInterval() {
    return hostClock().timerIntervalMicroseconds.load();
}

u64 nQOKAL110_getTimerCount() {
    Clock& c = hostClock();
    const uint64_t intervalNs = c.timerIntervalMicroseconds.load() * 1000ull;
    if (isVirtual()) {
        const uint64_t step = c.tickStep.load();
        // The tick count is read after the clock has moved on: with the default 100,000 ns step
        // and 1 ms interval, every tenth read crosses into a new tick.
        return (c.virtualNs.fetch_add(step) + step) / intervalNs;
    }
    return realMonotonicNs() / intervalNs;
}

u64 nQOKAL1_getMonotonicCounter() {
    Clock& c = hostClock();
    if (isVirtual()) {
        const uint64_t step = c.monotonicStep.load();
        // The value returned already includes this read's step, so with a nonzero step consecutive
        // reads strictly increase.
        return c.virtualNs.fetch_add(step) + step;
    }
    return realMonotonicNs();
}

void nQOKAL100_getTimeOfDay(u32* seconds, u32* microseconds) {
    uint64_t now;
    if (isVirtual()) {
        // The virtual time of day is the origin plus the virtual microseconds elapsed since
        // kVirtualStart.
        now = static_cast<uint64_t>(
            todOrigin() + static_cast<int64_t>((hostClock().virtualNs.load() - kVirtualStart) / 1000));
    } else {
        now = realUnixMicroseconds();
    }
    // Either out-pointer may be null; seconds are truncated to 32 bits.
    if (seconds != nullptr) *seconds = static_cast<u32>(now / 1000000u);
    if (microseconds != nullptr) *microseconds = static_cast<u32>(now % 1000000u);
}

}  // extern "C"
