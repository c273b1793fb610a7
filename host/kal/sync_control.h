// Controls of the host's locks, events and threads for tests and the harness: lock names, the lock
// order checker, and signals to waiting threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostkal {

// ---- Lock names ----------------------------------------------------------------------------------
// Names a spin lock or mutex handle of the layer. Unnamed locks are reported by kind, number and the
// first frame of their creation outside the lock layer.
void nameLock(void* handle, const char* name);
std::string lockName(void* handle);

// How often the layer mutex was taken (nQOKAL150_acquireMutex calls that got it).
uint64_t mutexAcquisitions(void* mutexHandle);
// Threads that wait to take the layer mutex now (a test sees that a path it let go has blocked).
uint32_t mutexWaiters(void* mutexHandle);
// After skip more creations succeed, makes the next count spin-lock and mutex creations return null,
// as a layer out of memory does. failLockCreations(0) switches it off.
void failLockCreations(uint32_t count, uint32_t skip = 0);

// Called on the thread that takes a layer mutex once it holds it (acquired true), and once it has let
// it go (false): a test pauses a thread there to bring about one interleaving of two paths. nullptr
// (the default, and after each test's reset) calls nothing.
using MutexObserver = void (*)(void* mutexHandle, bool acquired);
void setMutexObserver(MutexObserver observer);

// ---- Lock order checking -------------------------------------------------------------------------
// Every mutex and spin lock of the layer records, per thread, which locks are held when another is
// taken. Taking locks in an order that closes a cycle with orders seen before (A then B here, B then A
// anywhere else in the run) is a failure; so are taking a lock the thread already holds, releasing a
// mutex the thread does not hold, and sleeping, waiting or taking a mutex while holding a spin lock.
//
// kAbort (default): the first failure prints its report and aborts the process.
// kCollect: failures are printed, counted and kept for lockFailures().
// kOff: nothing is checked.
// VEXAK_LOCK_ORDER=abort|collect|off sets the starting mode.
enum class LockCheckMode { kAbort, kCollect, kOff };
void setLockCheckMode(LockCheckMode mode);
LockCheckMode lockCheckMode();

struct LockFailure {
    std::string kind;    // "lock order inversion", "recursive acquisition", "sleep under spin lock", ...
    std::string held;    // the lock already held (name)
    std::string taken;   // the lock being taken (name), or the operation for sleep failures
    std::string report;  // the full text that was printed
};
std::vector<LockFailure> lockFailures();
std::vector<LockFailure> takeLockFailures();
size_t lockFailureCount();
// Forgets every recorded order (the locks stay registered).
void resetLockOrders();

// ---- Threads and signals -------------------------------------------------------------------------
// Marks a signal pending for the thread (a handle from nQOKAL100_getThreadHandle) and wakes it when it
// waits interruptibly: its interruptible waits then return negative until the signal is cleared, as a
// pending signal does until the thread returns to user space. Unknown handles are ignored.
void interruptThread(void* threadHandle);
// Clears the calling thread's pending signal.
void clearPendingInterrupt();
bool hasPendingInterrupt(void* threadHandle);
// True while the thread is blocked in a single-use event wait.
bool isThreadWaiting(void* threadHandle);
// Threads blocked in single-use event waits right now.
size_t waitingThreadCount();
// The same among the threads the layer did not create (clients, tests): a device's own threads, which
// wait for their work, are not counted.
size_t clientWaitingThreadCount();
// The name a layer thread was created with ("" for threads the layer did not create).
std::string threadName(void* threadHandle);
// The live threads created with that name, and how many of them are blocked in a single-use event
// wait now (a device's worker thread waiting for its work).
struct NamedThreads {
    size_t live = 0;
    size_t waiting = 0;
};
NamedThreads threadsNamed(const std::string& name);

}  // namespace hostkal
