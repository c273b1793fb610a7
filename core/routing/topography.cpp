/*
 * Computes routes over the run-time terminal and edge records, and writes them to hardware through
 * a programmer interface. initializeRecords must run before any search. calculateRoute resets the
 * search marks, queues the seeds, marks the destinations and their group members, and runs a
 * cheapest-first search through SearchQueue. It then builds routes from the predecessor links,
 * adds alternatives of the other parity, drops conflicting group results and attaches side
 * terminals. Memory for routes and segments comes from the two resize callbacks. Programming is
 * reference-counted per edge, and a terminal journal records what each terminal held so that
 * restoreJournal can write it back.
 */
#include "core/routing/topography.h"

#include "core/platform/rtl.h"
#include "core/routing/routing_resources.h"

namespace qoark {

using nQOAPALS100::tStatus;

// Ends programming only if a write actually began it, and reports the result into the status given
// at construction. Callers that read that status close the transaction's scope first.
AutoRouteProgrammerTransaction::~AutoRouteProgrammerTransaction() {
    if (begun && programmer != nullptr) programmer->endProgramming(*status);
}

void AutoRouteProgrammerTransaction::writeEdge(Edge& edge, Terminal& entered, tStatus& writeStatus) {
    if (programmer == nullptr || writeStatus.isFatal()) return;
    // The first write into a terminal during a journaled call records what the terminal held then
    // and pushes it onto the newest-first journal. Later writes in the same call leave that record
    // alone, so a restore goes back to the state from before the call.
    if (journal != nullptr && entered.journaled == 0) {
        entered.journaled = 1;
        entered.heldBefore = entered.held;
        entered.journalNext = journal->newest;
        journal->newest = &entered;
    }
    // A write that fails may have landed, and an edge of several writes may have landed in part.
    entered.held = nullptr;
    const EdgeDescriptor& d = *edge.descriptor;
    for (u32 w = 0; w < d.writeCount && writeStatus.isNotFatal(); ++w) {
        // Programming begins lazily at the first register write, so an edge with no writes opens
        // no session yet still becomes the held edge.
        if (!begun) {
            begun = true;
            programmer->beginProgramming(writeStatus);
            if (writeStatus.isFatal()) return;
        }
        const RoutingRegisterWrite& write = info->writes[d.firstWrite + w];
        programmer->writeRoutingRegister(entered.descriptor->domain, write.reg, write.value, writeStatus);
    }
    // Only a run in which every write succeeded marks the edge as held.
    if (writeStatus.isNotFatal()) entered.held = &edge;
}

Topography::Topography(const TopographyInfo* topInfo, Terminal* terminalRecords, Edge* edgeRecords,
                       const SearchQueueStorage& queueStorage, RouteProgrammerInterface* routeProgrammer,
                       RouteCalculationPredicateInterface* edgePredicate)
    : info(topInfo),
      terminals(terminalRecords),
      edges(edgeRecords),
      terminalCount(topInfo->terminalCount),
      edgeCount(topInfo->edgeCount),
      queue(terminalRecords, topInfo->terminalCount, queueStorage),
      predicate(edgePredicate),
      useUnavailable(false),
      anyInvertingEdge(false),
      denseIds(true),
      toReach(0),
      reached(0),
      segmentCallback(growOnlyHeapResizeFn),
      segmentContext(nullptr),
      routeCallback(growOnlyHeapResizeFn),
      routeContext(nullptr),
      programmer(routeProgrammer) {
    // Stops at the first inverting edge. When there is none, calculateRoute skips its search for
    // parallel edges of the other parity.
    for (u32 i = 0; i < edgeCount && !anyInvertingEdge; ++i) anyInvertingEdge = info->edges[i].inverting != 0;
    // Stays true only if the terminal at every index i has id i + 1 (ids 1, 2, 3 in order); a
    // single gap or swap clears it.
    for (u32 i = 0; i < terminalCount && denseIds; ++i) denseIds = info->terminals[i].id == i + 1;
}

void Topography::initializeRecords() {
    for (u32 i = 0; i < terminalCount; ++i) {
        // Every terminal starts unreached and out of the queue, with no held edge and no journal
        // link.
        terminals[i] = {&info->terminals[i], nullptr, nullptr, kNotQueued, 0, 0, kUnreached, 0, 0,
                        nullptr, nullptr, nullptr, 0};
    }
    // Edges start available, with no reservations and no programmings.
    for (u32 i = 0; i < edgeCount; ++i) edges[i] = {&info->edges[i], 0, 0, 1};
    // Builds the queue's free list and empties its table, which the queue needs before its first
    // use.
    queue.initialize();
}

Terminal* Topography::findTerminalForID(u32 id) {
    for (u32 i = 0; i < terminalCount; ++i)
        if (terminals[i].descriptor->id == id) return &terminals[i];
    // When no id matches, the result is the one-past-the-end pointer, not null.
    return terminals + terminalCount;
}

const TerminalGroup* Topography::groupOf(const Terminal* t) const {
    const u32 g = t->descriptor->group;
    // Groups are numbered from 1. Both 0 and numbers past groupCount give null, so such a terminal
    // is treated as ungrouped.
    return g != 0 && g <= info->groupCount ? &info->groups[g - 1] : nullptr;
}

Edge* Topography::firstDefaultIncoming(const Terminal* t) {
    const TerminalDescriptor& d = *t->descriptor;
    for (u32 i = 0; i < d.incomingCount; ++i) {
        // Incoming edges are reached through the incoming index table, while a terminal's outgoing
        // edges lie contiguous in the edge table from firstOutgoing.
        Edge* e = edges + info->incoming[d.firstIncoming + i];
        if (e->descriptor->isDefault) return e;
    }
    return nullptr;
}

void Topography::setAvailabilityOfIncoming(Terminal* t, u8 available) {
    const TerminalDescriptor& d = *t->descriptor;
    for (u32 i = 0; i < d.incomingCount; ++i) edges[info->incoming[d.firstIncoming + i]].available = available;
}

bool Topography::edgeUsable(const Terminal* from, const Edge* edge, const Terminal* to) const {
    if (!edge->available && !useUnavailable) return false;
    // An endpoint-only terminal may be entered only as a destination and left only as a source.
    if ((to->descriptor->flags & kFlagEndpointOnly) != 0 && !to->isDestination) return false;
    if ((from->descriptor->flags & kFlagEndpointOnly) != 0 && !from->isSource) return false;
    // The predicate comes last, so it is asked only about edges that pass the availability and
    // endpoint rules.
    if (predicate != nullptr && !predicate->allowEdge(from, edge, to)) return false;
    return true;
}

bool Topography::appendEdge(Edge*** list, u32* count, Edge* edge) {
    // A null list means the caller only wants the yes-or-no answer.
    if (list == nullptr) return true;
    // The arena never copies: take a larger piece, copy, abandon the old one.
    auto** grown = static_cast<Edge**>(routeCallback(nullptr, u64{*count + 1} * sizeof(Edge*), routeContext));
    if (grown == nullptr) return false;
    for (u32 i = 0; i < *count; ++i) grown[i] = (*list)[i];
    grown[*count] = edge;
    if (*list != nullptr) routeCallback(*list, 0, routeContext);
    *list = grown;
    ++*count;
    return true;
}

bool Topography::groupIncomingReserved(Terminal* t, Edge*** list, u32* count) {
    const TerminalGroup* group = groupOf(t);
    bool inUse = false;
    // In a group, only the canonical members' incoming edges are checked; an ungrouped terminal
    // checks only its own.
    const u32 members = group != nullptr ? group->canonicalCount : 1;
    for (u32 m = 0; m < members; ++m) {
        Terminal* member = group != nullptr ? &terminals[group->canonical[m]] : t;
        const TerminalDescriptor& d = *member->descriptor;
        for (u32 i = 0; i < d.incomingCount; ++i) {
            Edge* e = edges + info->incoming[d.firstIncoming + i];
            // The loop does not stop at the first reserved edge, so a list given by the caller
            // gathers every one of them.
            if (e->reservationCount != 0) {
                inUse = true;
                appendEdge(list, count, e);
            }
        }
    }
    return inUse;
}

bool Topography::isTerminalInUseAsADest(Terminal* terminal, Edge*** list, u32* count) {
    return groupIncomingReserved(terminal, list, count);
}

Route* Topography::allocateRoute(tStatus& status) {
    // The zero-filled route has null pointers and state 0 until the caller sets them.
    auto* route = static_cast<Route*>(routeCallback(nullptr, sizeof(Route), routeContext));
    if (route == nullptr) {
        QO_SET_STATUS(status, kStatusNoMemory);
        return nullptr;
    }
    *route = Route{};
    return route;
}

Route* Topography::allocateRoute(u32 hops, tStatus& status) {
    // Route and segments share one piece only when both callbacks and contexts match. destroyRoute
    // frees that piece through the route callback and skips inline segments. For 3 hops it asks
    // for sizeof(Route) + 48 bytes.
    if (hops != 0 && segmentCallback == routeCallback && segmentContext == routeContext && routeCallback != nullptr) {
        const u64 size = sizeof(Route) + u64{hops} * sizeof(qogta::PathSegment);
        static_assert(sizeof(Route) % alignof(qogta::PathSegment) == 0, "the segments follow the route aligned");
        if (auto* route = static_cast<Route*>(routeCallback(nullptr, size, routeContext))) {
            *route = Route{};
            route->segments = reinterpret_cast<qogta::PathSegment*>(route + 1);
            route->segmentCapacity = hops;
            route->segmentsInline = 1;
            return route;
        }
        // Apart, each failure gives its own code.
    }
    Route* route = allocateRoute(status);
    // Apart, a failed route allocation reports kStatusNoMemory, while failed segments report
    // kStatusBufferTooSmall and free the route.
    if (route != nullptr && hops != 0 && !growSegments(*route, hops, segmentCallback, segmentContext)) {
        QO_SET_STATUS(status, kStatusBufferTooSmall);
        destroyRoute(route);
        return nullptr;
    }
    return route;
}

bool Topography::growSegments(Route& route, u32 hops, ResizeFn fn, void* context) {
    // Capacity only ever grows; a route that already has enough room keeps its segments.
    if (route.segmentCapacity >= hops) return true;
    if (fn == nullptr) return false;
    // Segments that lie in the route's piece are not the callback's to free.
    void* old = route.segmentsInline != 0 ? nullptr : route.segments;
    // Under the ResizeFn contract the old segments are freed without copying, so callers fill the
    // segments only after growing them.
    auto* grown = static_cast<qogta::PathSegment*>(fn(old, u64{hops} * sizeof(qogta::PathSegment), context));
    if (grown == nullptr) return false;
    route.segmentsInline = 0;
    route.segments = grown;
    route.segmentCapacity = hops;
    return true;
}

void Topography::destroyRoute(Route* route) {
    if (route == nullptr) return;
    if (route->segments != nullptr && route->segmentsInline == 0 && segmentCallback != nullptr)
        segmentCallback(route->segments, 0, segmentContext);
    if (route->sides != nullptr) routeCallback(route->sides, 0, routeContext);
    routeCallback(route, 0, routeContext);
}

void Topography::destroyRouteArray(Route** routes, u32 count) {
    if (routes == nullptr) return;
    // Destroys the first count entries, skipping nulls, and then frees the array itself.
    for (u32 i = 0; i < count; ++i) destroyRoute(routes[i]);
    routeCallback(routes, 0, routeContext);
}

bool Topography::calculateRoute(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount, SeedFilter filter,
                                const u32* destinations, u32 destinationCount, u32 flags, Route*** routesOut,
                                u32* routeCount, tStatus& status) {
    if (status.isFatal()) return false;
    *routesOut = nullptr;
    if (seedCount == 0) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        *routeCount = 0;
        return false;
    }
    // A pass whose filter lets no seed through finds nothing (and looks no seed up): skip the reset.
    bool anyPasses = filter == nullptr;
    // The filter is asked again for every seed in step 3.
    for (u32 s = 0; s < seedCount && !anyPasses; ++s) anyPasses = filter(seeds[s]);
    if (!anyPasses) {
        *routeCount = 0;
        return false;
    }
    // 2. Reset. Unreached terminals stay out of the queue: the search ends where they would begin.
    queue.clear();
    // Clears every terminal, including popped marks left by an earlier run, so that any terminal
    // can be queued again.
    for (u32 i = 0; i < terminalCount; ++i) {
        Terminal& t = terminals[i];
        t.predecessor = nullptr;
        t.predecessorEdge = nullptr;
        t.distance = kUnreached;
        t.isSource = 0;
        t.isDestination = 0;
        t.queueClass = kNotQueued;
    }
    // Kept as a member so that edgeUsable follows it both in the search and in the parity step.
    useUnavailable = (flags & kCalculateUseUnavailable) != 0;
    toReach = 0;
    reached = 0;

