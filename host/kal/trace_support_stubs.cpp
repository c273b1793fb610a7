// Local stand-ins for the layer's mutex, thread-identifier and tick services that the trace stream
// calls, until the host's synchronisation and time services provide them. Weak, so those real
// definitions take over; delete this file once they have landed.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/platform/trace_qokal_mutex.h"

extern "C" __attribute__((weak)) void* nQOKAL150_createMutex() {
    return new (std::nothrow) std::mutex;
}

extern "C" __attribute__((weak)) void nQOKAL150_destroyMutex(void* mutex) {
    delete static_cast<std::mutex*>(mutex);
}

extern "C" __attribute__((weak)) void nQOKAL150_acquireMutex(void* mutex) {
    static_cast<std::mutex*>(mutex)->lock();
}

extern "C" __attribute__((weak)) void nQOKAL150_releaseMutex(void* mutex) {
    static_cast<std::mutex*>(mutex)->unlock();
}

extern "C" __attribute__((weak)) u64 nQOKAL100_getThreadID() {
    return static_cast<u64>(::syscall(SYS_gettid));
}

// Every read moves the count on by one, as the virtual clock's tick reads do.
extern "C" __attribute__((weak)) u64 nQOKAL110_getTimerCount() {
    static std::atomic<u64> ticks{0};
    return ++ticks;
}
