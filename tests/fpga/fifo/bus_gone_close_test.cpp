// A client that closes while the card is gone from the bus: its FIFOs do not stop, so their rings stay
// pinned (another client's configure is refused, the card not answering). Back on the bus, such a FIFO
// goes to nobody until a reset of the FPGA stops it and frees its ring; the device's end frees the rest.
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
    // Back on the bus, the FIFO A left running goes to nobody (-63082) until a stop of it succeeds; D's
    // reset of the FPGA stops it, A's ring goes, and D's pair then runs over D's own rings.
    returnToBus();
    EXPECT_EQ(configure(d, kSignatureA, &downloaded), 0);
    UserMemory dTx{kRing}, dRx{kRing};
    EXPECT_EQ(deploy(d, kOwner, kLoopbackRx, dRx, kRing), kFifoReserved);
    EXPECT_NE(hostkal::dma::resolve(ring, 1), nullptr);
    int32_t in = 0;
    StatusOnly out{};
    EXPECT_EQ(call(d, kReset, in, out), 0);
    startReceiving(d, kOwner, dTx, dRx);
    if (HasFatalFailure()) return;
    EXPECT_EQ(hostkal::dma::resolve(ring, 1), nullptr);
    expectLoopbackAndStop(d, kOwner, dTx, dRx);
    expectCleanUnload();
}

}  // namespace
}  // namespace bus_gone_close
}  // namespace fpgadevicetest
