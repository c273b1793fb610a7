// Route states over the reference topography with a recording programmer: reservation and its
// conflicts, shared edges written once and reset on the last unprogram, failed programming given
// back, terminal resets, reset routes, route IDs after the counter wraps, and teardown.
#include "host/kal/kal_control.h"
#include "routing/support.h"

namespace routingtest {
namespace resources_test {
namespace {

class Resources : public ::testing::Test {
  protected:
    void SetUp() override { resources = makeResources(programmer); }
    u32 route(u32 from, u32 to, u64 owner = 7) {
        auto got = calculate(*resources, {seed(from)}, {to}, 0, owner);
        EXPECT_EQ(got.results.size(), 1u) << from << " to " << to;
        return got.results.empty() ? 0 : got.results[0].routeId;
    }
    std::vector<RouteConflict> reserve(u32 id, i64 expected = 0) {
        RouteConflict* conflicts = nullptr;
        u32 n = 0;
        tStatus status;
        resources->reserveRoute(id, &conflicts, &n, status);
        EXPECT_EQ(status.getCode(), expected);
        std::vector<RouteConflict> out(conflicts, conflicts + n);
        nVEXAK000::routingHeapResizeFn(conflicts, 0, nullptr);
        return out;
    }
    i64 program(u32 id) {
        tStatus status;
        resources->programRoute(id, status);
        return status.getCode();
    }
    RecordingProgrammer programmer;
    CorePtr<topTB3ReferenceFpga::RoutingResources> resources;
};

TEST_F(Resources, ASharedEdgeIsWrittenOnceAndResetOnTheLastUnprogram) {
    const u32 direct = route(22, 219);
    const u32 through = route(22, 187);  // 22 -> 219 -> 187
    EXPECT_TRUE(reserve(direct).empty());
    EXPECT_TRUE(reserve(through).empty());
    EXPECT_EQ(program(direct), 0);
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 1536, 0x902}}));
    EXPECT_EQ(program(through), 0);
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 1024, 2}}));  // the shared edge is not written again
    EXPECT_EQ(resources->getRouteState(through), qoark::kStateProgrammed);
    resources->unprogramRoute(direct);
    EXPECT_TRUE(programmer.take().empty());  // 219 still carries the other route
    resources->unprogramRoute(through);
    // 187 keeps nothing special (flags 1): reset; then 219 (flags 0): reset to the default connection.
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 1024, 0}, {1, 1536, 0}}));
    EXPECT_EQ(resources->getRouteState(through), qoark::kStateReserved);
}

TEST_F(Resources, ConflictsNameOwnerAndIdAndLeaveTheRouteCalculated) {
    const u32 first = route(22, 250, 0x1111);
    const u32 second = route(23, 250, 0x2222);
    EXPECT_TRUE(reserve(first).empty());
    const auto conflicts = reserve(second, qoark::kStatusConflict);
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].owner, 0x1111u);
    EXPECT_EQ(conflicts[0].routeId, first);
    for (u8 b : conflicts[0].pad) EXPECT_EQ(b, 0);
    EXPECT_EQ(resources->getRouteState(second), qoark::kStateCalculated);
    // Reserving twice: the route is no longer calculated.
    reserve(first, -52005);
    // Once the first is released, the second goes through.
    resources->unreserveRoute(first);
    EXPECT_TRUE(reserve(second).empty());
}

TEST_F(Resources, ConflictListsGrowWithoutReadingFreedMemory) {
    // Several reserved routes in the way of one: each grows the list by a fresh allocation and a copy.
    const u32 a = route(22, 250, 1);
    const u32 b = route(23, 249, 2);
    EXPECT_TRUE(reserve(a).empty());
    EXPECT_TRUE(reserve(b).empty());
    auto both = calculate(*resources, {seed(24)}, {250}, qoark::kCalculateUseUnavailable);
    ASSERT_EQ(both.results.size(), 1u);
    const auto one = reserve(both.results[0].routeId, qoark::kStatusConflict);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].routeId, a);
    // A failed growth ends the list there; the reservation still fails with the conflict code.
    hostkal::failAllocationAt(1);
    RouteConflict* conflicts = nullptr;
    u32 n = 0;
    tStatus status;
    resources->reserveRoute(both.results[0].routeId, &conflicts, &n, status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), qoark::kStatusConflict);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(conflicts, nullptr);
}

