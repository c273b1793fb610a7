// The generated topography and the route search: the telling rows of the tables, costs against a
// reference priority-queue search for many random requests, the search's edge cases and its
// allocations.
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "host/kal/kal_control.h"
#include "routing/support.h"

namespace routingtest {
namespace {

const qoark::TopographyInfo& info() { return topTB3ReferenceFpga::kTopography; }

TEST(Topography, TellingRowsOfTheGeneratedTables) {
    ASSERT_STREQ(info().name, "topTB3ReferenceFpga");
    ASSERT_EQ(info().terminalCount, 264u);
    ASSERT_EQ(info().edgeCount, 6816u);
    ASSERT_EQ(info().groupCount, 21u);
    EXPECT_EQ(info().lastWord, 1u);
    struct Row {
        u32 edge, from, to, cost, domain, reg, value;
        u8 isDefault;
    };
    // The rows the topography's description names, plus the ends of each block.
    const Row rows[] = {
        {0, 1, 250, 0, 1, 1567, 0, 1},          {127, 1, 45, 0, 1, 512, 0, 1},
        {128, 22, 250, 68, 1, 1567, 0x902, 0},  {1888, 148, 218, 164, 1, 1055, 0x704, 0},
        {1920, 148, 140, 98, 1, 799, 0x80000704, 0}, {5632, 219, 187, 164, 1, 1024, 2, 0},
        {5664, 251, 218, 164, 1, 1055, 0, 0},   {5760 + 32, 252, 140, 98, 1, 799, 0x80000001, 0},
        {5856, 141, 218, 164, 1, 1055, 4, 0},   {6528, 2, 250, 68, 1, 1567, 2, 0},
        {6815, 10, 219, 68, 1, 1536, 0x802, 0},
    };
    std::printf("| edge | from ID | to ID | cost | domain | register | value | default |\n");
    for (const Row& r : rows) {
        const auto& e = info().edges[r.edge];
        const auto& w = info().writes[e.firstWrite];
        const auto& to = info().terminals[e.to];
        std::printf("| %u | %u | %u | %u | %u | %u | 0x%X | %u |\n", r.edge, r.from, to.id, e.cost, to.domain, w.reg,
                    w.value, e.isDefault);
        EXPECT_EQ(to.id, r.to) << r.edge;
        EXPECT_EQ(e.cost, r.cost) << r.edge;
        EXPECT_EQ(to.domain, r.domain) << r.edge;
        EXPECT_EQ(w.reg, r.reg) << r.edge;
        EXPECT_EQ(w.value, r.value) << r.edge;
        EXPECT_EQ(e.isDefault, r.isDefault) << r.edge;
        EXPECT_EQ(e.writeCount, 1u);
        EXPECT_EQ(e.firstWrite, r.edge);
        const auto& from = info().terminals[r.from - 1];
        EXPECT_TRUE(r.edge >= from.firstOutgoing && r.edge < from.firstOutgoing + from.outgoingCount) << r.edge;
    }
    // Incoming counts per bank and the default edge first on every terminal with incoming edges.
    for (u32 id = 1; id <= 264; ++id) {
        const auto& t = info().terminals[id - 1];
        ASSERT_EQ(t.id, id);
        const u32 expected = (id >= 45 && id <= 76) || (id >= 109 && id <= 140) ? 49
                             : id >= 187 && id <= 218                           ? 82
                             : id >= 219 && id <= 250                           ? 33
                                                                                : 0;
        EXPECT_EQ(t.incomingCount, expected) << id;
        if (expected != 0) EXPECT_TRUE(info().edges[info().incoming[t.firstIncoming]].isDefault) << id;
    }
    // Groups: 12 of 21 have a canonical member; aliases have no incoming edge.
    std::printf("| group | canonical | aliases |\n");
    for (u32 g = 0; g < 21; ++g) {
        const auto& group = info().groups[g];
        std::printf("| %u | %s | %u, %u |\n", g + 1,
                    group.canonicalCount ? std::to_string(group.canonical[0] + 1).c_str() : "none",
                    group.aliases[0] + 1, group.aliasCount > 1 ? group.aliases[1] + 1 : 0);
        for (u32 a = 0; a < group.aliasCount; ++a) EXPECT_EQ(info().terminals[group.aliases[a]].incomingCount, 0u);
    }
    EXPECT_EQ(info().groups[0].canonical[0] + 1, 187u);
    EXPECT_EQ(info().groups[20].canonical[0] + 1, 53u);
}

// Destinations plus the canonical members of their groups, as the search completes them.
std::vector<bool> completed(const std::vector<u32>& destinations) {
    std::vector<bool> out(264, false);
    for (u32 d : destinations) {
        out[d - 1] = true;
        const u32 g = info().terminals[d - 1].group;
        if (g == 0) continue;
        for (u32 m = 0; m < info().groups[g - 1].canonicalCount; ++m) out[info().groups[g - 1].canonical[m]] = true;
    }
    return out;
}

TEST(Topography, CostsAgreeWithAReferenceSearchForManyRandomRequests) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    std::mt19937 random(26);
    std::uniform_int_distribution<u32> anyTerminal(1, 264), seedCount(1, 6), destCount(1, 12), cost(0, 300);
    u32 compared = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<RouteCalculationSeedBase> seeds;
        for (u32 i = seedCount(random); i > 0; --i) seeds.push_back(seed(anyTerminal(random), cost(random)));
        std::vector<u32> destinations;
        for (u32 i = destCount(random); i > 0; --i) destinations.push_back(anyTerminal(random));
        const auto isDestination = completed(destinations);
        const auto reference = referenceDistances(info(), seeds, isDestination);
        const Calculated got = calculate(*resources, seeds, destinations);
        ASSERT_EQ(got.code, 0);
        std::set<u32> reached;
        for (const auto& r : got.results) {
            ASSERT_TRUE(isDestination[r.destinationId - 1]) << r.destinationId;
            EXPECT_EQ(u64{r.cost}, reference[r.destinationId - 1]) << "round " << round << " to " << r.destinationId;
            reached.insert(r.destinationId);
            ++compared;
            // The path the database filed runs from a seed to the destination over real edges.
            u32 path[300];
            u32* p = path;
            u32 capacity = 300;
            tStatus status;
            resources->getRouteTerminalPath(r.routeId, &p, &capacity, status);
            ASSERT_EQ(status.getCode(), 0);
            EXPECT_EQ(path[capacity - 1], r.destinationId);
            EXPECT_EQ(seeds[r.seedIndex].terminalId, path[0]);
            resources->destroyRoute(r.routeId);
        }
        for (u32 i = 0; i < 264; ++i) {
            // Two members of one group that are both reached give one result (the cheaper one).
            if (!isDestination[i] || reference[i] == UINT64_MAX || reached.count(i + 1)) continue;
            const u32 g = info().terminals[i].group;
            EXPECT_NE(g, 0u) << "round " << round << ": reachable destination " << i + 1 << " has no route";
        }
        EXPECT_EQ(got.none, got.results.empty());
    }
    std::printf("compared %u route costs with the reference search\n", compared);
    EXPECT_GT(compared, 500u);
}

