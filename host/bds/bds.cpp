// Bus and device services in user space. The services keep a tree of PDOs below a root; each PDO's
// current state follows the target state a driver sets, moved on a services thread: reaching 1 on a
// linked PDO inserts the matching driver's FDO, reaching 3 or 4 first lets the FDO remove its children,
// and reaching 4 calls the PDO's release callback once. Services threads are added while all are busy,
// since a driver callback may wait for work that another services thread does.
#include "core/platform/bds.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/platform/codes/platform_codes.h"
#include "host/bds/bds_control.h"
#include "host/kal/interrupt_context.h"
#include "host/kal/platform_control.h"

namespace hostbds {
namespace {

// The services' record behind each nBDS_tPDO handle; asPdo casts a handle straight back to it, so
// only handles from nBDS_createPDO or the root may be passed in. The root is never in
// Services::pdos, and every handle check below goes through that set.
struct Pdo : nBDS_tPDO {
    const nBDS_tPDOOperations* operations = nullptr;
    nBDS_tDriverDescriptor* descriptor = nullptr;
    Pdo* parent = nullptr;
    bool linked = false;
    // Kept in link order; nBDS_getNextChild_nolock walks it front to back.
    std::vector<Pdo*> children;
    // Backs the driver's extension with (extensionSize + 7) / 8 + 1 words, so even a size of 0
    // gets one word; a size of 10 gets 3 words (24 bytes).
    std::unique_ptr<uint64_t[]> extensionStorage;
    uint64_t extensionSize = 0;
    // serveState moves current toward target one whole step at a time; current changes nowhere
    // else except the reset in nBDS_linkPDOToParent_nolock.
    uint32_t target = kBDSStateNone;
    uint32_t current = kBDSStateNone;
    nBDS_tFDO* fdo = nullptr;
    // Makes removeWaitForChildren run at most once per PDO, even when the target goes to removing
    // and then to gone.
    bool fdoRemoved = false;
    // Set just before the release callback; nBDS_setPDOTargetState_nolock ignores a released PDO
    // from then on.
    bool released = false;
    bool scheduled = false;        // queued or being served
    std::thread::id servedBy;      // the services thread serving it
    // Drivers hold this through nBDS_lockDevice; it is the only field not guarded by
    // Services::data.
    std::mutex deviceLock;
};

// A thread that only sleeps until stop is set; nBDS_addWorkerThread hands it out as an opaque
// handle and nBDS_removeWorkerThread stops, joins and deletes it.
struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

// kState work runs serveState on the PDO; kEnumerate work calls its FDO's enumerateChildren.
enum class WorkKind { kState, kEnumerate };
struct Work {
    WorkKind kind;
    Pdo* pdo;
};

struct Services {
    std::mutex data;  // every field below and every Pdo field but deviceLock
    std::condition_variable workReady;
    std::condition_variable changed;
    std::deque<Work> queue;
    // threads only grows because services threads never exit. idleThreads counts threads waiting
    // or about to wait for work, and busy counts threads running work; waitSettled reads the queue
    // and busy together.
    unsigned threads = 0;
    unsigned idleThreads = 0;
    unsigned busy = 0;
    std::set<Pdo*> pdos;
    std::unique_ptr<Pdo> root;
    std::vector<nBDS_tDriverDescriptor*> drivers;
    std::set<Worker*> workers;
    std::vector<std::string> tags;
    // Failure injection: a call whose running count equals its fail mark fails, and a mark of 0
    // never matches.
    uint64_t workerCalls = 0, failWorkerAt = 0;
    uint64_t pdoCalls = 0, failPdoAt = 0;
    std::mutex topology;  // the drivers' topology lock
    std::mutex listening;  // held while the listener is called or replaced
    TargetStateListener listener;
};

// Built once on first use. The root starts linked and already started, so children linked under it
// can start at once.
Services& services() {
    static Services* instance = [] {
        auto* s = new Services;  // never destroyed: its threads live as long as the process
        s->root = std::make_unique<Pdo>();
        s->root->linked = true;
        s->root->target = s->root->current = kBDSStateStarted;
        return s;
    }();
    return *instance;
}

void noteTag(Services& s, const char* kind, const char* tag) {
    std::lock_guard<std::mutex> guard(s.data);
    // Keeps the most recent 4096 tags by dropping the oldest; a null tag is recorded as the kind
    // and a colon alone.
    if (s.tags.size() >= 4096) s.tags.erase(s.tags.begin());
    s.tags.push_back(std::string(kind) + ":" + (tag != nullptr ? tag : ""));
}

// Exact string match against the driver's null-terminated list; a null identity or list never
// matches.
bool matches(const nBDS_tDriverDescriptor* driver, const char* identity) {
    if (identity == nullptr || driver->matchList == nullptr) return false;
    for (const char* const* text = driver->matchList; *text != nullptr; ++text) {
        if (std::strcmp(*text, identity) == 0) return true;
    }
    return false;
}

void serviceLoop();

// Queues work; called with s.data held.
void enqueueLocked(Services& s, const Work& work) {
    s.queue.push_back(work);
    // A new thread is counted idle before it runs, so a burst of enqueues starts one thread. Once
    // every thread has taken work, the next enqueue starts another, so a callback that waits on
    // queued work still finds a thread to serve it.
    if (s.idleThreads == 0) {
        ++s.threads;
        ++s.idleThreads;
        std::thread(serviceLoop).detach();
    }
    s.workReady.notify_one();
}

void scheduleStateLocked(Services& s, Pdo* pdo) {
    // At most one state work per PDO is queued or running. A target set meanwhile is picked up
    // because serveState rereads target on every pass.
    if (pdo->scheduled) return;
    pdo->scheduled = true;
    enqueueLocked(s, {WorkKind::kState, pdo});
}

// Moves one PDO's current state toward its target until they agree. Driver callbacks run unlocked.
void serveState(Services& s, std::unique_lock<std::mutex>& guard, Pdo* pdo) {
    pdo->servedBy = std::this_thread::get_id();
    for (;;) {
        const uint32_t target = pdo->target;
        if (pdo->current == target) break;
        if (target == kBDSStateStarted && pdo->linked && pdo->fdo == nullptr && pdo->identity != nullptr) {
            nBDS_tDriverDescriptor* driver = nullptr;
            // No break: when several registered drivers match, the last one in the list is chosen.
            for (nBDS_tDriverDescriptor* candidate : s.drivers) {
                if (candidate->insertFDO != nullptr && matches(candidate, *pdo->identity)) driver = candidate;
            }
            if (driver != nullptr) {
                // Unlocked because the driver's insertFDO calls back into nBDS_insertFDO, which
                // takes Services::data. When no driver matches, the PDO still records the started
                // state with no FDO.
                guard.unlock();
                driver->insertFDO(pdo, pdo);
                guard.lock();
            }
        } else if ((target == kBDSStateRemoving || target == kBDSStateGone) && pdo->fdo != nullptr &&
                   !pdo->fdoRemoved) {
            pdo->fdoRemoved = true;
            nBDS_tFDO* fdo = pdo->fdo;
            if (fdo->operations != nullptr && fdo->operations->removeWaitForChildren != nullptr) {
                guard.unlock();
                fdo->operations->removeWaitForChildren(fdo);
                guard.lock();
            }
        }
        // A callback ran unlocked, so the target may have moved. Recording the old one would
        // report a state nobody asked for; the loop serves the new target instead.
        if (pdo->target != target) continue;  // asked for another state meanwhile
        pdo->current = target;
        s.changed.notify_all();
        if (target == kBDSStateGone && !pdo->released) {
            pdo->released = true;
            const nBDS_tPDOOperations* operations = pdo->operations;
            if (operations != nullptr && operations->release != nullptr) {
                // Services::data is dropped before waiting on the device lock, because the lock
                // holder may be inside a services call that needs Services::data.
                guard.unlock();
                // The driver set state 4 under the PDO's device lock; let it drop the lock before the
                // PDO can go.
                pdo->deviceLock.lock();
                pdo->deviceLock.unlock();
                guard.lock();
                // Cleared before the callback so that nBDS_destroyPDO, called from release on this
                // thread, does not wait on this serve. The function returns without touching pdo
                // again because the PDO is gone.
                pdo->scheduled = false;
                pdo->servedBy = std::thread::id();
                guard.unlock();
                operations->release(pdo);  // the driver destroys the PDO here
                guard.lock();
                return;
            }
        }
    }
    pdo->scheduled = false;
    pdo->servedBy = std::thread::id();
}

// Runs forever on a detached thread, taking one work item at a time.
void serviceLoop() {
    Services& s = services();
    std::unique_lock<std::mutex> guard(s.data);
    for (;;) {
        s.workReady.wait(guard, [&s] { return !s.queue.empty(); });
        Work work = s.queue.front();
        s.queue.pop_front();
        --s.idleThreads;
        ++s.busy;
        if (work.kind == WorkKind::kState) {
            serveState(s, guard, work.pdo);
        } else if (s.pdos.count(work.pdo) != 0 && work.pdo->fdo != nullptr) {
            nBDS_tFDO* fdo = work.pdo->fdo;
            if (fdo->operations != nullptr && fdo->operations->enumerateChildren != nullptr) {
                guard.unlock();
                fdo->operations->enumerateChildren(fdo);
                guard.lock();
            }
        }
        --s.busy;
        ++s.idleThreads;
        // Wakes waitSettled and nBDS_destroyPDO, which both wait on changed.
        s.changed.notify_all();
    }
}

Pdo* asPdo(nBDS_tPDO* pdo) { return static_cast<Pdo*>(pdo); }

void workerLoop(Worker* worker) {
    std::unique_lock<std::mutex> guard(worker->lock);
    worker->wake.wait(guard, [worker] { return worker->stop; });
}

}  // namespace

// A snapshot taken under the lock; a parent that is the root is reported as null.
std::vector<PdoInfo> pdos() {
    Services& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    std::vector<PdoInfo> out;
    for (Pdo* pdo : s.pdos) {
        out.push_back({pdo, pdo->parent == s.root.get() ? nullptr : pdo->parent, pdo->linked, pdo->target,
                       pdo->current, pdo->fdo != nullptr, pdo->released});
    }
    return out;
}

size_t livePdos() {
    Services& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    return s.pdos.size();
}

size_t liveWorkerThreads() {
    Services& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    return s.workers.size();
}

std::vector<std::string> registeredDrivers() {
    Services& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    std::vector<std::string> out;
    for (auto* d : s.drivers) out.push_back(d->name != nullptr ? d->name : "");
    return out;
}

std::vector<std::string> lockTags() {
    Services& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    return s.tags;
}

void clearLockTags() {
    Services& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    s.tags.clear();
}

// True once the queue is empty and no thread is busy; false when the wait times out first.
bool waitSettled(unsigned milliseconds) {
    Services& s = services();
    std::unique_lock<std::mutex> guard(s.data);
    return s.changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                              [&s] { return s.queue.empty() && s.busy == 0; });
}

