// Routing end to end on "brannic_vexak" through the harness, as user space calls it: two clients
// calculating, reserving, programming and releasing routes on the virtual basecard, a conflict reported
// to the second client, and teardown at close; the matrix's write log shows the hardware side.
#include <cstring>

#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "core/routing/routing_session.h"
#include "host/harness/harness.h"
#include "host/hw/ifw/engine_tree.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/listmode.h"
#include "routing/support.h"

namespace routingtest {
namespace {

using hosthw::routing::PxiMatrixModel;
using Writes = std::vector<PxiMatrixModel::Write>;

#pragma pack(push, 4)
// Input block of the calculation call, packed to 4 bytes. The buffer addresses travel as u64, and
// pad keeps destinations at offset 24; the total is 56 bytes.
struct CalcIn {
    u64 owner;
    u64 seeds;
    u32 seedCount;
    u32 pad;
    u64 destinations;
    u32 destinationCount;
    u32 flags;
    u64 results;
    u32 capacity;
    i32 status;
};
// count holds the number of results, or the number needed when the status reports a buffer too
// small.
struct CalcOut {
    u32 result;
    u32 count;
    i32 status;
};
// Carries a route id plus a user array and its capacity in elements; reserve uses it for
// conflicts, and the path call uses it for terminals. The total is 24 bytes.
struct ArrayIn {
    u32 id;
    u32 pad;
    u64 address;
    u32 capacity;
    i32 status;
};
struct CountOut {
    u32 count;
    i32 status;
};
struct IdIn {
    u32 id;
    i32 status;
};
// 8 + 4 + 4 gives 16 bytes: the name buffer's address, its size and a status.
struct NameIn {
    u64 address;
    u32 size;
    i32 status;
};
struct ResetIn {
    u32 terminal;
    u32 mode;
    i32 status;
};
// The trailing pad takes the block from 20 to 24 bytes.
struct ResetRouteIn {
    u64 owner;
    u32 terminal;
    u32 mode;
    i32 status;
    u32 pad;
};
#pragma pack(pop)
// A layout that drifts from these sizes fails the build instead of being misread at run time.
static_assert(sizeof(CalcIn) == 56 && sizeof(ArrayIn) == 24 && sizeof(NameIn) == 16 && sizeof(ResetRouteIn) == 24);

class RoutingE2E : public ::testing::Test {
  protected:
    // Makes a virtual card, loads the driver and plugs the card. The device pointer is reached
    // through tPCIDevice, and the matrix log is emptied so each test sees only its own writes.
    void SetUp() override {
        card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        matrix().takeWrites();
    }
    // When the card is still plugged, unplugs it and unloads the driver, then requires a clean
    // unload with no live allocation blocks.
    void TearDown() override {
        if (!unplugged) {
            EXPECT_TRUE(harness.unplug(card->function()));
            const auto unload = harness.unload();
            EXPECT_TRUE(unload.clean()) << (unload.problems.empty() ? "" : unload.problems.front());
            EXPECT_EQ(unload.allocations.liveBlocks, 0u);
        }
    }
    PxiMatrixModel& matrix() { return *card->ifwLayout().pxiMatrix; }
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    hostharness::File open() {
        auto file = harness.open("brannic_vexak");
        EXPECT_TRUE(file.has_value());
        return *file;
    }
    // The ioctl's own return code must be 0; the call's status comes back inside the out block.
    template <typename In, typename Out>
    Out call(const hostharness::File& f, u32 code, const In& in) {
        Out out{};
        const auto r = harness.ioctl(f, code, &in, sizeof in, &out, sizeof out);
        EXPECT_EQ(r.code, 0);
        return out;
    }
    struct Calc {
        CalcOut out;
        std::vector<RoutePossibilityBase> results;
    };
    // The result buffer has capacity elements, or one when capacity is 0, so there is always a
    // valid address. Buffers are sized at 12, 4 and 20 bytes per element. On status 0 the results
    // are trimmed to count; otherwise all capacity elements come back untouched.
    Calc calculateRoute(const hostharness::File& f, std::vector<RouteCalculationSeedBase> seeds, std::vector<u32> dests,
                        u32 capacity = 8, u64 owner = 0xC11E) {
        std::vector<RoutePossibilityBase> results(capacity ? capacity : 1);
        // The 0xEE fill shows any byte the driver leaves unwritten, which is how the padding check
        // below works.
        std::memset(results.data(), 0xEE, results.size() * sizeof results[0]);
        hostkal::UserRange r1(seeds.data(), seeds.size() * 12), r2(dests.data(), dests.size() * 4),
            r3(results.data(), results.size() * 20);
        CalcIn in{owner, reinterpret_cast<u64>(seeds.data()), static_cast<u32>(seeds.size()), 0,
                  reinterpret_cast<u64>(dests.data()), static_cast<u32>(dests.size()), 0,
                  reinterpret_cast<u64>(results.data()), capacity, 0};
        Calc c{call<CalcIn, CalcOut>(f, 0x208001, in), {}};
        if (c.out.status == 0) results.resize(c.out.count);
        c.results = results;
        return c;
    }
    // Each conflict slot is 16 bytes; the reply carries how many conflicts were found and a
    // status.
    CountOut reserve(const hostharness::File& f, u32 id, std::vector<RouteConflict>& conflicts) {
        hostkal::UserRange r(conflicts.data(), conflicts.size() * 16);
        ArrayIn in{id, 0, reinterpret_cast<u64>(conflicts.data()), static_cast<u32>(conflicts.size()), 0};
        return call<ArrayIn, CountOut>(f, 0x208003, in);
    }
    // For calls whose input is a bare route id and whose whole reply is an i32 status.
    i32 simple(const hostharness::File& f, u32 code, u32 id) { return call<IdIn, i32>(f, code, IdIn{id, 0}); }

