// The layer's spin locks, mutexes and single-use events in user space. Spin locks and mutexes are real
// locks (a device's interrupt thread takes the interrupt-disabling spin locks too) watched by the lock
// validator; events are futex words, so a release is safe under a spin lock and from an interrupt.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_sync.h"
#include "host/kal/host_sync_internal.h"
#include "host/kal/interrupt_context.h"
#include "host/kal/sync_control.h"

using hostkal::detail::HostLock;
using hostkal::detail::LockKind;

namespace {

// Saved "interrupt state" handed out by the interrupt-disabling spin lock (the interrupt-enable flag).
constexpr u64 kInterruptsWereEnabled = 0x200;

// The spin lock is a std::mutex, so a contending thread blocks instead of spinning; the HostLock
// base is what the validator hooks receive.
struct HostSpinLock : HostLock {
    std::mutex lock;
};

// owner supports the foreign-release and held-destroy checks, while acquisitions and waiting are
// only counters read by mutexAcquisitions and mutexWaiters.
struct HostMutex : HostLock {
    std::mutex lock;
    std::atomic<hostkal::detail::ThreadRecord*> owner{nullptr};
    std::atomic<uint64_t> acquisitions{0};
    std::atomic<uint32_t> waiting{0};  // threads blocked in acquire
};

// Called with true after each acquire and with false after each release.
std::atomic<hostkal::MutexObserver> gMutexObserver{nullptr};

std::mutex gFailLock;
uint32_t gFailSkip = 0;
uint32_t gFailCount = 0;

// True when an injected creation failure is due (each one is used once).
bool failCreation() {
    std::lock_guard<std::mutex> guard(gFailLock);
    // Spin lock and mutex creation share these counters; with failLockCreations(2, 1), the first
    // creation succeeds, the next two fail, and later ones succeed again.
    if (gFailCount == 0) return false;
    if (gFailSkip != 0) {
        --gFailSkip;
        return false;
    }
    --gFailCount;
    return true;
}

// Counts the spin locks this thread holds; it rises after the lock is taken and falls before it is
// released.
thread_local int tSpinLocksHeld = 0;

// beforeAcquire runs before blocking and afterAcquire once the lock is held; dropSpin calls
// afterRelease while the lock is still held, then unlocks.
void takeSpin(void* handle) {
    auto* spin = static_cast<HostSpinLock*>(handle);
    hostkal::detail::beforeAcquire(spin);
    spin->lock.lock();
    hostkal::detail::afterAcquire(spin);
    ++tSpinLocksHeld;
}

void dropSpin(void* handle) {
    auto* spin = static_cast<HostSpinLock*>(handle);
    --tSpinLocksHeld;
    hostkal::detail::afterRelease(spin);
    spin->lock.unlock();
}

// ---- Single-use events: one futex word, 0 until released -----------------------------------------

struct HostEvent {
    // 32 bits because a futex operates on a 32-bit word.
    std::atomic<uint32_t> released;
};
// Events are built in place inside the caller's storage, so HostEvent must fit its size and
// alignment.
static_assert(sizeof(HostEvent) <= sizeof(nQOKAL100_tSingleUseEvent));
static_assert(alignof(HostEvent) <= alignof(nQOKAL100_tSingleUseEvent));

HostEvent* asHost(nQOKAL100_tSingleUseEvent* event) {
    // launder is needed because the HostEvent was placement-constructed in storage of another
    // type.
    return std::launder(reinterpret_cast<HostEvent*>(event));
}

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    // The call passes the atomic's address as a plain word, so it relies on std::atomic<uint32_t>
    // sharing uint32_t's layout; PRIVATE limits the futex to this process.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// Interruptible waits block in slices, so a signal that races with going to sleep is still seen.
constexpr auto kInterruptSlice = std::chrono::milliseconds(5);

bool isReleased(HostEvent* e) {
    return e->released.load(std::memory_order_acquire) != 0;
}

// Blocks until the event is released, the real-time limit passes, or (when interruptible) a signal is
// pending. Returns true when released.
template <typename Clock>
bool blockUntil(HostEvent* e, bool interruptible, bool limited, typename Clock::time_point limit,
                hostkal::detail::ThreadRecord* self) {
    // The word is checked again after every futex return, because a wait also ends on a time-out,
    // a signal, or when the word is already nonzero; a release between the check and the wait
    // therefore cannot be missed.
    for (;;) {
        if (isReleased(e)) return true;
        if (interruptible && self->interruptPending.load()) return false;
        auto now = Clock::now();
        if (limited && now >= limit) return false;
        // Slice example: with 12 ms left, an interruptible wait sleeps 5 ms and a
        // non-interruptible one sleeps 12 ms; an unlimited non-interruptible wait keeps max,
        // meaning no time-out.
        auto slice = std::chrono::nanoseconds::max();
        if (limited) slice = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - now);
        if (interruptible && slice > kInterruptSlice) slice = kInterruptSlice;
        if (slice == std::chrono::nanoseconds::max()) {
            futex(&e->released, FUTEX_WAIT_PRIVATE, 0, nullptr);
        } else {
            timespec ts;
            ts.tv_sec = static_cast<time_t>(slice.count() / 1000000000);
            ts.tv_nsec = static_cast<long>(slice.count() % 1000000000);
            futex(&e->released, FUTEX_WAIT_PRIVATE, 0, &ts);
        }
    }
}

