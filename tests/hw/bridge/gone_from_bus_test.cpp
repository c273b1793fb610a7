// A card gone from the bus: every read the driver makes answers all ones, through the register
// accessors, through plain 64-bit loads from the mapped image and in configuration space; every write is
// dropped; the channels move nothing and no interrupt comes. Once back, the card answers as it did
// before it left, without what was written meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "tests/hw/bridge/ring_channel_fixture.h"

namespace bridge_gone_test {
namespace {

using namespace bridgetest;
namespace dma = hostkal::dma;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;

// The ring channel, started with half a page moved.
class GoneFromBus : public RingChannel {
  protected:
    void SetUp() override {
        RingChannel::SetUp();
        if (HasFatalFailure()) return;
        start();
        ASSERT_EQ(channel->readTransferCount(), kSize / 2);
    }
    void TearDown() override {
        bridge->setGone(false);
        RingChannel::TearDown();
    }
    uint32_t read32(uint64_t offset) { return nQOKAL100_memoryRead32(base() + offset); }
    uint64_t plainLoad64(uint64_t offset) {
        return __atomic_load_n(reinterpret_cast<volatile uint64_t*>(base() + offset), __ATOMIC_RELAXED);
    }
    uint16_t vendor() {
        uint16_t value = 0;
        EXPECT_EQ(nQOKAL100_pciConfigRead16(card->osDevice(), 0, &value), 0);
        return value;
    }
};

TEST_F(GoneFromBus, EveryReadAnswersAllOnesAndEveryWriteIsDropped) {
    const uint32_t geometry = read32(nb::kGeometry);
    const uint16_t id = vendor();
    const uint64_t block = bridge->channelBlockOffset(kChannel);
    bridge->setGone(true);

    EXPECT_EQ(read32(nb::kGeometry), 0xFFFFFFFFu);
    EXPECT_EQ(nQOKAL100_memoryRead16(base() + nb::kGeometry), 0xFFFFu);
    EXPECT_EQ(nQOKAL100_memoryRead8(base() + nb::kGeometry), 0xFFu);
    EXPECT_EQ(channel->readStatus(), 0xFFFFFFFFu);
    EXPECT_EQ(read32(block + nb::kChannelOperation), 0xFFFFFFFFu);
    // The counters the driver reads with plain loads, and memory no model answers, read all ones too.
    EXPECT_EQ(channel->readTransferCount(), ~uint64_t{0});
    EXPECT_EQ(plainLoad64(block + nb::kChannelNotificationCount), ~uint64_t{0});
    EXPECT_EQ(plainLoad64(0x70000), ~uint64_t{0});
    EXPECT_EQ(vendor(), 0xFFFFu);

    // A stop written now never reaches the channel; new data does not move.
    channel->deactivate();
    source.append(std::vector<uint8_t>(kSize / 4, 0x22));
    bridge->pump(kChannel);
    EXPECT_TRUE(bridge->channelState(kChannel).running);
    EXPECT_EQ(bridge->channelState(kChannel).transferCount, kSize / 2);

    // The log tells the driver's accesses that met a card off the bus.
    bool logged = false;
    for (const hosthw::Access& a : card->log().take()) logged = logged || (a.failed && !a.write);
    EXPECT_TRUE(logged);

    // Back: the card answers as before, without the stop; the channel goes on with the new data.
    bridge->setGone(false);
    EXPECT_EQ(read32(nb::kGeometry), geometry);
    EXPECT_EQ(vendor(), id);
    EXPECT_EQ(read32(block + nb::kChannelOperation) & nb::kOpStoppedBit, 0u);
    bridge->pump(kChannel);
    EXPECT_EQ(channel->readTransferCount(), kSize / 2 + kSize / 4);
    EXPECT_EQ(dma::pageListMemory(buffer.handle)[kSize / 2], 0x22);
}

// The driver's plain stores into the image while the card is gone are lost with it; what the model
// kept meanwhile (its own counters) comes back.
TEST_F(GoneFromBus, PlainStoresMadeWhileGoneAreLostAndTheModelsStateComesBack) {
    const uint64_t block = bridge->channelBlockOffset(kChannel);
    const uint64_t notification = plainLoad64(block + nb::kChannelNotificationCount);
    bridge->setGone(true);
    __atomic_store_n(reinterpret_cast<volatile uint64_t*>(base() + block + nb::kChannelNotificationCount),
                     uint64_t{0x1234}, __ATOMIC_RELAXED);
    bridge->setGone(false);
    EXPECT_EQ(plainLoad64(block + nb::kChannelNotificationCount), notification);
    EXPECT_EQ(channel->readTransferCount(), kSize / 2);
}

}  // namespace
}  // namespace bridge_gone_test
