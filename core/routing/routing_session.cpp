/*
 * Connects the routing ioctls to the shared routing resources through one session per client. Each
 * RoutingSessionBase holds its own mutex, a resources pointer that the manager sets and clears,
 * and the IDs of the routes it calculated. Reserve, program, unreserve, unprogram and destroy act
 * only on owned IDs. Client buffers are copied to and from kernel memory through
 * APALUserBufferWrapper, and arrays the resources return are freed through the resources' resize
 * callback. The routinghal handlers look up the caller's session from the event and forward one
 * call each.
 */
#include "core/routing/routing_session.h"

#include "core/basecard/tessor_device.h"
#include "core/platform/rtl.h"

namespace qoark {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tAutoLock;
using nVEXAK000::nQOAPAL000::tMutex;

// Checks the range without overflow: offset is tested first, so size minus offset cannot wrap.
// Length is capped at 32 bits because the underlying read takes a u32. For example, with size 100,
// offset 90 and length 20, the length exceeds the 10 bytes left, so the call fails with invalid
// argument. A failed status or a zero length returns without touching anything.
void APALUserBufferWrapper::readFromBuffer(u64 offset, void* destination, u64 length, tStatus& status) const {
    if (status.isFatal() || length == 0) return;
    if (offset > buffer.getSize() || length > buffer.getSize() - offset || length > 0xFFFFFFFFu) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return;
    }
    buffer.read(offset, destination, static_cast<u32>(length), status);
}

// Uses the same bounds as readFromBuffer; a zero length writes nothing and sets no status.
void APALUserBufferWrapper::writeToBuffer(u64 offset, const void* source, u64 length, tStatus& status) const {
    if (status.isFatal() || length == 0) return;
    if (offset > buffer.getSize() || length > buffer.getSize() - offset || length > 0xFFFFFFFFu) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return;
    }
    buffer.write(offset, source, static_cast<u32>(length), status);
}

// The built-in buffers are zeroed even when the status has already failed. A session whose mutex
// cannot be created stays inactive, so every public method returns at once.
RoutingSessionBase::RoutingSessionBase(RoutingResourcesManager* resourcesManager, tStatus& status)
    : managerNext(nullptr),
      managerPrevious(nullptr),
      linked(false),
      manager(resourcesManager),
      resources(nullptr),
      mutex(nullptr),
      active(false) {
    qort::memset(seedBuffer, 0, sizeof seedBuffer);
    qort::memset(destinationBuffer, 0, sizeof destinationBuffer);
    if (status.isFatal()) return;
    mutex = nQOAPALS100::createObject<tMutex>(status, status);
    if (status.isFatal()) {
        nQOAPALS100::destroyObject(mutex);
        mutex = nullptr;
        return;
    }
    active = true;
}

void RoutingSessionBase::completeConstruction() {
    // Only a complete object goes on the manager's list: a clear running on another thread calls
    // back into it (demoteSession) at any moment from then on.
    if (active && manager != nullptr) manager->registerRoutingSession(this);
}

// Unregisters before the mutex is destroyed, because clearRoutingResources inside unregister still
// takes that mutex.
RoutingSessionBase::~RoutingSessionBase() {
    unregister();
    nQOAPALS100::destroyObject(mutex);
}

void RoutingSessionBase::unregister() {
    // Without the session mutex: the manager takes its own and then calls back into the session.
    if (active && manager != nullptr) manager->unregisterRoutingSession(this);
    // A session the manager already cleared has no routes left; one never registered destroys its own.
    clearRoutingResources();
}

// This is a linear scan over the owned IDs, so its cost grows with the number of routes, up to
// kMaxOwnedRoutes.
bool RoutingSessionBase::owns(u32 routeId) const {
    for (u64 i = 0; i < owned.size(); ++i)
        if (owned[i] == routeId) return true;
    return false;
}

// A status that has already failed is left as it is and never overwritten with no-resources.
bool RoutingSessionBase::resourcesReady(tStatus& status) const {
    if (status.isFatal()) return false;
    if (resources != nullptr) return true;
    QO_SET_STATUS(status, kStatusNoResources);
    return false;
}

// Resources are checked before ownership, so with no resources even an unowned ID reports
// no-resources rather than invalid argument.
RoutingResourcesInterface* RoutingSessionBase::resourcesForOwned(u32 routeId, tStatus& status) const {
    if (!resourcesReady(status)) return nullptr;
    if (owns(routeId)) return resources;
    QO_SET_STATUS(status, kStatusInvalidArgument);
    return nullptr;
}

