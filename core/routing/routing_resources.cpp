/*
 * Keeps calculated routes in an ID-keyed database and moves them through their states over one
 * shared topography under a single mutex: calculated, reserved, programmed, then unprogrammed,
 * released and destroyed. RouteDatabase stores its own copies of each route's segments and side
 * terminals. Small arrays come from a free list of fixed-size pieces carved from blocks, and
 * larger ones from the heap. Removed entries stay behind as holes until they can be popped or
 * compacted. RoutingResources runs each calculation twice, without and with the inversion
 * constraint, merges the two result sets, files them in the database and reports them through
 * arrays grown by the caller's resize callback. RoutingResourcesManager keeps a doubly linked list
 * of sessions and hands each the current resources.
 */
#include "core/routing/routing_resources.h"

#include "core/platform/rtl.h"
#include "core/routing/routing_session.h"
#include "core/routing/topography_tb3.h"

namespace qoark {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tAutoLock;
using nVEXAK000::nQOAPAL000::tMutex;

namespace {
// Up to this many seeds, a result's seed index is found by looking through them.
constexpr u32 kBuiltInSeedScan = 16;
}  // namespace

// ---- Route database ------------------------------------------------------------------------------------

namespace {
// One piece holds kPooledSegments path segments. Side-terminal arrays draw on the same pieces,
// which works only because the assert below requires both types to have the same size.
constexpr u64 kPieceSize = RouteDatabase::kPooledSegments * sizeof(qogta::PathSegment);
constexpr u64 kPiecesPerBlock = 63;  // behind the block's link piece: 4 KiB blocks
static_assert(sizeof(SideTerminal) == sizeof(qogta::PathSegment), "side terminals share the segments' pieces");
}  // namespace

// Entries go first: givePooled writes a link into each pooled piece, so those pieces must still
// lie in live blocks when that happens, before releasePool frees the blocks.
RouteDatabase::~RouteDatabase() {
    for (u64 i = 0; i < entries.size(); ++i) freeEntry(entries[i]);
    releasePool();
}

// Pops a piece from the free list and refills the list from a new block when it is empty. Of the
// 64 pieces in a block, piece 0 is chained onto poolBlocks as the block's link and pieces 1 to 63
// become free. On allocation failure this returns nullptr with status as allocateArray left it.
qogta::PathSegment* RouteDatabase::takePooled(tStatus& status) {
    if (poolFree == nullptr) {
        u8* block = nQOAPALS100::allocateArray<u8>((kPiecesPerBlock + 1) * kPieceSize, status);
        if (block == nullptr) return nullptr;
        auto* link = reinterpret_cast<PoolPiece*>(block);
        link->next = poolBlocks;
        poolBlocks = link;
        // Pushing from the highest piece down leaves piece 1 at the head, so pieces are handed out
        // in address order.
        for (u64 i = kPiecesPerBlock; i > 0; --i) {
            auto* piece = reinterpret_cast<PoolPiece*>(block + i * kPieceSize);
            piece->next = poolFree;
            poolFree = piece;
        }
    }
    PoolPiece* piece = poolFree;
    poolFree = piece->next;
    return reinterpret_cast<qogta::PathSegment*>(piece);
}

// Frees every block and empties the free list, which pointed into them. Any entry still holding a
// pooled piece would be left dangling, so this is called only after all entries are freed or once
// the database is empty.
void RouteDatabase::releasePool() {
    while (poolBlocks != nullptr) {
        PoolPiece* block = poolBlocks;
        poolBlocks = block->next;
        nQOAPALS100::freeArray(reinterpret_cast<u8*>(block));
    }
    poolFree = nullptr;
}

// The piece's own first bytes become its free-list link. Nothing checks that the piece came from
// this pool.
void RouteDatabase::givePooled(void* piece) {
    auto* link = static_cast<PoolPiece*>(piece);
    link->next = poolFree;
    poolFree = link;
}

// The pooled flags choose where each array goes back: to the free list or to the heap. Clearing
// them afterwards leaves the entry holding no arrays.
void RouteDatabase::freeEntry(RouteInDB& entry) {
    if (entry.pooled != 0) givePooled(entry.segments); else nQOAPALS100::freeArray(entry.segments);
    if (entry.sidesPooled != 0) givePooled(entry.sides); else nQOAPALS100::freeArray(entry.sides);
    entry.segments = nullptr;
    entry.sides = nullptr;
    entry.pooled = 0;
    entry.sidesPooled = 0;
}

// An ID counts as in use only while a live entry carries it. A hole that keeps the ID does not
// count.
bool RouteDatabase::idInUse(u32 id) const { return position(id) != entries.size(); }

// Returns the index of the live entry with routeId, or entries.size() as the not-found marker.
// When IDs are ordered it first tries the gap-free offset and then a binary search; otherwise it
// scans linearly. Example: first ID 10, looking for 13 with no gaps checks entries[3]. If that
// entry carries 13 but is removed, the answer is not found at once.
u64 RouteDatabase::position(u32 routeId) const {
    if (ordered && !entries.empty()) {
        // IDs handed out in a row sit in a row: try where the ID would be without gaps first.
        const u32 firstId = entries[0].routeId;
        // Because routeId >= firstId here, the u32 subtraction cannot wrap.
        if (routeId >= firstId && u64{routeId - firstId} < entries.size()) {
            const RouteInDB& guess = entries[routeId - firstId];
            if (guess.routeId == routeId) return guess.removed == 0 ? routeId - firstId : entries.size();
        }
        u64 low = 0;
        u64 high = entries.size();
        // Lower-bound search: low stops at the first entry whose ID is not below routeId. Holes
        // keep their IDs, so the order still holds while they are present.
        while (low < high) {
            const u64 middle = low + (high - low) / 2;
            if (entries[middle].routeId < routeId) low = middle + 1; else high = middle;
        }
        return low < entries.size() && entries[low].routeId == routeId && entries[low].removed == 0 ? low
                                                                                                   : entries.size();
    }
    for (u64 i = 0; i < entries.size(); ++i)
        if (entries[i].routeId == routeId && entries[i].removed == 0) return i;
    return entries.size();
}

// Slides live entries down in order and drops removed ones, so the ordered flag stays true if it
// was. Indices change, so any RouteInDB pointer taken before this call no longer names the same
// route.
void RouteDatabase::compact() {
    u64 kept = 0;
    for (u64 i = 0; i < entries.size(); ++i)
        if (entries[i].removed == 0) entries[kept++] = entries[i];
    entries.truncate(kept);
    holes = 0;
}

// Copies route into a new entry and returns its ID, or 0 on fatal status. An ID is never 0: a zero
// counter becomes 1, and the wrapped scan skips 0.
u32 RouteDatabase::add(const Route* route, tStatus& status) {
    if (status.isFatal()) return 0;
    // Holes go before the vector has to grow for them.
    if (holes != 0 && entries.size() == entries.capacity()) compact();
    // Filled in place: an entry built aside and copied in is read back before its stores have landed.
    entries.push_back(RouteInDB{}, status);
    if (status.isFatal()) return 0;
    // This reference stays valid until the end of the method, because nothing else is pushed
    // before then.
    RouteInDB& entry = entries.back();
    if (route->segmentCount != 0) {
        // Up to kPooledSegments segments fit in one pool piece. Longer paths get a heap array of
        // exactly their length, so the capacity always equals the count.
        if (route->segmentCount <= kPooledSegments) {
            entry.segments = takePooled(status);
            // The flag is set only when a piece was actually taken, so freeEntry never pushes a
            // null pointer onto the free list.
            entry.pooled = entry.segments != nullptr ? 1 : 0;
        } else {
            entry.segments = nQOAPALS100::allocateArray<qogta::PathSegment>(route->segmentCount, status);
        }
        if (entry.segments != nullptr) {
            for (u32 i = 0; i < route->segmentCount; ++i) entry.segments[i] = route->segments[i];
            entry.segmentCapacity = entry.segmentCount = route->segmentCount;
        }
    }
    // The side terminals are skipped once the segment allocation has failed.
    if (route->sideCount != 0 && status.isNotFatal()) {
        if (route->sideCount <= kPooledSegments) {
            entry.sides = reinterpret_cast<SideTerminal*>(takePooled(status));
            entry.sidesPooled = entry.sides != nullptr ? 1 : 0;
        } else {
            entry.sides = nQOAPALS100::allocateArray<SideTerminal>(route->sideCount, status);
        }
        if (entry.sides != nullptr) {
            for (u32 i = 0; i < route->sideCount; ++i) entry.sides[i] = route->sides[i];
            entry.sideCapacity = entry.sideCount = route->sideCount;
        }
    }
    // The half-built entry is freed and popped before any ID is drawn, so the database and its
    // counter stay as they were.
    if (status.isFatal()) {
        freeEntry(entry);
        entries.pop_back();
        return 0;
    }
    entry.start = route->start;
    entry.cost = route->cost;
    entry.owner = route->owner;
    entry.state = route->state;
    entry.inverted = route->inverted;
    // Route IDs: counted up; once the counter has wrapped, the next ID not in use.
    if (nextId == 0) {
        // From here on every new ID is checked against the live ones. Example: after the wrap,
        // nextId becomes 1; with 1 and 2 still live, the route gets 3 and nextId becomes 4.
        wrapped = true;
        nextId = 1;
    }
    u32 id = nextId;
    if (wrapped) {
        while (id == 0 || idInUse(id)) ++id;
    }
    nextId = id + 1;
    // An ID not above the previous entry's breaks the sorted order. position then scans linearly
    // until the database empties and sets ordered back.
    if (entries.size() > 1 && entries[entries.size() - 2].routeId >= id) ordered = false;
    entries.back().routeId = id;
    return id;
}

// The pointer stays valid only until the next add, which may reallocate or compact the vector.
RouteInDB* RouteDatabase::find(u32 routeId) {
    const u64 at = position(routeId);
    return at != entries.size() ? &entries[at] : nullptr;
}

void RouteDatabase::remove(u32 routeId) {
    const u64 at = position(routeId);
    if (at != entries.size()) remove(&entries[at]);
}

// entry must point into entries. Removing the last entry also pops the holes right behind it; any
// other entry becomes a hole. Example: with [A, B removed, C], removing C pops C and B, leaving
// [A] with no holes.
void RouteDatabase::remove(RouteInDB* entry) {
    const u64 at = static_cast<u64>(entry - &entries[0]);
    freeEntry(entries[at]);
    if (at + 1 == entries.size()) {
        entries.pop_back();
        // holes counts removed entries still in the vector, so while it is nonzero back() exists.
        while (holes != 0 && entries.back().removed != 0) {
            entries.pop_back();
            --holes;
        }
    } else {
        entries[at].removed = 1;
        ++holes;
    }
    // This case is also reached when removing the only live entry leaves nothing but holes, or
    // leaves the vector empty with 0 == 0.
    if (holes == entries.size()) {
        entries.clear();
        holes = 0;
        // IDs keep counting up from the counter: an empty database is ordered again. Its pool has no
        // piece in use any more and goes back to the kernel.
        ordered = true;
        releasePool();
    }
}

// ---- Resources -----------------------------------------------------------------------------------------

RoutingResources::RoutingResources(const TopographyInfo* info, Terminal* terminals, Edge* edges,
                                   const SearchQueueStorage& queue,
                                   RouteProgrammerInterface* programmer, tStatus& status, ResizeFn resizeFn,
                                   void* context, RouteCalculationPredicateInterface* predicate)
    : topography(info, terminals, edges, queue, programmer, predicate),
      constructed(false),
      resize(resizeFn),
      resizeContext(context),
      mutex(nullptr) {
    // The mutex is created only when status arrives non-fatal. constructed records whether
    // everything succeeded, and each public method returns early when it is false, so the lock is
    // never taken without a mutex.
    if (status.isNotFatal()) {
        mutex = nQOAPALS100::createObject<tMutex>(status, status);
        if (status.isFatal()) {
            nQOAPALS100::destroyObject(mutex);
            mutex = nullptr;
        }
    }
    constructed = status.isNotFatal();
    topography.initializeRecords();
}

// Each route is unprogrammed if programmed and then released if it is reserved at that point, so
// edge counts and terminals are left as if no route had been held.
RoutingResources::~RoutingResources() {
    if (constructed) {
        tAutoLock<tMutex> lock(*mutex);
        for (u64 i = database.slots(); i-- > 0;) {
            RouteInDB* entry = database.slot(i);
            if (entry == nullptr) continue;
            if (entry->state == kStateProgrammed) topography.unprogramRoute(*entry);
            if (entry->state == kStateReserved) release(*entry);
        }
    }
    nQOAPALS100::destroyObject(mutex);
}

// Hands out the resize callback and its context, so other code can allocate arrays that the caller
// frees the same way.
void RoutingResources::getAllocHelper(ResizeFn* fn, void** context) {
    *fn = resize;
    *context = resizeContext;
}

namespace {
// Every edge a route holds when reserved, with the terminal it enters: the side terminals' default
// edges, then the path. Reserving and releasing walk the same edges.
template <typename F>
void forEachHeldEdge(RouteInDB& entry, F&& f) {
    for (u64 i = 0; i < entry.sideCount; ++i) f(entry.sides[i].defaultEdge, entry.sides[i].terminal);
    for (u64 i = 0; i < entry.segmentCount; ++i) f(entry.segments[i].edge, entry.segments[i].terminal);
}
}  // namespace

// Decrements each held edge's reservation count. An edge reaching zero makes the incoming edges of
// the terminal it enters available again. Null edges and edges already at zero are skipped, so a
// count never drops below zero. The route goes back to Calculated.
void RoutingResources::release(RouteInDB& entry) {
    // Availability is only ever given back here, so the order of the walk does not matter.
    forEachHeldEdge(entry, [this](Edge* edge, Terminal* entered) {
        if (edge == nullptr || edge->reservationCount == 0) return;
        if (--edge->reservationCount == 0) topography.setAvailabilityOfIncoming(entered, 1);
    });
    entry.state = kStateCalculated;
}

// Checks the counts and every terminal ID, then runs pass A without and pass B with the inversion
// constraint, both in one arena. It grows the results, flips pass B's parity, drops duplicates,
// resolves seed indices and files each route in the database, removing all filed routes again if a
// later one fails. Returns true only when nothing was filed, at least one pass reported none and
// status is not fatal.
bool RoutingResources::calculateRoute(u64 owner, const RouteCalculationSeedBase* seeds, u32 seedCount,
                                      const u32* destinations, u32 destinationCount, u32 flags,
                                      RoutePossibilityBase** results, u32* resultCount, tStatus& status) {
    if (!constructed) return false;
    tAutoLock<tMutex> lock(*mutex);
    if (status.isFatal()) return false;
    if (seedCount > kMaxSeeds || destinationCount > kMaxDestinations) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return false;
    }
    for (u32 i = 0; i < seedCount; ++i) {
        if (!topography.isKnown(topography.getTerminalForID(seeds[i].terminalId))) {
            QO_SET_STATUS(status, kStatusInvalidArgument);
            return false;
        }
    }
    for (u32 i = 0; i < destinationCount; ++i) {
        if (!topography.isKnown(topography.getTerminalForID(destinations[i]))) {
            QO_SET_STATUS(status, kStatusInvalidArgument);
            return false;
        }
    }
    // Both passes allocate their routes and segments from this arena, which frees them all when it
    // goes out of scope.
    GrowOnlyHeap arena(2048, 8);
    topography.routeContext = &arena;
    topography.segmentContext = &arena;
    Route** passA = nullptr;
    Route** passB = nullptr;
    u32 countA = 0;
    u32 countB = 0;
    const bool noneA = topography.calculateRoute(owner, seeds, seedCount, seedDoesNotHaveInversionConstraint,
                                                 destinations, destinationCount, flags, &passA, &countA, status);
    const bool noneB = topography.calculateRoute(owner, seeds, seedCount, seedHasInversionConstraint, destinations,
                                                 destinationCount, flags, &passB, &countB, status);
    u32 total = countA + countB;
    // The size is taken before duplicates are dropped, so the array may end up larger than the
    // final count. Without a callback the call fails with NoMemory.
    if (status.isNotFatal() && total > *resultCount) {
        // The old contents are not kept: the callback frees the old array without copying.
        auto* grown = static_cast<RoutePossibilityBase*>(
            resize != nullptr ? resize(*results, u64{total} * sizeof(RoutePossibilityBase), resizeContext) : nullptr);
        if (grown == nullptr) {
            QO_SET_STATUS(status, kStatusNoMemory);
        } else {
            *results = grown;
        }
    }
    if (status.isNotFatal()) {
        // The flip makes pass B's parity comparable with pass A's in the duplicate check.
        for (u32 i = 0; i < countB; ++i) passB[i]->inverted ^= 1;
        // Duplicates: the same destination and parity from both passes keeps the cheaper (pass A on a tie).
        for (u32 a = 0; a < countA; ++a) {
            if (passA[a] == nullptr) continue;
            const u32 destA = topography.endOf(*passA[a])->descriptor->id;
            for (u32 b = 0; b < countB; ++b) {
                if (passB[b] == nullptr) continue;
                if (topography.endOf(*passB[b])->descriptor->id != destA || passB[b]->inverted != passA[a]->inverted)
                    continue;
                if (passA[a]->cost > passB[b]->cost) {
                    topography.destroyRoute(passA[a]);
                    passA[a] = nullptr;
                } else {
                    topography.destroyRoute(passB[b]);
                    passB[b] = nullptr;
                }
                break;
            }
        }
        // Fills each null slot with the last non-null route, so order is lost but nulls end up
        // past count. Example: [r0, null, r2, null] first trims count to 3, then moves r2 into
        // slot 1 and leaves count at 2.
        auto compact = [](Route** routes, u32& count) {
            for (u32 i = 0; i < count;) {
                if (routes[i] != nullptr) {
                    ++i;
                    continue;
                }
                while (count > i && routes[count - 1] == nullptr) --count;
                if (count > i) {
                    routes[i] = routes[count - 1];
                    routes[count - 1] = nullptr;
                    --count;
                }
            }
        };
        compact(passA, countA);
        compact(passB, countB);
        total = countA + countB;
        // The first seed of each terminal, per pass, when there are many seeds to look through.
        u32* firstSeed = nullptr;
        // With more than 16 seeds, a table with one slot per terminal and pass maps a start
        // terminal to its lowest seed index. If the arena cannot supply the table, the linear scan
        // below is used.
        if (seedCount > kBuiltInSeedScan && total != 0) {
            firstSeed = static_cast<u32*>(
                growOnlyHeapResizeFn(nullptr, u64{2} * topography.terminalCount * sizeof(u32), &arena));
        }
        if (firstSeed != nullptr) {
            for (u32 i = 0; i < 2 * topography.terminalCount; ++i) firstSeed[i] = kNoSeed;
            // Walking from the last seed down lets the lowest index be written last, so it wins.
            for (u32 s = seedCount; s-- > 0;) {
                const u32 at = topography.indexOf(topography.getTerminalForID(seeds[s].terminalId));
                // Seeds with the constraint use the odd slot, which matches pass B below.
                firstSeed[2 * at + (seeds[s].inversionConstraint != 0 ? 1 : 0)] = s;
            }
        }
        // Filing: every element is zeroed first so that no padding reaches the caller.
        u32 filed = 0;
        // Result i takes pass A's routes first, then pass B's. filed counts exactly the routes
        // that went in, so the rollback removes only those.
        for (u32 i = 0; i < total && status.isNotFatal(); ++i) {
            const bool fromA = i < countA;
            Route* route = fromA ? passA[i] : passB[i - countA];
            const u32 id = database.add(route, status);
            if (status.isFatal()) break;
            // There is room here: the array was grown to the larger pre-deduplication total, or
            // already held *resultCount elements.
            RoutePossibilityBase& out = (*results)[i];
            out = RoutePossibilityBase{};  // its padding is a member: nothing uninitialised reaches the caller
            out.routeId = id;
            out.destinationId = topography.endOf(*route)->descriptor->id;
            out.cost = route->cost;
            out.seedIndex = kNoSeed;
            if (firstSeed != nullptr) {
                const u32 at = topography.indexOf(topography.getTerminalForID(route->start->descriptor->id));
                out.seedIndex = firstSeed[2 * at + (fromA ? 0 : 1)];
            }
            // The scan takes the first seed whose terminal matches and whose constraint fits the
            // pass.
            for (u32 s = 0; s < seedCount && firstSeed == nullptr; ++s) {
                if (seeds[s].terminalId == route->start->descriptor->id &&
                    (seeds[s].inversionConstraint != 0) == !fromA) {
                    out.seedIndex = s;
                    break;
                }
            }
            out.inverted = route->inverted;
            ++filed;
        }
        if (status.isFatal()) {
            // The rolled-back elements stay in *results, but the reported count becomes 0.
            for (u32 i = 0; i < filed; ++i) database.remove((*results)[i].routeId);
            total = 0;
        }
    } else {
        total = 0;
    }
    *resultCount = status.isFatal() ? 0 : total;
    // Every calculated route and both arrays lie in the arena, whose blocks go in one piece when it
    // ends: giving the pieces back one by one would only count them.
    if (topography.routeCallback != growOnlyHeapResizeFn || topography.segmentCallback != growOnlyHeapResizeFn) {
        topography.destroyRouteArray(passA, countA);
        topography.destroyRouteArray(passB, countB);
    }
    topography.routeContext = nullptr;
    topography.segmentContext = nullptr;
    return *resultCount == 0 && (noneA || noneB) && status.isNotFatal();
}