    // 3. Seeds.
    bool anySeed = false;
    for (u32 s = 0; s < seedCount; ++s) {
        if (filter != nullptr && !filter(seeds[s])) continue;
        Terminal* t = getTerminalForID(seeds[s].terminalId);
        if (!isKnown(t)) {
            QO_SET_STATUS(status, kStatusInvalidArgument);
            *routeCount = 0;
            return false;
        }
        // A direction-checked seed whose incoming edges, or its group's, carry a reservation is
        // already driven. It is skipped without an error.
        if ((t->descriptor->flags & kFlagDirectionChecked) != 0 && groupIncomingReserved(t, nullptr, nullptr)) continue;
        // For a repeated seed the later entry wins: its cost overwrites the earlier one, and
        // insert moves the terminal to that distance.
        t->distance = seeds[s].initialCost;
        queue.insert(t);
        t->isSource = 1;
        anySeed = true;
    }
    if (status.isFatal() || !anySeed || destinationCount == 0) {
        *routeCount = 0;
        return false;
    }
    // 4. Destinations.
    for (u32 d = 0; d < destinationCount; ++d) {
        Terminal* t = getTerminalForID(destinations[d]);
        if (!isKnown(t)) {
            QO_SET_STATUS(status, kStatusInvalidArgument);
            *routeCount = 0;
            return false;
        }
        // A direction-checked destination that already drives a reserved outgoing edge is left
        // out.
        if ((t->descriptor->flags & kFlagDirectionChecked) != 0) {
            bool drives = false;
            for (u32 i = 0; i < t->descriptor->outgoingCount && !drives; ++i)
                drives = edges[t->descriptor->firstOutgoing + i].reservationCount != 0;
            if (drives) continue;
        }
        // Repeated destinations count once, so toReach counts distinct terminals.
        if (!t->isDestination) {
            t->isDestination = 1;
            ++toReach;
        }
    }
    if (toReach == 0) {
        *routeCount = 0;
        return false;
    }
    // 5. Group completion.
    u64 extra = 0;
    // Every other canonical member of a destination's group becomes a destination too, so the
    // search reaches the whole group. This pass looks every destination up again, including those
    // left out above. extra counts members with repeats and serves only to size the array.
    for (u32 d = 0; d < destinationCount; ++d) {
        Terminal* t = getTerminalForID(destinations[d]);
        const TerminalGroup* group = groupOf(t);
        if (group == nullptr) continue;
        for (u32 m = 0; m < group->canonicalCount; ++m) {
            Terminal* member = &terminals[group->canonical[m]];
            if (member == t) continue;
            if (!member->isDestination) {
                member->isDestination = 1;
                ++toReach;
            }
            ++extra;
        }
    }
    // 6. Result array; a route is allocated (zero-filled) only for a result.
    const u64 slots64 = 2 * (u64{destinationCount} + extra);
    // Keeps the array's byte size within 32 bits: more than 0xFFFFFFFF / 8 slots are refused.
    if (slots64 > 0xFFFFFFFFu / sizeof(Route*)) {
        QO_SET_STATUS(status, kStatusNoMemory);
        *routeCount = 0;
        return false;
    }
    const u32 slots = static_cast<u32>(slots64);
    auto** routes = static_cast<Route**>(routeCallback(nullptr, slots64 * sizeof(Route*), routeContext));
    if (routes == nullptr) {
        QO_SET_STATUS(status, kStatusNoMemory);
        *routeCount = 0;
        return false;
    }
    for (u32 i = 0; i < slots; ++i) routes[i] = nullptr;
    // 7. Search.
    const EdgeDescriptor* edgeTable = info->edges;
    while (reached != toReach) {
        Terminal* t = queue.head();
        // Only a seed whose initial cost equals kUnreached can be queued at that distance;
        // reaching it ends the search.
        if (t == nullptr || t->distance == kUnreached) break;
        // A destination counts once it is popped, since its distance is final then. Once the last
        // destination is counted, nothing more is expanded.
        if (t->isDestination) ++reached;
        queue.popHead();
        if (reached == toReach) break;
        const TerminalDescriptor& d = *t->descriptor;
        // An endpoint-only terminal that is no source is left by no edge, whatever the predicate says.
        if ((d.flags & kFlagEndpointOnly) != 0 && !t->isSource) continue;
        const u64 distance = t->distance;
        for (u32 i = 0; i < d.outgoingCount; ++i) {
            const u32 index = d.firstOutgoing + i;
            const EdgeDescriptor& ed = edgeTable[index];
            Terminal* to = &terminals[ed.to];
            Edge* e = &edges[index];
            // Summed in 64 bits: a sum at or past the unreached mark never counts as a way in.
            const u64 sum = distance + ed.cost;
            if (predicate != nullptr) {
                // The predicate is asked exactly where the edge rules let it be.
                if (!edgeUsable(t, e, to)) continue;
                if (sum >= to->distance) continue;
            } else {
                // Without a predicate the edge rules have no side effects: the cheap test goes first,
                // and the edge's run-time record is read only for an edge that would improve.
                if (sum >= to->distance) continue;
                // The source-side endpoint rule is not needed here, because endpoint-only
                // terminals that are not sources were skipped before their edges.
                if (!e->available && !useUnavailable) continue;
                if ((to->descriptor->flags & kFlagEndpointOnly) != 0 && !to->isDestination) continue;
            }
            // Here sum is below to->distance, which is at most 0xFFFFFFFF, so the cast loses
            // nothing.
            to->distance = static_cast<u32>(sum);
            to->predecessor = t;
            to->predecessorEdge = e;
            // A terminal already in the queue moves to its new distance class; a popped one is not
            // queued again.
            if (to->queueClass != kPopped) queue.insert(to);
        }
    }
    // 8. Results.
    u32 count = 0;
    // Results come out in terminal index order, not in the order the destinations were given.
    for (u32 i = 0; i < terminalCount && status.isNotFatal(); ++i) {
        Terminal* t = &terminals[i];
        if (!t->isDestination) continue;
        if (!t->isSource && t->predecessor == nullptr) continue;  // unreachable: the destination gives no route
        if (t->isSource) {
            // A destination that is also a source yields a route with no segments and its seed's
            // cost.
            routes[count] = allocateRoute(status);
            if (routes[count] == nullptr) break;
            Route& r = *routes[count];
            r.start = t;
            r.cost = t->distance;
            r.segmentCount = 0;
            ++count;
            continue;
        }
        u32 hops = 0;
        Terminal* root = t;
        // The count is bounded so that the walk ends whatever the predecessor links hold.
        while (root->predecessor != nullptr && hops <= terminalCount) {
            ++hops;
            root = root->predecessor;
        }
        routes[count] = allocateRoute(hops, status);
        if (routes[count] == nullptr) break;
        Route& r = *routes[count];
        Terminal* at = t;
        // Fills the segments from the back. For S→A→B, B's route gets segments[1] = {A→B, B} and
        // segments[0] = {S→A, A}, with S as the start.
        for (u32 h = hops; h-- > 0;) {
            r.segments[h] = {at->predecessorEdge, at};
            at = at->predecessor;
        }
        r.segmentCount = hops;
        r.start = root;
        r.cost = t->distance;
        ++count;
    }
    // 9.
    if (status.isFatal() || count == 0) {
        // Frees every slot, nulls included, and then the array.
        destroyRouteArray(routes, slots);
        *routeCount = 0;
        return status.isNotFatal();
    }
    // 10. Parity and alternatives with a parallel edge of the other parity.
    u32 spare = count;
    const u32 results = count;
    for (u32 i = 0; i < results && status.isNotFatal(); ++i) {
        Route& r = *routes[i];
        u8 parity = 0;
        // XOR of the inverting flags: a path with two inverting edges has parity 0.
        for (u32 s = 0; s < r.segmentCount; ++s) parity ^= r.segments[s].edge->descriptor->inverting != 0 ? 1 : 0;
        r.inverted = parity;
        // No alternative is sought when the array is full, the route has no segments, or the
        // topography has no inverting edge.
        if (spare >= slots || r.segmentCount == 0 || !anyInvertingEdge) continue;
        // Tries the last segment first; the first alternative found ends the search, so each
        // result gets at most one.
        for (u32 s = r.segmentCount; s-- > 0;) {
            Edge* old = r.segments[s].edge;
            if (old->reservationCount != 0) continue;
            Terminal* from = s == 0 ? r.start : r.segments[s - 1].terminal;
            Terminal* to = r.segments[s].terminal;
            const TerminalDescriptor& fd = *from->descriptor;
            Edge* parallel = nullptr;
            for (u32 k = 0; k < fd.outgoingCount && parallel == nullptr; ++k) {
                Edge* e = &edges[fd.firstOutgoing + k];
                // A parallel edge joins the same two terminals with the other parity and must pass
                // edgeUsable, with the search's source and destination marks still set.
                if (e != old && &terminals[e->descriptor->to] == to &&
                    (e->descriptor->inverting != 0) != (old->descriptor->inverting != 0) && edgeUsable(from, e, to))
                    parallel = e;
            }
            if (parallel == nullptr) continue;
            routes[spare] = allocateRoute(status);
            if (routes[spare] == nullptr) break;
            Route& copy = *routes[spare];
            if (!growSegments(copy, r.segmentCount, routeCallback, routeContext)) {
                QO_SET_STATUS(status, kStatusNoMemory);
                break;
            }
            for (u32 k = 0; k < r.segmentCount; ++k) copy.segments[k] = r.segments[k];
            copy.segmentCount = r.segmentCount;
            copy.start = r.start;
            copy.segments[s].edge = parallel;
            // For example, a route of cost 10 whose edge of cost 3 is swapped for one of cost 5
            // gets cost 12.
            copy.cost = r.cost + parallel->descriptor->cost - old->descriptor->cost;
            copy.inverted = r.inverted ^ 1;
            ++spare;
            break;
        }
    }
    if (status.isFatal()) {
        destroyRouteArray(routes, slots);
        *routeCount = 0;
        return false;
    }
    // Slots past the last alternative are null, so this only clears the tail.
    for (u32 i = spare; i < slots; ++i) {
        destroyRoute(routes[i]);
        routes[i] = nullptr;
    }
    count = spare;
    // 11. Group conflicts: of two results ending on different members of one group, the dearer goes
    // (j on a tie). When the earlier one goes, the later takes its place in the comparisons that
    // follow; the survivors keep their order.
    // Only results that end in a group take part, and only with results ending in the same group:
    // each result is chained to the next one ending in its group, so that the pairs are looked
    // through in the same order without walking every later route for each.
    const u32 groupSlots = info->groupCount + 1;
    // One piece holds three arrays: endGroup[count], nextInGroup[count] and
    // lastOfGroup[groupSlots]. Group 0 means no group.
    auto* endGroup = static_cast<u32*>(routeCallback(nullptr, (u64{count} * 2 + groupSlots) * sizeof(u32), routeContext));
    u32* nextInGroup = endGroup != nullptr ? endGroup + count : nullptr;
    if (endGroup != nullptr) {
        u32* lastOfGroup = nextInGroup + count;
        for (u32 g = 0; g < groupSlots; ++g) lastOfGroup[g] = kNoSeed;
        // Built backward, so nextInGroup[i] is the next later result in the same group. The chains
        // end at kNoSeed, which is at least count and ends the inner loop.
        for (u32 i = count; i-- > 0;) {
            const u32 g = endOf(*routes[i])->descriptor->group;
            endGroup[i] = g;
            if (g >= groupSlots) {
                nextInGroup = nullptr;  // a group the table does not list: every later route is looked at
            } else if (nextInGroup != nullptr) {
                nextInGroup[i] = lastOfGroup[g];
                lastOfGroup[g] = i;
            }
        }
    }
    for (u32 i = 0; i < count; ++i) {
        u32 held = i;
        // Without the table, every later result is compared, and the group test below sorts out
        // which pairs count.
        if (routes[i] == nullptr || (endGroup != nullptr && endGroup[i] == 0)) continue;
        for (u32 j = nextInGroup != nullptr ? nextInGroup[i] : i + 1; j < count && routes[held] != nullptr;
             j = nextInGroup != nullptr ? nextInGroup[j] : j + 1) {
            if (routes[j] == nullptr || (endGroup != nullptr && endGroup[j] != endGroup[held])) continue;
            Terminal* a = endOf(*routes[held]);
            Terminal* b = endOf(*routes[j]);
            if (a == b || a->descriptor->group == 0 || a->descriptor->group != b->descriptor->group) continue;
            // A terminal with no incoming edges is exempt, and results of different parity do not
            // conflict.
            if (b->descriptor->incomingCount == 0 || routes[held]->inverted != routes[j]->inverted) continue;
            // For example, if held costs 7 and j costs 5, held is destroyed and j becomes the one
            // compared next.
            if (routes[held]->cost > routes[j]->cost) {
                destroyRoute(routes[held]);
                routes[held] = nullptr;
                held = j;
            } else {
                destroyRoute(routes[j]);
                routes[j] = nullptr;
            }
        }
    }
    if (endGroup != nullptr) routeCallback(endGroup, 0, routeContext);
    u32 kept = 0;
    // Compacts the survivors, keeping their order.
    for (u32 i = 0; i < count; ++i)
        if (routes[i] != nullptr) routes[kept++] = routes[i];
    for (u32 i = kept; i < slots; ++i) routes[i] = nullptr;
    count = kept;
    // 12. Side terminals: the other canonical members of a group the path enters.
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        Route& r = *routes[i];
        u64 size = 0;
        for (u32 s = 0; s < r.segmentCount; ++s) {
            const TerminalGroup* g = groupOf(r.segments[s].terminal);
            if (g == nullptr || g->canonicalCount < 2) continue;
            // For example, a segment terminal with incoming edges in a 3-member group adds 2 side
            // slots.
            size += r.segments[s].terminal->descriptor->incomingCount != 0 ? g->canonicalCount - 1 : g->canonicalCount;
        }
        if (size == 0) continue;
        r.sides = static_cast<SideTerminal*>(routeCallback(nullptr, size * sizeof(SideTerminal), routeContext));
        if (r.sides == nullptr) {
            QO_SET_STATUS(status, kStatusNoMemory);
            break;
        }
        for (u32 s = 0; s < r.segmentCount; ++s) {
            Terminal* t = r.segments[s].terminal;
            const TerminalGroup* g = groupOf(t);
            if (g == nullptr || g->canonicalCount < 2) continue;
            // The bound keeps the writes inside the piece sized above.
            for (u32 m = 0; m < g->canonicalCount && r.sideCount < size; ++m) {
                Terminal* member = &terminals[g->canonical[m]];
                if (member == t) continue;
                // The side's default edge may be null when the member has no default incoming
                // edge.
                r.sides[r.sideCount++] = {firstDefaultIncoming(member), member};
            }
        }
    }
    if (status.isFatal()) {
        destroyRouteArray(routes, slots);
        *routeCount = 0;
        return false;
    }
    // 13.
    for (u32 i = 0; i < count; ++i) {
        // Owner and state are stamped only after every step has succeeded, so a failed run never
        // returns routes with these set.
        routes[i]->owner = owner;
        routes[i]->state = kStateCalculated;
    }
    *routesOut = routes;
    *routeCount = count;
    // The routes go out through routesOut and routeCount.
    return false;
}