// Only the pointer is replaced; the owned IDs are kept as they are.
void RoutingSessionBase::setRoutingResources(RoutingResourcesInterface* newResources) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    resources = newResources;
}

// The empty check guards the size()-1 below from wrapping. With one ID the swap loop does not run;
// with [5,7,9] it turns the list into [9,7,5]. The owned list is cleared even when there are no
// resources.
void RoutingSessionBase::clearRoutingResources() {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    if (resources != nullptr && !owned.empty()) {
        // Newest first, as the routes were built on one another; one hold of the resources' lock.
        for (u64 i = 0, j = owned.size() - 1; i < j; ++i, --j) {
            const u32 t = owned[i];
            owned[i] = owned[j];
            owned[j] = t;
        }
        resources->destroyRoutes(owned.data(), owned.size());
    }
    owned.clear();
    resources = nullptr;
}

// The resources allocated these arrays, so they are handed back with the (block, 0) form of the
// resources' resize callback. When either the block or the resources are null, nothing happens.
void RoutingSessionBase::freeThroughResources(void* block) {
    if (block == nullptr || resources == nullptr) return;
    ResizeFn fn = nullptr;
    void* context = nullptr;
    resources->getAllocHelper(&fn, &context);
    if (fn != nullptr) fn(block, 0, context);
}

// Copies the seeds and destinations from client memory, then runs the shared calculation. Counts
// up to kBuiltInCount use the session's fixed buffers, which are shared across calls and touched
// only while the session mutex is held.
bool RoutingSessionBase::calculateRoute(u64 owner, const APALUserBufferWrapper& seeds, u32 seedCount,
                                        const APALUserBufferWrapper& destinations, u32 destinationCount, u32 flags,
                                        const APALUserBufferWrapper& results, u32* resultCapacity, tStatus& status) {
    if (!active) return false;
    tAutoLock<tMutex> lock(*mutex);
    if (!resourcesReady(status)) return false;
    // Documented caps: each count sizes a kernel allocation.
    if (seedCount > kMaxSeeds || destinationCount > kMaxDestinations) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return false;
    }
    RouteCalculationSeedBase* seedArray = seedBuffer;
    u32* destinationArray = destinationBuffer;
    if (seedCount > kBuiltInCount) {
        seedArray = nQOAPALS100::allocateArray<RouteCalculationSeedBase>(seedCount, status);
        // Heap seeds are zeroed just as the built-in buffer was in the constructor.
        if (seedArray != nullptr) qort::memset(seedArray, 0, u64{seedCount} * sizeof *seedArray);
    }
    // If the seed allocation failed, the status is already fatal and no destination array is
    // allocated. The reads below then return at once.
    if (destinationCount > kBuiltInCount && status.isNotFatal())
        destinationArray = nQOAPALS100::allocateArray<u32>(destinationCount, status);
    // A zero count reads nothing, because the read returns early on a zero length.
    seeds.readFromBuffer(0, seedArray, u64{seedCount} * sizeof(RouteCalculationSeedBase), status);
    destinations.readFromBuffer(0, destinationArray, u64{destinationCount} * sizeof(u32), status);
    bool result = false;
    if (status.isNotFatal())
        result = calculateLocked(owner, seedArray, seedCount, destinationArray, destinationCount, flags, results,
                                 resultCapacity, status);
    // Only arrays taken from the heap are freed; the built-in buffers stay with the session.
    if (seedArray != seedBuffer) nQOAPALS100::freeArray(seedArray);
    if (destinationArray != destinationBuffer) nQOAPALS100::freeArray(destinationArray);
    return result;
}

// Takes kernel-side arrays directly: nothing is copied, and the seed and destination caps are not
// applied here.
bool RoutingSessionBase::calculateRoute(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount,
                                        const u32* destinations, u32 destinationCount, u32 flags,
                                        const APALUserBufferWrapper& results, u32* resultCapacity, tStatus& status) {
    if (!active) return false;
    tAutoLock<tMutex> lock(*mutex);
    if (!resourcesReady(status)) return false;
    return calculateLocked(owner, seeds, seedCount, destinations, destinationCount, flags, results, resultCapacity,
                           status);
}

