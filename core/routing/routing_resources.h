// Routing resources: the route database over one topography, reservation with conflicts, programming
// counts per edge (a shared edge is written once and reset once), terminal resets, and the manager that
// hands the device's resources to every client session.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/sync.h"
#include "core/routing/topography.h"

namespace qoark {

// The hardware side of routing.
class RouteProgrammerInterface : public nQOAPALS100::tHeapObject {
  public:
    virtual ~RouteProgrammerInterface() = default;
    virtual void beginProgramming(nQOAPALS100::tStatus& status) = 0;
    virtual void writeRoutingRegister(u32 domain, u32 reg, u32 value, nQOAPALS100::tStatus& status) = 0;
    virtual void endProgramming(nQOAPALS100::tStatus& status) = 0;
};

// One database entry; owns its two arrays (kernel heap).
struct RouteInDB {
    u64 segmentCapacity;
    u64 segmentCount;
    qogta::PathSegment* segments;
    u64 sideCapacity;
    u64 sideCount;
    SideTerminal* sides;
    Terminal* start;
    u32 routeId;
    u32 cost;
    u64 owner;
    u32 state;
    u8 inverted;
    u8 removed;  // a hole left by remove until the next compaction
    u8 pooled;   // the segments lie in a piece of the database's pool
    u8 sidesPooled;  // and so do the side terminals
};

// Entries stay in filing order. Until the ID counter wraps, IDs ascend with it, so a look-up is a
// binary search; a removal leaves a hole that a later compaction squeezes out in one pass.
class RouteDatabase {
  public:
    // Paths of up to this many segments, and as many side terminals, are kept in pieces of pooled
    // blocks: filing and removing the routes of one calculation then costs a kernel allocation per
    // block, not one or two per route.
    static constexpr u32 kPooledSegments = 4;

    RouteDatabase() : nextId(1), wrapped(false), ordered(true), holes(0), poolBlocks(nullptr), poolFree(nullptr) {}
    ~RouteDatabase();
    // Files a copy of the route and gives it an ID (0 on failure, nothing filed).
    u32 add(const Route* route, nQOAPALS100::tStatus& status);
    RouteInDB* find(u32 routeId);
    // Removes the entry (the others keep their order) and frees its arrays.
    void remove(u32 routeId);
    // The same for an entry find() gave, without looking it up again.
    void remove(RouteInDB* entry);
    u64 count() const { return entries.size() - holes; }
    // Walks the entries in filing order: slots() positions, each slot(i) an entry or null.
    u64 slots() const { return entries.size(); }
    RouteInDB* slot(u64 i) { return entries[i].removed != 0 ? nullptr : &entries[i]; }
    // The next ID the counter would hand out; tests move it to the end of the range to see the wrap.
    u32 getNextId() const { return nextId; }
    void setNextId(u32 id) { nextId = id; }
    bool hasWrapped() const { return wrapped; }

  private:
    bool idInUse(u32 id) const;
    u64 position(u32 routeId) const;  // of the entry with the ID, holes included; size() when none
    void compact();
    void freeEntry(RouteInDB& entry);
    qogta::PathSegment* takePooled(nQOAPALS100::tStatus& status);
    void givePooled(void* piece);
    void releasePool();
    qohtl::Vector<RouteInDB> entries;
    u32 nextId;
    bool wrapped;
    bool ordered;  // IDs ascend along the entries
    u64 holes;
    struct PoolPiece {
        PoolPiece* next;
    };
    PoolPiece* poolBlocks;  // each block starts with the link to the next
    PoolPiece* poolFree;
};

class RoutingResourcesInterface : public nQOAPALS100::tHeapObject {
  public:
    virtual ~RoutingResourcesInterface() = default;
    virtual void getAllocHelper(ResizeFn* fn, void** context) = 0;
    virtual const TopographyInfo* getTopInfo() = 0;
    virtual void resetTerminal(u32 terminalId, u32 mode, nQOAPALS100::tStatus& status) = 0;
    virtual u32 calculateResetTerminal(u64 owner, u32 terminalId, u32 mode, nQOAPALS100::tStatus& status) = 0;
    virtual void resetAllTerminalsToDefault(nQOAPALS100::tStatus& status) = 0;
    virtual bool calculateRoute(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount,
                                const u32* destinations, u32 destinationCount, u32 flags,
                                RoutePossibilityBase** results, u32* resultCount, nQOAPALS100::tStatus& status) = 0;
    virtual void destroyRoute(u32 routeId) = 0;
    // Destroys every listed route in one go (the IDs of one calculation or of a whole session); an ID
    // not in the database is skipped. The default destroys them one by one.
    virtual void destroyRoutes(const u32* routeIds, u64 count) {
        for (u64 i = 0; i < count; ++i) destroyRoute(routeIds[i]);
    }
    virtual void reserveRoute(u32 routeId, RouteConflict** conflicts, u32* conflictCount,
                              nQOAPALS100::tStatus& status) = 0;
    virtual void unreserveRoute(u32 routeId) = 0;
    virtual void programRoute(u32 routeId, nQOAPALS100::tStatus& status) = 0;
    virtual void unprogramRoute(u32 routeId) = 0;
    virtual void getRouteTerminalPath(u32 routeId, u32** path, u32* capacity, nQOAPALS100::tStatus& status) = 0;
    virtual u32 getRouteState(u32 routeId) = 0;
};

class RoutingResources : public RoutingResourcesInterface {
  public:
    RoutingResources(const TopographyInfo* info, Terminal* terminals, Edge* edges, const SearchQueueStorage& queue,
                     RouteProgrammerInterface* programmer, nQOAPALS100::tStatus& status, ResizeFn resize,
                     void* resizeContext, RouteCalculationPredicateInterface* predicate);
    ~RoutingResources() override;

