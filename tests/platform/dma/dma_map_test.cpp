// DMA configuration, the standard map over the layer's scatter-gather lists and the direct map with
// its bounce pages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/platform/dma/dma.h"
#include "core/platform/qokal_dma.h"
#include "host/kal/dma_control.h"
#include "host/kal/platform_control.h"

namespace dma_map_test {
namespace {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;
namespace dma = hostkal::dma;

// k4G is 2^32; a piece ending exactly there is still usable by a 32-bit device, as the direct-map
// tests check.
constexpr uint64_t kPage = 4096;
constexpr uint64_t k4G = 0x100000000ull;

// Before setType the configuration has no DMA type, so allocation fails and leaves the handle
// null.
TEST(DMAConfiguration, AllocationFollowsTypeAlignmentAndNode) {
    tDMAConfiguration configuration;
    tPageList list;
    {
        tStatus status;
        configuration.allocateDMABuffer(list, 100, 4, status, 8);
        EXPECT_EQ(status.getCode(), -52002);  // no DMA
        EXPECT_EQ(list.handle, nullptr);
    }
    configuration.setType(tDMAConfiguration::kDMA32);
    {
        tStatus status;
        configuration.allocateDMABuffer(list, 5000, 4, status, 8);
        ASSERT_TRUE(status.isSuccess());
        // 5000 bytes round up to whole pages: 2 × 4096 = 8192.
        EXPECT_EQ(list.size, 2 * kPage);
        EXPECT_EQ(list.offset, 0u);
        // Flags 4 are recorded as 6, so the 32-bit type adds 2; without a device the node passed
        // on is 0xFFFFFFFF.
        EXPECT_EQ(dma::counters().lastAllocationFlags, 6u);  // the 32-bit bit added
        EXPECT_EQ(dma::counters().lastNumaNode, 0xFFFFFFFFu);
        configuration.freeDMABuffer(list);
        EXPECT_EQ(list.handle, nullptr);
        EXPECT_EQ(list.size, 0u);
    }
    configuration.setType(tDMAConfiguration::kDMA64);
    int device = 0;
    // The node given to setDevice (3) reaches the allocator, and the 64-bit type adds nothing to
    // flags 5.
    configuration.setDevice(&device, 3);
    {
        tStatus status;
        configuration.allocateDMABuffer(list, 1, 5, status, 512);
        ASSERT_TRUE(status.isSuccess());
        EXPECT_EQ(dma::counters().lastAllocationFlags, 5u);
        EXPECT_EQ(dma::counters().lastNumaNode, 3u);
        configuration.freeDMABuffer(list);
    }
    {
        tStatus status;
        // An alignment of three pages is refused with its own code.
        configuration.allocateDMABuffer(list, 1, 0, status, 3 * kPage);
        EXPECT_EQ(status.getCode(), -52005);
    }
    {
        tStatus status;
        // The next page-list creation fails, and the handle stays null.
        dma::failAt(dma::Operation::kPageListAllocation, 1);
        configuration.allocateDMABuffer(list, 1, 0, status, kPage);
        EXPECT_EQ(status.getCode(), -52000);
        EXPECT_EQ(list.handle, nullptr);
    }
    // Zero live page lists shows that every successful allocation was freed and the failed one
    // left nothing behind.
    EXPECT_EQ(dma::counters().livePageLists, 0u);
}

TEST(StandardDMAMap, SegmentCapacityAskedOfTheLayer) {
    struct Case {
        uint64_t size;
        uint64_t segments;
    };
    // Capacity is the page count rounded up plus one for a mid-page start, but never more than the
    // byte count: 1 byte gives 1, 4096 gives 2, 4097 gives 3.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {kPage, 2}, {kPage + 1, 3}, {10 * kPage, 11}};
    for (const Case& c : cases) {
        tStandardDMAMap map(nullptr);
        tStatus status;
        map.allocateSGL(c.size, status);
        EXPECT_TRUE(status.isSuccess());
        EXPECT_EQ(dma::counters().lastSGLCapacity, c.segments) << c.size;
        EXPECT_EQ(map.getCapacity(), c.segments);
    }
}

class MapFixture : public ::testing::Test {
  protected:
    void SetUp() override { configuration.setType(tDMAConfiguration::kDMA64); }
    // Layout, high memory and failure hooks are shared host state, so each test's changes are
    // undone here.
    void TearDown() override {
        dma::setLayout(dma::Layout::kContiguous);
        dma::setMemoryAbove4G(false);
        dma::clearFailures();
    }
    tDMAConfiguration configuration;
};

TEST_F(MapFixture, MapsWalksAndReusesItsList) {
    dma::setLayout(dma::Layout::kScattered);
    tPageList list;
    tStatus status;
    configuration.allocateDMABuffer(list, 3 * kPage, 0, status, kPage);
    tStandardDMAMap map(&configuration);
    // Two pages from offset 100 over scattered pages span three pieces: 4096 − 100, 4096, then
    // 100.
    map.map(list, 100, 2 * kPage, 0, status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_EQ(map.numSGLSegments(), 3u);
    void* sgl = map.getSGL();
    std::vector<tDMASegment> segments;
    while (map.moreSGLSegments()) segments.push_back(map.nextSGLSegment());
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].size, kPage - 100);
    EXPECT_EQ(segments[1].size, kPage);
    EXPECT_EQ(segments[2].size, 100u);
    for (const tDMASegment& s : segments) EXPECT_NE(dma::resolve(s.address, s.size), nullptr);
    // Reading past the last segment gives a zero segment.
    EXPECT_EQ(map.nextSGLSegment().address, 0u);  // past the end: {0, 0}
    map.resetSGLIterator();
    EXPECT_EQ(map.nextSGLSegment().address, segments[0].address);