void RoutingResources::destroyRoute(u32 routeId) {
    if (!constructed) return;
    tAutoLock<tMutex> lock(*mutex);
    destroyLocked(routeId);
}

void RoutingResources::destroyRoutes(const u32* routeIds, u64 count) {
    if (!constructed || routeIds == nullptr || count == 0) return;
    tAutoLock<tMutex> lock(*mutex);
    for (u64 i = 0; i < count; ++i) destroyLocked(routeIds[i]);
}

// Does the same tear-down as the destructor, but for one route, then removes it. Unknown IDs are
// ignored.
void RoutingResources::destroyLocked(u32 routeId) {
    RouteInDB* entry = database.find(routeId);
    if (entry == nullptr) return;
    if (entry->state == kStateProgrammed) topography.unprogramRoute(*entry);
    if (entry->state == kStateReserved) release(*entry);
    database.remove(entry);
}

// Accepts only a Calculated route. It fails if the start terminal is in use as a destination, if
// any outgoing edge of the end is reserved, or if any side default edge or segment edge is
// unavailable. On failure it reports the owners and IDs of reserved or programmed routes that use
// a blocking edge. On success it counts every held edge.
void RoutingResources::reserveRoute(u32 routeId, RouteConflict** conflicts, u32* conflictCount, tStatus& status) {
    if (!constructed) return;
    tAutoLock<tMutex> lock(*mutex);
    if (status.isFatal()) return;
    RouteInDB* entry = database.find(routeId);
    if (entry == nullptr || entry->state != kStateCalculated) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return;
    }
    GrowOnlyHeap arena(512, 8);
    topography.routeContext = &arena;
    Edge** blocking = nullptr;
    u32 blockingCount = 0;
    bool failed = false;
    Terminal* start = entry->start;
    // The end is the last segment's terminal, or the start when the route has no segments.
    Terminal* end = entry->segmentCount != 0 ? entry->segments[entry->segmentCount - 1].terminal : start;
    if ((start->descriptor->flags & kFlagDirectionChecked) != 0 &&
        topography.isTerminalInUseAsADest(start, &blocking, &blockingCount))
        failed = true;
    if ((end->descriptor->flags & kFlagDirectionChecked) != 0) {
        const TerminalDescriptor& d = *end->descriptor;
        for (u32 i = 0; i < d.outgoingCount; ++i) {
            Edge* e = topography.edgeAt(d.firstOutgoing + i);
            if (e->reservationCount == 0) continue;
            failed = true;
            // Each new edge rebuilds the list one element longer in the arena. The old copies stay
            // there until the arena ends.
            Edge** grown = static_cast<Edge**>(growOnlyHeapResizeFn(nullptr, u64{blockingCount + 1} * sizeof(Edge*), &arena));
            // An edge that cannot be recorded still fails the reservation; it is just left off the
            // list.
            if (grown == nullptr) continue;
            for (u32 k = 0; k < blockingCount; ++k) grown[k] = blocking[k];
            grown[blockingCount++] = e;
            blocking = grown;
        }
    }
    for (u64 i = 0; i < entry->sideCount; ++i) {
        // A side terminal without a default edge cannot be held: the reservation is refused.
        Edge* e = entry->sides[i].defaultEdge;
        if (e != nullptr && e->available) continue;
        failed = true;
        topography.isTerminalInUseAsADest(entry->sides[i].terminal, &blocking, &blockingCount);
    }
    for (u64 i = 0; i < entry->segmentCount; ++i) {
        if (entry->segments[i].edge->available) continue;
        failed = true;
        topography.isTerminalInUseAsADest(entry->segments[i].terminal, &blocking, &blockingCount);
    }
    if (failed) {
        QO_SET_STATUS(status, kStatusConflict);
        // Without any collected blocking edge, *conflicts and *conflictCount are left untouched.
        if (blockingCount != 0) {
            *conflictCount = 0;
            auto isBlocking = [&](const Edge* e) {
                for (u32 k = 0; k < blockingCount; ++k)
                    if (blocking[k] == e) return true;
                return false;
            };
            for (u64 i = 0; i < database.slots(); ++i) {
                if (database.slot(i) == nullptr) continue;
                RouteInDB& other = *database.slot(i);
                if (other.state != kStateReserved && other.state != kStateProgrammed) continue;
                bool hit = false;
                for (u64 s = 0; s < other.segmentCount && !hit; ++s) hit = isBlocking(other.segments[s].edge);
                for (u64 s = 0; s < other.sideCount && !hit; ++s) hit = isBlocking(other.sides[s].defaultEdge);
                if (!hit) continue;
                // The report stops at kMaxConflicts, or at once when there is no resize callback.
                if (*conflictCount >= kMaxConflicts || resize == nullptr) break;
                // Grow by allocating anew, copying, then freeing the old array: the callback never copies.
                const u32 n = *conflictCount + 1;
                auto* grown = static_cast<RouteConflict*>(resize(nullptr, u64{n} * sizeof(RouteConflict), resizeContext));
                if (grown == nullptr) break;
                if (*conflicts != nullptr) {
                    qort::memcpy(grown, *conflicts, u64{*conflictCount} * sizeof(RouteConflict));
                    resize(*conflicts, 0, resizeContext);
                }
                qort::memset(&grown[n - 1], 0, sizeof(RouteConflict));
                grown[n - 1].owner = other.owner;
                grown[n - 1].routeId = other.routeId;
                *conflicts = grown;
                *conflictCount = n;
            }
        }
    } else {
        // Only an edge's first reservation closes off the incoming edges of the terminal it
        // enters. Later ones only raise the count that release later lowers.
        forEachHeldEdge(*entry, [this](Edge* edge, Terminal* entered) {
            if (++edge->reservationCount == 1) {
                topography.setAvailabilityOfIncoming(entered, 0);
                edge->available = 1;
            }
        });
        if (status.isNotFatal()) entry->state = kStateReserved;
    }
    topography.routeContext = nullptr;
}

// Unprograms first, then releases, leaving the route in the database. Unknown IDs are ignored.
void RoutingResources::unreserveRoute(u32 routeId) {
    if (!constructed) return;
    tAutoLock<tMutex> lock(*mutex);
    RouteInDB* entry = database.find(routeId);
    if (entry == nullptr) return;
    if (entry->state == kStateProgrammed) topography.unprogramRoute(*entry);
    if (entry->state == kStateReserved) release(*entry);
}

// Accepts only a Reserved route. It resets the start terminal first, then programs each side
// terminal as a one-segment path over its default edge, and then the route's own path. The inner
// block ends the transaction before the outcome is checked.
void RoutingResources::programRoute(u32 routeId, tStatus& status) {
    if (!constructed) return;
    tAutoLock<tMutex> lock(*mutex);
    if (status.isFatal()) return;
    RouteInDB* entry = database.find(routeId);
    if (entry == nullptr || entry->state != kStateReserved) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return;
    }
    // Every terminal the call writes, the start terminal's reset included, is journaled with what it
    // held, so a failure puts each back as it was.
    TerminalJournal journal;
    {
        // A failing reset does not stop the program: its status is dropped, and only the journal
        // keeps what it changed.
        tStatus discarded;
        topography.resetTerminal(entry->start, 0, discarded, &journal);
    }
    u32 counted = 0;
    {
        AutoRouteProgrammerTransaction transaction(topography.info, topography.programmer, status, &journal);
        for (u64 i = 0; i < entry->sideCount && status.isNotFatal(); ++i) {
            const qogta::PathSegment side = {entry->sides[i].defaultEdge, entry->sides[i].terminal};
            counted += topography.programRouteSegments(transaction, &side, 1, status);
        }
        if (status.isNotFatal())
            counted += topography.programRouteSegments(transaction, entry->segments,
                                                       static_cast<u32>(entry->segmentCount), status);
    }
    if (status.isFatal()) {
        // A failed program gives back what it counted, so no later route skips a write it needs, and
        // every terminal it wrote gets back what it held.
        topography.unprogramCounted(*entry, counted);
        topography.restoreJournal(journal, status);
        return;
    }
    topography.clearJournal(journal);
    entry->state = kStateProgrammed;
}

