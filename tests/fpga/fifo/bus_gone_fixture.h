// A client's loopback FIFO pair over a card that then leaves the bus: every read answers all ones,
// every write is lost, until the card comes back (or is unplugged).
#pragma once

#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {

// What expectLoopback moves through each FIFO, and the rings' size.
constexpr uint64_t kBusGoneMoved = 3000;
constexpr uint64_t kBusGoneRing = 4 * kPage;

class BusGone : public StuckChannel {
  protected:
    static constexpr int32_t kHardwareCheckFailed = -52018;
    static constexpr int32_t kNotStarted = -52010;
    static constexpr uint64_t kOwner = 0xA1;
    static constexpr uint64_t kMoved = kBusGoneMoved;

    void leaveBus() { virtualCard->leaveBus(); }
    void returnToBus() { virtualCard->returnToBus(); }

    // A's loopback pair runs over tx and rx, with 3000 bytes through each.
    hostharness::File& startA() {
        auto& a = open();
        startReceiving(a, kOwner, tx, rx);
        return a;
    }
    // Back on the bus, A's pair runs as before once stopped and started again, and the unload is clean.
    void expectTheCardWorksOnceBack(const hostharness::File& a) {
        returnToBus();
        for (uint32_t fifo : {kLoopbackTx, kLoopbackRx}) (void)fifoCall(a, kStopFifo, kOwner, fifo);
        ASSERT_EQ(fifoCall(a, kStartFifo, kOwner, kLoopbackRx), 0);
        ASSERT_EQ(fifoCall(a, kStartFifo, kOwner, kLoopbackTx), 0);
        expectLoopbackAndStop(a, kOwner, tx, rx);
        expectCleanUnload();
    }

    UserMemory tx{kRing}, rx{kRing};
};

}  // namespace fpgadevicetest