TEST(Topography, SearchEdgeCases) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    // A seed that is also a destination: no segment, the seed's cost.
    auto got = calculate(*resources, {seed(250, 17)}, {250});
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results[0].cost, 17u);
    EXPECT_EQ(got.results[0].destinationId, 250u);
    resources->destroyRoute(got.results[0].routeId);
    // 22 to 250 takes edge 128 (cost 68), never the default edge from terminal 1.
    got = calculate(*resources, {seed(22)}, {250});
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results[0].cost, 68u);
    EXPECT_EQ(got.results[0].seedIndex, 0u);
    resources->destroyRoute(got.results[0].routeId);
    // Two seeds on one terminal: the later cost counts, even when higher.
    got = calculate(*resources, {seed(22, 5), seed(22, 50)}, {250});
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results[0].cost, 118u);
    resources->destroyRoute(got.results[0].routeId);
    // Alias 141 as destination marks canonical 187; 141 itself gives no route.
    got = calculate(*resources, {seed(77)}, {141});
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results[0].destinationId, 187u);
    resources->destroyRoute(got.results[0].routeId);
    // Nothing reachable: true, no results, clean status.
    got = calculate(*resources, {seed(250)}, {22});
    EXPECT_TRUE(got.none);
    EXPECT_EQ(got.code, 0);
    EXPECT_TRUE(got.results.empty());
    // Unknown terminals.
    EXPECT_EQ(calculate(*resources, {seed(265)}, {250}).code, -52005);
    EXPECT_EQ(calculate(*resources, {seed(22)}, {0}).code, -52005);
    // Seeds only with the inversion constraint: pass B alone; its routes come back inverted.
    got = calculate(*resources, {seed(22, 0, 1)}, {250});
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results[0].inverted, 1u);
    resources->destroyRoute(got.results[0].routeId);
    // The same source once plain, once constrained: one result per parity.
    got = calculate(*resources, {seed(22), seed(22, 0, 1)}, {250});
    ASSERT_EQ(got.results.size(), 2u);
    EXPECT_EQ(got.results[0].inverted, 0u);
    EXPECT_EQ(got.results[0].seedIndex, 0u);
    EXPECT_EQ(got.results[1].inverted, 1u);
    EXPECT_EQ(got.results[1].seedIndex, 1u);
    for (auto& r : got.results) resources->destroyRoute(r.routeId);
    // Costs near the top of the range never wrap into a short path.
    got = calculate(*resources, {seed(22, 0xFFFFFFF0u)}, {250});
    EXPECT_TRUE(got.results.empty());
    EXPECT_TRUE(got.none);
    // Caps on request sizes.
    std::vector<RouteCalculationSeedBase> many(qoark::kMaxSeeds + 1, seed(22));
    EXPECT_EQ(calculate(*resources, many, {250}).code, -52005);
}

