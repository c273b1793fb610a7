// The LO committer on the virtual IF and modem boards: the RF-out filter and switch written inside one
// limiter session on a commit message and at initialisation, the messages it ignores, a failing filter,
// a missing filter, and the session its destructor closes.
#include <optional>
#include <string>

#include "core/platform/startup.h"
#include "core/primitives/lo/lo_committer_primitive.h"
#include "host/hw/bringup/limiter_model.h"
#include "tests/primitives/rf/rf_rig.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::LoCommitterPrimitive;
using rftest::IfBoard;
using Trace = std::vector<std::string>;

// Fixture that builds the RF-out filter and the out switch on the IF TX and IF LO windows, then
// the committer over both and the limiter helper. The limiter model sits on the bus at the limiter
// map's base, so session opens and closes appear in the bus record as reads.
class LoCommitter : public rftest::RfRig {
  protected:
    // One status runs through all three constructions, so any failure reaches the single assert.
    // The committer comes last because it takes the addresses of the filter and switch held in the
    // optionals. Clearing the records drops construction traffic, so each test sees only its own
    // accesses.
    void SetUp() override {
        nQOAPALS100::initializeRunTime();
        bus.attach(&limiterModel);
        tStatus status;
        filter.emplace(&ifTx, &txHandler, policies, listeners, status);
        outSwitch.emplace(1u, &ifTx, &ifLo, &txHandler, policies, listeners, status);
        committer.emplace(limiter, &*filter, &*outSwitch, committerListeners, status);
        ASSERT_TRUE(status.isSuccess());
        clearRecords();
    }
    // The teardown runs in the reverse order of the setup. The committer goes first because it
    // points at the filter and switch. The limiter model is detached only after that, because the
    // committer's destructor can still close a session on the bus.
    void TearDown() override {
        committer.reset();
        outSwitch.reset();
        filter.reset();
        bus.detach(&limiterModel);
        nQOAPALS100::uninitializeRunTime();
    }
    // The message goes through the primitive interface with setting id 12, the id both listeners
    // are registered for. The type selects the message, and the context carries client 5 with
    // value 2.
    i64 message(u32 type) {
        tStatus status;
        static_cast<cbak::iPrimitive&>(*committer).ConfigV1_sendMessage(1, 12u, type, {client(5), 2}, status);
        return status.getCode();
    }
    i64 initialise() {
        tStatus status;
        committer->commit(status);
        return status.getCode();
    }
    // The bus trace as limiter steps and writes of the two blocks (each run once).
    Trace trace() {
        Trace out;
        for (const auto& a : bus.take()) {
            std::string step;
            if (!a.write && a.address == hosthw::bringup::LimiterModel::kSessionRequest) step = "limiter open";
            if (!a.write && a.address == hosthw::bringup::LimiterModel::kSessionClose) step = "limiter close";
            if (a.write && a.address == IfBoard::kIfTxSwitches) step = "IfTx switches";
            if (a.write && a.address == rftest::kModemIfLoSwitches) step = "IfLo switches";
            // Addresses that are not recognised are dropped, and a repeat of the previous step is
            // merged into it. Two session-request reads in a row therefore give one "limiter
            // open", while IfTx, IfLo, IfTx stays as three steps.
            if (step.empty() || (!out.empty() && out.back() == step)) continue;
            out.push_back(step);
        }
        return out;
    }
    i64 setPath(u32 path) {
        tStatus status;
        // This is one filter setting for filter 0. Only its path varies between tests, which gives
        // the next commit a change to write.
        const ConfigV1ki::FilterSetting setting{path, 0, {3, 80, 0}};
        static_cast<cbak::iPrimitive&>(*filter).ConfigV1_setFilters(0, &setting, 1, status);
        return status.getCode();
    }

    hosthw::bringup::LimiterModel limiterModel;
    nLimiterRegMap::tLimiterRegMap limiterMap{&bus, 0xC000, 0, 0x1000};
    nVEXAK000::tTessorLimiterHelper limiter{limiterMap, readResources.getPollerWithRedirection(), scratch};
    // The optionals let a test reset and re-create the primitives and fix the order in which they
    // are destroyed.
    std::optional<nVEXAK000::tTessorRFOutFilterPrimitive> filter;
    std::optional<LoCommitterPrimitive::OutSwitch> outSwitch;
    rftest::Listeners committerListeners;
    std::optional<LoCommitterPrimitive> committer;
};

