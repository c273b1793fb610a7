// Local stand-in: the layer's mutex, thread and tick services the trace stream uses, declared here
// until the layer's synchronisation header lands; then this header gives way to it.
#pragma once

#include "core/platform/types.h"

extern "C" {

// A non-recursive kernel mutex; null when none could be made.
void* nQOKAL150_createMutex();
void nQOKAL150_destroyMutex(void* mutex);
void nQOKAL150_acquireMutex(void* mutex);
void nQOKAL150_releaseMutex(void* mutex);
// Identifier of the calling thread.
u64 nQOKAL100_getThreadID();
// Ticks of the layer's timer.
u64 nQOKAL110_getTimerCount();

}  // extern "C"
