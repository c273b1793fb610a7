// The chain's chunk size comes from a bridge register (1 << bits 12-15) or is 0 without a bridge
// window: a chunk too small for its header and one descriptor must be refused, not filled.
#include <gtest/gtest.h>

#include "core/platform/brigo/brigo_sgl.h"
#include "host/kal/dma_control.h"

namespace {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;

TEST(ReviewSGL, ChunksThatCannotHoldADescriptorAreRefused) {
    for (const uint32_t chunkSize : {0u, 1u, 2u, 4u, 8u, 16u, 24u}) {
        tDMAConfiguration configuration;
        configuration.setType(tDMAConfiguration::kDMA64);
        tBRIGOSGL sgl;
        tStatus status;
        sgl.initialize(&configuration, chunkSize, status);
        EXPECT_EQ(status.getCode(), -52005) << chunkSize;
        EXPECT_EQ(sgl.getFirstChunk(), nullptr) << chunkSize;
        // Appending makes no chunk either; before the check these writes ran past the link memory.
        for (int i = 0; i < 600; ++i) {
            tStatus append;
            EXPECT_EQ(sgl.addBuffer(0x100000 + i * 0x1000, 0x100, append, false).chunk, nullptr);
            ASSERT_EQ(append.getCode(), -52005) << chunkSize;
        }
    }
}

TEST(ReviewSGL, SmallestChunkHoldsOneDescriptor) {
    tDMAConfiguration configuration;
    configuration.setType(tDMAConfiguration::kDMA64);
    tBRIGOSGL sgl;
    tStatus status;
    sgl.initialize(&configuration, 32, status);
    ASSERT_TRUE(status.isSuccess());
    for (int i = 0; i < 3; ++i) sgl.addBuffer(0x100000 + i * 0x1000, 0x100, status, false);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(sgl.countChunks(), 3u);
    EXPECT_EQ(sgl.getFirstChunk()->getUsed(), 32u);
}

}  // namespace
