// A receive FIFO of a client (C) that holds no personality, whose channel does not stop once the holder
// of the personality gave it back; a client of the device reset beside it.
#pragma once

#include "host/hw/virtual_basecard.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest::kept_ring {

constexpr uint64_t kOwnerC = 0xC3;
constexpr uint32_t kRx = kLoopbackRx;

// A configures; C, which holds no personality, deploys and starts the receive FIFO; A gives its
// personality back; the channel then does not stop. A client of the other interface asks device resets.
class KeptRing : public StuckChannel {
  protected:
    void SetUp() override {
        StuckChannel::SetUp();
        if (HasFatalFailure()) return;
        vexak_ = &openVexak();
        auto& a = open();
        c_ = &open();
        bool downloaded = false;
        ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
        ASSERT_EQ(deploy(*c_, kOwnerC, kRx, ringC_, kRing), 0);
        ASSERT_EQ(fifoCall(*c_, kStartFifo, kOwnerC, kRx), 0);
        releasePersonality(a, 0, false);
        keepFromStopping(kRx, true);
        ASSERT_TRUE(writesInto(kRx, ringC_));
        bus_ = bridge().channelDataAddress(kRx);
    }
    bool ringPinned() { return hostkal::dma::resolve(bus_, 1) != nullptr; }
    // Once C's context was replaced: the new context's FIFO on the channel is refused while the old
    // ring's channel runs; once it stops, the next configure frees the old ring and builds the FIFO on it.
    void expectTheChannelRefusedUntilItStops() {
        EXPECT_TRUE(writesInto(kRx, ringC_)) << "C's ring went while the channel runs";
        auto& d = open();
        bool downloaded = false;
        EXPECT_EQ(configure(d, kSignatureA, &downloaded), kChannelDidNotStop);
        EXPECT_TRUE(writesInto(kRx, ringC_));

        keepFromStopping(kRx, false);
        UserMemory tx(kRing), rx(kRing);
        ASSERT_EQ(startLoopback(d, 0xD4, tx, rx, kRing), 0);
        EXPECT_FALSE(ringPinned());
        expectLoopback(d, 0xD4, tx, rx);
        EXPECT_EQ(fifoCall(d, kStopFifo, 0xD4, kRx), 0);
        EXPECT_EQ(fifoCall(d, kStopFifo, 0xD4, kLoopbackTx), 0);
        expectCleanUnload();
    }

    // The device reset ends the context while the channel runs: the board keeps the ring. Then a new
    // client configures, on the new context, the personality the FPGA holds (no download: none goes
    // under a kept ring) with its transmit FIFO only, the one record that names no channel the board
    // keeps; that client.
    hostharness::File& keepTheRingAndConfigureTheTransmitFifo() {
        EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
        EXPECT_TRUE(ringPinned());
        const auto loaded = fpga->personality();
        EXPECT_TRUE(loaded.has_value());
        auto& file = open();
        bool downloaded = true;
        EXPECT_EQ(
            configure(file, loaded.has_value() ? loaded->signature : kSignatureA, &downloaded, 0xFFFFFFFF,
                      [](ConfigureIn& in) { in.fifoListSize = hosthw::VirtualBasecard::kFifoRecordSize; }),
            0);
        EXPECT_FALSE(downloaded);
        return file;
    }

    hostharness::File* vexak_ = nullptr;  // a client of the device reset
    hostharness::File* c_ = nullptr;
    UserMemory ringC_{kRing};
    uint64_t bus_ = 0;
};

}  // namespace fpgadevicetest::kept_ring
