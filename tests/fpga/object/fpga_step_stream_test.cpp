// D streams through the transmit FIFO of the loopback to C's receive FIFO, and a call that stops the FIFOs
// (a change of the image, the last release's reset of the logic, a session's reset or abort) fails at one
// of the two channels, which does not stop. A stop cannot be undone: the channel and the logic's side were
// reset, so a start would walk the ring from its first byte again with the counts at 0. The FIFO whose
// channel did not stop was stopped on its logic side all the same (disabled, reset, its store cleared):
// it says it is stopped too, while its ring stays pinned under the channel. So no client is answered with
// a count that went back or with bytes lost unsaid, and no byte of D's reaches the logic twice: once the
// FIFOs stopped start again (a new stream, knowingly), what D writes next is what the logic takes. The
// call stops the FIFOs in table order (D's transmit FIFO first): at D's channel it never reaches C's,
// whose stream runs on whole.
#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_stream {
namespace {

using StoppedStream = StuckOnPaths;

TEST_P(StoppedStream, NoCountGoesBackAndNoByteIsLostUnsaidOrReachesTheLogicTwice) {
    const bool receiverStuck = GetParam().stuck == kLoopbackRx;
    const Clients clients = openStreaming();
    ASSERT_FALSE(HasFatalFailure());
    const hostharness::File& c = clients.c;
    const hostharness::File& d = clients.d;
    // D's next bytes are on their way as the call comes.
    send(d, kOwnerD, ringBesideD_, kSent, firstPattern);
    ASSERT_FALSE(HasFatalFailure());
    stickBeforeThePath(clients, GetParam().stuck);

    EXPECT_EQ(runStepPath(clients.a, clients.b), kChannelDidNotStop);
    if (receiverStuck) {
        expectHaltedAndSaid(c, kOwnerC, kLoopbackRx, ringBesideC_);
        expectStoppedAndSaid(d, kOwnerD, kLoopbackTx);
    } else {
        expectHaltedAndSaid(d, kOwnerD, kLoopbackTx, ringBesideD_);
        // C's FIFO was never stopped: it answers its count with D's bytes in it.
        expectReceived(c, kOwnerC, ringBesideC_, 2 * kSent, firstPattern);
    }
    ASSERT_FALSE(HasFatalFailure());
    // While the channel runs, nothing starts over its ring and nothing takes its pages.
    const hostharness::File& stuckClient = receiverStuck ? c : d;
    const uint64_t stuckOwner = receiverStuck ? kOwnerC : kOwnerD;
    const UserMemory& stuckRing = receiverStuck ? ringBesideC_ : ringBesideD_;
    UserMemory other(kRing);
    EXPECT_EQ(fifoCall(stuckClient, kStartFifo, stuckOwner, GetParam().stuck), kChannelDidNotStop);
    EXPECT_EQ(deploy(stuckClient, stuckOwner, GetParam().stuck, other, kRing), kChannelDidNotStop);
    EXPECT_EQ(fifoCall(stuckClient, kUnlockFifoBuffer, stuckOwner, GetParam().stuck), kChannelDidNotStop);
    expectHaltedAndSaid(stuckClient, stuckOwner, GetParam().stuck, stuckRing);

    // The channel stops at last; the FIFOs stopped start again, each a new stream (the start of the one
    // whose channel ran stops that channel first).
    keepFromStopping(GetParam().stuck, false);
    ASSERT_EQ(fifoCall(stuckClient, kStartFifo, stuckOwner, GetParam().stuck), 0);
    if (receiverStuck) ASSERT_EQ(fifoCall(d, kStartFifo, kOwnerD, kLoopbackTx), 0);
    uint64_t space = 0;
    ASSERT_EQ(acquire(d, kOwnerD, kLoopbackTx, kSent, 1000, &space), 0);
    EXPECT_EQ(space, kRing) << "a new stream's count starts from the ring alone";
    send(d, kOwnerD, ringBesideD_, 0, secondPattern);
    expectReceived(c, kOwnerC, ringBesideC_, receiverStuck ? kSent : 3 * kSent, secondPattern);

    EXPECT_EQ(fifoCall(c, kStopFifo, kOwnerC, kLoopbackRx), 0);
    EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedStream, everyStopOnEitherChannel(), stuckOnPathName);

// C's own stop left its receive FIFO halted, its channel running. A call that would stop the FIFOs is
// refused at its check, before it stops D's transmit FIFO (first in table order): D's stream runs on
// with its count, and nothing of the call stays.
using HaltedBeforeTheStep = StepPaths;

TEST_P(HaltedBeforeTheStep, RefusesItBeforeAnyFifoIsStopped) {
    const Clients clients = openStreaming();
    ASSERT_FALSE(HasFatalFailure());
    const hostharness::File& c = clients.c;
    const hostharness::File& d = clients.d;
    stickBeforeThePath(clients);
    ASSERT_EQ(fifoCall(c, kStopFifo, kOwnerC, kLoopbackRx), kChannelDidNotStop);

    EXPECT_EQ(runStepPath(clients.a, clients.b), kChannelDidNotStop);
    expectHaltedAndSaid(c, kOwnerC, kLoopbackRx, ringBesideC_);
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running) << "D's FIFO was stopped";
    uint64_t space = 0;
    EXPECT_EQ(acquire(d, kOwnerD, kLoopbackTx, kRing, 0, &space), 0) << "D's FIFO says it is stopped";
    EXPECT_EQ(space, kRing + kSent) << "D's count went back";

    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(fifoCall(c, kStopFifo, kOwnerC, kLoopbackRx), 0);
    EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, HaltedBeforeTheStep,
                         ::testing::Values(StepPath::kRequestedDownload, StepPath::kConfigure,
                                           StepPath::kBoardImageReload, StepPath::kLastReleaseWithReset,
                                           StepPath::kSessionReset, StepPath::kSessionAbort),
                         stepPathName);

}  // namespace
}  // namespace fpga_step_stream
}  // namespace fpgadevicetest