void setTargetStateListener(TargetStateListener listener) {
    Services& s = services();
    // Replaced under the same lock the call is made under, so a listener is never replaced while
    // it runs.
    std::lock_guard<std::mutex> guard(s.listening);
    s.listener = std::move(listener);
}

void failWorkerThreadAt(uint64_t nth) {
    Services& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    // Counts from the current call count: with 5 calls made, nth = 2 fails the 7th call and only
    // that one; nth = 0 disables.
    s.failWorkerAt = nth == 0 ? 0 : s.workerCalls + nth;
}

void failCreatePdoAt(uint64_t nth) {
    Services& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    s.failPdoAt = nth == 0 ? 0 : s.pdoCalls + nth;
}

}  // namespace hostbds

using hostbds::asPdo;
using hostbds::services;

extern "C" i32 nBDS_registerDriver(nBDS_tDriverDescriptor* descriptor) {
    // -51150 for a null descriptor or name; -51106 when the same pointer or the same name is
    // already registered.
    if (descriptor == nullptr || descriptor->name == nullptr) return -51150;
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    for (auto* d : s.drivers) {
        if (d == descriptor || std::strcmp(d->name, descriptor->name) == 0) return -51106;
    }
    s.drivers.push_back(descriptor);
    return 0;
}

extern "C" void nBDS_unregisterDriver(nBDS_tDriverDescriptor* descriptor) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    std::erase(s.drivers, descriptor);
}

