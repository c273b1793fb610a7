// The scatter-gather chain: chunks, packing, balancing, closing into a ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/platform/brigo/brigo_sgl.h"
#include "host/kal/dma_control.h"

namespace {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;

// A 16-byte header plus 63 sixteen-byte descriptors fills a chunk exactly: 16 + 63 * 16 = 1024.
constexpr uint32_t kChunk = 1024;  // 63 descriptors per chunk

// One decoded chain entry: a 16-byte descriptor with its 64-bit address, or an 8-byte register
// write whose value sits in word0.
struct Entry {
    bool descriptor;
    uint32_t word0;
    uint64_t address;  // descriptor address, or word 4 of a register write
};

// Walks the entries after the 16-byte header up to the used length, telling the two kinds apart by
// the word at +4: zero means a descriptor, with its address at +8. A register write's word 4
// carries bit 31, so it is never zero.
std::vector<Entry> entriesOf(const tBRIGOSGLChunkyLink& chunk) {
    std::vector<Entry> out;
    const uint8_t* p = chunk.getKernel();
    for (uint32_t at = 16; at < chunk.getUsed();) {
        uint32_t w0, w4;
        std::memcpy(&w0, p + at, 4);
        std::memcpy(&w4, p + at + 4, 4);
        if (w4 == 0) {
            uint64_t a;
            std::memcpy(&a, p + at + 8, 8);
            out.push_back({true, w0, a});
            at += 16;
        } else {
            out.push_back({false, w0, w4});
            at += 8;
        }
    }
    return out;
}

uint32_t headerWord(const tBRIGOSGLChunkyLink& chunk, unsigned offset) {
    uint32_t v;
    // memcpy reads the word without an unaligned or type-punned load.
    std::memcpy(&v, chunk.getKernel() + offset, 4);
    return v;
}

// Each test starts from an initialized 64-bit chain of 1024-byte chunks; every helper shares the
// one status, so an earlier failure stays visible.
class SGLFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        configuration.setType(tDMAConfiguration::kDMA64);
        sgl.initialize(&configuration, kChunk, status);
        ASSERT_TRUE(status.isSuccess());
    }
    void addDescriptors(uint32_t count, uint64_t base = 0x100000) {
        // Addresses are 0x1000 apart from base and lengths are 0x100 + i, so each descriptor is
        // distinguishable when the ring is read back.
        for (uint32_t i = 0; i < count; ++i) sgl.addBuffer(base + i * 0x1000, 0x100 + i, status, false);
        ASSERT_TRUE(status.isSuccess());
    }
    // Every descriptor of the ring in chain order, one lap.
    std::vector<Entry> lap() {
        std::vector<Entry> all;
        const tBRIGOSGLChunkyLink* chunk = sgl.getFirstChunk();
        // do-while visits the first chunk unconditionally, then stops at nullptr on an open chain
        // or on returning to the first chunk of a ring.
        do {
            for (const Entry& e : entriesOf(*chunk)) all.push_back(e);
            chunk = chunk->getNext();
        } while (chunk != nullptr && chunk != sgl.getFirstChunk());
        return all;
    }

    tDMAConfiguration configuration;
    tBRIGOSGL sgl;
    tStatus status;
};

TEST_F(SGLFixture, FirstLinkAndRefusals) {
    const tBRIGOSGL::tLink link = sgl.getLinkAddress();
    EXPECT_EQ(link.busAddress, sgl.getFirstChunk()->getBusAddress());
    // An empty chain's link covers only the 16-byte header.
    EXPECT_EQ(link.length, 16u);
    EXPECT_NE(hostkal::dma::resolve(link.busAddress, kChunk), nullptr);

    tStatus zero;
    // A zero-length buffer is refused with -52005 and yields no chunk.
    EXPECT_EQ(sgl.addBuffer(0x1000, 0, zero, false).chunk, nullptr);
    EXPECT_EQ(zero.getCode(), -52005);

    tBRIGOSGL unconfigured;
    tStatus none;
    unconfigured.initialize(nullptr, kChunk, none);
    EXPECT_EQ(none.getCode(), -52017);
}

TEST_F(SGLFixture, EmptyOnlyChunkIsNotMadeARing) {
    // An empty single chunk has nothing to repeat, so closing it is refused and no chunk is added.
    sgl.finalizeRing(status);
    EXPECT_EQ(status.getCode(), -52005);
    EXPECT_EQ(sgl.countChunks(), 1u);
}

TEST_F(SGLFixture, OneChunkBecomesATwoChunkRingRepeatingItsSequence) {
    addDescriptors(5);
    sgl.finalizeRing(status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_EQ(sgl.countChunks(), 2u);
    const tBRIGOSGLChunkyLink* first = sgl.getFirstChunk();
    const tBRIGOSGLChunkyLink* second = first->getNext();
    EXPECT_EQ(second->getNext(), first);
    EXPECT_TRUE(second->isRingMarked());
    EXPECT_FALSE(first->isRingMarked());
    // Bit 31 of header word 4 stays clear in both chunks.
    for (const tBRIGOSGLChunkyLink* c : {first, second}) EXPECT_EQ(headerWord(*c, 4) & 0x80000000u, 0u);
    // Headers name the next chunk and its used length.
    EXPECT_EQ(headerWord(*first, 0), second->getUsed());
    EXPECT_EQ(headerWord(*second, 0), first->getUsed());

    const std::vector<Entry> all = lap();
    ASSERT_GE(all.size(), 10u);
    // Five descriptors take 16 + 5 * 16 = 96 bytes; a lap that is a whole multiple of 5 continues
    // the 0..4 address pattern across the closing link.
    EXPECT_EQ(all.size() % 5, 0u);  // no seam where the ring closes
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(all[i].descriptor);
        EXPECT_EQ(all[i].address, 0x100000 + (i % 5) * 0x1000) << i;
    }
    // Balancing leaves a marked pair alone.
    const uint32_t before = first->getUsed();
    sgl.balance();
    // The used length is unchanged because the ring-marked pair is excluded from balancing.
    EXPECT_EQ(first->getUsed(), before);
}

