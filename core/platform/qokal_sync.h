// Locks, single-use events, threads and time of the kernel abstraction layer.
#pragma once

#include "core/platform/types.h"

extern "C" {

// ---- Spin locks -----------------------------------------------------------------------------------
// A spin-lock handle, or null when the layer has no memory for one.
void* nQOKAL100_createSpinLock();
void nQOKAL100_destroySpinLock(void* lock);
// Takes the lock with local interrupts disabled; returns the interrupt state to hand back at release.
u64 nQOKAL110_acquireSpinLockInterrupt(void* lock);
void nQOKAL110_releaseSpinLockInterrupt(void* lock, u64 savedState);
// Takes the lock against deferred procedure calls only.
void nQOKAL100_acquireSpinLockDPC(void* lock);
void nQOKAL100_releaseSpinLockDPC(void* lock);

// ---- Sleeping, non-recursive mutex ---------------------------------------------------------------
// A mutex handle, or null when the layer has no memory for one.
void* nQOKAL150_createMutex();
void nQOKAL150_destroyMutex(void* mutex);
void nQOKAL150_acquireMutex(void* mutex);
void nQOKAL150_releaseMutex(void* mutex);

// ---- Single-use events ---------------------------------------------------------------------------
// Storage of one single-use event; its inner form belongs to the layer. It lives wherever its user
// puts it (a waiter's stack) and needs no destruction.
struct nQOKAL100_tSingleUseEvent {
    u64 opaque[2];
};

// Called by a timed wait when its time-out expires, with the descriptor's context; the wait then goes
// on until the event is released.
typedef void (*nQOKAL100_tTimeoutFunction)(void* context);
struct nQOKAL100_tTimeoutDescriptor {
    nQOKAL100_tTimeoutFunction function;
    void* context;
};

void nQOKAL100_initializeSingleUseEvent(nQOKAL100_tSingleUseEvent* event);
// May be called under a spin lock and in interrupt context.
void nQOKAL100_releaseSingleUseEvent(nQOKAL100_tSingleUseEvent* event);
// Waits until the event is released.
void nQOKAL100_waitForSingleUseEvent(nQOKAL100_tSingleUseEvent* event);
// 0 once released; negative when a signal to the waiting thread ended the wait first.
int nQOKAL100_waitForSingleUseEventInterruptible(nQOKAL100_tSingleUseEvent* event);
// Time-out in milliseconds. At expiry the descriptor's function is called; the wait returns 0 only
// once the event has been released.
int nQOKAL100_waitForSingleUseEventTimeout(nQOKAL100_tSingleUseEvent* event, u32 timeoutMilliseconds,
                                           nQOKAL100_tTimeoutDescriptor* descriptor);
// As above; negative when a signal ended the wait before the event was released.
int nQOKAL100_waitForSingleUseEventTimeoutInterruptible(nQOKAL100_tSingleUseEvent* event,
                                                        u32 timeoutMilliseconds,
                                                        nQOKAL100_tTimeoutDescriptor* descriptor);

// ---- Threads -------------------------------------------------------------------------------------
typedef i32 (*nQOKAL250_tThreadEntry)(void* context);

// The layer's thread object. The caller fills entry and context; the layer writes the handle of the
// new thread (the value that thread's nQOKAL100_getThreadHandle returns) and keeps its own words.
struct nQOKAL250_tThreadRecord {
    nQOKAL250_tThreadEntry entry;  // word 0
    void* context;                 // word 1
    u64 layerWord;                 // word 2
    void* handle;                  // word 3
    u64 layerStorage[4];
};

// 0 when the thread runs; negative on failure (nothing was started). extra is passed through.
int nQOKAL250_createNamedThread(nQOKAL250_tThreadRecord* record, const char* name, void* extra);
// Waits for the thread of the record to end and releases the layer's resources of it.
void nQOKAL200_joinThread(nQOKAL250_tThreadRecord* record);
void nQOKAL200_yield();
// The calling thread's handle (never null).
void* nQOKAL100_getThreadHandle();
u64 nQOKAL100_getThreadID();

// ---- Time ----------------------------------------------------------------------------------------
// Sleeps at least the given number of microseconds.
void nQOKAL250_sleepTimeout(u32 microseconds);
// The length of one timer tick, in microseconds.
u64 nQOKAL100_getTimerInterval();
// Ticks since an arbitrary start.
u64 nQOKAL110_getTimerCount();
// Nanoseconds since an arbitrary start; never goes back.
u64 nQOKAL1_getMonotonicCounter();
// Seconds and microseconds since 1970-01-01 00:00:00 UTC.
void nQOKAL100_getTimeOfDay(u32* seconds, u32* microseconds);

}  // extern "C"
