// A program that fails part way puts back what every terminal it wrote held before it, the start
// terminal's reset included, and gives back its programming counts: over the reference topography (a
// terminal that keeps its setting) and over a small topography whose reset connection differs from the
// one a terminal was left on.
#include "routing/support.h"

namespace routingtest {
namespace {

using qoark::Edge;
using qoark::EdgeDescriptor;
using qoark::RoutingRegisterWrite;
using qoark::TerminalDescriptor;

i64 reserveAndProgram(qoark::RoutingResourcesInterface& resources, u32 id) {
    RouteConflict* conflicts = nullptr;
    u32 n = 0;
    tStatus status;
    resources.reserveRoute(id, &conflicts, &n, status);
    nVEXAK000::routingHeapResizeFn(conflicts, 0, nullptr);
    resources.programRoute(id, status);
    return status.getCode();
}

u32 onlyRoute(qoark::RoutingResourcesInterface& resources, u32 from, u32 to) {
    const auto got = calculate(resources, {seed(from)}, {to});
    EXPECT_EQ(got.results.size(), 1u) << from << " to " << to;
    return got.results.empty() ? 0 : got.results[0].routeId;
}

// 60 keeps its setting when its route goes: a route into it that fails gives it back that setting, not
// the refused one (which may have landed) nor its default.
TEST(ProgramRollBack, AKeptSettingComesBack) {
    RecordingProgrammer programmer;
    auto resources = makeResources(programmer);
    const u32 kept = onlyRoute(*resources, 148, 60);
    ASSERT_EQ(reserveAndProgram(*resources, kept), 0);
    const std::vector<Written> keptSetting = programmer.take();
    ASSERT_EQ(keptSetting.size(), 1u);
    resources->destroyRoute(kept);
    ASSERT_TRUE(programmer.take().empty());  // 60 keeps it

    const u32 next = onlyRoute(*resources, 149, 60);
    programmer.failAt = 1;
    EXPECT_EQ(reserveAndProgram(*resources, next), -50);
    EXPECT_EQ(resources->getRouteState(next), qoark::kStateReserved);
    EXPECT_EQ(programmer.take(), keptSetting);
    // Its count was given back: the next program writes the edge.
    programmer.failAt = 0;
    tStatus status;
    resources->programRoute(next, status);
    EXPECT_EQ(status.getCode(), 0);
    const auto written = programmer.take();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].reg, keptSetting[0].reg);
    EXPECT_NE(written[0].value, keptSetting[0].value);
}

// Four terminals: sources X (1) and Y (2), T (3) and D (4). Into T: X first (not the default), then Y
// (the default); into D: X (the default), then T. A reset of T with mode 1 leaves it on Y; a program of
// the route T -> D resets its start terminal with mode 0 (onto X) before it writes the edge into D.
constexpr RoutingRegisterWrite kWrites[] = {{10, 1}, {20, 0}, {10, 2}, {20, 3}};
constexpr EdgeDescriptor kEdges[] = {
    {1, 2, nullptr, 0, 0, 1, 0, 0, {}},  // X -> T
    {1, 3, nullptr, 0, 1, 1, 0, 1, {}},  // X -> D, default
    {1, 2, nullptr, 0, 2, 1, 0, 1, {}},  // Y -> T, default
    {1, 3, nullptr, 0, 3, 1, 0, 0, {}},  // T -> D
};
constexpr TerminalDescriptor kTerminals[] = {
    {1, 1, 0, 2, 0, 0, 0, 0},
    {2, 1, 2, 1, 0, 0, 0, 0},
    {3, 1, 3, 1, 0, 2, 0, 0},
    {4, 1, 0, 0, 2, 2, 0, 0},
};
constexpr u32 kIncoming[] = {0, 2, 1, 3};
const qoark::TopographyInfo kSmall = {"small", kTerminals, kEdges, nullptr, kWrites, nullptr, kIncoming, 4, 4, 0, 1};

class SmallResources final : public qoark::RoutingResources {
  public:
    SmallResources(qoark::RouteProgrammerInterface* programmer, tStatus& status)
        : qoark::RoutingResources(&kSmall, terminals, edges, {classes, heap, table, 8}, programmer, status,
                                  nVEXAK000::routingHeapResizeFn, nullptr, nullptr) {}

  private:
    qoark::Terminal terminals[4];
    Edge edges[4];
    qoark::QueueClass classes[4];
    qoark::QueueSlot heap[4];
    qoark::QueueSlot table[8];
};

TEST(ProgramRollBack, TheStartTerminalsResetIsUndone) {
    RecordingProgrammer programmer;
    tStatus status;
    CorePtr<SmallResources> resources(new (status, true) SmallResources(&programmer, status));
    ASSERT_EQ(status.getCode(), 0);
    resources->resetTerminal(3, 1, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_EQ(programmer.take(), (std::vector<Written>{{1, 10, 2}}));

    const u32 id = onlyRoute(*resources, 3, 4);
    programmer.failAt = 2;  // the edge into D
    EXPECT_EQ(reserveAndProgram(*resources, id), -50);
    // T was reset onto X; then, newest first: D gets its default (its earlier setting is not known),
    // T gets Y back.
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 10, 1}, {1, 20, 0}, {1, 10, 2}}));
    EXPECT_EQ(resources->getRouteState(id), qoark::kStateReserved);

    // The same program that succeeds: the start terminal stays reset and the route is written.
    programmer.failAt = 0;
    tStatus again;
    resources->programRoute(id, again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 10, 1}, {1, 20, 3}}));
    // Its unprogram leaves D on its default.
    resources->unprogramRoute(id);
    EXPECT_EQ(programmer.take(), (std::vector<Written>{{1, 20, 0}}));
}

}  // namespace
}  // namespace routingtest