// While the scope lives, the thread's record names the word it waits on and the waiting count is
// raised; both are undone on every return path, aborts included.
struct WaitScope {
    explicit WaitScope(hostkal::detail::ThreadRecord* self, HostEvent* e) : self_(self) {
        self_->waitingOn.store(&e->released);
        hostkal::detail::waitingCountChange(1, !self_->name.empty());
    }
    ~WaitScope() {
        self_->waitingOn.store(nullptr);
        hostkal::detail::waitingCountChange(-1, !self_->name.empty());
    }
    hostkal::detail::ThreadRecord* self_;
};

// Returns 0 once the event is released; only an interruptible wait with an interrupt pending
// returns kAborted.
int waitEvent(nQOKAL100_tSingleUseEvent* event, bool interruptible) {
    hostkal::assertNotInInterruptContext("waiting on a single-use event");
    hostkal::detail::checkMaySleep("waiting on a single-use event");
    HostEvent* e = asHost(event);
    auto* self = hostkal::detail::currentThread();
    WaitScope scope(self, e);
    using Clock = std::chrono::steady_clock;
    if (blockUntil<Clock>(e, interruptible, false, Clock::time_point{}, self)) return 0;
    return nQOKALCodes::kAborted;
}

int waitEventTimeout(nQOKAL100_tSingleUseEvent* event, u32 milliseconds,
                     nQOKAL100_tTimeoutDescriptor* descriptor, bool interruptible) {
    hostkal::assertNotInInterruptContext("waiting on a single-use event");
    hostkal::detail::checkMaySleep("waiting on a single-use event");
    HostEvent* e = asHost(event);
    auto* self = hostkal::detail::currentThread();
    WaitScope scope(self, e);
    using Clock = std::chrono::steady_clock;
    uint64_t advanced = 0;  // how far the expiry moved the virtual clock

    if (!hostkal::detail::virtualMode()) {
        const auto limit = Clock::now() + std::chrono::milliseconds(milliseconds);
        if (blockUntil<Clock>(e, interruptible, true, limit, self)) return 0;
        // After the real-time limit, kAborted is reported only when the event is still unreleased
        // and an interrupt is pending.
        if (!isReleased(e) && interruptible && self->interruptPending.load()) return nQOKALCodes::kAborted;
    } else {
        // Give other threads a short real-time chance, in slices, watching the virtual clock: another
        // thread's sleeps may carry it past the deadline first.
        const uint64_t start = hostkal::detail::virtualNowNs();
        const uint64_t span = static_cast<uint64_t>(milliseconds) * 1000000ull;
        // Saturates: if start + span overflows, the deadline becomes the largest value.
        const uint64_t deadline = start + span < start ? ~uint64_t{0} : start + span;
        const auto graceEnd =
            Clock::now() + std::chrono::microseconds(hostkal::detail::virtualGraceMicroseconds());
        // Each round blocks for at most 1 ms, or until the grace period ends; the loop stops once
        // another thread has carried the virtual clock to the deadline or the grace period is used
        // up, and advanceVirtualTo then moves the clock to the deadline and returns how far it
        // moved.
        for (;;) {
            const auto sliceEnd = std::min(graceEnd, Clock::now() + std::chrono::milliseconds(1));
            if (blockUntil<Clock>(e, interruptible, true, sliceEnd, self)) return 0;
            if (interruptible && self->interruptPending.load()) return nQOKALCodes::kAborted;
            if (hostkal::detail::virtualNowNs() >= deadline || Clock::now() >= graceEnd) break;
        }
        advanced = hostkal::detail::advanceVirtualTo(deadline);
    }
    hostkal::detail::noteExpiredWait(milliseconds, advanced);
    // On expiry the wait is recorded, then the descriptor's function runs with its context, if
    // there is one.
    if (descriptor != nullptr && descriptor->function != nullptr) descriptor->function(descriptor->context);
    // The expiry either released the event or found the waiter already woken, whose waker releases it.
    blockUntil<Clock>(e, false, false, Clock::time_point{}, self);
    return 0;
}

}  // namespace