TEST_F(SGLFixture, DescriptorsAreNeverSplitAcrossChunks) {
    sgl.addRegisterWrite(0x40, 0xAB, 1, status, false);
    addDescriptors(62);
    EXPECT_EQ(sgl.countChunks(), 1u);
    // 16 header + 8 register write + 62 * 16 = 1016, so 8 bytes remain, too few for a 16-byte
    // descriptor.
    EXPECT_EQ(sgl.getFirstChunk()->getUsed(), kChunk - 8);
    addDescriptors(1, 0x900000);
    ASSERT_EQ(sgl.countChunks(), 2u);
    EXPECT_EQ(sgl.getFirstChunk()->getUsed(), kChunk - 8);
    // The next descriptor opens a new chunk: 16 header + 16 = 32.
    EXPECT_EQ(sgl.getCurrentChunk()->getUsed(), 32u);
    // The byte repeated for width code 1, offset and bit 31 in word 4.
    const Entry write = entriesOf(*sgl.getFirstChunk())[0];
    EXPECT_EQ(write.word0, 0xABABABABu);
    // 0x80000040 is bit 31 combined with the register offset 0x40.
    EXPECT_EQ(write.address, 0x80000040u);
}

TEST_F(SGLFixture, EntryBoundaryNeverLandsInsideADescriptor) {
    // Entries: descriptor [0,16), register write [16,24), descriptor [24,40), descriptor [40,56).
    addDescriptors(1);
    sgl.addRegisterWrite(0x10, 1, 3, status, false);
    addDescriptors(2, 0x200000);
    const tBRIGOSGLChunkyLink& chunk = *sgl.getFirstChunk();
    const struct {
        uint32_t n;
        uint32_t boundary;
    } cases[] = {{0, 0},   {7, 0},   {8, 0},   {15, 0},  {16, 16}, {23, 16},
                 {24, 24}, {32, 24}, {39, 24}, {40, 40}, {48, 40}, {56, 56}};
    // An offset inside an entry rounds down to that entry's start: 32 lies in the descriptor at
    // [24,40) and gives 24, while 56 is the end and maps to itself.
    for (const auto& c : cases) EXPECT_EQ(chunk.entryBoundary(c.n), c.boundary) << c.n;
}

TEST_F(SGLFixture, BalancedRingKeepsEveryEntryInOrder) {
    // 191 descriptors: 3 * 63 fill three chunks and the tail holds 2, using 16 + 32 = 48 bytes.
    addDescriptors(63 * 3 + 2);  // three full chunks and a nearly empty tail
    ASSERT_EQ(sgl.countChunks(), 4u);
    sgl.finalizeRing(status);
    ASSERT_TRUE(status.isSuccess());
    // Four chunks still close the ring, so no marked pair is appended here.
    ASSERT_EQ(sgl.countChunks(), 4u);
    const std::vector<Entry> all = lap();
    ASSERT_EQ(all.size(), 63u * 3 + 2);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].address, 0x100000 + i * 0x1000) << i;
    // The tail took a share from the chunks before it.
    EXPECT_GT(sgl.getCurrentChunk()->getUsed(), 16u + 2 * 16);
    EXPECT_FALSE(sgl.getFirstChunk()->getNext()->isRingMarked());
}

TEST_F(SGLFixture, ResetKeepsLinkMemoryAndRebuildsWithoutAllocating) {
    // 315 descriptors make five chunks, more than one page of link memory can hold.
    addDescriptors(63 * 5);
    const uint32_t blocks = sgl.countLinkMemoryBlocks();
    EXPECT_GE(blocks, 2u);  // four 1 KiB chunks per page
    sgl.reset();
    EXPECT_EQ(sgl.countChunks(), 1u);
    EXPECT_EQ(sgl.countLinkMemoryBlocks(), 1u);
    EXPECT_EQ(sgl.getLinkAddress().length, 16u);
    const uint64_t lists = hostkal::dma::counters().livePageLists;
    addDescriptors(63 * 3);
    // 189 descriptors fit exactly into three chunks, all inside the one kept block.
    EXPECT_EQ(hostkal::dma::counters().livePageLists, lists);  // the kept block serves four chunks
    sgl.release();
    EXPECT_EQ(sgl.countChunks(), 0u);
    EXPECT_EQ(hostkal::dma::counters().livePageLists, 0u);
}

TEST_F(SGLFixture, FailedLinkMemoryKeepsTheChunksBuiltSoFar) {
    // 252 descriptors fill four chunks, so the next descriptor needs a new page.
    addDescriptors(63 * 4);  // fills the first page of link memory
    ASSERT_EQ(sgl.countChunks(), 4u);
    hostkal::dma::failAt(hostkal::dma::Operation::kPageListAllocation, 1);
    sgl.addBuffer(0x1000, 64, status, false);
    // The injected page-list failure reports -52000, and the existing chunks and all their entries
    // stay intact.
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_EQ(sgl.countChunks(), 4u);
    EXPECT_EQ(lap().size(), 63u * 4);
}

}  // namespace
