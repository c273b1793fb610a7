// A FIFO's destruction whose stop fails never frees the ring under its channel. A configure that would
// download under another client's running FIFO answers the failure and downloads nothing (the FIFO
// stays its holder's); a device reset answers it, and the board keeps the ring, with the channel's
// index, out of use until a stop of the channel succeeds: a configure whose personality names that
// channel is refused before it downloads (the very end is the board FIFO factory's:
// retired_fifo_test).
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace kept_ring {
namespace {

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

    hostharness::File* vexak_ = nullptr;  // a client of the device reset
    hostharness::File* c_ = nullptr;
    UserMemory ringC_{kRing};
    uint64_t bus_ = 0;
};

TEST_F(KeptRing, AConfigureThatWouldDownloadUnderARunningFifoAnswersTheFailure) {
    auto& b = open();
    bool downloaded = true;
    EXPECT_EQ(configure(b, kSignatureB, &downloaded), kChannelDidNotStop);
    EXPECT_FALSE(downloaded);
    EXPECT_TRUE(writesInto(kRx, ringC_)) << "C's ring went while the channel runs";
    // The FIFO is still C's: its stop is tried again, and answers.
    EXPECT_EQ(fifoCall(*c_, kStopFifo, kOwnerC, kRx), kChannelDidNotStop);
    EXPECT_EQ(fifoCall(b, kStopFifo, 0xB2, kRx), kFifoReserved);

    keepFromStopping(kRx, false);
    EXPECT_EQ(configure(b, kSignatureB, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_FALSE(ringPinned());
    expectCleanUnload();
}

TEST_F(KeptRing, ADeviceResetAnswersTheFailureAndKeepsTheRingAndTheChannelOutOfUse) {
    EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
    ASSERT_TRUE(device->hasFpgaContext());
    EXPECT_TRUE(writesInto(kRx, ringC_)) << "C's ring went while the channel runs";
    // The new context's FIFO on that channel is refused while the old ring's channel runs.
    auto& d = open();
    bool downloaded = false;
    EXPECT_EQ(configure(d, kSignatureA, &downloaded), kChannelDidNotStop);
    EXPECT_TRUE(writesInto(kRx, ringC_));

    // The channel stops at last: the next configure frees the old ring and builds the FIFO on it.
    keepFromStopping(kRx, false);
    UserMemory tx(kRing), rx(kRing);
    ASSERT_EQ(startLoopback(d, 0xD4, tx, rx, kRing), 0);
    EXPECT_FALSE(ringPinned());
    expectLoopback(d, 0xD4, tx, rx);
    EXPECT_EQ(fifoCall(d, kStopFifo, 0xD4, kRx), 0);
    EXPECT_EQ(fifoCall(d, kStopFifo, 0xD4, kLoopbackTx), 0);
    expectCleanUnload();
}

// The refusal comes before the download: the FPGA keeps the image it had.
TEST_F(KeptRing, AConfigureRefusedForAKeptRingDownloadsNothing) {
    EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
    const auto image = fpga->personality();
    ASSERT_TRUE(image.has_value());
    ASSERT_NE(image->signature, kSignatureA);
    const uint64_t before = fpga->counters().starts;
    auto& d = open();
    bool downloaded = true;
    EXPECT_EQ(configure(d, kSignatureA, &downloaded), kChannelDidNotStop);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(fpga->counters().starts, before) << "the FPGA took a new image under a channel that still runs";
    ASSERT_TRUE(fpga->personality().has_value());
    EXPECT_EQ(fpga->personality()->signature, image->signature);
    EXPECT_EQ(device->getFpgaContext()->personalityCount, 0);
    EXPECT_TRUE(writesInto(kRx, ringC_));

    keepFromStopping(kRx, false);
    EXPECT_EQ(configure(d, kSignatureA, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_FALSE(ringPinned());
    expectCleanUnload();
}

TEST_F(KeptRing, ADeviceResetAfterTheChannelStoppedFreesTheKeptRing) {
    EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
    EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
    EXPECT_TRUE(ringPinned());
    keepFromStopping(kRx, false);
    EXPECT_EQ(resetDevice(*vexak_), 0);
    EXPECT_FALSE(ringPinned());
    expectCleanUnload();
}

// A board fault's shutdown ends the context while the channel runs: the ring outlives it, kept by the
// board, and goes at the device reset that finds the channel stopped.
TEST_F(KeptRing, TheRingOfAContextEndedByAShutdownIsKeptUntilItsChannelStops) {
    raiseBoardFault();
    ASSERT_TRUE(basecard_test::eventually([&] { return device->getStoredErrorCode() == kBoardFaultCode; }));
    device->awaitBoardShutdowns();
    ASSERT_FALSE(device->hasFpgaContext());
    EXPECT_TRUE(writesInto(kRx, ringC_)) << "C's ring went while the channel runs";
    EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
    EXPECT_TRUE(ringPinned());
    keepFromStopping(kRx, false);
    EXPECT_EQ(resetDevice(*vexak_), 0);
    EXPECT_FALSE(bridge().channelState(kRx).running);
    EXPECT_FALSE(ringPinned());
    expectCleanUnload();
}

}  // namespace
}  // namespace kept_ring
}  // namespace fpgadevicetest
