// A client that closes while the card is gone from the bus: its FIFOs do not stop, so their rings stay
// pinned (another client's configure is refused, the card not answering). Back on the bus, the device's
// end stops the channels and frees the rings.
#include "tests/fpga/fifo/bus_gone_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace bus_gone_close {
namespace {

TEST_F(BusGone, ACloseKeepsTheRingsAndTheirChannels) {
    auto& a = startA();
    if (HasFatalFailure()) return;
    const uint64_t ring = bridge().channelDataAddress(kLoopbackRx);
    leaveBus();
    harness.close(a);
    EXPECT_NE(hostkal::dma::resolve(ring, 1), nullptr) << "the ring went under a channel not known stopped";
    auto& d = open();
    bool downloaded = false;
    // While the card is gone its programmed state gets no answer: the configure is refused before it
    // reaches the kept channels.
    EXPECT_EQ(configure(d, kSignatureA, &downloaded), kHardwareCheckFailed);
    EXPECT_FALSE(downloaded);
    returnToBus();
    expectCleanUnload();
    EXPECT_EQ(hostkal::dma::resolve(ring, 1), nullptr);
}

}  // namespace
}  // namespace bus_gone_close
}  // namespace fpgadevicetest
