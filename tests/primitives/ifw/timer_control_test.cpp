// Resource maps and timer control over a directory of its own: which contexts get resources, lookups
// by path, markDirty by subsystem (including a block whose version check failed), and the timer events
// as a table of writes.
#include <memory>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/timer_control.h"
#include "core/regaccess/ifw/subsystem_map.h"
#include "host/kal/kal_control.h"
#include "primitives/ifw/ifw_model.h"

namespace ifwprimtest {
namespace {

using wqtifwprim::ContextPath;
using wqtifwprim::TimerControl;

// root -> 2405 (subsystem 1, base 0x100); root -> 700 -> 2405/1 (base 0x300); root -> 2405/2 in
// subsystem 2 at version 0.
hosthw::ifw::DirectoryData timerDirectory() {
    // The first entry's four contexts form the tree that most tests use; the second entry's single
    // 2405 is the block that every lookup and markDirty of subsystem 2 expects to fail with
    // kStatusTargetTooOld.
    hosthw::ifw::DirectoryData data;
    hosthw::ifw::DirectoryEntry first;
    first.subsystemId = 1;
    first.contexts = {{1, 1, 1, 0, 2, 0}, {2405, 1, 1, 0, 0, 0x100}, {700, 1, 1, 0, 1, 0x200}, {2405, 1, 1, 1, 0, 0x300}};
    hosthw::ifw::DirectoryEntry second;
    second.subsystemId = 2;
    second.contexts = {{2405, 0, 0, 2, 0, 0}};
    data.entries = {first, second};
    return data;
}

class TimerTest : public IfwModel {
  protected:
    void SetUp() override {
        space.setDirectory(timerDirectory());
        // Register files exist only at the two timer bases of subsystem 1, so takeWrites(1, 0x100)
        // and takeWrites(1, 0x300) are where every expected timer write is read back.
        for (uint64_t base : {0x100, 0x300}) space.addBlock(1, base, 0x100, std::make_unique<hosthw::ifw::RegisterFile>());
        tStatus status;
        // Both constructors report into status instead of failing outright, so each is checked
        // with ASSERT_EQ before its result is used.
        map.reset(new (status, true) qoifw::SubsystemMap(&target, status));
        ASSERT_EQ(status.getCode(), 0);
        root = map->getContext(0, status);
        // The factory is handed the root context and finds its timer blocks beneath it; the tests
        // keep the controls it returns as raw pointers and never free them.
        holder.reset(new (status, true) wqtifwprim::TimerResourcesFactory(&target, root));
        ASSERT_EQ(status.getCode(), 0);
        // Discards the writes made while building the map and the factory, so each test sees only
        // its own writes.
        space.takeLog();
    }
    ContextPath path(std::initializer_list<qoifw::PathElement> elements) { return contextPath(elements); }
    std::unique_ptr<qoifw::SubsystemMap> map;
    const qoifw::ContextInterface* root = nullptr;
    std::unique_ptr<wqtifwprim::TimerResourcesFactory> holder;
};

TEST_F(TimerTest, LookupsByPath) {
    tStatus status;
    TimerControl* first = holder->getTimerControl(path({{2405, 0}}), status);
    TimerControl* nested = holder->getTimerControl(path({{700, 0}, {2405, 1}}), status);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(nested, nullptr);
    // The nested 2405 under 700 has second element 1 and is a block of its own, so it gets a
    // different control from the top-level one.
    EXPECT_NE(first, nested);
    bool available = false;
    first->isAvailable(available, status);
    EXPECT_TRUE(available);
    EXPECT_EQ(status.getCode(), 0);

    // A path that names nothing, or a context that is no timer block: null, no error.
    EXPECT_EQ(holder->getTimerControl(path({{99, 0}}), status), nullptr);
    // 700 exists in the tree but is not a timer block; like the unknown 99, it gives null and
    // leaves the status at 0.
    EXPECT_EQ(holder->getTimerControl(path({{700, 0}}), status), nullptr);
    EXPECT_EQ(status.getCode(), 0);

    tStatus empty;
    // Of the lookups here, only the empty path is an error: it gives null and kPrimitiveMissing.
    EXPECT_EQ(holder->getTimerControl(path({}), empty), nullptr);
    EXPECT_EQ(empty.getCode(), cbak::kPrimitiveMissing);

    // The old block keeps its entry and reports its version error.
    tStatus old;
    EXPECT_EQ(holder->getTimerControl(path({{2405, 2}}), old), nullptr);
    EXPECT_EQ(old.getCode(), qoifw::kStatusTargetTooOld);
}

TEST_F(TimerTest, EventsWriteOnlyWhatChanged) {
    tStatus status;
    TimerControl* control = holder->getTimerControl(path({{2405, 0}}), status);
    ASSERT_NE(control, nullptr);
    const qofxptype::Configuration format(false, 64, 32);
    // configure only stores the values; the writes come with the next programEvent, as the first
    // row shows.
    control->configure({qofxptype::Number(0x11, format), qofxptype::Number(0x22, format), 1, 1, 1}, status);
    EXPECT_TRUE(takeWrites(1, 0x100).empty());  // configure writes nothing

    struct Row {
        const char* name;
        u32 event;
        std::vector<Write> writes;
        i64 code = 0;
    };
    // All rows share one control, so each row depends on what the rows above it left. Event 1
    // first writes register 4 (the mode bit), then 3 and 2 with 0x11 and 0x22, then strobes
    // register 1 with 1. Repeated, only the strobe goes out, because 4, 3 and 2 would get the same
    // values. Events 2 and 3 strobe with 3 and 4. Events 0 and 4 fall outside the accepted 1 to 3
    // and are refused with no write.
    const Row rows[] = {
        {"program", 1, {{4, 1}, {3, 0x11}, {2, 0x22}, {1, 1}}},
        {"program again: only the strobe", 1, {{1, 1}}},
        {"strobe on trigger", 2, {{1, 3}}},
        {"third command", 3, {{1, 4}}},
        {"event 0", 0, {}, cbak::kPrimitiveMissing},
        {"event 4", 4, {}, cbak::kPrimitiveMissing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tStatus s;
        control->programEvent(row.event, s);
        EXPECT_EQ(s.getCode(), row.code);
        // takeWrites drains the log, so a row's expectation covers only that row's call.
        EXPECT_EQ(takeWrites(1, 0x100), row.writes);
    }

    // With the third and fourth fields 0 and the values unchanged, neither event below writes
    // anything, not even a strobe.
    control->configure({qofxptype::Number(0x11, format), qofxptype::Number(0x22, format), 0, 0, 1}, status);
    control->programEvent(2, status);
    control->programEvent(1, status);
    EXPECT_TRUE(takeWrites(1, 0x100).empty());
    // markDirty makes the next event write registers 3 and 2 again with their unchanged values;
    // register 4 and the strobe stay silent.
    control->markDirty(status);
    control->programEvent(1, status);
    EXPECT_EQ(takeWrites(1, 0x100), (std::vector<Write>{{3, 0x11}, {2, 0x22}}));
    EXPECT_EQ(status.getCode(), 0);
}

// The mode is a one-bit flag: any non-zero mode sets it, not only an odd one.
TEST_F(TimerTest, AnyNonZeroModeSetsTheModeBit) {
    tStatus status;
    TimerControl* control = holder->getTimerControl(path({{2405, 0}}), status);
    ASSERT_NE(control, nullptr);
    struct Row {
        u8 mode;
        std::vector<Write> writes;  // to register 4
    } const rows[] = {
        {2, {{4, 1}}}, {0, {{4, 0}}}, {0x80, {{4, 1}}}, {1, {}}, {0xFE, {}},
    };
    // The rows run on one control, so each result depends on the row before. Mode 2 sets the bit
    // (write 1), 0 clears it, and 0x80 sets it again. 1 and 0xFE leave it set, so change detection
    // writes nothing.
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        control->configure({qofxptype::Number(5, {}), qofxptype::Number(6, {}), 0, 0, row.mode}, status);
        control->programEvent(1, status);
        std::vector<Write> writes = takeWrites(1, 0x100);
        // Keeps only the writes to register 4; registers 3 and 2 and the strobe are not under test
        // here.
        std::erase_if(writes, [](const Write& w) { return w.first != 4; });
        EXPECT_EQ(writes, row.writes);
    }
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(TimerTest, MarkDirtyTouchesOnlyThatSubsystem) {
    tStatus status;
    TimerControl* first = holder->getTimerControl(path({{2405, 0}}), status);
    TimerControl* nested = holder->getTimerControl(path({{700, 0}, {2405, 1}}), status);
    for (TimerControl* c : {first, nested}) {
        c->configure({qofxptype::Number(5, {}), qofxptype::Number(6, {}), 0, 0, 0}, status);
        c->programEvent(1, status);
    }
    // Drops the setup writes of both blocks, so the checks below see only what markDirty causes.
    takeWrites(1, 0x100);
    takeWrites(1, 0x300);
    // An unknown subsystem is ignored without an error.
    holder->markDirty(3, status);  // no such subsystem
    EXPECT_EQ(status.getCode(), 0);
    // Both controls sit in subsystem 1, at bases 0x100 and 0x300, so both write registers 3 and 2
    // again on their next event, though nothing changed.
    holder->markDirty(1, status);
    for (TimerControl* c : {first, nested}) c->programEvent(1, status);
    EXPECT_EQ(takeWrites(1, 0x100), (std::vector<Write>{{3, 5}, {2, 6}}));
    EXPECT_EQ(takeWrites(1, 0x300), (std::vector<Write>{{3, 5}, {2, 6}}));

    // The version-failed block of subsystem 2 has no control: its error is reported, nothing called.
    tStatus old;
    holder->markDirty(2, old);
    EXPECT_EQ(old.getCode(), qoifw::kStatusTargetTooOld);
}

TEST_F(TimerTest, AControlWithoutItsMapAnswersNoSession) {
    tStatus status;
    const qoifw::ContextInterface* context = root->getChild(2405, 0, status);
    hostkal::failAllocationAt(2);  // the map, after the accessor
    tStatus construction;
    TimerControl control(&target, context, construction);
    // Cleared at once, so no later allocation in this test fails.
    hostkal::clearAllocationFailures();
    // The object still exists after the failed allocation; only its construction status carries
    // kStatusMemoryFull.
    EXPECT_EQ(construction.getCode(), nQOAPALS100::kStatusMemoryFull);
    tStatus event;
    // Without its map, each later operation answers kStatusNoSession, even on a fresh status.
    control.programEvent(1, event);
    EXPECT_EQ(event.getCode(), nQOAPALS100::kStatusNoSession);
    tStatus dirty;
    control.markDirty(dirty);
    EXPECT_EQ(dirty.getCode(), nQOAPALS100::kStatusNoSession);
    bool available = true;
    // Even when given the construction status, which already holds an error, isAvailable still
    // sets available to false.
    control.isAvailable(available, construction);
    EXPECT_FALSE(available);
}

TEST_F(TimerTest, ATreeWithoutTimerBlocksGivesAnEmptyHolder) {
    hosthw::ifw::DirectoryData data;
    hosthw::ifw::DirectoryEntry only;
    only.subsystemId = 1;
    only.contexts = {{1, 1, 1, 0, 1, 0}, {700, 1, 1, 0, 0, 0x200}};
    data.entries = {only};
    // Replaces the fixture's directory; the fixture's map and factory keep what they read in
    // SetUp, and only other and empty see this tree of root and 700.
    space.setDirectory(data);
    tStatus status;
    std::unique_ptr<qoifw::SubsystemMap> other(new (status, true) qoifw::SubsystemMap(&target, status));
    wqtifwprim::TimerResourcesFactory empty(&target, other->getContext(0, status));
    // With no timer block found, the lookup gives null, and markDirty of a subsystem that exists
    // does nothing and reports no error.
    EXPECT_EQ(empty.getTimerControl(path({{2405, 0}}), status), nullptr);
    empty.markDirty(1, status);
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace
}  // namespace ifwprimtest