// Only a Programmed route is unprogrammed. Its state afterwards is whatever unprogramRoute leaves.
void RoutingResources::unprogramRoute(u32 routeId) {
    if (!constructed) return;
    tAutoLock<tMutex> lock(*mutex);
    RouteInDB* entry = database.find(routeId);
    if (entry != nullptr && entry->state == kStateProgrammed) topography.unprogramRoute(*entry);
}

// Validates the terminal ID before the topography touches the terminal.
void RoutingResources::resetTerminal(u32 terminalId, u32 mode, tStatus& status) {
    if (!constructed) return;
    tAutoLock<tMutex> lock(*mutex);
    if (status.isFatal()) return;
    Terminal* t = topography.getTerminalForID(terminalId);
    if (!topography.isKnown(t)) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return;
    }
    topography.resetTerminal(t, mode, status);
}

// Computes a reset route in a short-lived arena, copies it into the database and destroys the
// calculated original. Returns the new ID, or 0 when no route came back or status is fatal.
u32 RoutingResources::calculateResetTerminal(u64 owner, u32 terminalId, u32 mode, tStatus& status) {
    if (!constructed) return 0;
    tAutoLock<tMutex> lock(*mutex);
    if (status.isFatal()) return 0;
    GrowOnlyHeap arena(512, 8);
    topography.routeContext = &arena;
    topography.segmentContext = &arena;
    Route* route = nullptr;
    topography.calculateResetTerminal(owner, &route, terminalId, mode, status);
    u32 id = 0;
    if (route != nullptr) {
        id = database.add(route, status);
        topography.destroyRoute(route);
    }
    topography.routeContext = nullptr;
    topography.segmentContext = nullptr;
    return status.isFatal() ? 0 : id;
}

