// Records of trigger routing: the constant topography (terminal and edge descriptors, register writes,
// groups), the run-time terminal and edge records the search works on, calculated routes, and the
// records exchanged with user space (seeds, results, conflicts).
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qoark {

// Codes of the routing library.
constexpr i64 kStatusNoMemory = -52000;
constexpr i64 kStatusInvalidArgument = -52005;  // a bad routing argument
constexpr i64 kStatusBufferTooSmall = -52019;   // the routing buffer is too small
constexpr i64 kStatusNoResources = -52020;      // no routing resources
constexpr i64 kStatusUnreachable = -89124;      // no route reaches the terminal
constexpr i64 kStatusTerminalDriven = -89127;   // the terminal is driven by a reserved route
constexpr i64 kStatusNoIncomingEdge = -89128;   // no edge into the terminal
constexpr i64 kStatusConflict = -89137;         // the route conflicts with routes reserved already

constexpr u32 kUnreached = 0xFFFFFFFF;
// Queue states of a terminal that is not in the search's queue.
constexpr u32 kNotQueued = 0xFFFFFFFF;
constexpr u32 kPopped = 0xFFFFFFFE;
constexpr u32 kNoSeed = 0xFFFFFFFF;

constexpr u32 kStateCalculated = 100;
constexpr u32 kStateReserved = 200;
constexpr u32 kStateProgrammed = 300;

// Terminal flags.
constexpr u32 kFlagEndpointOnly = 1u << 0;
constexpr u32 kFlagDirectionChecked = 1u << 1;
constexpr u32 kFlagKeepProgramming = 1u << 2;

// Calculation flag: the search may use edges that are not available.
constexpr u32 kCalculateUseUnavailable = 1u << 0;

// Caps on what one request may size (user space chooses these counts; each sizes a kernel allocation).
constexpr u32 kMaxSeeds = 1024;
constexpr u32 kMaxDestinations = 1024;
constexpr u64 kMaxOwnedRoutes = 65536;
constexpr u32 kMaxConflicts = 4096;

struct TerminalDescriptor {
    u32 id;
    u32 domain;
    u32 firstOutgoing;
    u32 outgoingCount;
    u32 firstIncoming;
    u32 incomingCount;
    u32 group;  // 1-based, 0 = none
    u32 flags;
};
static_assert(sizeof(TerminalDescriptor) == 32);

struct EdgeDescriptor {
    u32 cost;
    u32 to;
    const void* auxiliary;
    u32 reserved;
    u32 firstWrite;
    u32 writeCount;
    u8 inverting;
    u8 isDefault;
    u8 spare[2];
};
static_assert(sizeof(EdgeDescriptor) == 32);

struct RoutingRegisterWrite {
    u32 reg;
    u32 value;
};
static_assert(sizeof(RoutingRegisterWrite) == 8);

struct TerminalGroup {
    const u32* canonical;
    const u32* aliases;
    u32 canonicalCount;
    u32 aliasCount;
};
static_assert(sizeof(TerminalGroup) == 24);

struct TopographyInfo {
    const char* name;
    const TerminalDescriptor* terminals;
    const EdgeDescriptor* edges;
    const TerminalGroup* groups;
    const RoutingRegisterWrite* writes;
    const void* auxiliary;
    const u32* incoming;
    u32 terminalCount;
    u32 edgeCount;
    u32 groupCount;
    u32 lastWord;
};

// queueClass is the class of the search's queue the terminal stands in (kNotQueued, kPopped), and
// queueNext/queuePrevious its neighbours (indices) there.
struct Terminal {
    const TerminalDescriptor* descriptor;
    Terminal* predecessor;
    struct Edge* predecessorEdge;
    u32 queueClass;
    u32 queueNext;
    u32 queuePrevious;
    u32 distance;
    u8 isSource;
    u8 isDestination;
    // What the hardware holds: the edge whose register writes the terminal last took whole; null when not
    // known (before the first write, or after a write that failed part way).
    struct Edge* held;
    // A program's undo record: what the terminal held before the call's first write into it, and the
    // next terminal of the call's journal.
    struct Edge* heldBefore;
    Terminal* journalNext;
    u8 journaled;
};

// The search queue's terminals of one distance (latest first from head), and where the class stands in
// the queue's heap; a free class links to the next free one.
struct QueueClass {
    u32 distance;
    u32 head;
    u32 heapPosition;
    u32 nextFree;
};

// A heap slot or a table entry: a distance and its class.
struct QueueSlot {
    u32 distance;
    u32 queueClass;
};

struct Edge {
    const EdgeDescriptor* descriptor;
    u32 reservationCount;
    u32 programmingCount;
    u8 available;
};

}  // namespace qoark

namespace qogta {
struct PathSegment {
    qoark::Edge* edge;
    qoark::Terminal* terminal;
};
static_assert(sizeof(PathSegment) == 16);
}  // namespace qogta

namespace qoark {

struct SideTerminal {
    Edge* defaultEdge;  // may be null
    Terminal* terminal;
};

struct Route {
    Terminal* start;
    qogta::PathSegment* segments;
    u32 segmentCapacity;
    u32 cost;
    u32 segmentCount;
    u64 owner;
    u32 state;
    u8 inverted;
    u8 segmentsInline;  // the segments follow the route in its own piece and go with it
    u32 sideCount;
    SideTerminal* sides;
};

struct RouteCalculationSeedBase {
    u32 terminalId;
    u32 initialCost;
    u8 inversionConstraint;
    u8 pad[3];
};
static_assert(sizeof(RouteCalculationSeedBase) == 12);

struct RoutePossibilityBase {
    u32 routeId;
    u32 destinationId;
    u32 cost;
    u32 seedIndex;
    u8 inverted;
    u8 pad[3];
};
static_assert(sizeof(RoutePossibilityBase) == 20);

struct RouteConflict {
    u64 owner;
    u32 routeId;
    u8 pad[4];
};
static_assert(sizeof(RouteConflict) == 16);

// A memory callback: (old, size, context). Contract: (null, n) allocates, (p, 0) frees p and returns
// null, (old, n) frees old without copying and returns a new piece; null on failure (old untouched then).
using ResizeFn = void* (*)(void* old, u64 size, void* context);

// Asked for every edge the search may take; false vetoes it.
class RouteCalculationPredicateInterface {
  public:
    virtual bool allowEdge(const Terminal* from, const Edge* edge, const Terminal* to) = 0;

  protected:
    ~RouteCalculationPredicateInterface() = default;
};

// The grow-only arena of one operation: pieces are carved from blocks and never freed one by one.
struct GrowOnlyHeap {
    struct BlockHeader {
        BlockHeader* next;
        BlockHeader* previous;
        u64 size;
        GrowOnlyHeap* heap;
    };
    BlockHeader list;  // circular; list.next is the first block
    u8* cursor;
    u64 bytesLeft;
    u64 blockSize;
    u32 alignment;
    u32 livePieces;
    u32 marker;
    u64 bytesHandedOut;
    u32 blocksAllocated;
    u32 piecesHandedOut;

    explicit GrowOnlyHeap(u64 size, u32 align = 8);
    ~GrowOnlyHeap();  // frees every block
    GrowOnlyHeap(const GrowOnlyHeap&) = delete;
    GrowOnlyHeap& operator=(const GrowOnlyHeap&) = delete;
};
static_assert(sizeof(GrowOnlyHeap::BlockHeader) == 32);

void* growOnlyHeapResizeFn(void* old, u64 size, void* heap);

}  // namespace qoark
