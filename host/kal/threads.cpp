// Named threads of the layer on real host threads, thread handles and IDs, and signals to waiters.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_sync.h"
#include "host/kal/host_sync_internal.h"
#include "host/kal/sync_control.h"

namespace hostkal {
namespace detail {
namespace {

// Handles given out by the layer are ThreadRecord pointers, and the set under lock is what makes a
// handle valid. The two wait counters are atomics that are changed and read without that lock.
// Serials start at 1.
struct Registry {
    std::mutex lock;
    std::unordered_set<ThreadRecord*> live;
    std::atomic<uint64_t> nextSerial{1};
    std::atomic<int64_t> waiting{0};
    std::atomic<int64_t> clientWaiting{0};
};

// As a function-local static it is built on first use from any thread, whatever the order of
// static initialisation.
Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: threads may end during exit
    return *instance;
}

// Owns the calling thread's record; unregisters and frees it when the thread ends.
struct RecordHolder {
    ThreadRecord* record = nullptr;
    // Runs when the owning thread ends. The record is erased under the lock before it is deleted,
    // so a caller that holds the lock and found the handle in the set never reads freed memory.
    ~RecordHolder() {
        if (record == nullptr) return;
        Registry& r = registry();
        {
            std::lock_guard<std::mutex> guard(r.lock);
            r.live.erase(record);
        }
        delete record;
    }
};

// Each thread has its own holder. A layer thread gets its record through adoptThreadRecord; any
// other thread gets one lazily from currentThread.
thread_local RecordHolder tHolder;

// The caller must hold the registry lock, because the set is read unguarded. The handle is only
// compared by address and is never dereferenced unless it is in the set.
ThreadRecord* lookup(void* handle) {
    auto* record = static_cast<ThreadRecord*>(handle);
    return registry().live.count(record) != 0 ? record : nullptr;
}

// What the layer keeps in a thread record's storage.
struct Joinable {
    std::thread thread;
};

}  // namespace

// The record is registered before its thread exists, so the handle returned at creation already
// works with interruptThread and threadName. A null name is stored as "".
ThreadRecord* newThreadRecord(const char* name) {
    auto* record = new ThreadRecord;
    Registry& r = registry();
    record->serial = r.nextSerial.fetch_add(1);
    record->name = name == nullptr ? "" : name;
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.insert(record);
    return record;
}

// Runs first on the new thread and hands ownership to its holder. Before this, the creator owns
// the record and frees it through discardThreadRecord if the start fails.
void adoptThreadRecord(ThreadRecord* record) {
    tHolder.record = record;
}

// Used when the thread could not be started. It unregisters and then deletes, in the same order as
// RecordHolder.
void discardThreadRecord(ThreadRecord* record) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.live.erase(record);
    }
    delete record;
}

// A thread the layer did not create gets a record with an empty name on its first call, which is
// why threadName reports "" for it.
ThreadRecord* currentThread() {
    if (tHolder.record == nullptr) tHolder.record = newThreadRecord("");
    return tHolder.record;
}

// Every change moves the total, and a non-layer thread also moves the client count. Readers clamp
// negative values to zero.
void waitingCountChange(int delta, bool layerThread) {
    registry().waiting.fetch_add(delta);
    if (!layerThread) registry().clientWaiting.fetch_add(delta);
}

}  // namespace detail

void interruptThread(void* threadHandle) {
    detail::Registry& r = detail::registry();
    // The flag is set under the registry lock so that the record cannot be freed between the
    // lookup and the store.
    std::lock_guard<std::mutex> guard(r.lock);
    detail::ThreadRecord* record = detail::lookup(threadHandle);
    if (record == nullptr) return;
    record->interruptPending.store(true);
    // Wake the thread if it sleeps on an event word now; a wake that misses it is caught by the
    // sliced sleep of interruptible waits.
    if (std::atomic<uint32_t>* word = record->waitingOn.load()) {
        // With INT32_MAX, every thread sleeping on that word is woken, not only the interrupted
        // one. The others see no signal of their own.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr,
                0);
    }
}

void clearPendingInterrupt() {
    // Clears only the caller's own flag. A thread with no record is given one first.
    detail::currentThread()->interruptPending.store(false);
}

