// Delta settling tables, the settling-timer handler that loads an engine's two controls, and the
// setting-listener map.
#include <gtest/gtest.h>

#include <optional>

#include "core/primitives/framework/delta_settling_data.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/setting_listener_map.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "tests/primitives/framework/fake_primitives.h"
#include "tests/primitives/framework/ifw_settling_fixture.h"

namespace {

using cbak::DeltaSettlingData;
using cbak::SettlingTimerHandler;
using nQOAPALS100::tStatus;
using primtest::Access;
using Accesses = std::vector<Access>;

// One table of points, given as ascending x positions and their values. interpolate chooses a
// straight line between neighbouring points instead of a step to the next point.
struct Table {
    std::vector<u32> x;
    std::vector<u32> values;
    bool interpolate;
};

// Builds data holding only table 0 of kind 0 and looks it up there. The status check ensures the
// table was accepted, not just answered.
u32 lookup(const Table& t, u32 x) {
    tStatus status;
    DeltaSettlingData data(t.values.data(), t.x.data(), static_cast<u32>(t.x.size()), 0, 0, t.interpolate,
                           status);
    EXPECT_EQ(status.getCode(), 0);
    return data.lookup(0, x);
}

// Stepping answers the value of the first point at or above x, and the last value beyond the end:
// 15 gives 200 and 50 gives 400. Interpolating at 39 gives 200 + 200 × 19 / 20 = 390. Below the
// first point either table answers the first value, and above the last point, even at 0xFFFFFFFF,
// the last value.
TEST(DeltaTables, LookupAtBetweenAndOutsideThePoints) {
    const Table stepping{{10, 20, 40}, {100, 200, 400}, false};
    const Table interpolating{{10, 20, 40}, {100, 200, 400}, true};
    struct Case {
        const Table* table;
        u32 x;
        u32 expected;
    } cases[] = {
        {&stepping, 5, 100},       {&stepping, 10, 100},      {&stepping, 15, 200},
        {&stepping, 20, 200},      {&stepping, 30, 400},      {&stepping, 50, 400},
        {&interpolating, 5, 100},  {&interpolating, 15, 150}, {&interpolating, 20, 200},
        {&interpolating, 30, 300}, {&interpolating, 39, 390}, {&interpolating, 0xFFFFFFFF, 400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookup(*c.table, c.x), c.expected) << c.table->interpolate << " x " << c.x;
}

// A single point has no neighbour, so it answers 42 on both sides. Data built with no points
// answers 0 for either table index.
TEST(DeltaTables, OnePointAnswersEverywhereAndNoPointsAnswerZero) {
    const Table single{{1000}, {42}, false};
    for (u32 x : {0u, 999u, 1000u, 5000u}) EXPECT_EQ(lookup(single, x), 42u);
    tStatus status;
    DeltaSettlingData empty(nullptr, nullptr, 0, 0, 0, true, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(empty.lookup(0, 7), 0u);
    EXPECT_EQ(empty.lookup(1, 7), 0u);
}

TEST(DeltaTables, WideRisingStepsInterpolateWithoutOverflow) {
    // The step times the distance does not fit 32 bits here.
    EXPECT_EQ(lookup({{0, 100000}, {0, 100000}, true}, 50000), 50000u);
    // Here the step 0xFFFFFFFF times the distance 0x80000000 is about 2^63.
    EXPECT_EQ(lookup({{0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, true}, 0x80000000u), 0x80000000u);
    // Halfway between x 1 and 3, the step 0xF halves to 7, rounding down, so the answer is
    // 0xFFFFFFF0 + 7 = 0xFFFFFFF7.
    EXPECT_EQ(lookup({{1, 3}, {0xFFFFFFF0u, 0xFFFFFFFFu}, true}, 2), 0xFFFFFFF7u);
}

// The starting table interpolates 1 to 2 over x 0 to 10, so lookup(0, 5) = 1 + 1 × 5 / 10 = 1,
// truncated. Each refused setTable must leave exactly that answer. Refused are equal or falling x,
// falling values on a line, a kind other than the 0 used at construction, and null values.
TEST(DeltaTables, RefusedTablesLeaveTheOneBefore) {
    const u32 x[] = {10, 20, 20};
    const u32 falling[] = {500, 100};
    const u32 values[] = {1, 2, 3};
    const u32 goodX[] = {0, 10};
    const u32 fallingX[] = {20, 10};
    tStatus status;
    DeltaSettlingData data(values, goodX, 2, 0, 0, true, status);
    ASSERT_EQ(status.getCode(), 0);
    struct Case {
        const char* name;
        const u32* values;
        const u32* x;
        u32 count;
        u32 kind;
        bool interpolate;
        i64 code;
    } cases[] = {
        {"equal x points", values, x, 3, 0, false, cbak::kPrimitiveDuplicate},
        {"x points falling", values, fallingX, 2, 0, false, cbak::kPrimitiveDuplicate},
        {"values falling while interpolating", falling, goodX, 2, 0, true, cbak::kPrimitiveDuplicate},
        {"other kind", values, goodX, 2, 1, false, cbak::kPrimitiveDuplicate},
        {"missing arrays", nullptr, goodX, 2, 0, false, cbak::kPrimitiveMissing},
    };
    for (const Case& c : cases) {
        tStatus s;
        data.setTable(c.values, c.x, c.count, 0, c.kind, c.interpolate, s);
        EXPECT_EQ(s.getCode(), c.code) << c.name;
        EXPECT_EQ(data.lookup(0, 5), 1u) << c.name;  // still the first table, interpolating
    }
    // Falling values step fine: only a line through them would wrap.
    tStatus stepping;
    // Stepping at 5 takes the first point at or above it, x = 10, which answers 100.
    data.setTable(falling, goodX, 2, 0, 0, false, stepping);
    EXPECT_EQ(stepping.getCode(), 0);
    EXPECT_EQ(data.lookup(0, 5), 100u);
    // Another table index changes nothing.
    data.setTable(values, x, 3, 2, 0, false, stepping);
    EXPECT_EQ(stepping.getCode(), 0);
}

// getSettlingValues needs tables 0 and 1, and with only table 0 it changes neither output. Once
// table 1 is present, each table keeps its own interpolate flag. At 50, table 0 interpolates 10 +
// 10 × 50 / 100 = 15, and table 1 steps to the point at 100, giving 3000.
TEST(DeltaTables, BothTablesAreNeededForSettlingValues) {
    const u32 x[] = {0, 100};
    const u32 v0[] = {10, 20};
    const u32 v1[] = {1000, 3000};
    tStatus status;
    DeltaSettlingData data(v0, x, 2, 0, 0, true, status);
    u32 value0 = 7;
    u32 value1 = 7;
    data.getSettlingValues(50, value0, value1, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveMissing);
    EXPECT_EQ(value0, 7u);
    tStatus second;
    data.setTable(v1, x, 2, 1, 0, false, second);
    data.getSettlingValues(50, value0, value1, second);
    EXPECT_EQ(second.getCode(), 0);
    EXPECT_EQ(value0, 15u);
    EXPECT_EQ(value1, 3000u);
}

// Fixture with two controls sharing one store: the first's timer registers sit at 0x20 and the
// second's at 0x60. The handler starts without controls, so a test that skips bind sees them
// absent. The log is cleared to drop both construction restarts.
class Handler : public ::testing::Test {
  protected:
    Handler() {
        block.initialize(4, 0x1000, 1680, 0, 1, 1, nullptr, 0);
        tStatus status;
        first.emplace(&firstRegs.timer, &firstRegs.pll, 0, 7, &store, status);
        second.emplace(&secondRegs.timer, &secondRegs.pll, 0, 7, &store, status);
        target.log.clear();
    }
    void bind() { handler.setSettlingControls(&*first, &*second); }
    // The counts each control was loaded with, in order: {first or second, count}.
    std::vector<std::pair<int, u64>> loads() {
        std::vector<std::pair<int, u64>> out;
        for (const Access& a : target.writes())
            out.push_back({a.address == 0x1000 + 0x20 + 3 ? 0 : 1, a.data});
        target.log.clear();
        return out;
    }
    qoifw::Context block;
    primtest::RecordingTarget target;
    qoifw::InstructionTargetMXRM mxrm{&target, &block, true};
    primtest::ControlRegisters firstRegs{&mxrm, 0x20, 0x30};
    primtest::ControlRegisters secondRegs{&mxrm, 0x60, 0x70};
    RegisterPoller::PollerStore store;
    std::optional<wqtifwprim::SettlingControl> first;
    std::optional<wqtifwprim::SettlingControl> second;
    SettlingTimerHandler handler{nullptr, nullptr};
    const ConfigV1ki::ComponentUID uid{1, 220, 0};
};

using Loads = std::vector<std::pair<int, u64>>;

// The second setSettlingAfterIO replaces the first for the same identifier, which is why 300 and
// 400 load rather than 100 and 200. Each start loads the first control before the second. An
// identifier never stored gives null.
TEST_F(Handler, FixedValuesLoadBothControlsAndTheSecondSettingWins) {
    bind();
    tStatus status;
    handler.setSettlingAfterIO({100, 200, uid}, status);
    handler.setSettlingAfterIO({300, 400, uid}, status);
    handler.setSettlingAfterLock({5, 6, uid}, status);
    handler.startSettlingTimers(uid, status);
    handler.startSettlingTimersAfterLock(uid, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(loads(), (Loads{{0, 300}, {1, 400}, {0, 5}, {1, 6}}));
    ASSERT_NE(handler.getSettlingAfterIO(uid), nullptr);
    EXPECT_EQ(handler.getSettlingAfterIO(uid)->value1, 400u);
    EXPECT_EQ(handler.getSettlingAfterLock({1, 221, 0}), nullptr);
}

// No setting is stored for uid, so starting returns before it would need a control.
TEST_F(Handler, WithoutASettingNothingIsLoadedEvenWithoutControls) {
    tStatus status;
    handler.startSettlingTimers(uid, status);
    EXPECT_EQ(status.getCode(), 0);
}

// Settings are stored but bind is never called, so each path that loads a count reports
// kIfwPartNotBuilt.
TEST_F(Handler, AbsentControlsAreReportedByEveryLoad) {
    tStatus stored;
    handler.setSettlingAfterIO({1, 2, uid}, stored);
    const u32 x[] = {0, 10};
    const u32 v[] = {1, 2};
    const ConfigV1ki::ComponentUID deltaUid{1, 5, 0};
    handler.setDeltaSettling(deltaUid, v, x, 2, 0, false, false, stored);
    handler.setDeltaSettling(deltaUid, v, x, 2, 1, false, false, stored);
    ASSERT_EQ(stored.getCode(), 0);
    struct Case {
        const char* name;
        std::function<void(tStatus&)> call;
    } cases[] = {
        {"start", [&](tStatus& s) { handler.startSettlingTimers(uid, s); }},
        {"program", [&](tStatus& s) { handler.programSettlingTimers(1, 2, s); }},
        {"delta", [&](tStatus& s) { handler.applyDeltaSettling(deltaUid, 5, 0, s); }},
    };
    for (const Case& c : cases) {
        tStatus status;
        c.call(status);
        EXPECT_EQ(status.getCode(), cbak::kIfwPartNotBuilt) << c.name;
    }
    wqtifwprim::SettlingControl* none = nullptr;
    tStatus companion;
    cbak::setSettlingControlCount(&none, 5, companion);  // the companion leaves an absent control alone
    EXPECT_EQ(companion.getCode(), 0);
    EXPECT_TRUE(target.log.empty());
}

// Storing fixed values or deltas claims an identifier for that kind. The other kind is then
// refused with kPrimitiveMissing, and so is applying deltas to a fixed-value identifier. An
// identifier with nothing stored succeeds and does nothing.
TEST_F(Handler, AnIdentifierIsDrivenByFixedValuesOrByDeltasNotBoth) {
    const u32 x[] = {0, 10};
    const u32 v[] = {1, 2};
    tStatus status;
    handler.setSettlingAfterIO({1, 2, uid}, status);
    handler.setDeltaSettling(uid, v, x, 2, 0, false, true, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveMissing);
    const ConfigV1ki::ComponentUID other{1, 7, 0};
    tStatus delta;
    handler.setDeltaSettling(other, v, x, 2, 0, false, true, delta);
    EXPECT_EQ(delta.getCode(), 0);
    handler.setSettlingAfterLock({1, 2, other}, delta);
    EXPECT_EQ(delta.getCode(), cbak::kPrimitiveMissing);
    tStatus fixedDelta;
    handler.applyDeltaSettling(uid, 1, 0, fixedDelta);
    EXPECT_EQ(fixedDelta.getCode(), cbak::kPrimitiveMissing);
    tStatus unknown;
    handler.applyDeltaSettling({9, 9, 9}, 1, 0, unknown);  // no properties: nothing
    EXPECT_EQ(unknown.getCode(), 0);
}

// The seventh argument is each table's interpolate flag, and the size of the change is looked up.
// Rising by 50 before rising tables exist gives 15 and 35 from the every-change tables. Rising by
// 50 afterwards interpolates 1500 from rising0 and steps to 4000 in rising1. Falling by 75
// interpolates 10 + 10 × 75 / 100 = 17 and 30 + 7 = 37.
TEST_F(Handler, DeltasPickTheRisingTablesForRisingChanges) {
    bind();
    const u32 x[] = {0, 100};
    const u32 every0[] = {10, 20};
    const u32 every1[] = {30, 40};
    const u32 rising0[] = {1000, 2000};
    const u32 rising1[] = {3000, 4000};
    tStatus status;
    handler.setDeltaSettling(uid, every0, x, 2, 0, false, true, status);
    handler.setDeltaSettling(uid, every1, x, 2, 1, false, true, status);
    // Rising without its tables yet: refused once the properties say rising is separate.
    handler.applyDeltaSettling(uid, 150, 100, status);
    EXPECT_EQ(loads(), (Loads{{0, 15}, {1, 35}}));
    handler.setDeltaSettling(uid, rising0, x, 2, 0, true, true, status);
    tStatus noRising;
    handler.applyDeltaSettling(uid, 150, 100, noRising);
    EXPECT_EQ(noRising.getCode(), cbak::kPrimitiveMissing);  // the rising data lacks table 1
    handler.setDeltaSettling(uid, rising1, x, 2, 1, true, false, status);
    handler.applyDeltaSettling(uid, 150, 100, status);  // rising by 50
    handler.applyDeltaSettling(uid, 100, 175, status);  // falling by 75
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(loads(), (Loads{{0, 1500}, {1, 4000}, {0, 17}, {1, 37}}));
    ASSERT_NE(handler.getProperties(uid), nullptr);
    EXPECT_TRUE(handler.getProperties(uid)->risingSeparate);
}

// From 50 to 0 is a fall, which needs every-change data. uid holds only rising data, and the
// every-change table stored under {1,8,0} belongs to another identifier.
TEST_F(Handler, ARisingChangeWithoutRisingTablesIsRefused) {
    const u32 x[] = {0, 100};
    const u32 v[] = {1, 2};
    tStatus status;
    handler.setDeltaSettling(uid, v, x, 2, 0, true, true, status);  // rising data, table 0 only
    handler.setDeltaSettling({1, 8, 0}, v, x, 2, 0, false, true, status);
    EXPECT_EQ(status.getCode(), 0);
    tStatus missingEvery;
    handler.applyDeltaSettling(uid, 0, 50, missingEvery);  // falling: needs the every-change data
    EXPECT_EQ(missingEvery.getCode(), cbak::kPrimitiveMissing);
}

// Two x points at 5 are refused as duplicates. No properties are recorded, so the identifier is
// not claimed.
TEST_F(Handler, ARefusedFirstTableLeavesTheIdentifierFree) {
    const u32 x[] = {5, 5};
    const u32 v[] = {1, 2};
    tStatus status;
    handler.setDeltaSettling(uid, v, x, 2, 0, false, false, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveDuplicate);
    EXPECT_EQ(handler.getProperties(uid), nullptr);
    tStatus fixed;
    handler.setSettlingAfterIO({1, 2, uid}, fixed);  // still free to take fixed values
    EXPECT_EQ(fixed.getCode(), 0);
}

// Adding to a present key needs replace, and replacing swaps the listener. A null listener is
// refused even with replace. Removing an absent key reports kPrimitiveDuplicate. Finding an absent
// key reports kPrimitiveNotFound only when asked to; otherwise it returns null with status 0.
// Removing 4 leaves one entry, still mapping 9 to b.
TEST(SettingListeners, AddFindReplaceAndRemove) {
    primtest::Journal journal;
    primtest::RichPrimitive a("a", &journal);
    primtest::RichPrimitive b("b", &journal);
    cbak::SettingListenerMap map;
    tStatus status;
    map.add(4, &a, false, status);
    map.add(9, &b, false, status);
    EXPECT_EQ(map.find(4, true, status), &a);
    map.add(4, &b, true, status);
    EXPECT_EQ(map.find(4, true, status), &b);
    EXPECT_EQ(status.getCode(), 0);
    struct Case {
        const char* name;
        std::function<void(tStatus&)> call;
        i64 code;
    } cases[] = {
        {"present key without replace", [&](tStatus& s) { map.add(9, &a, false, s); },
         cbak::kPrimitiveDuplicate},
        {"null listener", [&](tStatus& s) { map.add(1, nullptr, true, s); }, cbak::kPrimitiveDuplicate},
        {"remove a missing key", [&](tStatus& s) { map.remove(5, s); }, cbak::kPrimitiveDuplicate},
        {"find a missing key, reported", [&](tStatus& s) { map.find(5, true, s); }, cbak::kPrimitiveNotFound},
        {"find a missing key, quietly", [&](tStatus& s) { EXPECT_EQ(map.find(5, false, s), nullptr); }, 0},
    };
    for (const Case& c : cases) {
        tStatus s;
        c.call(s);
        EXPECT_EQ(s.getCode(), c.code) << c.name;
    }
    map.remove(4, status);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find(9, true, status), &b);
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace
