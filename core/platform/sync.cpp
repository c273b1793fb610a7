/*
 * Wraps the layer's spin locks, mutex and single-use events into locks and wait objects that never
 * allocate. Each constructor skips creation when the status already holds an error, and records
 * memory-full when the layer returns no handle. A tWaitable keeps a count and a circular list of
 * tWaiter records living on the blocked threads' stacks. A wake, a timer expiry or an interrupt
 * each take the waitable's spin lock and unlink the record, so exactly one of them ends a given
 * wait.
 */
#include "core/platform/sync.h"

#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000::nQOAPAL000 {

using namespace nQOAPALS100;

// ---- Spin locks ----------------------------------------------------------------------------------

tSpinLock::tSpinLock(tStatus& status) : savedState_(0), handle_(nullptr) {
    if (status.isFatal()) return;
    handle_ = nQOKAL100_createSpinLock();
    if (handle_ == nullptr) QO_SET_STATUS(status, kStatusMemoryFull);
}

tSpinLock::~tSpinLock() {
    if (handle_ != nullptr) nQOKAL100_destroySpinLock(handle_);
}

tDPCSpinLock::tDPCSpinLock(tStatus& status) : handle_(nullptr) {
    if (status.isFatal()) return;
    handle_ = nQOKAL100_createSpinLock();
    if (handle_ == nullptr) QO_SET_STATUS(status, kStatusMemoryFull);
}

tDPCSpinLock::~tDPCSpinLock() {
    if (handle_ != nullptr) nQOKAL100_destroySpinLock(handle_);
}

// ---- Recursive mutex -----------------------------------------------------------------------------

tMutex::tMutex(tStatus& status) : handle_(nullptr), owner_(nullptr), depth_(0) {
    if (status.isFatal()) return;
    handle_ = nQOKAL150_createMutex();
    if (handle_ == nullptr) QO_SET_STATUS(status, kStatusMemoryFull);
}

tMutex::~tMutex() {
    if (handle_ != nullptr) nQOKAL150_destroyMutex(handle_);
}