extern "C" void nBDS_prepareToUnloadAndDestroyDevices(nBDS_tDriverDescriptor* descriptor) {
    if (descriptor == nullptr || descriptor->name == nullptr) return;
    // Each bound device gets removeDevice, then deleteDevice, and only then is unbound and its
    // kernel device destroyed.
    hostkal::assertNotInInterruptContext("nBDS_prepareToUnloadAndDestroyDevices");
    // Remove then delete every device the layer bound to this driver, one at a time.
    for (const hostkal::BoundDevice& bound : hostkal::boundDevices(descriptor->name)) {
        if (bound.operations->removeDevice != nullptr) bound.operations->removeDevice(bound.device);
        if (bound.operations->deleteDevice != nullptr) bound.operations->deleteDevice(bound.device);
        hostkal::unbindDevice(bound.device);
        hostkal::destroyKernelDevice(bound.kernelDevice);
    }
}

extern "C" void* nBDS_addWorkerThread(nQOAPALS100::tStatus& status) {
    // A fatal status returns null without counting the call toward failure injection.
    if (status.isFatal()) return nullptr;
    auto& s = services();
    {
        std::lock_guard<std::mutex> guard(s.data);
        ++s.workerCalls;
        if (s.failWorkerAt != 0 && s.workerCalls == s.failWorkerAt) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusResourceUnavailable);
            return nullptr;
        }
    }
    auto* worker = new hostbds::Worker;
    worker->thread = std::thread(hostbds::workerLoop, worker);
    std::lock_guard<std::mutex> guard(s.data);
    s.workers.insert(worker);
    return worker;
}