    // A second map that fits keeps the list; completeDMA(0) does nothing.
    map.unmap();
    map.map(list, 0, kPage, 1, status);
    EXPECT_EQ(map.getSGL(), sgl);
    const uint64_t completes = dma::counters().completes;
    map.completeDMA(0);
    EXPECT_EQ(dma::counters().completes, completes);
    // A nonzero byte count triggers exactly one completion.
    map.completeDMA(~0ull);
    EXPECT_EQ(dma::counters().completes, completes + 1);
}

TEST_F(MapFixture, FailedMapLeavesTheMapUnmapped) {
    tPageList list;
    tStatus status;
    configuration.allocateDMABuffer(list, kPage, 0, status, kPage);
    tStandardDMAMap map(&configuration);
    {
        tStatus s;
        // Offset 4096 is past a one-page list; the failed map leaves no segments to walk.
        map.map(list, kPage, 1, 0, s);  // past the list
        EXPECT_EQ(s.getCode(), -52003);
        EXPECT_EQ(map.numSGLSegments(), 0u);
        EXPECT_FALSE(map.moreSGLSegments());
    }
    {
        tStatus s;
        // Creating the scatter-gather list fails on a fresh map, which then has nothing to
        // iterate.
        dma::failAt(dma::Operation::kSGLCreation, 1);
        tStandardDMAMap fresh(&configuration);
        fresh.map(list, 0, kPage, 0, s);
        EXPECT_EQ(s.getCode(), -52000);
        EXPECT_FALSE(fresh.moreSGLSegments());
    }
    {
        tStatus s;
        // With an error already held, map does nothing and the map stays empty.
        QO_SET_STATUS(s, -52013);
        map.map(list, 0, kPage, 0, s);
        EXPECT_FALSE(map.moreSGLSegments());
    }
}

class DirectMapFixture : public MapFixture {
  protected:
    // Memory above 4 GiB is enabled and device is 32-bit, so buffers from the 64-bit configuration
    // may be out of its reach and need bounce ranges.
    void SetUp() override {
        MapFixture::SetUp();
        dma::setMemoryAbove4G(true);
        device.setType(tDMAConfiguration::kDMA32);
    }
    // A buffer of pages whose first page lies just below 4 GiB.
    void allocateAcross4G(tPageList& list, uint64_t pages) {
        dma::setLayout(dma::Layout::kContiguous);
        // The next buffer starts at 4G − 4096, so its first page ends exactly at 4 GiB.
        dma::placeNextPageListAt(k4G - kPage);
        tStatus status;
        configuration.allocateDMABuffer(list, pages * kPage, 0, status, kPage);
        ASSERT_TRUE(status.isSuccess());
    }
    tDMAConfiguration device;
};

TEST_F(DirectMapFixture, PieceEndingAt4GIsUsedInPlaceOneByteMoreIsBounced) {
    tPageList list;
    allocateAcross4G(list, 2);
    tDirectDMAMap map(&device);
    tStatus status;
    // The single page ends exactly at 4G, so it is used in place with no bounce range.
    map.map(list, 0, kPage, 0, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(map.getBounceRangeCount(), 0u);
    ASSERT_EQ(map.numSGLSegments(), 1u);
    EXPECT_EQ(map.nextSGLSegment().address, k4G - kPage);

    map.unmap();
    // One more byte reaches past 4 GiB: the whole 4097 bytes become one bounce range, and every
    // segment ends at or below 4G.
    map.map(list, 0, kPage + 1, 0, status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_EQ(map.getBounceRangeCount(), 1u);
    EXPECT_EQ(map.getBounceRanges()[0].length, kPage + 1);
    uint64_t total = 0;
    while (map.moreSGLSegments()) {
        const tDMASegment s = map.nextSGLSegment();
        EXPECT_LE(s.address + s.size, k4G);
        total += s.size;
    }
    EXPECT_EQ(total, kPage + 1);
}

TEST_F(DirectMapFixture, AdjacentPiecesMergeAndDataGoesThroughTheBounce) {
    dma::setLayout(dma::Layout::kScattered);
    tPageList list;
    tStatus status;
    configuration.allocateDMABuffer(list, 3 * kPage, 0, status, kPage);  // every page above 4 GiB
    uint8_t* memory = dma::pageListMemory(list.handle);
    // The pattern i × 7 (mod 256) makes a shifted or misplaced byte detectable.
    for (uint64_t i = 0; i < 3 * kPage; ++i) memory[i] = static_cast<uint8_t>(i * 7);

    tDirectDMAMap toDevice(&device);
    // The three scattered pieces merge into one bounce range of 3 × 4096 − 20 bytes. After
    // prepareForDMA, the bus reads show the buffer's bytes from offset 10.
    toDevice.map(list, 10, 3 * kPage - 20, 0, status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_EQ(toDevice.getBounceRangeCount(), 1u);
    EXPECT_EQ(toDevice.getBounceRanges()[0].length, 3 * kPage - 20);
    toDevice.prepareForDMA();
    std::vector<uint8_t> seen;
    while (toDevice.moreSGLSegments()) {
        const tDMASegment s = toDevice.nextSGLSegment();
        ASSERT_LT(s.address, k4G);
        std::vector<uint8_t> piece(s.size);
        ASSERT_TRUE(dma::readBus(s.address, piece.data(), s.size));
        seen.insert(seen.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(seen.size(), 3 * kPage - 20);
    EXPECT_EQ(0, std::memcmp(seen.data(), memory + 10, seen.size()));

    // Device writes come back only up to the bytes it reports.
    tDirectDMAMap fromDevice(&device);
    fromDevice.map(list, 0, 2 * kPage, 1, status);
    ASSERT_TRUE(status.isSuccess());
    fromDevice.resetSGLIterator();
    std::vector<uint8_t> written(2 * kPage, 0xA5);
    uint64_t at = 0;
    while (fromDevice.moreSGLSegments()) {
        const tDMASegment s = fromDevice.nextSGLSegment();
        ASSERT_TRUE(dma::writeBus(s.address, written.data() + at, s.size));
        at += s.size;
    }
    // Only the first 4096 + 5 = 4101 bytes come back; the byte at 4101 keeps its pattern value.
    fromDevice.completeDMA(kPage + 5);
    for (uint64_t i = 0; i < kPage + 5; ++i) ASSERT_EQ(memory[i], 0xA5) << i;
    EXPECT_EQ(memory[kPage + 5], static_cast<uint8_t>((kPage + 5) * 7));
}

TEST(PageLists, UserPagesMustBeRegistered) {
    std::vector<uint8_t> storage(5 * kPage);
    // Rounds the storage address up to a page boundary; 5 pages of storage leave at least 4 whole
    // pages after rounding.
    auto aligned = (reinterpret_cast<uintptr_t>(storage.data()) + kPage - 1) & ~(kPage - 1);
    // With no user range registered, no page can be pinned.
    EXPECT_EQ(nQOKAL220_tPageList_createFromUser(aligned, 2, 16), nullptr);
    {
        // A buffer that starts and ends inside pages: its edge pages are the process's only in part and
        // are not pinned (whoever gets a pinned page may read all of it).
        hostkal::UserRange range(reinterpret_cast<void*>(aligned + 100), 2 * kPage);
        // The range runs from aligned + 100 to aligned + 8292, so only page 1 is wholly inside it;
        // pages 0 and 2 are partial and are refused.
        EXPECT_EQ(nQOKAL220_tPageList_createFromUser(aligned, 3, 16), nullptr);
        EXPECT_EQ(nQOKAL220_tPageList_createFromUser(aligned, 1, 16), nullptr);
        EXPECT_EQ(nQOKAL220_tPageList_createFromUser(aligned + 2 * kPage, 1, 16), nullptr);
        void* inner = nQOKAL220_tPageList_createFromUser(aligned + kPage, 1, 16);  // wholly inside
        ASSERT_NE(inner, nullptr);
        nQOKAL220_tPageList_destroy(inner);
    }
    {
        // Whole pages, registered as two adjacent ranges, are pinned.
        hostkal::UserRange first(reinterpret_cast<void*>(aligned), kPage + 100);
        // The ranges meet at aligned + 4196 and together cover exactly 4196 + 8092 = 12288 bytes,
        // three whole pages.
        hostkal::UserRange second(reinterpret_cast<void*>(aligned + kPage + 100), 2 * kPage - 100);
        void* list = nQOKAL220_tPageList_createFromUser(aligned, 3, 16);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(dma::pageListMemory(list), reinterpret_cast<uint8_t*>(aligned));
        u64 physical = 0, length = 0;
        // Offset 100 gives a physical address that resolves back to aligned + 100.
        ASSERT_EQ(nQOKAL220_tPageList_getPhysicalAddress(list, 100, &physical, &length), 0);
        EXPECT_EQ(dma::resolve(physical, 1), reinterpret_cast<uint8_t*>(aligned + 100));
        EXPECT_EQ(nQOKAL220_tPageList_createFromUser(aligned, 4, 16), nullptr);  // a page beyond it
        nQOKAL220_tPageList_destroy(list);
        // After destroy, the physical address no longer resolves.
        EXPECT_EQ(dma::resolve(physical, 1), nullptr);
    }
}

}  // namespace
}  // namespace dma_map_test
