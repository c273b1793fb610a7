// The reference clock on the virtual LO1 board: bring-up on the oscillator, each source, a lock that
// never comes, the reference output, the settle count at its saturation edge, and a wait that a device
// removal ends.
#include <chrono>
#include <string>
#include <thread>

#include "core/primitives/refclock/tessor_ref_clock_primitive.h"
#include "host/kal/clock_control.h"
#include "host/kal/kal_control.h"
#include "tests/platform/fake_presence.h"
#include "tests/primitives/lo/lo_rig.h"
#include "tests/reservation/support.h"

namespace {

using lotest::BusAccess;
using nQOAPALS100::tStatus;
using nVEXAK000::tTessorRefClockPrimitive;
using Settings = BasecardConfigV1ki::ReferenceClockSourceSettings;

constexpr uint32_t kRefPllControl = 0x7130;
constexpr uint32_t kRouting = 0x7140;
constexpr uint32_t kSync = 0x7144;
constexpr uint32_t kTuning = 0x7150;
constexpr uint32_t kDacSetup = 0x7154;
constexpr uint32_t kHmc = 0x7180;
constexpr uint32_t kSettleRx = 0x5224;
constexpr uint32_t kSettleTx = 0x3224;
constexpr int kExtRefBlockTx = 2;
constexpr int kExtRefBlockRx = 5;

class RefClock : public lotest::LoRig {
  protected:
    RefClock() : policies(&bundle.reservationManager(), scratch) {
        clock.reset(new (scratch, true) tTessorRefClockPrimitive(&lo1Common.ClockingWin, &lo1Rx.ExtRefLockMgmt,
                                                                 &lo1Tx.ExtRefLockMgmt, &resources, policies));
        hostkal::clearPrintedLines();
    }
    i64 init() {
        tStatus status;
        clock->initBoardAfterFPGALoad(status);
        return status.getCode();
    }
    // One client asks for the settings and reserves the source; then a commit message.
    i64 request(const Settings& settings, u32 who = 5) {
        tStatus status;
        clock->BasecardConfigV1_setReferenceClockSource(0, restest::client(who), &settings, status);
        reserve(policies.referenceClockSource, who, status);
        return status.getCode();
    }
    i64 requestOutput(bool enable, u32 who = 5) {
        tStatus status;
        clock->BasecardConfigV1_setReferenceClockOutputEnable(2, restest::client(who), enable, status);
        reserve(policies.referenceClockExport, who, status);
        return status.getCode();
    }
    template <typename P>
    void reserve(P& policy, u32 who, tStatus& status) {
        reservation_ReservationDirtiness dirtiness = 0;
        rfvrdreserve::ReservationClientID conflicting;
        policy.reserve(restest::client(who), dirtiness, conflicting, status);
    }
    i64 commit(u32 type = 1) {
        tStatus status;
        clock->ConfigV1_sendMessage(0, type, status);
        return status.getCode();
    }
    std::vector<BusAccess> refWrites() const { return writesIn(0x7100, 0x100); }
    static std::vector<std::string> linesWith(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : hostkal::printedLines()) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }

    rfvrdreserve_impl::ReservationClientExternalResources bundle{restest::kGeneral, restest::kGeneral,
                                                                restest::kGeneral, restest::kGeneral,
                                                                restest::kGeneral, restest::kGeneral, false};
    nVEXAK000::tTessorReservationPolicies policies;
    std::unique_ptr<tTessorRefClockPrimitive> clock;
};