// Returns the resources' result only when every route was copied out and recorded. Otherwise the
// new routes are destroyed, because the client never learned their IDs.
bool RoutingSessionBase::calculateLocked(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount,
                                         const u32* destinations, u32 destinationCount, u32 flags,
                                         const APALUserBufferWrapper& resultBuffer, u32* resultCapacity,
                                         tStatus& status) {
    RoutePossibilityBase* results = nullptr;
    u32 count = 0;
    const bool none =
        resources->calculateRoute(owner, seeds, seedCount, destinations, destinationCount, flags, &results, &count, status);
    bool outcome = false;
    if (status.isNotFatal()) {
        auto destroyAll = [&]() {
            // The IDs go to one bulk destroy; without memory for their list, one by one.
            tStatus local;
            u32* ids = nQOAPALS100::allocateArray<u32>(count, local);
            if (ids == nullptr) {
                for (u32 i = 0; i < count; ++i) resources->destroyRoute(results[i].routeId);
                return;
            }
            for (u32 i = 0; i < count; ++i) ids[i] = results[i].routeId;
            resources->destroyRoutes(ids, count);
            nQOAPALS100::freeArray(ids);
        };
        // For example, with capacity 4 and six results, the needed count 6 is reported with
        // buffer-too-small and all six routes are destroyed.
        if (count > *resultCapacity) {
            *resultCapacity = count;
            QO_SET_STATUS(status, kStatusBufferTooSmall);
            destroyAll();
        } else {
            // Room for the actual results, checked against the cap on owned routes.
            if (owned.size() + count > kMaxOwnedRoutes) QO_SET_STATUS(status, kStatusNoMemory);
            // Room for all the new IDs is reserved before the copy, so the pushes below go into
            // space taken beforehand.
            owned.reserve(owned.size() + count, status);
            *resultCapacity = count;
            resultBuffer.writeToBuffer(0, results, u64{count} * sizeof(RoutePossibilityBase), status);
            if (status.isFatal()) {
                destroyAll();
            } else {
                for (u32 i = 0; i < count; ++i) owned.push_back(results[i].routeId, status);
                outcome = none;
            }
        }
    }
    // Runs on every path; a calculation that produced no array leaves results null, which is
    // skipped.
    freeThroughResources(results);
    return outcome;
}

// An ID this session does not own is ignored. An owned ID leaves the list even when the resources
// are gone.
void RoutingSessionBase::destroyRoute(u32 routeId) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    for (u64 i = 0; i < owned.size(); ++i) {
        if (owned[i] != routeId) continue;
        owned.erase(i);
        if (resources != nullptr) resources->destroyRoute(routeId);
        return;
    }
}

// Copies at most capacity conflicts and reports the number written, not the number found. For
// example, with 5 found and capacity 3, it reports 3. The copy uses its own status, so a failed
// write only zeroes the count.
void RoutingSessionBase::reserveRoute(u32 routeId, const APALUserBufferWrapper& conflictBuffer, u32* capacity,
                                      tStatus& status) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    if (resourcesForOwned(routeId, status) == nullptr) return;
    RouteConflict* conflicts = nullptr;
    u32 found = 0;
    resources->reserveRoute(routeId, &conflicts, &found, status);
    const u32 n = found < *capacity ? found : *capacity;
    *capacity = n;
    tStatus write;
    conflictBuffer.writeToBuffer(0, conflicts, u64{n} * sizeof(RouteConflict), write);
    if (write.isFatal()) *capacity = 0;
    freeThroughResources(conflicts);
}

// The route is programmed only when it is owned; a route of another session sets invalid argument.
void RoutingSessionBase::programRoute(u32 routeId, tStatus& status) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    if (resourcesForOwned(routeId, status) != nullptr) resources->programRoute(routeId, status);
}

// Undoing is silent: no resources or a route of another session leave nothing to undo.
void RoutingSessionBase::unreserveRoute(u32 routeId) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    tStatus dropped;
    if (resourcesForOwned(routeId, dropped) != nullptr) resources->unreserveRoute(routeId);
}

void RoutingSessionBase::unprogramRoute(u32 routeId) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    tStatus dropped;
    if (resourcesForOwned(routeId, dropped) != nullptr) resources->unprogramRoute(routeId);
}

// Terminal resets need only resources; there is no ownership check on the terminal.
void RoutingSessionBase::resetTerminal(u32 terminalId, u32 mode, tStatus& status) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    if (!resourcesReady(status)) return;
    resources->resetTerminal(terminalId, mode, status);
}

