// The RF-out filter over the virtual IF board: the path table comes from the driver's init table (no
// table, no commit), the four paths and the filter switch's bypass as a table, settling timers of {2, 80}
// and then {128, 252}, refused settings, messages ignored, the list's save and restore, and a failed
// commit that leaves the filter switch's reservation dirty.
#include <optional>

#include "core/platform/startup.h"
#include "core/primitives/rf/rf_out_filter.h"
#include "core/primitives/rf/rf_out_filter_paths.h"
#include "tests/primitives/rf/rf_rig.h"

namespace rftest {
namespace {

using Filter = nVEXAK000::tTessorRFOutFilterPrimitive;
namespace paths = nVEXAK000::FilterUtilities;

// These are the timer identifiers expected for the path ({2, 80}) and for the filter switch ({128,
// 252}). Every commit that writes starts both, in this order.
constexpr u32 kPathSettle = 2080;
constexpr u32 kSwitchSettle = 128252;

// The runtime must be initialised before the filter is built because the path table is filled
// there. TearDown destroys the filter before uninitialising the runtime.
class RfOutFilter : public RfRig {
  protected:
    void SetUp() override {
        nQOAPALS100::initializeRunTime();
        tStatus status;
        filter.emplace(&ifTx, &txHandler, policies, listeners, status);
        ASSERT_TRUE(status.isSuccess());
    }
    void TearDown() override {
        filter.reset();
        nQOAPALS100::uninitializeRunTime();
    }
    // Filter settings take no client, unlike the reservable switch setter below.
    i64 setFilters(std::initializer_list<ConfigV1ki::FilterSetting> list) {
        tStatus status;
        std::vector<ConfigV1ki::FilterSetting> v(list);
        static_cast<cbak::iPrimitive&>(*filter).ConfigV1_setFilters(0, v.data(), static_cast<u32>(v.size()), status);
        return status.getCode();
    }
    i64 setSwitch(u32 clientId, UID uid, u32 value) {
        tStatus status;
        const ConfigV1ki::SwitchSetting setting{value, uid};
        static_cast<cbak::iPrimitive&>(*filter).ConfigV1_setReservableSwitches(0, &setting, 1, client(clientId),
                                                                               status);
        return status.getCode();
    }
    i64 commit(bool force = false) {
        tStatus status;
        filter->commit(status, force);
        return status.getCode();
    }
    // Dereferences the path entry without a check.
    u32 path() { return *filter->pathEntry(); }

    std::optional<Filter> filter;
};

TEST_F(RfOutFilter, ConstructionListsBothIdentifiersAtPowerOn) {
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_EQ(listeners[0].uid, (UID{3, 80, 0}));
    EXPECT_EQ(listeners[1].uid, (UID{128, 252, 0}));
    for (const auto& l : listeners) {
        EXPECT_EQ(l.kind, 2u);
        EXPECT_EQ(l.index, 1u);
        EXPECT_EQ(l.settingId, 2u);
    }
    // Power-on state is path 0 with the filter switch at 0, and nothing is written.
    EXPECT_EQ(path(), 0u);
    EXPECT_EQ(policies.aux0Switch1.currentSettings, 0u);
    EXPECT_EQ(takeWrites(), Writes{});
}

TEST_F(RfOutFilter, ThePathTableIsFilledAtDriverLoadAndOnlyThere) {
    ASSERT_NE(paths::rfOutFilterPathTable(), nullptr);
    // Worked rows: path p has lowCode p and highCode 3 - p, so path 0 is 0 and 3 and path 2 is 2
    // and 1. Path 4 has no row.
    for (u32 p = 0; p < 4; ++p) {
        const auto* row = paths::findRFOutFilterPath(p);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->lowCode, p);
        EXPECT_EQ(row->highCode, 3 - p);
    }
    EXPECT_EQ(paths::findRFOutFilterPath(4), nullptr);
    // Without the table (the driver unloaded) a commit ends with -52005 and writes nothing.
    nQOAPALS100::uninitializeRunTime();
    EXPECT_EQ(paths::rfOutFilterPathTable(), nullptr);
    EXPECT_EQ(commit(true), -52005);
    EXPECT_EQ(takeWrites(), Writes{});
    // The refused commit leaves the switch policy pending, so the later forced commit still has it
    // to clear.
    EXPECT_TRUE(policies.aux0Switch1.commitPending);
    nQOAPALS100::initializeRunTime();
    EXPECT_EQ(commit(true), 0);
    // Path 0 gives 0x2030: lowCode 0 in bits 1-0 and highCode 3 in bits 5-4, with 0x2000 present
    // in every write shown.
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTxSwitches, 0x2030}}));
}