TEST_F(RefClock, BringUpProgramsTheOscillatorPathInOrderAndWaitsForLock) {
    const uint64_t before = hostkal::virtualNow();
    ASSERT_EQ(init(), 0);
    const std::vector<BusAccess> expected = {
        {true, kRefPllControl, 0x10},   {true, kRouting, 0x30},        {true, kDacSetup, 0x380001},
        {true, kTuning, 0xAA4},         {true, kHmc + 0x04, 0x7FC},    {true, kHmc + 0x00, 0},
        {true, kHmc + 0x08, 0x4},       {true, kHmc + 0x0C, 0x28},     {true, kHmc + 0x10, 0x100},
        {true, kHmc + 0x14, 0xCA8642},  {true, kHmc + 0x18, 0x7A7C},   {true, kHmc + 0x1C, 0x40130A},
        {true, kHmc + 0x20, 0x2DFFE},   {true, kHmc + 0x24, 0x8A850},  {true, kHmc + 0x28, 0x2},
        {true, kHmc + 0x2C, 0x3C0C4},   {true, kHmc + 0x30, 0},        {true, kHmc + 0x38, 0},
        {true, kHmc + 0x3C, 0x102},     {true, kHmc + 0x10, 0},        {true, kHmc + 0x1C, 0x60130A},
    };
    EXPECT_EQ(refWrites(), expected);
    EXPECT_GE(hostkal::virtualNow() - before, 1'500'000'000u);
    EXPECT_TRUE(lo1.hmc703Locked());
    EXPECT_TRUE(clock->committedSource().valid);
    EXPECT_TRUE(clock->committedOutput().valid);
    EXPECT_FALSE(clock->committedOutput().enabled);
    // Unchanged request: no register, no wait.
    clearLog();
    ASSERT_EQ(request({0, 0, 0}), 0);
    const uint64_t quiet = hostkal::virtualNow();
    EXPECT_EQ(commit(), 0);
    EXPECT_TRUE(writes().empty());
    EXPECT_LT(hostkal::virtualNow() - quiet, 1'000'000u);
}

struct SourceCase {
    Settings settings;
    bool externalPresent;
    uint32_t routingSelection;  // bits 0, 4, 5, 8, 16, 20 of the routing word
    uint32_t dividerWord;       // ReferenceDivisorReg as written (0 when not written)
    i64 code;
};

TEST_F(RefClock, EachSourceRoutesProgramsAndLocksOrFails) {
    const SourceCase cases[] = {
        {{0, 5, 0}, false, 0x30, 0, 0},                           // tuning only: divider unchanged
        {{1, 0, 10000000}, true, 0x10001, 0, 0},                  // external, divider 2 as before
        {{2, 0, 40000000}, false, 0x100100, 40, 0},               // third input, divider 20
        {{1, 0, 10000000}, false, 0x10001, 0, -1074097950},       // no external clock: no lock
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.settings.source);
        tStatus fresh;
        lo1.setExternalReferencePresent(c.externalPresent);
        ASSERT_EQ(init(), 0);
        clearLog();
        hostkal::clearPrintedLines();
        ASSERT_EQ(request(c.settings), 0);
        const uint64_t before = hostkal::virtualNow();
        EXPECT_EQ(commit(), c.code);
        EXPECT_GE(hostkal::virtualNow() - before, 1'500'000'000u);
        const uint32_t kSelection = 0x110131;
        EXPECT_EQ(lo1.peek(kRouting) & kSelection, c.routingSelection);
        EXPECT_EQ(lo1.peek(kTuning), c.settings.tcxoTuning);
        std::vector<uint32_t> dividers;
        for (const BusAccess& a : writesIn(kHmc + 0x08, 4)) dividers.push_back(a.value);
        EXPECT_EQ(dividers, c.dividerWord == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.dividerWord});
        EXPECT_EQ(clock->committedSource().valid, c.code == 0);
        EXPECT_EQ(linesWith("Ref Clock did not lock.").size(), c.code == 0 ? 0u : 1u);
        // Leaves the next case a clean start: the client's request is withdrawn.
        policies.referenceClockSource.releaseAll(restest::client(5));
    }
}

