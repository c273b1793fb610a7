// A one-page ring that channel 3 of the virtual bridge fills from a source (FPGA to host), with the
// platform channel the driver would drive it through.
#pragma once

#include <optional>
#include <vector>

#include "core/platform/brigo/brigo.h"
#include "core/platform/brigo/brigo_sgl.h"
#include "tests/platform/brigo/bridge_fixture.h"

namespace bridgetest {

// Builds a one-page DMA buffer, maps it, turns the mapping into a ring and opens channel kChannel
// on bar0; nothing moves until a test calls start(), and every later step in SetUp uses what the
// previous one built.
class RingChannel : public BridgeFixture {
  protected:
    static constexpr uint64_t kSize = 4096;
    static constexpr unsigned kChannel = 3;

    void SetUp() override {
        BridgeFixture::SetUp();
        tStatus status;
        configuration.allocateDMABuffer(buffer, kSize, 0, status, kSize);
        map.emplace(&configuration);
        map->map(buffer, 0, kSize, 1, status);
        const uint32_t geometry = nQOKAL100_memoryRead32(base() + nBRIGO::kGeometry);
        // The ring size is 2 raised to geometry bits 12 to 15: a field of 4 gives 1u << 4, that is
        // 16.
        ring.initialize(&configuration, 1u << ((geometry >> 12) & 0xF), status);
        ring.addDMAMapSegments(*map, status);
        ring.finalizeRing(status);
        channel.emplace(&bar0, hosthw::BasecardFunction::kBar0Size, kChannel, status);
        ASSERT_TRUE(status.isSuccess());
        // The source is attached last, holding half a page of 0x11 bytes, so the first start()
        // moves kSize / 2 = 2048 bytes, the count the tests check.
        bridge->attachEndpoint(kChannel, &source);
    }
    // Undoes SetUp in reverse: the channel is reset before it is destroyed, and the ring and map
    // go before the buffer they point into is freed.
    void TearDown() override {
        channel->reset();
        channel.reset();
        ring.reset();
        map.reset();
        configuration.freeDMABuffer(buffer);
        BridgeFixture::TearDown();
    }
    // Hands the channel only the ring's first chunk, by address and length.
    void start() { channel->start({ring.getFirstChunkAddress(), ring.getFirstChunkLength()}, false); }

    tPageList buffer;
    std::optional<tStandardDMAMap> map;
    tBRIGOSGL ring;
    std::optional<tBRIGODMAChannel> channel;
    hosthw::bridge::MemorySource source{std::vector<uint8_t>(kSize / 2, 0x11)};
};

}  // namespace bridgetest
