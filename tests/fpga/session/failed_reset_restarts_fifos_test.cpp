// A session reset or abort that fails at a channel which does not stop (A's receive FIFO) changes
// nothing it can put back: B's transmit FIFO, which the call stopped on its way, runs again, and B's next
// acquire is answered without B starting it anew.
#include <string>

#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace failed_reset_restarts_fifos {
namespace {

constexpr int32_t kNotStarted = -52010;
constexpr uint32_t kSessionAbort = 0x4020830F;
constexpr uint64_t kOwnerA = 0xA1, kOwnerB = 0xB2;

class FailedResetFifos : public StuckChannel, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedResetFifos, AnotherClientsFifoRunsAgain) {
    const bool reset = GetParam();
    auto& a = open();
    auto& b = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    ASSERT_EQ(configure(b, kSignatureA, &downloaded), 0);
    UserMemory rxA(kRing), txB(kRing);
    ASSERT_EQ(deploy(a, kOwnerA, kLoopbackRx, rxA, kRing), 0);
    ASSERT_EQ(fifoCall(a, kStartFifo, kOwnerA, kLoopbackRx), 0);
    ASSERT_EQ(deploy(b, kOwnerB, kLoopbackTx, txB, kRing), 0);
    ASSERT_EQ(fifoCall(b, kStartFifo, kOwnerB, kLoopbackTx), 0);
    keepFromStopping(kLoopbackRx, true);

    int32_t in = 0;
    StatusOnly out{};
    EXPECT_EQ(call(a, reset ? kReset : kSessionAbort, in, out), kChannelDidNotStop);
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running) << "the failed call left B's FIFO stopped";
    EXPECT_NE(acquire(b, kOwnerB, kLoopbackTx, 512, 0), kNotStarted) << "B's FIFO is no longer started";

    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(fifoCall(a, kStopFifo, kOwnerA, kLoopbackRx), 0);
    EXPECT_EQ(fifoCall(b, kStopFifo, kOwnerB, kLoopbackTx), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, FailedResetFifos, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SessionReset" : "SessionAbort");
                         });

}  // namespace
}  // namespace failed_reset_restarts_fifos
}  // namespace fpgadevicetest