void Topography::forceResetTerminal(AutoRouteProgrammerTransaction& transaction, Terminal* terminal, u32 mode,
                                    tStatus& status) {
    Edge* edge = nullptr;
    // Mode 0 takes the edge firstIncoming gives, mode 1 the first default incoming edge; any other
    // mode is invalid.
    if (mode == 0) {
        edge = firstIncoming(terminal);
    } else if (mode == 1) {
        edge = firstDefaultIncoming(terminal);
    } else {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return;
    }
    if (edge == nullptr) {
        QO_SET_STATUS(status, kStatusNoIncomingEdge);
        return;
    }
    transaction.writeEdge(*edge, *terminal, status);
}

void Topography::resetTerminal(Terminal* terminal, u32 mode, tStatus& status, TerminalJournal* journal) {
    if (status.isFatal()) return;
    // Refused while any incoming edge of the terminal, or of its group's canonical members, is
    // reserved.
    if (groupIncomingReserved(terminal, nullptr, nullptr)) {
        QO_SET_STATUS(status, kStatusTerminalDriven);
        return;
    }
    tStatus endStatus;
    // Programming ends into endStatus when the function returns, apart from status.
    AutoRouteProgrammerTransaction transaction(info, programmer, endStatus, journal);
    const TerminalGroup* group = groupOf(terminal);
    if (group == nullptr) {
        forceResetTerminal(transaction, terminal, mode, status);
        return;
    }
    Terminal* remembered = nullptr;
    for (u32 m = 0; m < group->canonicalCount; ++m) {
        Terminal* member = &terminals[group->canonical[m]];
        Edge* first = firstIncoming(member);
        if (first == nullptr) {
            QO_SET_STATUS(status, kStatusNoIncomingEdge);
            continue;
        }
        if (first->descriptor->isDefault) {
            // Each member gets its own status because writeEdge skips on a fatal status, so one
            // failed write would stop the later members; the failures are merged afterwards.
            tStatus write;
            transaction.writeEdge(*first, *member, write);
            status.merge(write);
        } else {
            // The last member whose first incoming edge is not a default one is reset with the
            // requested mode after the loop.
            remembered = member;
        }
    }
    if (remembered != nullptr) forceResetTerminal(transaction, remembered, mode, status);
}

