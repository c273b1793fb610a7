// The limiter bracket on the virtual limiter: engage and release polled at once or compiled into a
// list, the 5 ms time-out, the fault bits, and release doing nothing once the status holds an error.
#include <gtest/gtest.h>

#include "core/primitives/bringup/tessor_limiter_helper.h"
#include "core/regaccess/listmode/assembler.h"
#include "primitives/bringup/bringup_fixture.h"

namespace {

using bringuptest::BringupFixture;
using bringuptest::tStatus;
using hosthw::bringup::LimiterModel;
using nVEXAK000::tTessorLimiterHelper;

// Records the poll requests a list compile would turn into instructions.
class RecordingInserter : public listmodek::iListInstructionInserter {
  public:
    // Holds the arguments of one setPollForNextRead call, except the unnamed u64, which is
    // dropped.
    struct Poll {
        u32 timeout;
        u64 mask;
        u64 expected;
        bool flag;
    };
    void setPollForNextRead(u32 timeout, u64 mask, u64 expected, bool flag, u64, tStatus&) override {
        polls.push_back({timeout, mask, expected, flag});
        // armed stays true until clearPollForNextRead runs, so a false value at the end shows the
        // last poll request was cleared.
        armed = true;
    }
    void clearPollForNextRead() override {
        ++clears;
        armed = false;
    }
    std::vector<Poll> polls;
    int clears = 0;
    bool armed = false;
};

class LimiterHelper : public BringupFixture {
  protected:
    // Counts bus reads at one address and ignores writes.
    size_t readsOf(uint32_t address) {
        size_t n = 0;
        for (const auto& a : rig.bus.log()) n += (!a.write && a.address == address) ? 1 : 0;
        return n;
    }
    // poller and scratch are declared before limiter, which takes both in its constructor.
    RegisterPoller::PollerWithRedirection poller;
    tStatus scratch;
    tTessorLimiterHelper limiter{board.hostMap->LimiterWin, poller, scratch};
};

TEST_F(LimiterHelper, AGrantAtTheFirstReadEngagesAtOnceAndReleaseClosesIt) {
    tStatus status;
    limiter.engage(status);
    EXPECT_EQ(status.getCode(), 0);
    // A single request read means the grant came on the first read, with no polling.
    EXPECT_EQ(readsOf(LimiterModel::kSessionRequest), 1u);
    EXPECT_TRUE(rig.limiter.held());
    limiter.release(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_GE(readsOf(LimiterModel::kSessionClose), 2u);
    EXPECT_FALSE(rig.limiter.held());
}

TEST_F(LimiterHelper, ALateGrantAndALateCloseArePolledForUntilDone) {
    // The grant comes on read 31 and the close on read 11, which gives the counts checked below.
    rig.limiter.setGrantAfterReads(30);
    rig.limiter.setCloseAfterReads(10);
    tStatus status;
    limiter.engage(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(readsOf(LimiterModel::kSessionRequest), 31u);
    limiter.release(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(readsOf(LimiterModel::kSessionClose), 11u);
    EXPECT_FALSE(rig.limiter.held());
}

TEST_F(LimiterHelper, AGrantThatNeverComesTimesOutAfterFiveMilliseconds) {
    rig.limiter.setNeverGrant(true);
    const u64 before = hostkal::virtualNow();
    tStatus status;
    limiter.engage(status);
    // -52007 is reported once polling has passed 5 ms of virtual time. The 50 ms bound checks that
    // it gives up soon after.
    EXPECT_EQ(status.getCode(), -52007);
    EXPECT_GE(hostkal::virtualNow() - before, 5'000'000u);
    EXPECT_LT(hostkal::virtualNow() - before, 50'000'000u);
}

TEST_F(LimiterHelper, FaultBitsWithTheDoneBitFailTheCheck) {
    // Bits 28 and 31, alone or together, fail both engage and release with -52018. release gets a
    // fresh status so that it is not skipped.
    for (uint32_t fault : {1u << 28, 1u << 31, (1u << 28) | (1u << 31)}) {
        rig.limiter.setFaultBits(fault);
        tStatus engaged;
        limiter.engage(engaged);
        EXPECT_EQ(engaged.getCode(), -52018) << std::hex << fault;
        tStatus released;
        limiter.release(released);
        EXPECT_EQ(released.getCode(), -52018) << std::hex << fault;
    }
}

TEST_F(LimiterHelper, AnErrorInsideTheBracketLeavesTheSessionOpenUntilTheNextCleanBracket) {
    tStatus status;
    limiter.engage(status);
    ASSERT_TRUE(rig.limiter.held());
    QO_SET_STATUS(status, -52006);  // a write inside the bracket failed
    limiter.release(status);
    EXPECT_EQ(status.getCode(), -52006);
    // With an error in status, release makes no close read, so the session stays held.
    EXPECT_TRUE(rig.limiter.held());
    EXPECT_EQ(readsOf(LimiterModel::kSessionClose), 0u);
    // The next bracket is granted while the session is still held, and closes it.
    tStatus next;
    limiter.engage(next);
    limiter.release(next);
    EXPECT_EQ(next.getCode(), 0);
    EXPECT_FALSE(rig.limiter.held());
}

TEST_F(LimiterHelper, WhileAListIsCompiledEachPollBecomesOneInstructionAndNothingWaits) {
    // A limiter that never grants or closes would make direct polling time out. While snooping,
    // each poll is one read plus a recorded instruction instead.
    rig.limiter.setNeverGrant(true);
    rig.limiter.setNeverClose(true);
    RecordingInserter inserter;
    tStatus status;
    // From here until onStopCommitSnooping at the end, the poller routes its poll requests to the
    // inserter.
    poller.onStartCommitSnooping(&inserter, status);
    const u64 before = hostkal::virtualNow();
    limiter.engage(status);
    limiter.release(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_LT(hostkal::virtualNow() - before, 1'000'000u);
    EXPECT_EQ(readsOf(LimiterModel::kSessionRequest), 1u);
    EXPECT_EQ(readsOf(LimiterModel::kSessionClose), 1u);
    ASSERT_EQ(inserter.polls.size(), 2u);
    for (const auto& poll : inserter.polls) {
        // 5000 matches the 5 ms time-out of direct polling, and a mask and expected value of 1
        // test only the lowest bit.
        EXPECT_EQ(poll.timeout, 5000u);
        EXPECT_EQ(poll.mask, 1u);
        EXPECT_EQ(poll.expected, 1u);
    }
    EXPECT_EQ(inserter.clears, 2);
    EXPECT_FALSE(inserter.armed);
    poller.onStopCommitSnooping(status);
}

TEST_F(LimiterHelper, AReadOutsideTheWindowReportsNotFound) {
    // At 0xC000 with offset 0x10 and size 0x8, the map cannot reach the session request register.
    // The empty bus log shows the refusal comes before any bus access.
    nLimiterRegMap::tLimiterRegMap outside(&rig.bus, 0xC000, 0x10, 0x8);
    tTessorLimiterHelper narrow(outside, poller, scratch);
    tStatus status;
    narrow.engage(status);
    EXPECT_EQ(status.getCode(), -52006);
    EXPECT_TRUE(rig.bus.log().empty());
}

}  // namespace
