// A ring whose channel does not stop, given back by its client: the FIFO stays in the table, and a
// device reset hands the ring to the board, which keeps it (with the channel's index) until a stop of
// the channel succeeds.
#pragma once

#include "host/hw/virtual_basecard.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {

// A configures; C, which holds no personality, deploys and starts the receive FIFO; A gives its
// personality back; the channel then does not stop. A client of the other interface asks device resets.
class KeptRing : public StuckChannel {
  protected:
    static constexpr uint64_t kOwnerC = 0xC3;

    void SetUp() override {
        StuckChannel::SetUp();
        if (HasFatalFailure()) return;
        vexak_ = &openVexak();
        auto& a = open();
        c_ = &open();
        bool downloaded = false;
        ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
        ASSERT_EQ(deploy(*c_, kOwnerC, kLoopbackRx, ringC_, kRing), 0);
        ASSERT_EQ(fifoCall(*c_, kStartFifo, kOwnerC, kLoopbackRx), 0);
        releasePersonality(a, 0, false);
        keepFromStopping(kLoopbackRx, true);
        ASSERT_TRUE(writesInto(kLoopbackRx, ringC_));
        bus_ = bridge().channelDataAddress(kLoopbackRx);
    }
    bool ringPinned() { return hostkal::dma::resolve(bus_, 1) != nullptr; }

    // The device reset ends the context while the channel runs: the board keeps the ring. Then a new
    // client configures the personality on the new context with its transmit FIFO only, the one record
    // that names no channel the board keeps; that client.
    hostharness::File& keepTheRingAndConfigureTheTransmitFifo() {
        EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
        EXPECT_TRUE(ringPinned());
        auto& file = open();
        bool downloaded = false;
        EXPECT_EQ(configure(file, kSignatureA, &downloaded, 0xFFFFFFFF,
                            [](ConfigureIn& in) { in.fifoListSize = hosthw::VirtualBasecard::kFifoRecordSize; }),
                  0);
        return file;
    }

    hostharness::File* vexak_ = nullptr;  // a client of the device reset
    hostharness::File* c_ = nullptr;
    UserMemory ringC_{kRing};
    uint64_t bus_ = 0;
};

}  // namespace fpgadevicetest