// The committer registers exactly one listener per side, side 0 and side 1, each of kind 3 with
// setting id 12 and no component uid.
TEST_F(LoCommitter, ListensToLoMessagesOfTarget12OnBothSides) {
    ASSERT_EQ(committerListeners.size(), 2u);
    for (u32 side = 0; side < 2; ++side) {
        EXPECT_TRUE(committerListeners[side].uid.isNone());
        EXPECT_EQ(committerListeners[side].kind, 3u);
        EXPECT_EQ(committerListeners[side].index, side);
        EXPECT_EQ(committerListeners[side].settingId, 12u);
    }
}

// Initialisation writes everything inside one session, and the IfTx switches appear on both sides
// of the IfLo write. The force flag is clear once the commit ends.
TEST_F(LoCommitter, InitialisationWritesBothBlocksForcedInOneSession) {
    ASSERT_EQ(initialise(), 0);
    EXPECT_EQ(trace(), (Trace{"limiter open", "IfTx switches", "IfLo switches", "IfTx switches", "limiter close"}));
    EXPECT_FALSE(limiterModel.held());
    EXPECT_FALSE(outSwitch->forceFlag());
}

TEST_F(LoCommitter, ACommitMessageWritesWhatChangedUnderTheLimiter) {
    ASSERT_EQ(initialise(), 0);
    // This call discards the initialisation traffic, so each loop pass sees only its own message.
    trace();
    ASSERT_EQ(setPath(2), 0);
    // Message types 1 and 6 both commit, and each one opens and closes its own session.
    for (u32 type : {1u, 6u}) {
        ASSERT_EQ(message(type), 0);
        const Trace t = trace();
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t.front(), "limiter open");
        EXPECT_EQ(t.back(), "limiter close");
    }
    EXPECT_FALSE(limiterModel.held());
}

TEST_F(LoCommitter, OtherMessagesTouchNothing) {
    ASSERT_EQ(setPath(2), 0);
    // Message types 0, 2 and 8 return success and reach nothing on the bus.
    for (u32 type : {0u, 2u, 8u}) EXPECT_EQ(message(type), 0);
    EXPECT_TRUE(bus.take().empty());
}

TEST_F(LoCommitter, AFailingFilterSkipsTheSwitchAndLeavesTheLimiterOpen) {
    ASSERT_EQ(initialise(), 0);
    ASSERT_EQ(setPath(3), 0);
    trace();
    // The IfTx switch write now fails. The commit stops there: the IfLo switch and the session
    // close are never reached, and the error code is returned unchanged.
    bus.failAt(IfBoard::kIfTxSwitches, -52018);
    EXPECT_EQ(message(1), -52018);
    EXPECT_TRUE(limiterModel.held());
    const Trace t = trace();
    EXPECT_EQ(std::count(t.begin(), t.end(), "IfLo switches"), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), "limiter close"), 0);
    EXPECT_FALSE(outSwitch->forceFlag());  // unchanged
    // The destructor closes what was left open.
    bus.clearFailures();
    committer.reset();
    EXPECT_FALSE(limiterModel.held());
}

// The committer is rebuilt with no filter. The trace is taken once to drop any rebuild traffic,
// and the initialisation still writes both switch blocks inside one session.
TEST_F(LoCommitter, WithoutAFilterTheSwitchIsStillInitialisedAndForced) {
    committer.reset();
    tStatus status;
    committer.emplace(limiter, nullptr, &*outSwitch, committerListeners, status);
    trace();
    ASSERT_EQ(initialise(), 0);
    EXPECT_EQ(trace(), (Trace{"limiter open", "IfLo switches", "IfTx switches", "limiter close"}));
}

TEST_F(LoCommitter, AnErrorOnEntryDoesNothing) {
    tStatus status;
    // Each call below receives an already-failed status, so it must return without touching the
    // bus.
    QO_SET_STATUS(status, -52018);
    committer->commit(status);
    static_cast<cbak::iPrimitive&>(*committer).ConfigV1_sendMessage(0, 12u, 1u, {client(5), 2}, status);
    EXPECT_TRUE(bus.take().empty());
}

}  // namespace