// Room for the new ID is reserved before the route is created, so a route that was made can always
// be recorded. An ID of 0 means nothing was created, and nothing is recorded.
u32 RoutingSessionBase::calculateResetTerminal(u64 owner, u32 terminalId, u32 mode, tStatus& status) {
    if (!active) return 0;
    tAutoLock<tMutex> lock(*mutex);
    if (!resourcesReady(status)) return 0;
    if (owned.size() + 1 > kMaxOwnedRoutes) {
        QO_SET_STATUS(status, kStatusNoMemory);
        return 0;
    }
    owned.reserve(owned.size() + 1, status);
    if (status.isFatal()) return 0;
    const u32 id = resources->calculateResetTerminal(owner, terminalId, mode, status);
    if (status.isNotFatal() && id != 0) owned.push_back(id, status);
    return id;
}

// There is no ownership check here. For example, with capacity 2 and a path of 5, it reports 5
// with buffer-too-small and writes nothing.
void RoutingSessionBase::getRouteTerminalPath(u32 routeId, const APALUserBufferWrapper& pathBuffer, u32* capacity,
                                              tStatus& status) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    if (!resourcesReady(status)) return;
    u32* path = nullptr;
    u32 n = 0;
    resources->getRouteTerminalPath(routeId, &path, &n, status);
    if (status.isNotFatal()) {
        if (*capacity < n) {
            *capacity = n;
            QO_SET_STATUS(status, kStatusBufferTooSmall);
        } else {
            pathBuffer.writeToBuffer(0, path, u64{n} * sizeof(u32), status);
            *capacity = n;
        }
    }
    freeThroughResources(path);
}

// The buffer must hold the name plus its terminator: "abc" needs 4 bytes, so a size of 3 fails. A
// null or empty name writes one zero byte.
void RoutingSessionBase::getTopographyName(const APALUserBufferWrapper& nameBuffer, tStatus& status) {
    if (!active) return;
    tAutoLock<tMutex> lock(*mutex);
    if (!resourcesReady(status)) return;
    const char* name = resources->getTopInfo()->name;
    const u64 length = name != nullptr ? qort::strlen(name) : 0;
    if (nameBuffer.getSize() <= length) {
        QO_SET_STATUS(status, kStatusBufferTooSmall);
        return;
    }
    const char zero = 0;
    if (length != 0) nameBuffer.writeToBuffer(0, name, length + 1, status);
    else nameBuffer.writeToBuffer(0, &zero, 1, status);
}

RoutingSession::~RoutingSession() {
    // The notifier is the client's and is closed with the client's session.
    unregister();
}

// The manager can call this while it clears its resources; the client is notified with an empty
// payload, and any failure to notify is dropped.
void RoutingSession::demoteSession() {
    if (notifier == nullptr || !notifier->isActive()) return;
    tStatus dropped;
    notifier->notify(nullptr, 0, dropped);
}

}  // namespace qoark