// Resets each terminal that has at least one incoming edge to mode 0. Each reset gets its own
// status, merged afterwards, so one failure does not skip the rest.
void RoutingResources::resetAllTerminalsToDefault(tStatus& status) {
    if (!constructed) return;
    tAutoLock<tMutex> lock(*mutex);
    for (u32 i = 0; i < topography.terminalCount; ++i) {
        Terminal* t = topography.terminalAt(i);
        if (t->descriptor->incomingCount == 0) continue;
        tStatus fresh;
        topography.resetTerminal(t, 0, fresh);
        status.merge(fresh);
    }
}

// Writes the start terminal's ID and then one ID per segment, so 3 segments give 4 IDs. *capacity
// is set to that count even when the buffer was larger. If growing fails, status is NoMemory and
// nothing is written.
void RoutingResources::getRouteTerminalPath(u32 routeId, u32** path, u32* capacity, tStatus& status) {
    if (!constructed) return;
    tAutoLock<tMutex> lock(*mutex);
    if (status.isFatal()) return;
    RouteInDB* entry = database.find(routeId);
    if (entry == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidArgument);
        return;
    }
    const u64 n = entry->segmentCount + 1;
    if (n > *capacity) {
        auto* grown = static_cast<u32*>(resize != nullptr ? resize(*path, n * sizeof(u32), resizeContext) : nullptr);
        if (grown == nullptr) {
            QO_SET_STATUS(status, kStatusNoMemory);
            return;
        }
        *path = grown;
    }
    *capacity = static_cast<u32>(n);
    (*path)[0] = entry->start->descriptor->id;
    for (u64 i = 0; i < entry->segmentCount; ++i) (*path)[i + 1] = entry->segments[i].terminal->descriptor->id;
}