void Topography::calculateResetTerminal(u64 owner, Route** routeOut, u32 terminalId, u32 mode, tStatus& status) {
    *routeOut = nullptr;
    if (status.isFatal()) return;
    // Builds the reset as a one-segment route without writing anything.
    Terminal* terminal = getTerminalForID(terminalId);
    if (!isKnown(terminal)) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return;
    }
    Route* route = allocateRoute(status);
    if (route == nullptr) return;
    route->state = kStateCalculated;
    route->owner = owner;
    Terminal* resetTerminal = terminal;
    const TerminalGroup* group = groupOf(terminal);
    if (group != nullptr) {
        resetTerminal = nullptr;
        if (group->canonicalCount != 0) {
            // Sized for every member, although at most canonicalCount − 1 are filled, since one
            // member becomes the reset terminal.
            route->sides = static_cast<SideTerminal*>(
                routeCallback(nullptr, u64{group->canonicalCount} * sizeof(SideTerminal), routeContext));
            if (route->sides == nullptr) {
                QO_SET_STATUS(status, kStatusNoMemory);
                destroyRoute(route);
                return;
            }
        }
        for (u32 m = 0; m < group->canonicalCount; ++m) {
            Terminal* member = &terminals[group->canonical[m]];
            Edge* first = firstIncoming(member);
            const bool last = m + 1 == group->canonicalCount;
            // For members [A, B, C] where only B's first incoming edge is not a default one: A
            // becomes a side, B the reset terminal, and C a side. When no member qualifies, the
            // last member becomes the reset terminal.
            if ((first != nullptr && !first->descriptor->isDefault) || (last && resetTerminal == nullptr)) {
                if (resetTerminal != nullptr) route->sides[route->sideCount++] = {firstDefaultIncoming(resetTerminal), resetTerminal};
                resetTerminal = member;
            } else {
                route->sides[route->sideCount++] = {firstDefaultIncoming(member), member};
            }
        }
        if (resetTerminal == nullptr) {
            // A group without canonical members has nothing to reset to.
            QO_SET_STATUS(status, kStatusNoIncomingEdge);
            destroyRoute(route);
            return;
        }
    }
    Edge* edge = nullptr;
    if (mode == 0) {
        edge = firstIncoming(resetTerminal);
    } else if (mode == 1) {
        edge = firstDefaultIncoming(resetTerminal);
    } else {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        destroyRoute(route);
        return;
    }
    if (edge == nullptr) {
        QO_SET_STATUS(status, kStatusNoIncomingEdge);
        destroyRoute(route);
        return;
    }
    // A fresh route has no capacity, so this allocates the single segment.
    if (!growSegments(*route, 1, segmentCallback, segmentContext)) {
        QO_SET_STATUS(status, kStatusNoMemory);
        destroyRoute(route);
        return;
    }
    route->start = resetTerminal;
    route->segments[0] = {edge, resetTerminal};
    route->segmentCount = 1;
    route->cost = 1;
    *routeOut = route;
}