extern "C" void nBDS_removeWorkerThread(void* handle) {
    if (handle == nullptr) return;
    auto& s = services();
    auto* worker = static_cast<hostbds::Worker*>(handle);
    {
        std::lock_guard<std::mutex> guard(s.data);
        // An unknown or already removed handle returns here, so a second removal does nothing.
        if (s.workers.erase(worker) == 0) return;
    }
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        worker->stop = true;
    }
    worker->wake.notify_all();
    worker->thread.join();
    delete worker;
}

extern "C" nBDS_tPDO* nBDS_createPDO(const nBDS_tPDOOperations* operations, nBDS_tDriverDescriptor* descriptor,
                                     nBDS_tPDO* parent, u64 extensionSize) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    ++s.pdoCalls;
    // Every call counts toward failure injection, including calls rejected just below.
    if (s.failPdoAt != 0 && s.pdoCalls == s.failPdoAt) return nullptr;
    // An extension is a small driver record.
    if (operations == nullptr || extensionSize > 4096) return nullptr;
    auto pdo = std::make_unique<hostbds::Pdo>();
    pdo->operations = operations;
    pdo->descriptor = descriptor;
    // The parent is only remembered here; the PDO joins the parent's children when
    // nBDS_linkPDOToParent_nolock links it.
    pdo->parent = parent != nullptr ? asPdo(parent) : nullptr;
    pdo->extensionSize = extensionSize;
    pdo->extensionStorage = std::make_unique<uint64_t[]>((extensionSize + 7) / 8 + 1);
    pdo->extension = pdo->extensionStorage.get();
    hostbds::Pdo* raw = pdo.release();
    s.pdos.insert(raw);
    return raw;
}

extern "C" void nBDS_destroyPDO(nBDS_tPDO* handle, u64 extensionSize) {
    if (handle == nullptr) return;
    auto& s = services();
    hostbds::Pdo* pdo = asPdo(handle);
    std::unique_lock<std::mutex> guard(s.data);
    if (s.pdos.count(pdo) == 0) return;
    // Drop its queued work; wait for a services thread still serving it, unless this is that thread
    // (the release callback).
    std::erase_if(s.queue, [pdo](const hostbds::Work& w) { return w.pdo == pdo; });
    // The PDO was only queued, and that work has just been erased, so nothing will clear the flag.
    if (pdo->scheduled && pdo->servedBy == std::thread::id()) pdo->scheduled = false;
    // Waits for another thread's serve to finish. The serving thread itself, reaching here from a
    // callback, must not wait on itself.
    s.changed.wait(guard, [pdo] { return !pdo->scheduled || pdo->servedBy == std::this_thread::get_id(); });
    if (pdo->parent != nullptr) std::erase(pdo->parent->children, pdo);
    // Children outlive their parent with a null parent rather than a dangling one.
    for (hostbds::Pdo* child : pdo->children) child->parent = nullptr;
    s.pdos.erase(pdo);
    s.changed.notify_all();
    guard.unlock();
    // Deleted after the lock is released; the PDO is already out of the set, so no services call
    // can find it.
    delete pdo;
}

extern "C" void nBDS_lockTopology(const char* tag) {
    auto& s = services();
    hostkal::assertNotInInterruptContext("nBDS_lockTopology");
    s.topology.lock();
    // The tag is recorded only after the lock is held, so the tag list shows the order in which
    // holders took it.
    hostbds::noteTag(s, "topology", tag);
}

extern "C" void nBDS_unlockTopology() { services().topology.unlock(); }