// Returns 0 for an unknown ID as well as when construction failed.
u32 RoutingResources::getRouteState(u32 routeId) {
    if (!constructed) return 0;
    tAutoLock<tMutex> lock(*mutex);
    RouteInDB* entry = database.find(routeId);
    return entry != nullptr ? entry->state : 0;
}

// ---- Manager -------------------------------------------------------------------------------------------

RoutingResourcesManager::RoutingResourcesManager(tStatus& status)
    : resources(nullptr), first(nullptr), mutex(status) {}

RoutingResourcesManager::~RoutingResourcesManager() {}

// Walks the session list without taking the manager's mutex.
u32 RoutingResourcesManager::getSessionCount() const {
    u32 n = 0;
    for (RoutingSessionBase* s = first; s != nullptr; s = s->managerNext) ++n;
    return n;
}

// Every registered session is switched to the new resources under the manager's lock.
void RoutingResourcesManager::setRoutingResources(RoutingResourcesInterface* newResources) {
    tAutoLock<tMutex> lock(mutex);
    resources = newResources;
    for (RoutingSessionBase* s = first; s != nullptr; s = s->managerNext) s->setRoutingResources(newResources);
}

// Unlinks sessions from the head, in the order they registered. Each one is cleared and demoted
// only after it has left the list.
void RoutingResourcesManager::clearRoutingResources() {
    tAutoLock<tMutex> lock(mutex);
    while (first != nullptr) {
        RoutingSessionBase* s = first;
        first = s->managerNext;
        if (first != nullptr) first->managerPrevious = nullptr;
        s->managerNext = s->managerPrevious = nullptr;
        s->linked = false;
        s->clearRoutingResources();
        s->demoteSession();
    }
    resources = nullptr;
}