u32 Topography::programRouteSegments(AutoRouteProgrammerTransaction& transaction, const qogta::PathSegment* segments,
                                     u32 count, tStatus& status) {
    u32 counted = 0;
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        Edge* edge = segments[i].edge;
        if (edge == nullptr) continue;
        // Only the first route through an edge writes it; later routes just raise the count.
        if (edge->programmingCount == 0) {
            transaction.writeEdge(*edge, *segments[i].terminal, status);
            // An edge whose write failed is not counted, so an undo through unprogramCounted
            // leaves it alone.
            if (status.isFatal()) break;
        }
        ++edge->programmingCount;
        ++counted;
    }
    // The count lets the caller undo exactly these increments with unprogramCounted.
    return counted;
}

namespace {
// One step of unprogramming: the last programmed route of an edge gives its terminal back to the
// default connection unless the terminal keeps its setting.
void releaseProgramming(Topography& top, AutoRouteProgrammerTransaction& transaction, Edge* edge, Terminal* entered) {
    if (edge == nullptr || edge->programmingCount == 0) return;
    // Only the release that brings the count to zero writes anything.
    if (--edge->programmingCount != 0) return;
    if ((entered->descriptor->flags & kFlagKeepProgramming) != 0) return;
    Edge* reset = top.firstIncoming(entered);
    // The status is local: a missing edge or a failed write is dropped, and the remaining releases
    // still run.
    tStatus dropped;
    if (reset == nullptr) {
        QO_SET_STATUS(dropped, kStatusNoIncomingEdge);
        return;
    }
    transaction.writeEdge(*reset, *entered, dropped);
}
}  // namespace