extern "C" void nBDS_lockDevice(nBDS_tPDO* pdo, const char* tag) {
    hostkal::assertNotInInterruptContext("nBDS_lockDevice");
    asPdo(pdo)->deviceLock.lock();
    hostbds::noteTag(services(), "device", tag);
}

extern "C" void nBDS_unlockDevice(nBDS_tPDO* pdo) { asPdo(pdo)->deviceLock.unlock(); }

extern "C" nBDS_tPDO* nBDS_getRootDevice_nolock() { return services().root.get(); }

extern "C" i32 nBDS_linkPDOToParent_nolock(nBDS_tPDO* handle, nBDS_tPDO* parentHandle) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    hostbds::Pdo* pdo = asPdo(handle);
    // -51150 for an unknown or already linked PDO, or for an unknown parent; a null parent means
    // the root.
    if (s.pdos.count(pdo) == 0 || pdo->linked) return -51150;
    hostbds::Pdo* parent = parentHandle != nullptr ? asPdo(parentHandle) : s.root.get();
    if (parent != s.root.get() && s.pdos.count(parent) == 0) return -51150;
    if (pdo->parent != nullptr && pdo->parent != parent) std::erase(pdo->parent->children, pdo);
    pdo->parent = parent;
    pdo->linked = true;
    parent->children.push_back(pdo);
    // FDO insertion needs a linked PDO, so a PDO that reached started while unlinked has no FDO.
    // Resetting current makes serveState run the insertion again.
    if (pdo->target == kBDSStateStarted && pdo->current == kBDSStateStarted && pdo->fdo == nullptr) {
        pdo->current = kBDSStateNone;  // started before it was linked: insert its FDO now
        hostbds::scheduleStateLocked(s, pdo);
    }
    return 0;
}

extern "C" nBDS_tPDO* nBDS_getNextChild_nolock(nBDS_tPDO* parentHandle, nBDS_tPDO* previous) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    hostbds::Pdo* parent = parentHandle != nullptr ? asPdo(parentHandle) : s.root.get();
    if (parent != s.root.get() && s.pdos.count(parent) == 0) return nullptr;
    auto& children = parent->children;
    // A null previous gives the first child; a previous that is not a child, or is the last one,
    // gives null.
    if (previous == nullptr) return children.empty() ? nullptr : children.front();
    auto it = std::find(children.begin(), children.end(), asPdo(previous));
    if (it == children.end() || ++it == children.end()) return nullptr;
    return *it;
}

extern "C" void nBDS_setPDOTargetState_nolock(nBDS_tPDO* handle, u32 state) {
    auto& s = services();
    {
        std::lock_guard<std::mutex> guard(s.data);
        hostbds::Pdo* pdo = asPdo(handle);
        if (s.pdos.count(pdo) == 0 || pdo->released) return;
        pdo->target = state;
        hostbds::scheduleStateLocked(s, pdo);
    }
    // The listener runs after Services::data is released, so it may call back into these services.
    std::lock_guard<std::mutex> guard(s.listening);
    if (s.listener) s.listener(handle, state);
}

extern "C" u32 nBDS_getDeviceCurrentState(nBDS_tPDO* handle) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    hostbds::Pdo* pdo = asPdo(handle);
    if (pdo == s.root.get()) return pdo->current;
    // A handle not in the set, including one already destroyed, reads as gone; it is only
    // compared, never dereferenced.
    return s.pdos.count(pdo) != 0 ? pdo->current : kBDSStateGone;
}

extern "C" i32 nBDS_insertFDO(nBDS_tFDO* fdo, void* insertionContext) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    auto* pdo = static_cast<hostbds::Pdo*>(insertionContext);
    if (fdo == nullptr || s.pdos.count(pdo) == 0) return -51150;
    // -51106 when the PDO already has an FDO; the first insertion stays.
    if (pdo->fdo != nullptr) return -51106;
    pdo->fdo = fdo;
    return 0;
}

extern "C" i32 nBDS_requestDeviceEnumeration(nBDS_tPDO* handle) {
    auto& s = services();
    std::lock_guard<std::mutex> guard(s.data);
    hostbds::Pdo* pdo = asPdo(handle);
    if (s.pdos.count(pdo) == 0) return -51101;
    // Every call queues its own enumeration; repeated requests are not merged.
    hostbds::enqueueLocked(s, {hostbds::WorkKind::kEnumerate, pdo});
    return 0;
}