    std::unique_ptr<hosthw::VirtualBasecard> card;
    hostharness::Harness harness;
    nVEXAK000::tTessorDevice* device = nullptr;
    bool unplugged = false;
};

TEST_F(RoutingE2E, TwoClientsReserveProgramAndReleaseWithAConflictToTheSecond) {
    ASSERT_NE(device->getRoutingResources(), nullptr);
    auto first = open();
    auto second = open();
    // Code 0x208000 takes an i32 input and answers a count.
    EXPECT_EQ((call<i32, CountOut>(first, 0x208000, 0).count), 1u);  // version 1
    // Client 1: 22 -> 250.
    auto a = calculateRoute(first, {seed(22)}, {250}, 8, 0xAAAA);
    ASSERT_EQ(a.out.status, 0);
    ASSERT_EQ(a.out.count, 1u);
    const u32 routeA = a.results[0].routeId;
    EXPECT_EQ(a.results[0].cost, 68u);
    for (u8 b : a.results[0].pad) EXPECT_EQ(b, 0);  // no kernel bytes in the padding
    std::vector<RouteConflict> conflicts(4);
    EXPECT_EQ(reserve(first, routeA, conflicts).status, 0);
    EXPECT_EQ(simple(first, 0x208004, routeA), 0);
    // Programming route A writes a single register, 1567, with 0x902.
    EXPECT_EQ(matrix().takeWrites(), (Writes{{1567, 0x902}}));
    // Client 2: 23 -> 250 with flag bit 0 finds a route, then conflicts with client 1's.
    std::vector<RouteCalculationSeedBase> seeds = {seed(23)};
    std::vector<u32> dests = {250};
    std::vector<RoutePossibilityBase> results(2);
    {
        hostkal::UserRange r1(seeds.data(), 12), r2(dests.data(), 4), r3(results.data(), 40);
        // The flags field is 1 here, and the results array has room for two.
        CalcIn in{0xBBBB, reinterpret_cast<u64>(seeds.data()), 1, 0, reinterpret_cast<u64>(dests.data()), 1, 1,
                  reinterpret_cast<u64>(results.data()), 2, 0};
        auto out = call<CalcIn, CalcOut>(second, 0x208001, in);
        ASSERT_EQ(out.status, 0);
        ASSERT_EQ(out.count, 1u);
    }
    const u32 routeB = results[0].routeId;
    auto conflict = reserve(second, routeB, conflicts);
    EXPECT_EQ(conflict.status, qoark::kStatusConflict);
    ASSERT_EQ(conflict.count, 1u);
    EXPECT_EQ(conflicts[0].owner, 0xAAAAu);
    EXPECT_EQ(conflicts[0].routeId, routeA);
    // Client 2 cannot touch client 1's route; its path can be read by anyone.
    EXPECT_EQ(simple(second, 0x208004, routeA), -52005);
    EXPECT_EQ(simple(second, 0x208002, routeA), 0);  // silently ignored
    std::vector<u32> path(4);
    {
        hostkal::UserRange r(path.data(), 16);
        // Reading the path of another client's route works; it lists its two terminals, start
        // first.
        auto out = call<ArrayIn, CountOut>(second, 0x208007, ArrayIn{routeA, 0, reinterpret_cast<u64>(path.data()), 4, 0});
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.count, 2u);
        EXPECT_EQ(path[0], 22u);
        EXPECT_EQ(path[1], 250u);
    }
    // Client 1 releases: the register goes back to its default; client 2 may now reserve and program.
    EXPECT_EQ(simple(first, 0x208005, routeA), 0);
    EXPECT_EQ(matrix().takeWrites(), (Writes{{1567, 0}}));
    EXPECT_EQ(reserve(second, routeB, conflicts).status, 0);
    EXPECT_EQ(simple(second, 0x208004, routeB), 0);
    EXPECT_EQ(matrix().takeWrites(), (Writes{{1567, 0xA02}}));
    // Closing client 2 destroys its routes: the programmed one is reset.
    harness.close(second);
    EXPECT_EQ(matrix().takeWrites(), (Writes{{1567, 0}}));
    // Route A was released but not destroyed, so it stays filed until client 1 closes.
    EXPECT_EQ(device->getRoutingResources()->getDatabase().count(), 1u);  // client 1's route stays
    harness.close(first);
    EXPECT_EQ(device->getRoutingResources()->getDatabase().count(), 0u);
}

TEST_F(RoutingE2E, ResultCapacityNamesAndResets) {
    auto f = open();
    // Too small a result array: -52019 with the true count and no route left behind.
    auto small = calculateRoute(f, {seed(22)}, {250, 249}, 1);
    EXPECT_EQ(small.out.status, qoark::kStatusBufferTooSmall);
    EXPECT_EQ(small.out.count, 2u);
    EXPECT_EQ(device->getRoutingResources()->getDatabase().count(), 0u);
    // Capacity 0 still passes a one-element buffer, and the true count 1 comes back.
    auto zero = calculateRoute(f, {seed(22)}, {250}, 0);
    EXPECT_EQ(zero.out.status, qoark::kStatusBufferTooSmall);
    EXPECT_EQ(zero.out.count, 1u);
    // 17 seeds take an allocated array, 16 the built-in one: the same routes.
    std::vector<RouteCalculationSeedBase> sixteen(16, seed(22)), seventeen(17, seed(22));
    auto a = calculateRoute(f, sixteen, {250});
    auto b = calculateRoute(f, seventeen, {250});
    ASSERT_EQ(a.out.count, 1u);
    ASSERT_EQ(b.out.count, 1u);
    EXPECT_EQ(a.results[0].cost, b.results[0].cost);
    // All seventeen seeds are identical, and the result names the first.
    EXPECT_EQ(b.results[0].seedIndex, 0u);
    // The topography's name needs 20 bytes.
    for (u32 size : {19u, 20u}) {
        std::vector<char> name(size, 'x');
        hostkal::UserRange r(name.data(), size);
        const i32 status = call<NameIn, i32>(f, 0x208008, NameIn{reinterpret_cast<u64>(name.data()), size, 0});
        EXPECT_EQ(status, size == 19 ? qoark::kStatusBufferTooSmall : 0);
        if (size == 20) EXPECT_STREQ(name.data(), "topTB3ReferenceFpga");
    }
    // Null client pointers.
    EXPECT_EQ((call<NameIn, i32>(f, 0x208008, NameIn{0, 20, 0})), routinghal::kStatusNullPointer);
    // Reset a terminal and calculate a reset route.
    EXPECT_EQ((call<ResetIn, i32>(f, 0x20800A, ResetIn{250, 0, 0})), 0);
    EXPECT_EQ(matrix().takeWrites(), (Writes{{1567, 0}}));
    // Owner 5, terminal 250, mode 1: a reset route is calculated and a nonzero id comes back.
    auto reset = call<ResetRouteIn, CountOut>(f, 0x20800B, ResetRouteIn{5, 250, 1, 0, 0});
    EXPECT_EQ(reset.status, 0);
    EXPECT_NE(reset.count, 0u);
    harness.close(f);
}

// A client whose own list-mode commit is open (its snoopers start at the entry of each of its calls)
// still reaches routing: each call is guarded once, so the snoopers are started once.
TEST_F(RoutingE2E, RoutingWorksDuringTheCallersOwnListModeCommit) {
    auto f = open();
    listmodeclient::Client lm(harness, f);
    ASSERT_EQ(lm.setContext(listmodeclient::enginePath()).status, 0);
    ASSERT_EQ(lm.startCommit().status, 0);
    // The version call answers as usual while the commit is open.
    EXPECT_EQ((call<i32, CountOut>(f, 0x208000, 0).count), 1u);
    auto a = calculateRoute(f, {seed(22)}, {250});
    ASSERT_EQ(a.out.status, 0);
    ASSERT_EQ(a.out.count, 1u);
    std::vector<RouteConflict> conflicts(1);
    EXPECT_EQ(reserve(f, a.results[0].routeId, conflicts).status, 0);
    EXPECT_EQ(simple(f, 0x208004, a.results[0].routeId), 0);
    std::vector<char> name(20, 'x');
    {
        hostkal::UserRange r(name.data(), name.size());
        EXPECT_EQ((call<NameIn, i32>(f, 0x208008, NameIn{reinterpret_cast<u64>(name.data()), 20, 0})), 0);
    }
    // The remaining route calls each succeed in turn inside the open commit, before it is stopped.
    EXPECT_EQ(simple(f, 0x208006, a.results[0].routeId), 0);
    EXPECT_EQ(simple(f, 0x208005, a.results[0].routeId), 0);
    EXPECT_EQ(simple(f, 0x208002, a.results[0].routeId), 0);
    EXPECT_EQ(lm.stopCommit().status, 0);
    harness.close(f);
}

TEST_F(RoutingE2E, UnplugWithProgrammedRoutesTearsDown) {
    auto f = open();
    auto a = calculateRoute(f, {seed(148)}, {45});
    ASSERT_EQ(a.out.count, 1u);
    std::vector<RouteConflict> conflicts(1);
    EXPECT_EQ(reserve(f, a.results[0].routeId, conflicts).status, 0);
    EXPECT_EQ(simple(f, 0x208004, a.results[0].routeId), 0);
    // Programming 148 -> 45 writes register 512 twice, the second time with the high bit added to
    // the same value.
    EXPECT_EQ(matrix().takeWrites(), (Writes{{512, 0x704}, {512, 0x80000704}}));
    harness.close(f);
    // Closing the file tears the route down: the plain value first, then 0.
    EXPECT_EQ(matrix().takeWrites(), (Writes{{512, 0x704}, {512, 0}}));
}

TEST_F(RoutingE2E, ADeviceWithoutAMatrixHasNoResources) {
    // The FPGA's directory without the routing block: start builds no resources; sessions report -52020.
    auto directory = hosthw::ifw::standardDirectory();
    // Only the routing block's entries are removed from the directory.
    std::erase_if(directory.entries, [](const auto& e) { return e.subsystemId == PxiMatrixModel::kSubsystem; });
    // The engines' contexts stay: only the routing block is missing.
    ASSERT_TRUE(hosthw::ifw::addEngineContexts(directory));
    // The card is unplugged before the directory changes, so the replug starts the device against
    // the new directory.
    EXPECT_TRUE(harness.unplug(card->function()));
    card->ifwSpace().setDirectory(directory);
    const auto plugged = harness.plug(card->function());
    ASSERT_TRUE(plugged.bound);
    device = static_cast<nVEXAK000::tTessorDevice*>(static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    EXPECT_EQ(device->getRoutingResources(), nullptr);
    auto f = open();
    // With no resources, even a program of any id reports -52020.
    EXPECT_EQ(simple(f, 0x208004, 1), qoark::kStatusNoResources);
    auto c = calculateRoute(f, {seed(22)}, {250});
    EXPECT_EQ(c.out.status, qoark::kStatusNoResources);
    harness.close(f);
}

}  // namespace
}  // namespace routingtest