void Topography::unprogramRoute(RouteInDB& entry) {
    tStatus endStatus;
    {
        AutoRouteProgrammerTransaction transaction(info, programmer, endStatus);
        // Releases the segments from last to first, and then the sides.
        for (u64 i = entry.segmentCount; i-- > 0;)
            releaseProgramming(*this, transaction, entry.segments[i].edge, entry.segments[i].terminal);
        for (u64 i = entry.sideCount; i-- > 0;)
            releaseProgramming(*this, transaction, entry.sides[i].defaultEdge, entry.sides[i].terminal);
    }
    // Set after the scope closes, so programming has ended by then.
    entry.state = kStateReserved;
}

void Topography::unprogramCounted(RouteInDB& entry, u32 count) {
    // The walk counted sides first, then segments.
    const u64 sides = count < entry.sideCount ? count : entry.sideCount;
    const u64 segs = count - sides;
    for (u64 i = 0; i < sides; ++i)
        if (entry.sides[i].defaultEdge != nullptr) --entry.sides[i].defaultEdge->programmingCount;
    for (u64 i = 0; i < segs; ++i)
        if (entry.segments[i].edge != nullptr) --entry.segments[i].edge->programmingCount;
}

void Topography::restoreJournal(TerminalJournal& journal, tStatus& status) {
    tStatus endStatus;
    {
        // No journal is passed, so these writes do not add to the journal being walked.
        AutoRouteProgrammerTransaction transaction(info, programmer, endStatus);
        // Newest first, so terminals go back in reverse order of their first write.
        for (Terminal* t = journal.newest; t != nullptr; t = t->journalNext) {
            // When the held edge was unknown, the terminal falls back to the edge firstIncoming
            // gives.
            Edge* back = t->heldBefore != nullptr ? t->heldBefore : firstIncoming(t);
            if (back == nullptr) continue;
            tStatus fresh;
            transaction.writeEdge(*back, *t, fresh);
            status.merge(fresh);
        }
    }
    // The scope has closed, so endProgramming has run and its status can be merged.
    status.merge(endStatus);
    clearJournal(journal);
}

void Topography::clearJournal(TerminalJournal& journal) {
    for (Terminal* t = journal.newest; t != nullptr;) {
        // Reads the link before clearing it, and clears the flags so that the terminal can be
        // journaled again.
        Terminal* next = t->journalNext;
        t->journaled = 0;
        t->heldBefore = nullptr;
        t->journalNext = nullptr;
        t = next;
    }
    journal.newest = nullptr;
}

}  // namespace qoark