TEST(Topography, AGroupConflictDropsTheDearerResultAndKeepsTheOrder) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    // Alias 141 (a seed, cost 1000) and canonical 187 (reached from 148 for 164) end in group 1: the
    // earlier, dearer result goes; 160 (a seed, cost 5) stays between them in terminal order.
    auto got = calculate(*resources, {seed(141, 1000), seed(160, 5), seed(148)}, {141, 160, 187});
    ASSERT_EQ(got.code, 0);
    std::vector<u32> ends, costs;
    for (const auto& r : got.results) {
        ends.push_back(r.destinationId);
        costs.push_back(r.cost);
        resources->destroyRoute(r.routeId);
    }
    EXPECT_EQ(ends, (std::vector<u32>{160, 187}));
    EXPECT_EQ(costs, (std::vector<u32>{5, 164}));
    // The cheaper earlier result stays and the later member goes (and on a tie, too).
    for (u32 cost : {10u, 164u}) {
        got = calculate(*resources, {seed(141, cost), seed(148)}, {141, 187});
        ASSERT_EQ(got.results.size(), 1u) << cost;
        EXPECT_EQ(got.results[0].destinationId, 141u);
        EXPECT_EQ(got.results[0].cost, cost);
        resources->destroyRoute(got.results[0].routeId);
    }
}

TEST(Topography, AnEdgeMadeUnavailableIsUsedOnlyWithFlagBitZero) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    auto first = calculate(*resources, {seed(22)}, {250});
    ASSERT_EQ(first.results.size(), 1u);
    RouteConflict* conflicts = nullptr;
    u32 n = 0;
    tStatus status;
    resources->reserveRoute(first.results[0].routeId, &conflicts, &n, status);
    ASSERT_EQ(status.getCode(), 0);
    // Every other edge into 250 is now unavailable: 23 cannot reach it, unless flag bit 0 is given.
    auto blocked = calculate(*resources, {seed(23)}, {250});
    EXPECT_TRUE(blocked.results.empty());
    EXPECT_TRUE(blocked.none);
    auto forced = calculate(*resources, {seed(23)}, {250}, qoark::kCalculateUseUnavailable);
    ASSERT_EQ(forced.results.size(), 1u);
    EXPECT_EQ(forced.results[0].cost, 68u);
}