TEST_F(RfOutFilter, PathsAndBypassTable) {
    struct Step {
        const char* name;
        u32 path, filterSwitch;
        bool force;
        Writes writes;
        Started timers;
    };
    // Worked bypass: filter switch 1 makes the codes 3 and 0 whatever the path. That equals path
    // 3, which is already written, so those steps write nothing and start no timer. Only forcing
    // rewrites the same 0x2003.
    const Step steps[] = {
        {"initialisation: path 0 forced", 0, 0, true, {{IfBoard::kIfTxSwitches, 0x2030}}, {kPathSettle, kSwitchSettle}},
        {"path 2: bits 1-0 = 2, bits 5-4 = 1", 2, 0, false, {{IfBoard::kIfTxSwitches, 0x2012}},
         {kPathSettle, kSwitchSettle}},
        {"unchanged: nothing written, no timer", 2, 0, false, {}, {}},
        {"path 1", 1, 0, false, {{IfBoard::kIfTxSwitches, 0x2021}}, {kPathSettle, kSwitchSettle}},
        {"path 3", 3, 0, false, {{IfBoard::kIfTxSwitches, 0x2003}}, {kPathSettle, kSwitchSettle}},
        {"filter switch at 1 bypasses: 3 and 0", 0, 1, false, {}, {}},
        {"bypassed, any path gives 3 and 0", 2, 1, false, {}, {}},
        {"bypass forced: rewritten, timers", 1, 5, true, {{IfBoard::kIfTxSwitches, 0x2003}},
         {kPathSettle, kSwitchSettle}},
        {"switch back to 0, path 0", 0, 0, false, {{IfBoard::kIfTxSwitches, 0x2030}}, {kPathSettle, kSwitchSettle}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(setFilters({{s.path, 0xDEAD, {3, 80, 0}}}), 0);
        // The filter switch is set directly on its policy. Every step, even one that writes
        // nothing, must leave the policy with nothing pending.
        policies.aux0Switch1.setCoercedSettings(s.filterSwitch);
        ASSERT_EQ(commit(s.force), 0);
        EXPECT_EQ(takeWrites(), s.writes);
        EXPECT_EQ(txStarted(), s.timers);
        EXPECT_FALSE(policies.aux0Switch1.commitPending);
    }
}

TEST_F(RfOutFilter, InitResetsAndCommitsWithForce) {
    // init discards both the stored path 3 and the switch at 1, then commits with force, so path
    // 0's 0x2030 is written and both timers start.
    ASSERT_EQ(setFilters({{3, 0, {3, 80, 0}}}), 0);
    policies.aux0Switch1.setCoercedSettings(1);
    tStatus status;
    filter->init(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(path(), 0u);
    EXPECT_EQ(policies.aux0Switch1.currentSettings, 0u);
    EXPECT_EQ(takeWrites(), (Writes{{IfBoard::kIfTxSwitches, 0x2030}}));
    EXPECT_EQ(txStarted(), (Started{kPathSettle, kSwitchSettle}));
}

TEST_F(RfOutFilter, RefusedFilterSettingsStopTheListAndKeepThePath) {
    // Path 4 has no table row, so it gets -52005 and the path is kept. The next list applies path
    // 1 and then stops at group 1 with -52006.
    EXPECT_EQ(setFilters({{4, 0, {3, 80, 0}}}), -52005);
    EXPECT_EQ(path(), 0u);
    EXPECT_EQ(setFilters({{1, 0, {3, 80, 0}}, {2, 0, {1, 80, 0}}}), -52006);
    EXPECT_EQ(path(), 1u);
    EXPECT_EQ(setFilters({{2, 0, {3, 81, 0}}}), -52006);
    // An empty list and a null array with a count of 1 are both refused with -52005.
    EXPECT_EQ(setFilters({}), -52005);
    tStatus status;
    static_cast<cbak::iPrimitive&>(*filter).ConfigV1_setFilters(0, nullptr, 1, status);
    EXPECT_EQ(status.getCode(), -52005);
    // A valid list is applied in order, so its last entry, path 2, wins.
    EXPECT_EQ(setFilters({{1, 0, {3, 80, 0}}, {3, 0, {3, 80, 0}}, {2, 0, {3, 80, 0}}}), 0);
    EXPECT_EQ(path(), 2u);
}

TEST_F(RfOutFilter, TheFilterSwitchIsReservable) {
    // 251 is not a switch, and group 3 belongs to the filter setting, so both get -52006. Client 0
    // has no record and gets kGeneral.
    EXPECT_EQ(setSwitch(5, {128, 251, 0}, 1), -52006);
    EXPECT_EQ(setSwitch(5, {3, 252, 0}, 1), -52006);
    EXPECT_EQ(setSwitch(0, {128, 252, 0}, 1), kGeneral);
    ASSERT_EQ(setSwitch(5, {128, 252, 0}, 1), 0);
    ASSERT_EQ(reserve(5, &policies.aux0Switch1), 0);
    // With the switch held at 1 the filter is bypassed, giving 0x2003.
    ASSERT_EQ(commit(), 0);
    EXPECT_EQ(ifBoard.peek(IfBoard::kIfTxSwitches), 0x2003u);
    ASSERT_EQ(setSwitch(6, {128, 252, 0}, 0), 0);
    EXPECT_EQ(reserve(6, &policies.aux0Switch1), kExclusiveConflict);
}

TEST_F(RfOutFilter, MessagesAreAcceptedAndIgnored) {
    ASSERT_EQ(setFilters({{2, 0, {3, 80, 0}}}), 0);
    auto& p = static_cast<cbak::iPrimitive&>(*filter);
    // Both sendMessage overloads succeed for these types but commit nothing, so the path 2 set
    // above stays unwritten.
    for (ConfigV1_MessageType type : {1u, 6u, 8u}) {
        tStatus status;
        p.ConfigV1_sendMessage(2u, type, status);
        p.ConfigV1_sendMessage(0, 2u, type, {client(5), 2}, status);
        EXPECT_TRUE(status.isSuccess());
    }
    EXPECT_EQ(takeWrites(), Writes{});
}

TEST_F(RfOutFilter, AListRestoresTheSavedPath) {
    tStatus status;
    auto* listener = filter->asListStateListener();
    ASSERT_EQ(setFilters({{2, 0, {3, 80, 0}}}), 0);
    listener->restoreDeployedSettings(status);  // nothing saved: kept
    EXPECT_EQ(path(), 2u);
    listener->saveDeployedSettings(status);
    ASSERT_EQ(setFilters({{3, 0, {3, 80, 0}}}), 0);
    // The restore brings back the saved path 2 and discards the 3 set after the save.
    listener->restoreDeployedSettings(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(path(), 2u);
}

TEST_F(RfOutFilter, AFailedCommitLeavesTheSwitchDirtyAndAnAbortedListIsReadBack) {
    bus.failAt(IfBoard::kIfTxSwitches, -52018);
    ASSERT_EQ(setFilters({{1, 0, {3, 80, 0}}}), 0);
    // The failed write reports -52018 and keeps the switch policy pending.
    EXPECT_EQ(commit(), -52018);
    EXPECT_TRUE(policies.aux0Switch1.commitPending);
    bus.clearFailures();
    clearRecords();
    ASSERT_EQ(commit(), 0);  // the cache is still dirty: read back, then written
    auto log = bus.take();
    ASSERT_EQ(log.size(), 2u);
    // Entry 0 is a read; only its direction is checked, not its value.
    EXPECT_FALSE(log[0].write);
    EXPECT_EQ(log[1], (hosthw::boards::BusAccess{true, IfBoard::kIfTxSwitches, 0x2021}));
    // Even though the cache has just been written, an abort makes the next commit read back the
    // poked 0x2000 and then rewrite 0x2021 for path 1.
    ifBoard.poke(IfBoard::kIfTxSwitches, 0x2000);
    tStatus status;
    filter->asListStateListener()->onListAbort(status);
    ASSERT_EQ(commit(), 0);
    log = bus.take();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (hosthw::boards::BusAccess{false, IfBoard::kIfTxSwitches, 0x2000}));
    EXPECT_EQ(log[1], (hosthw::boards::BusAccess{true, IfBoard::kIfTxSwitches, 0x2021}));
}

}  // namespace
}  // namespace rftest
