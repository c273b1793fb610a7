// A FIFO's destruction whose stop fails never frees the ring under its channel. A configure that would
// download under another client's running FIFO answers the failure and downloads nothing (the FIFO
// stays its holder's); a device reset answers it, and the board keeps the ring, with the channel's
// index, out of use until a stop of the channel succeeds: a configure whose personality names that
// channel is refused before it downloads (the very end is the board FIFO factory's:
// retired_fifo_test; a board fault's shutdown: threads/fifo/kept_ring_shutdown_test).
#include "tests/fpga/fifo/kept_ring_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace kept_ring {
namespace {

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
    expectTheChannelRefusedUntilItStops();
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

// The same refusal in a configure of the image that runs (no download, its FIFO table still to be built)
// comes before the handler is touched: no write to its enable register.
TEST_F(KeptRing, AConfigureOfTheRunningImageRefusedForAKeptRingLeavesTheHandlerUntouched) {
    EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
    const auto image = fpga->personality();
    ASSERT_TRUE(image.has_value());
    auto& d = open();
    bool downloaded = true;
    card->log().clear();
    EXPECT_EQ(configure(d, image->signature, &downloaded), kChannelDidNotStop);
    EXPECT_FALSE(downloaded);
    const size_t enableWrites = irqEnableWrites();
    EXPECT_EQ(enableWrites, 0u) << "the refused configure turned the handler on and off";
    EXPECT_TRUE(writesInto(kRx, ringC_));
    keepFromStopping(kRx, false);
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

// A restore replaces the context on the same board: the old context's FIFO hands its ring to the board,
// whose next configure refuses the channel until it stops.
TEST_F(KeptRing, ARestoreKeepsTheRingAndTheChannelOutOfUse) {
    tStatus restored;
    device->restoreFpgaResources(restored);
    ASSERT_TRUE(device->hasFpgaContext());
    expectTheChannelRefusedUntilItStops();
}

// The board keeps the receive ring of an ended context; on the new one, D's transmit FIFO then does not
// stop, and the kept ring's channel does. D's session reset answers D's FIFO, and still frees the
// kept ring: a stuck FIFO in the table keeps no other ring pinned.
TEST_F(KeptRing, AStuckFifoInTheTableDoesNotKeepTheResetFromFreeingAKeptRingThatStopped) {
    auto& d = keepTheRingAndConfigureTheTransmitFifo();
    if (HasFailure()) return;
    UserMemory txD(kRing);
    ASSERT_EQ(deploy(d, 0xD4, kLoopbackTx, txD, kRing), 0);
    ASSERT_EQ(fifoCall(d, kStartFifo, 0xD4, kLoopbackTx), 0);
    keepFromStopping(kLoopbackTx, true);
    keepFromStopping(kRx, false);

    int32_t in = 0;
    StatusOnly out{};
    EXPECT_EQ(call(d, kReset, in, out), kChannelDidNotStop);
    EXPECT_FALSE(ringPinned()) << "the stuck FIFO kept the reset from freeing the ring whose channel stopped";
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running);

    keepFromStopping(kLoopbackTx, false);
    EXPECT_EQ(fifoCall(d, kStopFifo, 0xD4, kLoopbackTx), 0);
    expectCleanUnload();
}

}  // namespace
}  // namespace kept_ring
}  // namespace fpgadevicetest
