// Locks and wait objects of the platform layer: thin, allocation-free wrappers around the layer's
// spin locks, mutexes and single-use events.
#pragma once

#include <atomic>

#include "core/platform/qokal_sync.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

using nQOAPALS100::tStatus;

// Interrupt-disabling spin lock. The saved interrupt state is written by the holder once it has the
// lock and read back at release, so it lives in the lock rather than on a stack.
class tSpinLock {
  public:
    // Creates the layer's lock unless the status already holds an error (the handle then stays null);
    // -52000 when the layer has none.
    explicit tSpinLock(tStatus& status);
    ~tSpinLock();
    tSpinLock(const tSpinLock&) = delete;
    tSpinLock& operator=(const tSpinLock&) = delete;

    void acquire() { savedState_ = nQOKAL110_acquireSpinLockInterrupt(handle_); }
    void release() { nQOKAL110_releaseSpinLockInterrupt(handle_, savedState_); }
    void* getHandle() const { return handle_; }

  private:
    u64 savedState_;
    void* handle_;
};

// Spin lock that serialises against deferred procedure calls only; no saved state.
class tDPCSpinLock {
  public:
    explicit tDPCSpinLock(tStatus& status);
    ~tDPCSpinLock();
    tDPCSpinLock(const tDPCSpinLock&) = delete;
    tDPCSpinLock& operator=(const tDPCSpinLock&) = delete;

    void acquire() { nQOKAL100_acquireSpinLockDPC(handle_); }
    void release() { nQOKAL100_releaseSpinLockDPC(handle_); }
    void* getHandle() const { return handle_; }

  private:
    void* handle_;
};

// Recursive mutex over the layer's non-recursive one: only the outermost level of the owner touches
// the kernel mutex. The owner is read without the lock (only the owning thread ever finds its own
// handle there), hence the relaxed atomic.
class tMutex {
  public:
    explicit tMutex(tStatus& status);
    ~tMutex();
    tMutex(const tMutex&) = delete;
    tMutex& operator=(const tMutex&) = delete;

    void acquire();
    void release();

    void* getHandle() const { return handle_; }
    void* getOwner() const { return owner_.load(std::memory_order_relaxed); }
    u32 getDepth() const { return depth_; }

  private:
    void* handle_;
    std::atomic<void*> owner_;
    u32 depth_;
};

// Holds one level of a lock for its lifetime.
template <typename T>
class tAutoLock {
  public:
    explicit tAutoLock(T& lock) : lock_(&lock) { lock_->acquire(); }
    ~tAutoLock() { lock_->release(); }
    tAutoLock(const tAutoLock&) = delete;
    tAutoLock& operator=(const tAutoLock&) = delete;

  private:
    T* lock_;
};

// Links of a circular doubly linked list; a lone link points to itself.
struct tWaitLink {
    tWaitLink* next;
    tWaitLink* prev;
};

// One blocked thread, on its own stack for the duration of one wait.
struct tWaiter {
    tWaitLink link;  // first, so a link converts to its waiter
    nQOKAL100_tSingleUseEvent event;
    tStatus status;  // why the wait ended, as the waking side recorded it
};

// Common part of tEvent and tSemaphore: a count and a first-come-first-woken waiter list.
class tWaitable {
  public:
    static constexpr u32 kDoNotWait = 0;
    static constexpr u32 kWaitForever = 0xFFFFFFFF;

    // Time-out in milliseconds: 0 does not wait (-52007 when not signalled), 0xFFFFFFFF waits without
    // limit. True when the wait took (or, without consume, saw) the signal; false with -52007 on
    // expiry and -52025 when an interruptible wait was interrupted while still queued.
    bool wait(u32 timeoutMilliseconds, bool interruptible, tStatus& status);

    i32 getCount() const { return count_; }
    bool consumes() const { return consume_ != 0; }
    // Threads currently queued (for tests and dumps; takes the lock).
    u32 countWaiters();

  protected:
    tWaitable(bool consume, i32 initialCount, tStatus& status);
    ~tWaitable() = default;
    tWaitable(const tWaitable&) = delete;
    tWaitable& operator=(const tWaitable&) = delete;

    bool hasWaiters() const { return waiters_.next != &waiters_; }
    // Unlinks the waiter and releases its event; caller holds the lock.
    static void wakeLocked(tWaiter* waiter);
    void wakeFirstLocked() { wakeLocked(reinterpret_cast<tWaiter*>(waiters_.next)); }
    void wakeAllLocked();

    u8 consume_;
    i32 count_;
    tSpinLock lock_;

  private:
    static void onTimeout(void* context);
    void append(tWaiter* waiter);
    static void unlink(tWaiter* waiter);
    static bool isQueued(const tWaiter* waiter) { return waiter->link.next != &waiter->link; }

    tWaitLink waiters_;
};

// Event: auto-reset (consume set: one waiter takes each signal) or manual-reset (consume clear: a
// signal opens it for everyone until reset).
class tEvent : public tWaitable {
  public:
    tEvent(bool consume, i32 initialCount, tStatus& status) : tWaitable(consume, initialCount, status) {}

    // Usable wherever a tSpinLock may be taken, interrupt context included.
    void signal();
    void reset();
    // Lowers count by one and, when that leaves it at 0, signals; both inside the event's lock. Returns
    // true when the count reached 0. Together with quiesce it lets the waiting side free the event (and
    // the object around it) once it saw the count at 0: the lowering side touches nothing after it.
    bool decrementAndSignal(std::atomic<i32>& count);
    // Passes through the event's lock once: every decrementAndSignal begun before has left it.
    void quiesce() {
        lock_.acquire();
        lock_.release();
    }
};

// Counting semaphore (always consuming).
class tSemaphore : public tWaitable {
  public:
    tSemaphore(i32 initialCount, tStatus& status) : tWaitable(true, initialCount, status) {}

    void release();
    // Waits without limit, not interruptibly.
    void wait();
    using tWaitable::wait;

    // The unit's two remaining entries, kept for the platform's interface though nothing calls them:
    // one does nothing, the other takes four arguments and only reports that it is not supported.
    static void idle() {}
    static void unsupported(u64 first, u64 second, u64 third, u64 fourth, tStatus& status);
};

}  // namespace nVEXAK000::nQOAPAL000