TEST_F(RefClock, AFrequencyChangeReprogramsOnlyTheInputsThatUseIt) {
    ASSERT_EQ(init(), 0);
    clearLog();
    ASSERT_EQ(request({0, 0, 12345}), 0);
    EXPECT_EQ(commit(), 0);
    EXPECT_TRUE(writes().empty());
    ASSERT_EQ(request({2, 0, 1}), 0);
    EXPECT_EQ(commit(), 0);
    clearLog();
    ASSERT_EQ(request({2, 0, 2}), 0);
    EXPECT_EQ(commit(), 0);
    EXPECT_FALSE(writesIn(kHmc + 0x1C, 4).empty() && writesIn(kHmc + 0x10, 4).empty());
}

TEST_F(RefClock, ALockThatNeverComesFailsAfterThePollAndTheNextCommitReprograms) {
    ASSERT_EQ(init(), 0);
    lo1.setRefPllNeverLocks(true);
    ASSERT_EQ(request({2, 0, 1}), 0);
    const uint64_t before = hostkal::virtualNow();
    EXPECT_EQ(commit(), -1074097950);
    EXPECT_GE(hostkal::virtualNow() - before, 1'600'000'000u);
    EXPECT_EQ(linesWith("Ref Clock did not lock.").size(), 1u);
    EXPECT_FALSE(clock->committedSource().valid);
    EXPECT_FALSE(clock->committedOutput().valid);
    // The policies keep their commit in progress.
    EXPECT_TRUE(policies.referenceClockSource.commitPending);
    EXPECT_TRUE(policies.referenceClockExport.commitPending);
    // The unchanged request is applied again: its registers hold their values, so it comes down to a
    // new wait for lock.
    lo1.setRefPllNeverLocks(false);
    const uint64_t again = hostkal::virtualNow();
    EXPECT_EQ(commit(), 0);
    EXPECT_GE(hostkal::virtualNow() - again, 1'500'000'000u);
    EXPECT_TRUE(clock->committedSource().valid);
    EXPECT_FALSE(policies.referenceClockSource.commitPending);
}

// A lock state of all ones is a card that left the bus (-52018), not a lock: the commit fails at once
// and commits nothing; once the board answers, the next commit locks.
TEST_F(RefClock, ALockStateOfAllOnesIsNoLock) {
    ASSERT_EQ(init(), 0);
    bus.failAt(kHmc + 0x48, 0, false);
    ASSERT_EQ(request({2, 0, 1}), 0);
    const uint64_t before = hostkal::virtualNow();
    EXPECT_EQ(commit(), -52018);
    EXPECT_LT(hostkal::virtualNow() - before, 1'600'000'000u);
    EXPECT_FALSE(clock->committedSource().valid);
    bus.clearFailures();
    EXPECT_EQ(commit(), 0);
    EXPECT_TRUE(clock->committedSource().valid);
}

TEST_F(RefClock, RefusedSourcesWriteNothingAndInvalidateTheCommittedState) {
    ASSERT_EQ(init(), 0);
    clearLog();
    ASSERT_EQ(request({1, 0, 9999999}), 0);
    EXPECT_EQ(commit(), -52002);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(linesWith("external reference clock source frequency must be 10MHz, not 9999999").size(), 1u);
    policies.referenceClockSource.releaseAll(restest::client(5));
    ASSERT_EQ(request({3, 0, 0}), 0);
    EXPECT_EQ(commit(), -52002);
    EXPECT_EQ(linesWith("ReferenceClockSource cannot be 3").size(), 1u);
    EXPECT_FALSE(clock->committedSource().valid);
    EXPECT_FALSE(clock->committedOutput().valid);
}

TEST_F(RefClock, ABringUpThatFailedStillCountsAsThePowerOnState) {
    lo1.setRefPllNeverLocks(true);
    EXPECT_EQ(init(), -1074097950);
    EXPECT_TRUE(clock->committedSource().valid);
    EXPECT_EQ(lo1.peek(kTuning), 0xAA4u);  // though tuning 0 is recorded
    clearLog();
    ASSERT_EQ(request({0, 0, 0}), 0);
    EXPECT_EQ(commit(), 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(RefClock, MessagesAndRequestIds) {
    ASSERT_EQ(init(), 0);
    clearLog();
    EXPECT_EQ(commit(2), 0);
    EXPECT_EQ(commit(7), 0);
    EXPECT_EQ(commit(3), -52002);
    EXPECT_TRUE(writes().empty());
    tStatus status;
    const Settings s{0, 0, 0};
    clock->BasecardConfigV1_setReferenceClockSource(1, restest::client(5), &s, status);
    EXPECT_EQ(status.getCode(), -52002);
    status.clear();
    clock->BasecardConfigV1_setReferenceClockSource(0, restest::client(5), nullptr, status);
    EXPECT_EQ(status.getCode(), -52005);
    status.clear();
    clock->BasecardConfigV1_setReferenceClockOutputEnable(0, restest::client(5), true, status);
    EXPECT_EQ(status.getCode(), -52002);
    status.clear();
    clock->BasecardConfigV1_setReferenceClockSource(0, rfvrdreserve::ReservationClientID(), &s, status);
    EXPECT_NE(status.getCode(), 0);  // the policy's null-client code
}

TEST_F(RefClock, EnablingTheOutputTwicePulsesSyncOnce) {
    ASSERT_EQ(init(), 0);
    clearLog();
    ASSERT_EQ(requestOutput(true), 0);
    EXPECT_EQ(commit(), 0);
    EXPECT_EQ(writesIn(kRouting, 4), (std::vector<BusAccess>{{true, kRouting, 0x1030}}));
    EXPECT_EQ(writesIn(kSync, 4), (std::vector<BusAccess>{{true, kSync, 1}, {true, kSync, 0}}));
    clearLog();
    ASSERT_EQ(requestOutput(true), 0);
    EXPECT_EQ(commit(), 0);
    EXPECT_TRUE(writes().empty());
    ASSERT_EQ(requestOutput(false), 0);
    EXPECT_EQ(commit(), 0);
    EXPECT_EQ(writesIn(kRouting, 4), (std::vector<BusAccess>{{true, kRouting, 0x30}}));
    EXPECT_TRUE(writesIn(kSync, 4).empty());  // already clear
}

// After a reload of the board FPGA with the output on, bring-up writes the routing word from its cache
// with the output bit still set; the state records that write, so a commit that wants the output off
// clears it.
TEST_F(RefClock, AReloadWithTheOutputOnRecordsTheOutputAsWritten) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(requestOutput(true), 0);
    ASSERT_EQ(commit(), 0);
    clearLog();
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(writesIn(kRouting, 4).size(), 1u);
    EXPECT_EQ(writesIn(kRouting, 4)[0].value & 0x1000u, 0x1000u);
    EXPECT_TRUE(clock->committedOutput().enabled);
    clearLog();
    ASSERT_EQ(requestOutput(false), 0);
    ASSERT_EQ(commit(), 0);
    EXPECT_EQ(lo1.peek(kRouting) & 0x1000u, 0u);
}

struct SettleCase {
    uint32_t time;
    uint32_t count;
};

TEST_F(RefClock, GetTimeSettledProgramsTheCountSaturatedAt31Bits) {
    const SettleCase cases[] = {
        {50, 2000},
        {53687091, 0x7FFFFFF8},  // the last time that fits
        {53687092, 0x7FFFFFFF},  // would wrap to 0x20 in 32 bits
        {0, 0},
        {0xFFFFFFFF, 0x7FFFFFFF},
    };
    for (const SettleCase& c : cases) {
        SCOPED_TRACE(c.time);
        clearLog();
        tStatus status;
        uint32_t time = c.time;
        clock->BasecardConfigV1_getTimeSettled(0, time, status);
        ASSERT_EQ(status.getCode(), 0);
        EXPECT_EQ(time, c.time);  // both blocks settled
        EXPECT_EQ(writesIn(kSettleRx, 4), (std::vector<BusAccess>{{true, kSettleRx, c.count}}));
        EXPECT_EQ(writesIn(kSettleTx, 4), (std::vector<BusAccess>{{true, kSettleTx, c.count}}));
    }
}

TEST_F(RefClock, GetTimeSettledAnswers) {
    tStatus status;
    uint32_t time = 25;  // 1000: the reset value, nothing to write
    clock->BasecardConfigV1_getTimeSettled(0, time, status);
    EXPECT_EQ(time, 25u);
    EXPECT_TRUE(writesIn(kSettleRx, 4).empty());
    lo1.setLocked(kExtRefBlockTx, false);
    clock->BasecardConfigV1_getTimeSettled(0, time, status);
    EXPECT_EQ(time, 0u);
    lo1.setLocked(kExtRefBlockTx, true);
    lo1.setLocked(kExtRefBlockRx, false);
    time = 25;
    clearLog();
    clock->BasecardConfigV1_getTimeSettled(0, time, status);
    EXPECT_EQ(time, 0u);
    EXPECT_EQ(readsIn(0x3228, 4), 0u);  // the transmit block is not asked
    EXPECT_EQ(status.getCode(), 0);
    time = 7;
    clock->BasecardConfigV1_getTimeSettled(1, time, status);
    EXPECT_EQ(status.getCode(), -52005);
    EXPECT_EQ(time, 7u);
    // While a list commit is compiled nothing is read; the poller's inserter is only a marker here.
    status.clear();
    int marker = 0;
    resources.getPollerWithRedirection().inserter = reinterpret_cast<listmodek::iListInstructionInserter*>(&marker);
    clock->BasecardConfigV1_getTimeSettled(0, time, status);
    resources.getPollerWithRedirection().inserter = nullptr;
    EXPECT_EQ(time, 0xFFFFFFFFu);
}

// The reference blocks' lock status is read as well when the settle time is asked. Its 31-bit count
// under the locked bit may read all ones on a reference locked long enough, so all ones is settled only
// while the card still answers; from a card gone from the bus it is no answer (-52018).
TEST_F(RefClock, ASettleLockStatusOfAllOnesIsSettledOnlyWhileTheCardAnswers) {
    presencetest::FakePresence presence;
    resources.setPresence(&presence);
    lo1.setLocked(kExtRefBlockTx, true);
    lo1.setLocked(kExtRefBlockRx, true);
    tStatus status;
    uint32_t time = 25;
    // A value other than all ones asks nothing more.
    clock->BasecardConfigV1_getTimeSettled(0, time, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(time, 25u);
    EXPECT_EQ(presence.asked, 0);

    bus.failAt(0x3228, 0, false);
    clock->BasecardConfigV1_getTimeSettled(0, time, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(time, 25u);
    EXPECT_EQ(presence.asked, 1);

    presence.there = false;
    clock->BasecardConfigV1_getTimeSettled(0, time, status);
    ASSERT_GT(readsIn(0x3228, 4), 0u);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(time, 25u);

    // Nothing to ask is no answer either.
    status.clear();
    resources.setPresence(nullptr);
    clock->BasecardConfigV1_getTimeSettled(0, time, status);
    EXPECT_EQ(status.getCode(), -52018);
    bus.clearFailures();
}

// A device removal aborts the list-mode waits: a commit sleeping for the PLL returns at once with the
// removal's code, before its 1.5 s are up.
TEST_F(RefClock, ARemovalEndsTheLockWait) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(request({2, 0, 1}), 0);
    hostkal::setVirtualWaitGrace(30'000'000);  // the sleeping commit blocks in real time
    const uint64_t before = hostkal::virtualNow();
    const auto start = std::chrono::steady_clock::now();
    i64 code = 0;
    std::thread waiter([&] { code = commit(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    resources.abortWaits(-52020);
    waiter.join();
    EXPECT_EQ(code, -52020);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_LT(hostkal::virtualNow() - before, 1'500'000'000u);
    resources.resumeWaits();
}

}  // namespace