TEST(Topography, OneCalculationAllocatesOnlyItsArenaBlocksAndTheResults) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    std::vector<RouteCalculationSeedBase> seeds = {seed(22), seed(77), seed(148)};
    std::vector<u32> destinations = {250, 218, 140, 45};
    for (int warm = 0; warm < 2; ++warm) {
        auto got = calculate(*resources, seeds, destinations);
        for (auto& r : got.results) resources->destroyRoute(r.routeId);
    }
    const u64 before = hostkal::allocationStats().totalAllocations;
    auto got = calculate(*resources, seeds, destinations);
    const u64 allocations = hostkal::allocationStats().totalAllocations - before;
    ASSERT_EQ(got.results.size(), 4u);
    // Per filed route: its database copy's segment array (the vector of entries has room by now);
    // plus the caller's result array and the arena blocks of the two passes.
    std::printf("allocations for one calculation of 4 routes: %llu\n", static_cast<unsigned long long>(allocations));
    EXPECT_LE(allocations, 4u + 1u + 4u);
    for (auto& r : got.results) resources->destroyRoute(r.routeId);
}

TEST(GrowOnlyHeap, CarvesAlignedPiecesAndGivesLargeRequestsABlockOfTheirOwn) {
    qoark::GrowOnlyHeap heap(2048, 8);
    void* a = qoark::growOnlyHeapResizeFn(nullptr, 3, &heap);
    void* b = qoark::growOnlyHeapResizeFn(nullptr, 16, &heap);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(a), 8u);
    EXPECT_EQ(heap.blocksAllocated, 1u);
    EXPECT_EQ(heap.livePieces, 2u);
    // A resize abandons the old piece; its contents are not carried.
    void* c = qoark::growOnlyHeapResizeFn(b, 32, &heap);
    EXPECT_NE(c, b);
    EXPECT_EQ(heap.livePieces, 2u);
    EXPECT_EQ(qoark::growOnlyHeapResizeFn(c, 0, &heap), nullptr);
    EXPECT_EQ(heap.livePieces, 1u);
    // Larger than 2,016 bytes: its own block of request + 8 + 32.
    void* big = qoark::growOnlyHeapResizeFn(nullptr, 2017, &heap);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(heap.blocksAllocated, 2u);
    EXPECT_EQ(heap.list.previous->size, 2017u + 8u + 32u);
    EXPECT_EQ(heap.marker, 0xFEEB1Eu);
    // A failed block allocation answers null and nothing else.
    hostkal::failAllocationAt(1);
    EXPECT_EQ(qoark::growOnlyHeapResizeFn(nullptr, 4000, &heap), nullptr);
    hostkal::clearAllocationFailures();
}

TEST(ResizeCallback, AllocatesFreesAndNeverCopies) {
    const auto before = hostkal::allocationStats().liveBlocks;
    void* p = nVEXAK000::routingHeapResizeFn(nullptr, 64, nullptr);
    ASSERT_NE(p, nullptr);
    static_cast<u8*>(p)[0] = 0x5A;
    void* q = nVEXAK000::routingHeapResizeFn(p, 128, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before + 1);  // old freed, not copied
    hostkal::failAllocationAt(1);
    EXPECT_EQ(nVEXAK000::routingHeapResizeFn(q, 256, nullptr), nullptr);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before + 1);  // old untouched on failure
    EXPECT_EQ(nVEXAK000::routingHeapResizeFn(q, 0, nullptr), nullptr);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before);
}

}  // namespace
}  // namespace routingtest
