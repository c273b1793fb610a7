// Internals shared by the host's lock, event, thread and clock implementations.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace hostkal::detail {

// ---- Threads -------------------------------------------------------------------------------------
struct ThreadRecord {
    uint64_t serial = 0;
    std::string name;
    std::atomic<bool> interruptPending{false};
    // The event word this thread is blocked on, or null.
    std::atomic<std::atomic<uint32_t>*> waitingOn{nullptr};
};

// The calling thread's record (made on first use for threads the layer did not create).
ThreadRecord* currentThread();
// A new record that the thread created next adopts (see adoptThreadRecord).
ThreadRecord* newThreadRecord(const char* name);
void adoptThreadRecord(ThreadRecord* record);
// Frees a record no thread adopted (its thread could not be started).
void discardThreadRecord(ThreadRecord* record);
// layerThread: a thread the layer created (it has a name).
void waitingCountChange(int delta, bool layerThread);

// ---- Clock ---------------------------------------------------------------------------------------
bool virtualMode();
uint64_t virtualNowNs();
// How far the clock moved (0 when it was at or past ns already).
uint64_t advanceVirtualTo(uint64_t ns);
uint64_t virtualGraceMicroseconds();
void noteExpiredWait(uint64_t milliseconds, uint64_t advancedNanoseconds);

// ---- Lock checking -------------------------------------------------------------------------------
enum class LockKind { kSpinLock, kMutex };

struct HostLock {
    uint64_t id = 0;
    LockKind kind = LockKind::kMutex;
};

void registerLock(HostLock* lock, LockKind kind);
void unregisterLock(HostLock* lock);
// Called before blocking on the lock: checks the order against the locks the thread holds.
void beforeAcquire(HostLock* lock);
void afterAcquire(HostLock* lock);
void afterRelease(HostLock* lock);
// A lock-checking failure that is not an order (kind, held lock's name, the other party, details).
void reportLockFailure(const char* kind, const std::string& held, const std::string& taken,
                       const std::string& details);
// Reports sleeping, waiting or taking a mutex while the calling thread holds a spin lock.
void checkMaySleep(const char* operation);
std::string describeLock(const HostLock* lock);

}  // namespace hostkal::detail