TEST_F(Resources, AFailedProgramGivesBackWhatItCounted) {
    const u32 direct = route(22, 219);
    const u32 through = route(22, 187);
    reserve(direct);
    reserve(through);
    programmer.failAt = 2;  // the second write (edge into 187) fails
    EXPECT_EQ(program(through), -50);
    EXPECT_EQ(resources->getRouteState(through), qoark::kStateReserved);
    // Newest first, each terminal it wrote gets its default connection back (neither held a known
    // setting before): 187, whose refused write may have landed, then 219, so the next route writes
    // the edge into 219 anew.
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 1536, 0x902}, {1, 1024, 0}, {1, 1536, 0}}));
    programmer.failAt = 0;
    EXPECT_EQ(program(direct), 0);
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 1536, 0x902}}));
}

TEST_F(Resources, KeepFlagTerminalsKeepTheirSetting) {
    const u32 id = route(148, 60);  // 60 has flag bit 2
    reserve(id);
    EXPECT_EQ(program(id), 0);
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 512 + 15, 0x80000704}}));
    resources->unprogramRoute(id);
    EXPECT_TRUE(programmer.take().empty());
    const u32 other = route(22, 250);
    reserve(other);
    program(other);
    programmer.take();
    resources->destroyRoute(other);  // unprograms and releases
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 1567, 0}}));
    EXPECT_EQ(resources->getRouteState(other), 0u);
}

TEST_F(Resources, TerminalResetsAndResetRoutes) {
    const u32 id = route(22, 250);
    reserve(id);
    tStatus status;
    resources->resetTerminal(250, 0, status);
    EXPECT_EQ(status.getCode(), qoark::kStatusTerminalDriven);
    EXPECT_TRUE(programmer.take().empty());
    resources->unreserveRoute(id);
    status.clear();
    resources->resetTerminal(250, 0, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 1567, 0}}));
    status.clear();
    resources->resetTerminal(250, 2, status);
    EXPECT_EQ(status.getCode(), -52005);
    status.clear();
    resources->resetTerminal(22, 0, status);
    EXPECT_EQ(status.getCode(), qoark::kStatusNoIncomingEdge);
    // A reset route: one segment from the default edge, cost 1.
    status.clear();
    const u32 reset = resources->calculateResetTerminal(9, 250, 1, status);
    ASSERT_NE(reset, 0u);
    u32 path[4];
    u32* p = path;
    u32 capacity = 4;
    resources->getRouteTerminalPath(reset, &p, &capacity, status);
    EXPECT_EQ(capacity, 2u);
    EXPECT_EQ(path[0], 250u);
    EXPECT_EQ(path[1], 250u);
    status.clear();
    EXPECT_EQ(resources->calculateResetTerminal(9, 22, 1, status), 0u);
    EXPECT_EQ(status.getCode(), qoark::kStatusNoIncomingEdge);
    status.clear();
    EXPECT_EQ(resources->calculateResetTerminal(9, 143, 0, status), 0u);  // group 3: no canonical member
    EXPECT_EQ(status.getCode(), qoark::kStatusNoIncomingEdge);
}