// A session that is already linked is ignored. Finding the tail means walking the whole list.
void RoutingResourcesManager::registerRoutingSession(RoutingSessionBase* session) {
    tAutoLock<tMutex> lock(mutex);
    if (session->linked) return;
    if (resources != nullptr) session->setRoutingResources(resources);
    // Appended: a clear demotes and tears down the sessions in the order they came.
    RoutingSessionBase* last = first;
    while (last != nullptr && last->managerNext != nullptr) last = last->managerNext;
    session->managerNext = nullptr;
    session->managerPrevious = last;
    if (last != nullptr) last->managerNext = session; else first = session;
    session->linked = true;
}

// An unlinked session is ignored. The head pointer moves when the first session leaves.
void RoutingResourcesManager::unregisterRoutingSession(RoutingSessionBase* session) {
    tAutoLock<tMutex> lock(mutex);
    if (!session->linked) return;
    if (session->managerPrevious != nullptr) session->managerPrevious->managerNext = session->managerNext;
    else first = session->managerNext;
    if (session->managerNext != nullptr) session->managerNext->managerPrevious = session->managerPrevious;
    session->managerNext = session->managerPrevious = nullptr;
    session->linked = false;
    session->clearRoutingResources();
}

}  // namespace qoark

namespace topTB3ReferenceFpga {

// Binds the base class to this topography's static descriptor, records and queue tables.
RoutingResources::RoutingResources(qoark::RouteProgrammerInterface* programmer, nQOAPALS100::tStatus& status,
                                   qoark::ResizeFn resize, void* resizeContext,
                                   qoark::RouteCalculationPredicateInterface* predicate)
    : qoark::RoutingResources(&kTopography, terminalRecords, edgeRecords,
                              {queueClasses, queueHeap, queueTable, kQueueTableSlots}, programmer, status, resize,
                              resizeContext, predicate) {}

RoutingResources::~RoutingResources() {}

}  // namespace topTB3ReferenceFpga

namespace nVEXAK000 {

// A size of 0 frees old and returns nullptr. Any other size allocates a new array and frees old
// without copying, so contents are not kept. A failed allocation returns nullptr and leaves old
// untouched, and its status is dropped.
void* routingHeapResizeFn(void* old, u64 size, void*) {
    if (size == 0) {
        nQOAPALS100::freeArray(static_cast<u8*>(old));
        return nullptr;
    }
    nQOAPALS100::tStatus local;
    u8* fresh = nQOAPALS100::allocateArray<u8>(size, local);
    if (fresh == nullptr) return nullptr;
    nQOAPALS100::freeArray(static_cast<u8*>(old));
    return fresh;
}

}  // namespace nVEXAK000
