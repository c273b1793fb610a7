// The search side of a routing topography: run-time terminal and edge records over the constant
// descriptors, the shortest-path search over the search queue (distance, then latest first), terminal
// resets, and the register writes that program and unprogram a path.
#pragma once

#include "core/routing/routing_types.h"
#include "core/routing/search_queue.h"

namespace qoark {

class RouteProgrammerInterface;
struct RouteInDB;

// The terminals one call wrote, newest first, each with what it held before the call's first write.
struct TerminalJournal {
    Terminal* newest = nullptr;
};

// Calls beginProgramming before the first write and endProgramming at the end, only when something
// was written. With a journal, every terminal it writes is recorded there before its first write.
class AutoRouteProgrammerTransaction {
  public:
    AutoRouteProgrammerTransaction(const TopographyInfo* info, RouteProgrammerInterface* programmer,
                                   nQOAPALS100::tStatus& status, TerminalJournal* journal = nullptr)
        : info(info), programmer(programmer), status(&status), journal(journal), begun(false) {}
    ~AutoRouteProgrammerTransaction();
    // Writes every register write of the edge as (domain of the entered terminal, register, value); the
    // terminal holds the edge once every write landed, and nothing known before.
    void writeEdge(Edge& edge, Terminal& entered, nQOAPALS100::tStatus& status);

    const TopographyInfo* info;
    RouteProgrammerInterface* programmer;
    nQOAPALS100::tStatus* status;
    TerminalJournal* journal;
    bool begun;
};

class Topography {
  public:
    using SeedFilter = bool (*)(const RouteCalculationSeedBase& seed);

    // queue: the search queue's storage for these terminals.
    Topography(const TopographyInfo* info, Terminal* terminals, Edge* edges, const SearchQueueStorage& queue,
               RouteProgrammerInterface* programmer, RouteCalculationPredicateInterface* predicate);

    // Sets every run-time record to its construction state.
    void initializeRecords();

    // Dense numbering (ID = index + 1) makes this one index operation; other IDs are looked for.
    Terminal* getTerminalForID(u32 id) {
        if (id != 0 && id - 1 < terminalCount && (denseIds || terminals[id - 1].descriptor->id == id))
            return &terminals[id - 1];
        return denseIds ? terminals + terminalCount : findTerminalForID(id);
    }
    Terminal* terminalsEnd() { return terminals + terminalCount; }
    bool isKnown(const Terminal* t) const { return t != terminals + terminalCount; }

    bool calculateRoute(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount, SeedFilter filter,
                        const u32* destinations, u32 destinationCount, u32 flags, Route*** routes, u32* routeCount,
                        nQOAPALS100::tStatus& status);
    void destroyRoute(Route* route);
    void destroyRouteArray(Route** routes, u32 count);

    void resetTerminal(Terminal* terminal, u32 mode, nQOAPALS100::tStatus& status,
                       TerminalJournal* journal = nullptr);
    void forceResetTerminal(AutoRouteProgrammerTransaction& transaction, Terminal* terminal, u32 mode,
                            nQOAPALS100::tStatus& status);
    void calculateResetTerminal(u64 owner, Route** route, u32 terminalId, u32 mode, nQOAPALS100::tStatus& status);
    // Whether any incoming edge of the terminal's canonical group members is reserved; those edges are
    // appended to the list (grown through the route callback).
    bool isTerminalInUseAsADest(Terminal* terminal, Edge*** edges, u32* count);
    // Programs the edges in order; returns how many of them this call counted (to undo on failure).
    u32 programRouteSegments(AutoRouteProgrammerTransaction& transaction, const qogta::PathSegment* segments,
                             u32 count, nQOAPALS100::tStatus& status);
    void unprogramRoute(RouteInDB& entry);
    // Gives back the programming counts taken for the first `count` edges of the (sides, then segments)
    // walk; the hardware is put back from the call's journal.
    void unprogramCounted(RouteInDB& entry, u32 count);
    // Writes back, newest first, what every terminal of the journal held before the call; a terminal
    // whose earlier setting is not known gets its default connection (its first incoming edge), as a
    // reset gives it. Each write's status is merged into the caller's. Empties the journal.
    void restoreJournal(TerminalJournal& journal, nQOAPALS100::tStatus& status);
    void clearJournal(TerminalJournal& journal);

    // Helpers shared with the resources.
    const TerminalGroup* groupOf(const Terminal* t) const;
    Terminal* terminalAt(u32 index) { return terminals + index; }
    Edge* edgeAt(u32 index) { return edges + index; }
    u32 indexOf(const Edge* e) const { return static_cast<u32>(e - edges); }
    u32 indexOf(const Terminal* t) const { return static_cast<u32>(t - terminals); }
    Terminal* endOf(const Route& route) {
        return route.segmentCount != 0 ? route.segments[route.segmentCount - 1].terminal : route.start;
    }
    Edge* firstIncoming(const Terminal* t) {
        return t->descriptor->incomingCount != 0 ? edges + info->incoming[t->descriptor->firstIncoming] : nullptr;
    }
    Edge* firstDefaultIncoming(const Terminal* t);
    void setAvailabilityOfIncoming(Terminal* t, u8 available);

    const TopographyInfo* info;
    Terminal* terminals;
    Edge* edges;
    u32 terminalCount;
    u32 edgeCount;
    SearchQueue queue;
    RouteCalculationPredicateInterface* predicate;
    bool useUnavailable;
    bool anyInvertingEdge;  // no alternative of the other parity exists without one
    bool denseIds;  // every terminal's ID is its index + 1: a look-up reads no descriptor
    u32 toReach;
    u32 reached;
    ResizeFn segmentCallback;
    void* segmentContext;
    ResizeFn routeCallback;
    void* routeContext;
    RouteProgrammerInterface* programmer;

  private:
    Terminal* findTerminalForID(u32 id);
    bool edgeUsable(const Terminal* from, const Edge* edge, const Terminal* to) const;
    bool groupIncomingReserved(Terminal* t, Edge*** edges, u32* count);
    bool appendEdge(Edge*** list, u32* count, Edge* edge);
    Route* allocateRoute(nQOAPALS100::tStatus& status);
    // A route with room for its path: one piece when routes and segments come from one callback.
    Route* allocateRoute(u32 hops, nQOAPALS100::tStatus& status);
    bool growSegments(Route& route, u32 hops, ResizeFn fn, void* context);
};

}  // namespace qoark
