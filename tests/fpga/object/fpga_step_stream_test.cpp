// D streams through the transmit FIFO of the loopback beside C's receive FIFO, whose channel then does
// not stop, and a call that changes the image (or resets the logic) fails at it. The call stopped D's
// FIFO on its way, and a stop cannot be undone: the channel and the logic's side were reset, so a start
// would walk the ring from its first byte again with the counts at 0. So D is told, never answered with
// a count that went back, and no byte of D's reaches the logic twice: once D starts its FIFO again (a new
// stream, knowingly), what it writes next is what the logic takes.
#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_stream {
namespace {

using StoppedStream = StepPaths;

TEST_P(StoppedStream, NoCountGoesBackAndNoByteReachesTheLogicTwice) {
    const Clients clients = openBesideHolder();
    ASSERT_FALSE(HasFatalFailure());
    const hostharness::File& c = clients.c;
    const hostharness::File& d = clients.d;
    send(d, kOwnerD, ringBesideD_, 0, firstPattern);
    expectReceived(c, kOwnerC, ringBesideC_, kSent, firstPattern);
    ASSERT_FALSE(HasFatalFailure());
    stickBeforeThePath(clients);

    EXPECT_EQ(runStepPath(clients.a, clients.b), kChannelDidNotStop);
    expectStoppedAndSaid(d, kOwnerD, kLoopbackTx);

    // C's channel stops at last; C and D start their FIFOs again, each a new stream.
    keepFromStopping(kLoopbackRx, false);
    ASSERT_EQ(fifoCall(c, kStopFifo, kOwnerC, kLoopbackRx), 0);
    ASSERT_EQ(fifoCall(c, kStartFifo, kOwnerC, kLoopbackRx), 0);
    ASSERT_EQ(fifoCall(d, kStartFifo, kOwnerD, kLoopbackTx), 0);
    uint64_t space = 0;
    ASSERT_EQ(acquire(d, kOwnerD, kLoopbackTx, kSent, 1000, &space), 0);
    EXPECT_EQ(space, kRing) << "a new stream's count starts from the ring alone";
    send(d, kOwnerD, ringBesideD_, 0, secondPattern);
    expectReceived(c, kOwnerC, ringBesideC_, kSent, secondPattern);

    EXPECT_EQ(fifoCall(c, kStopFifo, kOwnerC, kLoopbackRx), 0);
    EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedStream,
                         everyStepPath(), stepPathName);

}  // namespace
}  // namespace fpga_step_stream
}  // namespace fpgadevicetest
