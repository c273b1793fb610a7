// The virtual bridge's controls for a channel that fails the driver's handshakes: one that does not
// stop (its stop and reset writes are dropped while it keeps moving data) and one whose link-ready bit
// never shows. Each holds until cleared; then the channel answers as usual.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "tests/hw/bridge/ring_channel_fixture.h"

namespace bridge_controls_test {
namespace {

using namespace bridgetest;
namespace dma = hostkal::dma;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;

// The ring channel's controls are cleared before it is reset and freed.
class ChannelControls : public RingChannel {
  protected:
    void TearDown() override {
        bridge->setStopIgnored(kChannel, false);
        RingChannel::TearDown();
    }
    bool readsStopped() {
        return (nQOKAL100_memoryRead32(channel->getBlock() + nb::kChannelOperation) & nb::kOpStoppedBit) != 0;
    }
    // Whether the channel stands in this ring's page.
    bool servesRing() {
        const uint8_t* at = dma::resolve(bridge->channelDataAddress(kChannel), 1);
        const uint8_t* host = dma::pageListMemory(buffer.handle);
        return at != nullptr && at >= host && at < host + kSize;
    }
};

TEST_F(ChannelControls, AChannelThatDoesNotStopKeepsMovingDataUntilTheControlIsCleared) {
    start();
    ASSERT_EQ(channel->readTransferCount(), kSize / 2);
    bridge->setStopIgnored(kChannel, true);

    // Neither a stop nor a reset (nor both, as the driver's reset writes them) reaches the channel.
    channel->deactivate();
    channel->reset();
    EXPECT_FALSE(readsStopped());
    EXPECT_TRUE(bridge->channelState(kChannel).running);
    EXPECT_TRUE(servesRing());
    // It still writes host memory: new data lands in the ring, and the count goes on.
    source.append(std::vector<uint8_t>(kSize / 4, 0x22));
    bridge->pump(kChannel);
    EXPECT_EQ(channel->readTransferCount(), kSize / 2 + kSize / 4);
    EXPECT_EQ(dma::pageListMemory(buffer.handle)[kSize / 2], 0x22);

    // Cleared: the next stop acts.
    bridge->setStopIgnored(kChannel, false);
    EXPECT_FALSE(readsStopped());  // what was dropped stays dropped
    channel->deactivate();
    EXPECT_TRUE(readsStopped());
    EXPECT_FALSE(bridge->channelState(kChannel).running);
    EXPECT_EQ(bridge->channelDataAddress(kChannel), 0u);
}

TEST_F(ChannelControls, AClearedControlLetsAResetStopTheChannel) {
    bridge->setStopIgnored(kChannel, true);
    start();
    channel->reset();
    EXPECT_TRUE(bridge->channelState(kChannel).running);
    bridge->setStopIgnored(kChannel, false);
    channel->reset();
    EXPECT_TRUE(readsStopped());
    EXPECT_EQ(bridge->channelState(kChannel).transferCount, 0u);
}

TEST_F(ChannelControls, AHiddenLinkReadyBitNeverShowsWhileTheChannelRuns) {
    bridge->setLinkReadyHidden(kChannel, true);
    start();
    EXPECT_EQ(channel->readStatus() & nb::kStatusLinkReady, 0u);
    EXPECT_TRUE(bridge->channelState(kChannel).running);
    EXPECT_EQ(channel->readTransferCount(), kSize / 2);
    EXPECT_NE(bridge->channelState(kChannel).status & nb::kStatusLinkReady, 0u);  // the model's own state

    bridge->setLinkReadyHidden(kChannel, false);
    EXPECT_NE(channel->readStatus() & nb::kStatusLinkReady, 0u);
    // The control touches only the bit: a stop still works.
    channel->deactivate();
    EXPECT_TRUE(readsStopped());
}

}  // namespace
}  // namespace bridge_controls_test
