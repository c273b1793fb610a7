// A session reset or abort that fails at a channel which does not stop (A's receive FIFO): B's transmit
// FIFO, which the call stopped on its way, stays stopped and says so (a start would begin a new stream,
// so none is made for B); B starts it again when it chooses.
#include <string>

#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace failed_reset_restarts_fifos {
namespace {

constexpr uint32_t kSessionAbort = 0x4020830F;
constexpr uint64_t kOwnerA = 0xA1, kOwnerB = 0xB2;

class FailedResetFifos : public StuckChannel, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedResetFifos, AnotherClientsFifoStaysStoppedAndSaysSo) {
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
    expectStoppedAndSaid(b, kOwnerB, kLoopbackTx);
    EXPECT_EQ(fifoCall(b, kStartFifo, kOwnerB, kLoopbackTx), 0);
    EXPECT_EQ(acquire(b, kOwnerB, kLoopbackTx, 512, 0), 0);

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