extern "C" {

void* nQOKAL100_createSpinLock() {
    // Returns null for an injected failure or a failed allocation; only an allocated lock is
    // registered with the validator.
    if (failCreation()) return nullptr;
    auto* spin = new (std::nothrow) HostSpinLock;
    if (spin != nullptr) hostkal::detail::registerLock(spin, LockKind::kSpinLock);
    return spin;
}

void nQOKAL100_destroySpinLock(void* lock) {
    if (lock == nullptr) return;
    auto* spin = static_cast<HostSpinLock*>(lock);
    // The lock is unregistered before the delete, so the validator never keeps an entry for freed
    // memory.
    hostkal::detail::unregisterLock(spin);
    delete spin;
}

u64 nQOKAL110_acquireSpinLockInterrupt(void* lock) {
    takeSpin(lock);
    // The returned word is always the same constant, whatever the caller's state.
    return kInterruptsWereEnabled;
}

void nQOKAL110_releaseSpinLockInterrupt(void* lock, u64 savedState) {
    dropSpin(lock);
}

void nQOKAL100_acquireSpinLockDPC(void* lock) {
    takeSpin(lock);
}

void nQOKAL100_releaseSpinLockDPC(void* lock) {
    dropSpin(lock);
}

void* nQOKAL150_createMutex() {
    if (failCreation()) return nullptr;
    auto* mutex = new (std::nothrow) HostMutex;
    if (mutex != nullptr) hostkal::detail::registerLock(mutex, LockKind::kMutex);
    return mutex;
}

void nQOKAL150_destroyMutex(void* handle) {
    if (handle == nullptr) return;
    auto* mutex = static_cast<HostMutex*>(handle);
    // A held mutex is reported but still unregistered and deleted.
    if (mutex->owner.load() != nullptr) {
        const std::string name = hostkal::detail::describeLock(mutex);
        hostkal::detail::reportLockFailure("destroying a held mutex", name, name,
                                           name + " is destroyed while held");
    }
    hostkal::detail::unregisterLock(mutex);
    delete mutex;
}

void nQOKAL150_acquireMutex(void* handle) {
    hostkal::assertNotInInterruptContext("taking a mutex");
    hostkal::detail::checkMaySleep("taking a mutex");
    auto* mutex = static_cast<HostMutex*>(handle);
    hostkal::detail::beforeAcquire(mutex);
    // The waiting count brackets the blocking lock, so mutexWaiters counts threads blocked or
    // about to block; owner is set only once the lock is held.
    mutex->waiting.fetch_add(1);
    mutex->lock.lock();
    mutex->waiting.fetch_sub(1);
    mutex->owner.store(hostkal::detail::currentThread());
    mutex->acquisitions.fetch_add(1, std::memory_order_relaxed);
    hostkal::detail::afterAcquire(mutex);
    if (hostkal::MutexObserver observer = gMutexObserver.load()) observer(handle, true);
}

void nQOKAL150_releaseMutex(void* handle) {
    auto* mutex = static_cast<HostMutex*>(handle);
    // A release by any thread other than the recorded owner is reported and returns without
    // unlocking.
    if (mutex->owner.load() != hostkal::detail::currentThread()) {
        const std::string name = hostkal::detail::describeLock(mutex);
        hostkal::detail::reportLockFailure("foreign release", name, name,
                                           name + " is released by a thread that does not hold it");
        return;  // releasing another thread's mutex would corrupt it
    }
    // owner is cleared before unlock; clearing it afterwards could erase the owner just stored by
    // the next acquirer.
    mutex->owner.store(nullptr);
    hostkal::detail::afterRelease(mutex);
    mutex->lock.unlock();
    if (hostkal::MutexObserver observer = gMutexObserver.load()) observer(handle, false);
}

void nQOKAL100_initializeSingleUseEvent(nQOKAL100_tSingleUseEvent* event) {
    // Constructs the word as 0; once released, an event stays released until it is initialized
    // again.
    new (event) HostEvent{{0}};
}

void nQOKAL100_releaseSingleUseEvent(nQOKAL100_tSingleUseEvent* event) {
    HostEvent* e = asHost(event);
    // The release store pairs with the acquire load in isReleased; the word is set before waking
    // every waiter, so each woken thread sees 1.
    e->released.store(1, std::memory_order_release);
    futex(&e->released, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
}

void nQOKAL100_waitForSingleUseEvent(nQOKAL100_tSingleUseEvent* event) {
    waitEvent(event, false);
}

int nQOKAL100_waitForSingleUseEventInterruptible(nQOKAL100_tSingleUseEvent* event) {
    return waitEvent(event, true);
}

int nQOKAL100_waitForSingleUseEventTimeout(nQOKAL100_tSingleUseEvent* event, u32 timeoutMilliseconds,
                                           nQOKAL100_tTimeoutDescriptor* descriptor) {
    return waitEventTimeout(event, timeoutMilliseconds, descriptor, false);
}

int nQOKAL100_waitForSingleUseEventTimeoutInterruptible(nQOKAL100_tSingleUseEvent* event,
                                                        u32 timeoutMilliseconds,
                                                        nQOKAL100_tTimeoutDescriptor* descriptor) {
    return waitEventTimeout(event, timeoutMilliseconds, descriptor, true);
}

}  // extern "C"

namespace hostkal {

void setMutexObserver(MutexObserver observer) {
    gMutexObserver.store(observer);
}

uint32_t mutexWaiters(void* mutexHandle) {
    // A null handle gives 0, and so does mutexAcquisitions.
    if (mutexHandle == nullptr) return 0;
    return static_cast<HostMutex*>(mutexHandle)->waiting.load();
}

uint64_t mutexAcquisitions(void* mutexHandle) {
    if (mutexHandle == nullptr) return 0;
    return static_cast<HostMutex*>(mutexHandle)->acquisitions.load();
}

void failLockCreations(uint32_t count, uint32_t skip) {
    std::lock_guard<std::mutex> guard(gFailLock);
    gFailCount = count;
    // A count of 0 also clears skip, which switches injection off.
    gFailSkip = count == 0 ? 0 : skip;
}

}  // namespace hostkal