namespace routinghal {

using qoark::APALUserBufferWrapper;

namespace {

// Returns null when the event carries no session or the brannic has no routing session; the guard
// then returns without setting a status.
qoark::RoutingSession* sessionOf(const tEventDescriptor& event) {
    auto* brannic = static_cast<nVEXAK000::SessionBrannic*>(event.session);
    return brannic != nullptr ? brannic->getRoutingSession() : nullptr;
}

// A zero address counts as null and sets kStatusNullPointer; the caller returns at once.
bool nullPointer(u64 address, tStatus& status) {
    if (address != 0) return false;
    QO_SET_STATUS(status, kStatusNullPointer);
    return true;
}

// Buffers of exactly count x element size bytes (64-bit product).
APALUserBufferWrapper buffer(const tEventDescriptor& event, u64 address, u32 count, u64 elementSize) {
    return APALUserBufferWrapper(event, address, u64{count} * elementSize);
}

}  // namespace

// The decoder has taken the entry guard (level 2, list-mode binding on) around every routing code: a
// second guard here would start the snoopers of the caller's open list-mode commit a second time,
// which they refuse, so the bodies only take the session.
#define ROUTING_GUARD(c, e, s)                                                                                     \
    (void)(c);                                                                                                     \
    if ((s).isFatal()) return;                                                                                     \
    qoark::RoutingSession* session = sessionOf(e);                                                                 \
    if (session == nullptr) return

// Needs no session and no guard; it reports 0 when the status has already failed.
void RoutingIoctlImpl::routing_queryVersion(IoctlCollection*, const tEventDescriptor&, u32* version, tStatus& s) {
    *version = s.isNotFatal() ? 1 : 0;
}

// The result is zeroed before the guard, so every early return reports 0. All three addresses must
// be non-null even when their counts are zero.
void RoutingIoctlImpl::routing_calculateRoute(IoctlCollection* c, const tEventDescriptor& e, u64 owner, u64 seeds,
                                              u32 seedCount, u64 destinations, u32 destinationCount, u32 flags,
                                              u64 results, u32 capacity, u32* result, u32* resultCount, tStatus& s) {
    *result = 0;
    ROUTING_GUARD(c, e, s);
    if (nullPointer(seeds, s) || nullPointer(destinations, s) || nullPointer(results, s)) return;
    // Starts at the client's capacity; the session replaces it with the number written, or the
    // number needed when too small.
    u32 count = capacity;
    const bool none = session->calculateRoute(owner, buffer(e, seeds, seedCount, sizeof(qoark::RouteCalculationSeedBase)),
                                              seedCount, buffer(e, destinations, destinationCount, sizeof(u32)),
                                              destinationCount, flags,
                                              buffer(e, results, capacity, sizeof(qoark::RoutePossibilityBase)), &count, s);
    *result = none ? 1 : 0;
    *resultCount = count;
}

// The session ignores IDs it does not own.
void RoutingIoctlImpl::routing_destroyRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, tStatus& s) {
    ROUTING_GUARD(c, e, s);
    session->destroyRoute(routeId);
}

// Reports how many conflicts were written, capped at capacity.
void RoutingIoctlImpl::routing_reserveRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, u64 conflicts,
                                            u32 capacity, u32* count, tStatus& s) {
    ROUTING_GUARD(c, e, s);
    if (nullPointer(conflicts, s)) return;
    u32 n = capacity;
    session->reserveRoute(routeId, buffer(e, conflicts, capacity, sizeof(qoark::RouteConflict)), &n, s);
    *count = n;
}

void RoutingIoctlImpl::routing_programRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, tStatus& s) {
    ROUTING_GUARD(c, e, s);
    session->programRoute(routeId, s);
}

// Failures are silent; only a status that failed beforehand stops the call.
void RoutingIoctlImpl::routing_unreserveRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, tStatus& s) {
    ROUTING_GUARD(c, e, s);
    session->unreserveRoute(routeId);
}

void RoutingIoctlImpl::routing_unprogramRoute(IoctlCollection* c, const tEventDescriptor& e, u32 routeId, tStatus& s) {
    ROUTING_GUARD(c, e, s);
    session->unprogramRoute(routeId);
}

// Reports the path length, or the length needed when capacity is too small.
void RoutingIoctlImpl::routing_getRouteTerminalPath(IoctlCollection* c, const tEventDescriptor& e, u32 routeId,
                                                    u64 path, u32 capacity, u32* count, tStatus& s) {
    ROUTING_GUARD(c, e, s);
    if (nullPointer(path, s)) return;
    u32 n = capacity;
    session->getRouteTerminalPath(routeId, buffer(e, path, capacity, sizeof(u32)), &n, s);
    *count = n;
}

// The element size is 1, so size is the buffer's byte count, terminator included.
void RoutingIoctlImpl::routing_getTopographyName(IoctlCollection* c, const tEventDescriptor& e, u64 name, u32 size,
                                                 tStatus& s) {
    ROUTING_GUARD(c, e, s);
    if (nullPointer(name, s)) return;
    session->getTopographyName(buffer(e, name, size, 1), s);
}

void RoutingIoctlImpl::routing_resetTerminal(IoctlCollection* c, const tEventDescriptor& e, u32 terminalId, u32 mode,
                                             tStatus& s) {
    ROUTING_GUARD(c, e, s);
    session->resetTerminal(terminalId, mode, s);
}

// The route ID is zeroed before the guard, so a failed status or a missing session returns 0.
void RoutingIoctlImpl::routing_calculateResetTerminal(IoctlCollection* c, const tEventDescriptor& e, u64 owner,
                                                      u32 terminalId, u32 mode, u32* routeId, tStatus& s) {
    *routeId = 0;
    ROUTING_GUARD(c, e, s);
    *routeId = session->calculateResetTerminal(owner, terminalId, mode, s);
}

#undef ROUTING_GUARD

}  // namespace routinghal