bool hasPendingInterrupt(void* threadHandle) {
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> guard(r.lock);
    detail::ThreadRecord* record = detail::lookup(threadHandle);
    return record != nullptr && record->interruptPending.load();
}

bool isThreadWaiting(void* threadHandle) {
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> guard(r.lock);
    detail::ThreadRecord* record = detail::lookup(threadHandle);
    return record != nullptr && record->waitingOn.load() != nullptr;
}

size_t waitingThreadCount() {
    // A negative count is clamped so that it does not convert to a huge size_t.
    const int64_t n = detail::registry().waiting.load();
    return n < 0 ? 0 : static_cast<size_t>(n);
}

size_t clientWaitingThreadCount() {
    const int64_t n = detail::registry().clientWaiting.load();
    return n < 0 ? 0 : static_cast<size_t>(n);
}

std::string threadName(void* threadHandle) {
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> guard(r.lock);
    detail::ThreadRecord* record = detail::lookup(threadHandle);
    // The name is copied while the lock is held, so it is never read from a record freed
    // meanwhile.
    return record == nullptr ? "" : record->name;
}

// Scans every live record under the lock and compares names exactly. Asking for "" therefore
// counts all threads the layer did not create, together with unnamed layer threads.
NamedThreads threadsNamed(const std::string& name) {
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> guard(r.lock);
    NamedThreads found;
    for (const detail::ThreadRecord* record : r.live) {
        if (record->name != name) continue;
        ++found.live;
        if (record->waitingOn.load() != nullptr) ++found.waiting;
    }
    return found;
}

}  // namespace hostkal

using hostkal::detail::Joinable;
using hostkal::detail::ThreadRecord;

// A Joinable pointer has to fit the u64 slot of layerStorage.
static_assert(sizeof(void*) <= sizeof(u64));

extern "C" {

// The Joinable is allocated before the record is registered, so running out of memory returns
// kMemoryFull with nothing to undo. Entry, context and name are copied into the lambda, so the
// caller's record may change after return. Linux limits thread names to 16 bytes including the
// terminator, hence substr(0, 15). If std::thread throws, both the Joinable and the record are
// freed.
int nQOKAL250_createNamedThread(nQOKAL250_tThreadRecord* record, const char* name, void* extra) {
    if (record == nullptr || record->entry == nullptr) return nQOKALCodes::kInvalidParameter;
    auto* joinable = new (std::nothrow) Joinable;
    if (joinable == nullptr) return nQOKALCodes::kMemoryFull;
    ThreadRecord* thread = hostkal::detail::newThreadRecord(name);
    const nQOKAL250_tThreadEntry entry = record->entry;
    void* context = record->context;
    std::string threadName = name == nullptr ? "" : name;
    try {
        joinable->thread = std::thread([thread, entry, context, threadName] {
            hostkal::detail::adoptThreadRecord(thread);
            pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
            entry(context);
        });
    } catch (...) {
        delete joinable;
        hostkal::detail::discardThreadRecord(thread);
        return nQOKALCodes::kResourceUnavailable;
    }
    record->handle = thread;
    record->layerStorage[0] = reinterpret_cast<u64>(joinable);
    return 0;
}

// After the join, the Joinable is freed and the slot is zeroed, so a second call on the same
// record returns at once.
void nQOKAL200_joinThread(nQOKAL250_tThreadRecord* record) {
    if (record == nullptr) return;
    auto* joinable = reinterpret_cast<Joinable*>(record->layerStorage[0]);
    if (joinable == nullptr) return;
    if (joinable->thread.joinable()) joinable->thread.join();
    delete joinable;
    record->layerStorage[0] = 0;
}

void nQOKAL200_yield() {
    std::this_thread::yield();
}

void* nQOKAL100_getThreadHandle() {
    // The handle is the calling thread's ThreadRecord pointer, which is what interruptThread and
    // the other queries accept.
    return hostkal::detail::currentThread();
}

u64 nQOKAL100_getThreadID() {
    // This is the kernel thread id, not the layer's handle.
    return static_cast<u64>(syscall(SYS_gettid));
}

}  // extern "C"