    void getAllocHelper(ResizeFn* fn, void** context) override;
    const TopographyInfo* getTopInfo() override { return topography.info; }
    void resetTerminal(u32 terminalId, u32 mode, nQOAPALS100::tStatus& status) override;
    u32 calculateResetTerminal(u64 owner, u32 terminalId, u32 mode, nQOAPALS100::tStatus& status) override;
    void resetAllTerminalsToDefault(nQOAPALS100::tStatus& status) override;
    bool calculateRoute(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount, const u32* destinations,
                        u32 destinationCount, u32 flags, RoutePossibilityBase** results, u32* resultCount,
                        nQOAPALS100::tStatus& status) override;
    void destroyRoute(u32 routeId) override;
    // Under one hold of the resources' lock.
    void destroyRoutes(const u32* routeIds, u64 count) override;
    void reserveRoute(u32 routeId, RouteConflict** conflicts, u32* conflictCount,
                      nQOAPALS100::tStatus& status) override;
    void unreserveRoute(u32 routeId) override;
    void programRoute(u32 routeId, nQOAPALS100::tStatus& status) override;
    void unprogramRoute(u32 routeId) override;
    void getRouteTerminalPath(u32 routeId, u32** path, u32* capacity, nQOAPALS100::tStatus& status) override;
    u32 getRouteState(u32 routeId) override;

    static bool seedHasInversionConstraint(const RouteCalculationSeedBase& seed) {
        return seed.inversionConstraint != 0;
    }
    static bool seedDoesNotHaveInversionConstraint(const RouteCalculationSeedBase& seed) {
        return seed.inversionConstraint == 0;
    }

    bool isConstructed() const { return constructed; }
    Topography& getTopography() { return topography; }
    RouteDatabase& getDatabase() { return database; }

  private:
    void release(RouteInDB& entry);
    // Undoes what the route holds and drops it from the database; the caller holds the lock.
    void destroyLocked(u32 routeId);

    Topography topography;
    RouteDatabase database;
    bool constructed;
    ResizeFn resize;
    void* resizeContext;
    nVEXAK000::nQOAPAL000::tMutex* mutex;
};

class RoutingSessionBase;

class RoutingResourcesManager : public nQOAPALS100::tHeapObject {
  public:
    explicit RoutingResourcesManager(nQOAPALS100::tStatus& status);
    virtual ~RoutingResourcesManager();
    void setRoutingResources(RoutingResourcesInterface* resources);
    void clearRoutingResources();
    void registerRoutingSession(RoutingSessionBase* session);
    void unregisterRoutingSession(RoutingSessionBase* session);
    RoutingResourcesInterface* getRoutingResources() const { return resources; }
    u32 getSessionCount() const;

  private:
    RoutingResourcesInterface* resources;
    RoutingSessionBase* first;  // intrusive list through the sessions' links
    nVEXAK000::nQOAPAL000::tMutex mutex;
};

}  // namespace qoark

namespace topTB3ReferenceFpga {

// The host FPGA's resources: the reference topography with its run-time records.
class RoutingResources final : public qoark::RoutingResources {
  public:
    RoutingResources(qoark::RouteProgrammerInterface* programmer, nQOAPALS100::tStatus& status,
                     qoark::ResizeFn resize, void* resizeContext,
                     qoark::RouteCalculationPredicateInterface* predicate = nullptr);
    ~RoutingResources() override;

  private:
    qoark::Terminal terminalRecords[264];
    qoark::Edge edgeRecords[6816];
    qoark::QueueClass queueClasses[264];
    qoark::QueueSlot queueHeap[264];
    static constexpr u32 kQueueTableSlots = 1024;  // a power of two, at least twice the terminals
    qoark::QueueSlot queueTable[kQueueTableSlots];
};

}  // namespace topTB3ReferenceFpga

namespace nVEXAK000 {
// The basecard's resize callback for arrays handed to callers: (null, n) allocates, (p, 0) frees,
// (old, n) allocates anew and frees old without copying; on failure null and old untouched.
void* routingHeapResizeFn(void* old, u64 size, void* context);
}  // namespace nVEXAK000