TEST_F(Resources, RouteIdsWrapAndSkipIdsStillInUse) {
    const u32 one = route(22, 250);
    EXPECT_EQ(one, 1u);
    const u32 two = route(23, 249);
    EXPECT_EQ(two, 2u);
    resources->getDatabase().setNextId(0xFFFFFFFFu);
    EXPECT_EQ(route(24, 248), 0xFFFFFFFFu);
    EXPECT_FALSE(resources->getDatabase().hasWrapped());
    EXPECT_EQ(route(25, 247), 3u);  // wrapped: 1 and 2 are still filed
    EXPECT_TRUE(resources->getDatabase().hasWrapped());
    resources->destroyRoute(one);
    resources->getDatabase().setNextId(1);
    EXPECT_EQ(route(26, 246), 1u);
}

TEST_F(Resources, TheResultArrayIsGrownThroughTheOwnersCallback) {
    RoutePossibilityBase* array = nullptr;
    u32 count = 0;
    tStatus status;
    const u32 destinations[] = {250, 249, 248};
    const RouteCalculationSeedBase seeds[] = {seed(22)};
    EXPECT_FALSE(resources->calculateRoute(1, seeds, 1, destinations, 3, 0, &array, &count, status));
    EXPECT_EQ(count, 3u);
    ASSERT_NE(array, nullptr);
    for (u32 i = 0; i < 3; ++i) {
        for (u8 b : array[i].pad) EXPECT_EQ(b, 0);
        resources->destroyRoute(array[i].routeId);
    }
    nVEXAK000::routingHeapResizeFn(array, 0, nullptr);
    // A calculation whose filing fails leaves the database as before.
    const u64 filed = resources->getDatabase().count();
    array = nullptr;
    count = 0;
    // Allocations: the arena's block, the grown result array, then the database's first pool block.
    hostkal::failAllocationsFrom(3);
    resources->calculateRoute(1, seeds, 1, destinations, 3, 0, &array, &count, status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(resources->getDatabase().count(), filed);
    nVEXAK000::routingHeapResizeFn(array, 0, nullptr);
}

// The bulk destroy gives back what each listed route holds, exactly as one destroy per route would
// (the shared edge reset once, by its last holder), skips IDs that are not filed, and leaves the
// routes it was not given.
TEST_F(Resources, ABulkDestroyUndoesEachRouteLikeSingleDestroys) {
    const u32 direct = route(22, 219);
    const u32 through = route(22, 187);  // 22 -> 219 -> 187
    const u32 calculated = route(23, 250);
    const u32 kept = route(22, 250);
    EXPECT_TRUE(reserve(direct).empty());
    EXPECT_TRUE(reserve(through).empty());
    EXPECT_EQ(program(direct), 0);
    EXPECT_EQ(program(through), 0);
    programmer.take();
    const u32 ids[] = {through, 0, calculated, 0xFFFFFFF0u, direct};
    resources->destroyRoutes(ids, 5);
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 1024, 0}, {1, 1536, 0}}));
    for (u32 id : {direct, through, calculated}) EXPECT_EQ(resources->getRouteState(id), 0u) << id;
    EXPECT_EQ(resources->getRouteState(kept), qoark::kStateCalculated);
    EXPECT_EQ(resources->getDatabase().count(), 1u);
    // The edges are free again: a new route over them reserves without a conflict.
    EXPECT_TRUE(reserve(route(22, 187)).empty());
    resources->destroyRoutes(nullptr, 3);
    resources->destroyRoutes(ids, 0);
}

TEST(ResourcesTeardown, DestroyingTheResourcesResetsWhatProgrammedRoutesHeld) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    auto got = calculate(*resources, {seed(22)}, {250});
    RouteConflict* none = nullptr;
    u32 n = 0;
    tStatus status;
    resources->reserveRoute(got.results[0].routeId, &none, &n, status);
    resources->programRoute(got.results[0].routeId, status);
    ASSERT_EQ(status.getCode(), 0);
    programmer.take();
    resources.reset();
    EXPECT_EQ(programmer.writes, (std::vector<Written>{{1, 1567, 0}}));
}

}  // namespace
}  // namespace resources_test
}  // namespace routingtest