void tMutex::acquire() {
    void* self = nQOKAL100_getThreadHandle();
    // Only the owner can find its own handle here, so a nested acquire skips the kernel mutex and
    // only deepens the count: two acquires and two releases take and release it once.
    if (owner_.load(std::memory_order_relaxed) != self) {
        nQOKAL150_acquireMutex(handle_);
        owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
}

void tMutex::release() {
    if (--depth_ == 0) {
        // The owner is cleared before the kernel mutex is let go, so another thread never holds it
        // while this thread's handle is still recorded.
        owner_.store(nullptr, std::memory_order_relaxed);
        nQOKAL150_releaseMutex(handle_);
    }
}

// ---- Waitables -----------------------------------------------------------------------------------

namespace {

// Context of a timed wait's expiry: the waitable and the waiter it concerns.
struct tTimeoutContext {
    tWaitable* waitable;
    tWaiter* waiter;
};

}  // namespace

tWaitable::tWaitable(bool consume, i32 initialCount, tStatus& status)
    : consume_(consume ? 1 : 0), count_(initialCount), lock_(status) {
    // An empty list is the sentinel linked to itself, which is what hasWaiters compares against.
    waiters_.next = &waiters_;
    waiters_.prev = &waiters_;
}

void tWaitable::append(tWaiter* waiter) {
    tWaitLink* link = &waiter->link;
    link->prev = waiters_.prev;
    link->next = &waiters_;
    waiters_.prev->next = link;
    waiters_.prev = link;
}

void tWaitable::unlink(tWaiter* waiter) {
    tWaitLink* link = &waiter->link;
    link->prev->next = link->next;
    link->next->prev = link->prev;
    // Pointing the link back at itself is what isQueued tests: once a wake, expiry or interrupt
    // has unlinked a waiter, the other paths see it as gone and leave it alone.
    link->next = link;
    link->prev = link;
}

void tWaitable::wakeLocked(tWaiter* waiter) {
    unlink(waiter);
    nQOKAL100_releaseSingleUseEvent(&waiter->event);
}

void tWaitable::wakeAllLocked() {
    while (hasWaiters()) wakeFirstLocked();
}

u32 tWaitable::countWaiters() {
    lock_.acquire();
    u32 n = 0;
    for (tWaitLink* link = waiters_.next; link != &waiters_; link = link->next) ++n;
    lock_.release();
    return n;
}

void tWaitable::onTimeout(void* context) {
    tTimeoutContext* c = static_cast<tTimeoutContext*>(context);
    tWaitable* self = c->waitable;
    self->lock_.acquire();
    // A waiter already woken keeps its wake-up: a wake and an expiry that race end in one outcome.
    if (isQueued(c->waiter)) {
        unlink(c->waiter);
        QO_SET_STATUS(c->waiter->status, kStatusWouldWait);
        nQOKAL100_releaseSingleUseEvent(&c->waiter->event);
    }
    self->lock_.release();
}

bool tWaitable::wait(u32 timeoutMilliseconds, bool interruptible, tStatus& status) {
    if (status.isFatal()) return false;

    lock_.acquire();
    if (count_ != 0) {
        // An auto-reset object takes the unit, while a manual-reset one leaves the count for every
        // later waiter.
        if (consume_ != 0) --count_;
        lock_.release();
        return true;
    }
    if (timeoutMilliseconds == kDoNotWait) {
        lock_.release();
        QO_SET_STATUS(status, kStatusWouldWait);
        return false;
    }
    tWaiter waiter;
    waiter.link.next = &waiter.link;
    waiter.link.prev = &waiter.link;
    nQOKAL100_initializeSingleUseEvent(&waiter.event);
    append(&waiter);
    lock_.release();

    const bool timed = timeoutMilliseconds != kWaitForever;
    if (!timed) {
        if (!interruptible) {
            nQOKAL100_waitForSingleUseEvent(&waiter.event);
        } else if (nQOKAL100_waitForSingleUseEventInterruptible(&waiter.event) < 0) {
            lock_.acquire();
            // Already unlinked by a wake: the count was handed over, so the wait succeeded.
            if (isQueued(&waiter)) {
                QO_SET_STATUS(status, kStatusWaitInterrupted);
                unlink(&waiter);
            }
            lock_.release();
            if (status.isFatal()) return false;
        }
    } else {
        tTimeoutContext context = {this, &waiter};
        nQOKAL100_tTimeoutDescriptor descriptor = {&tWaitable::onTimeout, &context};
        if (!interruptible) {
            nQOKAL100_waitForSingleUseEventTimeout(&waiter.event, timeoutMilliseconds, &descriptor);
        } else if (nQOKAL100_waitForSingleUseEventTimeoutInterruptible(&waiter.event, timeoutMilliseconds,
                                                                       &descriptor) < 0) {
            lock_.acquire();
            if (isQueued(&waiter)) {
                // A timed wait records on the waiter's own status, where the expiry callback also
                // writes; the merge below carries either outcome to the caller.
                QO_SET_STATUS(waiter.status, kStatusWaitInterrupted);
                unlink(&waiter);
            }
            lock_.release();
        }
    }

    // The waking side releases the event under the lock: pass through it once so that side has left
    // before this stack frame (and the event in it) goes away.
    lock_.acquire();
    lock_.release();

    if (timed && waiter.status.isFatal()) {
        status.merge(waiter.status);
        return false;
    }
    return true;
}

void tEvent::signal() {
    lock_.acquire();
    if (count_ == 0) {
        if (consume_ != 0) {
            if (hasWaiters()) {
                wakeFirstLocked();  // the signal passes to the first waiter; count stays 0
            } else {
                count_ = 1;
            }
        } else {
            count_ = 1;
            wakeAllLocked();
        }
    }
    lock_.release();
}

bool tEvent::decrementAndSignal(std::atomic<i32>& count) {
    lock_.acquire();
    // fetch_sub returns the value before the decrement: starting from 2, the first call leaves 1
    // and returns false, and the second leaves 0 and signals.
    const bool last = count.fetch_sub(1) == 1;
    if (last && count_ == 0) {
        if (consume_ != 0 && hasWaiters()) {
            wakeFirstLocked();
        } else {
            count_ = 1;
            if (consume_ == 0) wakeAllLocked();
        }
    }
    lock_.release();
    return last;
}

void tEvent::reset() {
    lock_.acquire();
    count_ = 0;
    lock_.release();
}

void tSemaphore::release() {
    lock_.acquire();
    if (count_ == 0) {
        if (hasWaiters()) {
            // A waiting thread takes the unit directly and the count stays 0.
            wakeFirstLocked();
        } else {
            count_ = 1;
        }
    } else {
        ++count_;
        wakeAllLocked();
    }
    lock_.release();
}

void tSemaphore::wait() {
    // The scratch status starts at 0 so the wait proceeds; an unbounded, uninterruptible wait has
    // no outcome to report.
    tStatus scratch;
    tWaitable::wait(kWaitForever, false, scratch);
}

void tSemaphore::unsupported(u64, u64, u64, u64, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

}  // namespace nVEXAK000::nQOAPAL000
