// The bridge drivers against the virtual bridge: chains built, closed into rings and walked with the
// data arriving intact, interrupt words drained and dispatched, acknowledgement, host-memory errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "bridge_fixture.h"
#include "core/platform/brigo/brigo.h"
#include "core/platform/brigo/brigo_sgl.h"
#include "core/platform/qokal_dma.h"

namespace {

using namespace bridgetest;
namespace dma = hostkal::dma;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;

constexpr uint64_t kPage = 4096;

// ---- Register level -----------------------------------------------------------------------------

TEST_F(BridgeFixture, ChannelRegisterProtocol) {
    tStatus status;
    // Channel 2 in a window of kBar0Size; its block is found from the bridge's registers and is
    // 256 bytes long.
    tBRIGODMAChannel channel(&bar0, hosthw::BasecardFunction::kBar0Size, 2, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(channel.getBlock(), base() + bridge->channelBlockOffset(2));
    EXPECT_EQ(channel.getBlockSize(), 256u);
    // The log is cleared so only the accesses below are counted.
    card->log().clear();

    // The cached control value spares the access; after reset the cache is 0.
    channel.setControl(0);
    EXPECT_TRUE(takeChannelAccesses(2).empty());
    // A new value costs a read and then a write, and the write carries the 2 the reset left in the
    // register along with the requested bits.
    channel.setControl(nb::kControlInterruptOnDoneOrError);
    auto accesses = takeChannelAccesses(2);
    ASSERT_EQ(accesses.size(), 2u);
    EXPECT_FALSE(accesses[0].write);
    EXPECT_EQ(accesses[1].offset, nb::kChannelControl);
    EXPECT_EQ(accesses[1].value, 0x4008002u);  // reset left 2 in the register
    channel.setControl(nb::kControlInterruptOnDoneOrError);
    // The cache now holds the new value, so repeating it costs nothing again.
    EXPECT_TRUE(takeChannelAccesses(2).empty());

    // Reset makes three accesses with values 1, 2 and 2, the middle one at the operation register,
    // and returns the cache to 0, so the next setControl cannot be skipped on a stale value.
    channel.reset();
    accesses = takeChannelAccesses(2);
    ASSERT_EQ(accesses.size(), 3u);
    EXPECT_EQ(accesses[0].value, 1u);
    EXPECT_EQ(accesses[1].offset, nb::kChannelOperation);
    EXPECT_EQ(accesses[1].value, 2u);
    EXPECT_EQ(accesses[2].value, 2u);
    EXPECT_EQ(channel.getCachedControl(), 0u);

    // Start writes 5 with the flag, else 1; the link is in the image before the doorbell.
    for (bool flag : {true, false}) {
        channel.start({0x12345000, 16}, flag);
        accesses = takeChannelAccesses(2);
        ASSERT_EQ(accesses.size(), 2u);
        EXPECT_EQ(accesses[0].offset, nb::kChannelLinkLength);
        EXPECT_EQ(accesses[1].value, flag ? 5u : 1u);
        EXPECT_EQ(card->bar0().load64(bridge->channelBlockOffset(2) + nb::kChannelLinkAddress), 0x12345000u);
    }
}

// The geometry and the channel base are read-only in the bridge: stores of every width, at every byte
// of them, leave them as they were (what a channel is located by must not be changeable by a client).
TEST_F(BridgeFixture, StoresOfEveryWidthLeaveTheReadOnlyRegistersAlone) {
    // The values are read first so they can be compared after stores of every width at every byte.
    const uint32_t geometry = nQOKAL100_memoryRead32(base() + nb::kGeometry);
    const uint32_t channelBase = nQOKAL100_memoryRead32(base() + nb::kChannelBase);
    for (uint64_t reg : {nb::kGeometry, nb::kChannelBase}) {
        for (uint64_t at = reg; at < reg + 4; ++at) {
            nQOKAL100_memoryWrite8(base() + at, 0xA5);
            // 16-bit stores only at even offsets, so each one stays aligned.
            if (at % 2 == 0) nQOKAL100_memoryWrite16(base() + at, 0xA5A5);
        }
        nQOKAL100_memoryWrite32(base() + reg, 0xA5A5A5A5);
    }
    EXPECT_EQ(nQOKAL100_memoryRead32(base() + nb::kGeometry), geometry);
    EXPECT_EQ(nQOKAL100_memoryRead32(base() + nb::kChannelBase), channelBase);
    tStatus status;
    // Channel 7 still resolves to its block from the unchanged registers.
    tBRIGODMAChannel channel(&bar0, hosthw::BasecardFunction::kBar0Size, 7, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(channel.getBlock(), base() + bridge->channelBlockOffset(7));
}

// Where the bridge says a channel's registers are is checked against the window before any access: a
// block that leaves the window (or a bridge that answers all ones, as one gone from the bus does) is
// refused with -52018 and nothing is written.
struct Location {
    // geometry and channelBase are written raw into the bridge, index picks the channel, and fits
    // says whether the construction should succeed.
    const char* name;
    uint32_t geometry;
    uint32_t channelBase;
    uint32_t index;
    bool fits;
};

class ChannelLocation : public BridgeFixture, public ::testing::WithParamInterface<Location> {};

TEST_P(ChannelLocation, IsCheckedAgainstTheWindow) {
    constexpr uint64_t kWindow = hosthw::BasecardFunction::kBar0Size;
    const Location& l = GetParam();
    // The registers are overwritten before the channel is built, and the log is cleared so any
    // write the constructor makes is seen.
    card->bar0().store(nb::kGeometry, 4, l.geometry);
    card->bar0().store(nb::kChannelBase, 4, l.channelBase);
    card->log().clear();
    tStatus status;
    tBRIGODMAChannel channel(&bar0, kWindow, l.index, status);
    bool wrote = false;
    // Any write during construction counts; a refused location must log none.
    for (const hosthw::Access& a : card->log().take()) wrote = wrote || a.write;
    if (l.fits) {
        EXPECT_TRUE(status.isSuccess());
        EXPECT_TRUE(wrote);  // the reset
        // The block's end, its offset plus its size, must not pass the window.
        EXPECT_LE(static_cast<uint64_t>(channel.getBlock() - base()) + channel.getBlockSize(), kWindow);
    } else {
        EXPECT_EQ(status.getCode(), -52018);
        EXPECT_FALSE(wrote);
        EXPECT_EQ(channel.getBlock(), nullptr);
    }
}

// The cases vary the geometry word, the channel base and the index around the window's end, plus
// 32-bit wraparound and an all-ones bridge; each name states the situation tested.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelLocation,
    ::testing::Values(Location{"LastBlockOfTheWindow", 8u << 16, 0xFF000, 15, true},
                      Location{"BlockPastTheEnd", 8u << 16, 0xFF000, 16, false},
                      Location{"BaseOutsideTheWindow", 8u << 16, 0x100000, 0, false},
                      Location{"BlockStraddlesTheEnd", 8u << 16, 0xFFF80, 0, false},
                      Location{"RegistersLongerThanTheBlock", 0u << 16, 0xFFFF0, 0, false},
                      Location{"OffsetWrapsIn32Bits", 15u << 16, 0xFFFF8000, 1, false},
                      Location{"HighIndex", 15u << 16, 0, 0xFFFF, false},
                      Location{"BridgeAnswersAllOnes", 0xFFFFFFFF, 0xFFFFFFFF, 0, false}),
    [](const ::testing::TestParamInfo<Location>& info) { return std::string(info.param.name); });

TEST_F(BridgeFixture, InterruptControlWords) {
    const struct {
        uint32_t mask;
        uint32_t word;
    } cases[] = {{0, 0x54000500},          {0x800, 0x94000900},     {0x1000200, 0xA4000600},
                 {0x10000000, 0x94000500}, {0x2000000, 0x98000500}, {0x100, 0x94000500}};
    // controlWord depends only on the mask; the table pins the expected word for each mask.
    for (const auto& c : cases) EXPECT_EQ(tBRIGOInterruptManager::controlWord(c.mask), c.word) << c.mask;
}

TEST_F(BridgeFixture, PlainManagerQueueRegister) {
    // Nothing is queued yet, so recognizeInterrupt is false and dequeue gives 0.
    tBRIGOInterruptManager manager(&bar0, false);
    EXPECT_EQ(manager.dequeueInterrupt(), 0u);  // all ones: empty
    EXPECT_FALSE(manager.recognizeInterrupt());
    manager.configure(nb::kSourceFpga | nb::kSourceDMA);
    bridge->postFpgaInterrupt();
    bridge->postWord(nb::kSourceDMA | 3);
    EXPECT_TRUE(manager.recognizeInterrupt());
    // The first word carries kWordMoreFollow because a second is queued behind it; the last word
    // does not.
    EXPECT_EQ(manager.dequeueInterrupt(), nb::kSourceFpga | nb::kWordMoreFollow);
    EXPECT_EQ(manager.dequeueInterrupt(), nb::kSourceDMA | 3);
    EXPECT_EQ(manager.dequeueInterrupt(), 0u);
    card->log().clear();
    // Acknowledging costs exactly one register write, which turns interrupt output back on.
    manager.acknowledgeInterrupts();
    auto log = card->log().take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].value, nb::kInterruptOutputOn);
}

// ---- Chains walked by the bridge ----------------------------------------------------------------

struct RingCase {
    // segments is the number of pages in the ring, one scatter segment each; toDevice picks the
    // direction.
    unsigned segments;
    bool toDevice;
};

class RingTransfer : public BridgeFixture, public ::testing::WithParamInterface<RingCase> {};

// The index and seed are mixed so each lap's data differs and a misplaced byte shows; the i >> 9
// term shifts the pattern every 512 bytes.
std::vector<uint8_t> pattern(uint64_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

TEST_P(RingTransfer, DataArrivesIntactOverTwoLaps) {
    const RingCase c = GetParam();
    const uint64_t size = c.segments * kPage;
    // Scattered layout yields one segment per page, as the count check below expects; contiguous
    // is restored at once for the test's other allocations.
    dma::setLayout(dma::Layout::kScattered);  // one segment per page
    tStatus status;
    tPageList buffer;
    configuration.allocateDMABuffer(buffer, size, 0, status, kPage);
    dma::setLayout(dma::Layout::kContiguous);
    ASSERT_TRUE(status.isSuccess());
    uint8_t* host = dma::pageListMemory(buffer.handle);

    tStandardDMAMap map(&configuration);
    map.map(buffer, 0, size, c.toDevice ? 0 : 1, status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_EQ(map.numSGLSegments(), c.segments);

    const uint32_t geometry = nQOKAL100_memoryRead32(base() + nb::kGeometry);
    tBRIGOSGL sgl;
    // The chunk size is a power of two taken from bits 12 to 15 of the geometry word.
    sgl.initialize(&configuration, 1u << ((geometry >> 12) & 0xF), status);
    sgl.addDMAMapSegments(map, status);
    sgl.finalizeRing(status);
    ASSERT_TRUE(status.isSuccess());
    // 16 bytes per segment divided by 1008, rounded up, with a minimum of 2. For example, 256
    // segments give (4096 + 1007) / 1008 = 5, while 1 or 16 segments give 1, raised to 2.
    EXPECT_EQ(sgl.countChunks(), std::max(2u, (c.segments * 16 + 1007) / 1008));  // one chunk: a pair

    tBRIGODMAChannel channel(&bar0, hosthw::BasecardFunction::kBar0Size, 1, status);
    const std::vector<uint8_t> first = pattern(size, 1);
    const std::vector<uint8_t> second = pattern(size, 2);
    hosthw::bridge::MemorySink sink(size);
    hosthw::bridge::MemorySource source(first);
    // To the device, host memory holds the first pattern and a sink receives it; to the host, a
    // source supplies it.
    if (c.toDevice) {
        std::memcpy(host, first.data(), size);
        bridge->attachEndpoint(1, &sink);
    } else {
        bridge->attachEndpoint(1, &source);
    }
    // Where the running channel stands tells which memory it serves: this ring's.
    const auto inRing = [&] {
        const uint8_t* at = dma::resolve(bridge->channelDataAddress(1), 1);
        return at != nullptr && at >= host && at < host + size;
    };
    EXPECT_EQ(bridge->channelDataAddress(1), 0u);  // not running yet
    map.prepareForDMA();
    channel.start({sgl.getFirstChunkAddress(), sgl.getFirstChunkLength()}, false);
    EXPECT_NE(channel.readStatus() & nb::kStatusLinkReady, 0u);

    // First lap: the endpoint fills up or runs dry after one buffer.
    ASSERT_EQ(channel.readTransferCount(), size);
    // The sink has room for one buffer and the source holds one, so the channel stops after
    // exactly size bytes.
    EXPECT_TRUE(inRing());
    if (c.toDevice) {
        EXPECT_EQ(0, std::memcmp(sink.data().data(), first.data(), size));
        // The second pattern is written and the sink grown by one buffer before pumping, so the
        // next lap moves exactly size more bytes.
        std::memcpy(host, second.data(), size);
        sink.grow(size);
    } else {
        // The map is completed before host memory is read for an inbound transfer.
        map.completeDMA(~0ull);
        EXPECT_EQ(0, std::memcmp(host, first.data(), size));
        source.append(second);
    }
    // Second lap: the ring goes round from its first chunk again.
    bridge->pump(1);
    ASSERT_EQ(channel.readTransferCount(), 2 * size);
    if (c.toDevice) {
        ASSERT_EQ(sink.data().size(), 2 * size);
        EXPECT_EQ(0, std::memcmp(sink.data().data() + size, second.data(), size));
    } else {
        map.completeDMA(~0ull);
        EXPECT_EQ(0, std::memcmp(host, second.data(), size));
    }
    EXPECT_TRUE(bridge->channelState(1).running);  // a ring never completes
    EXPECT_TRUE(inRing());
    EXPECT_EQ(channel.readStatus() & nb::kStatusDoneOrError, 0u);
}

INSTANTIATE_TEST_SUITE_P(Segments, RingTransfer,
                         ::testing::Values(RingCase{1, true}, RingCase{16, true}, RingCase{256, true},
                                           RingCase{1, false}, RingCase{16, false}, RingCase{256, false}),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                             return std::to_string(info.param.segments) +
                                    (info.param.toDevice ? "ToDevice" : "ToHost");
                         });

// ---- Interrupts through the status pages --------------------------------------------------------

struct Dispatch {
    // manager is set before the interrupt is reserved. lock guards the recorded vectors between
    // the interrupt routine and the test thread.
    tBRIGOInterruptManager* manager = nullptr;
    std::mutex lock;
    std::vector<uint32_t> words;
    std::vector<std::string> handled;  // "fpga", "board", "dma<channel>" in dispatch order
    std::vector<size_t> batchSizes;

    // Returns 0 when recognizeInterrupt says the interrupt is not this manager's, and 1 after
    // draining. It dequeues until a word lacks kWordMoreFollow and records every source bit of a
    // word separately, since one word may name several. It acknowledges once per batch.
    static i32 routine(void* context) {
        auto* self = static_cast<Dispatch*>(context);
        if (!self->manager->recognizeInterrupt()) return 0;
        std::lock_guard<std::mutex> guard(self->lock);
        size_t batch = 0;
        for (;;) {
            const uint32_t word = self->manager->dequeueInterrupt();
            ++batch;
            self->words.push_back(word);
            if ((word & nb::kSourceFpga) != 0) self->handled.push_back("fpga");
            if ((word & nb::kSourceBoard) != 0) self->handled.push_back("board");
            if ((word & nb::kSourceDMA) != 0) {
                self->handled.push_back("dma" + std::to_string(word & nb::kWordChannelMask));
            }
            // A word without the more-follow bit ends the batch even with more words pending;
            // those arrive in the next interrupt after acknowledgement.
            if ((word & nb::kWordMoreFollow) == 0) break;
        }
        self->batchSizes.push_back(batch);
        self->manager->acknowledgeInterrupts();
        return 1;
    }
};

class StatusPages : public BridgeFixture {
  protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        ASSERT_EQ(card->requestMsi(1), 0);
        tStatus status;
        manager.reset(new (status, true) tBRIGOInterruptManagerISP(&bar0, configuration, 8, 8, true, status));
        ASSERT_TRUE(status.isSuccess());
        // The manager is set before the service is registered, so the routine never sees it null.
        dispatch.manager = manager.get();
        service = {&Dispatch::routine, &dispatch};
        ASSERT_EQ(nQOKAL1400_reserveInterrupt(card->record().interrupt, &service, "vexak", 0), 0);
    }
    void TearDown() override {
        // The interrupt is released before the manager is destroyed, so the routine cannot run
        // against a freed manager.
        nQOKAL100_relinquishInterrupt(card->record().interrupt, &service);
        manager.reset();
        BridgeFixture::TearDown();
    }
    // Fails the test when no interrupt is delivered; each call waits for one.
    void settle() { ASSERT_TRUE(card->interrupt().waitDelivered()); }

    std::unique_ptr<tBRIGOInterruptManagerISP> manager;
    Dispatch dispatch;
    nQOKAL1400_tInterruptService service{};
};

TEST_F(StatusPages, EnabledWithTheBufferOfTheMap) {
    EXPECT_TRUE(manager->isEnabled());
    EXPECT_EQ(manager->getQueueLength(), 16u);
    EXPECT_EQ(nQOKAL100_memoryRead32(base() + nb::kStatusPageControl), 0x14040u);
    tStandardDMAMap& map = manager->getMap();
    map.resetSGLIterator();
    // The bridge's status-page address register holds the bus address of the map's first segment.
    EXPECT_EQ(card->bar0().load64(nb::kStatusPageAddress), map.nextSGLSegment().address);
    EXPECT_EQ(dma::counters().lastAllocationFlags, 4u);
}

TEST_F(StatusPages, WordsDrainedInOrderAndDispatchedByTheirBits) {
    manager->configure(nb::kSourceFpga | nb::kSourceBoard | nb::kSourceDMA);
    // With the output off everything waits; twenty words take two batches of at most 16.
    nQOKAL100_memoryWrite32(base() + nb::kInterruptControl, nb::kInterruptOutputOff);
    for (int i = 0; i < 6; ++i) {
        bridge->postFpgaInterrupt();
        bridge->postBoardInterrupt();
        bridge->postWord(nb::kSourceDMA | static_cast<uint32_t>(i));
    }
    bridge->postWord(nb::kSourceDMA | 7);
    bridge->postWord(nb::kSourceDMA | 0x10);
    // Six triples plus two extra words give 20 pending words while output is off.
    EXPECT_EQ(bridge->pendingWords(), 20u);
    nQOKAL100_memoryWrite32(base() + nb::kInterruptControl, nb::kInterruptOutputOn);
    // One settle for each batch.
    settle();
    settle();
    std::lock_guard<std::mutex> guard(dispatch.lock);
    EXPECT_EQ(dispatch.batchSizes, (std::vector<size_t>{16, 4}));
    ASSERT_EQ(dispatch.words.size(), 20u);
    // Word 14 is dma4, the third word of the fifth triple (4 * 3 + 2), and still has more-follow
    // set; word 15, the fpga word of the sixth triple, is the batch's last and lacks it.
    EXPECT_EQ(dispatch.words[14], nb::kSourceDMA | nb::kWordMoreFollow | 4);
    EXPECT_EQ(dispatch.words[15], nb::kSourceFpga);  // last of its batch
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        expected.push_back("fpga");
        expected.push_back("board");
        expected.push_back("dma" + std::to_string(i));
    }
    // 0x10 survives the channel mask, so it reads back as dma16.
    for (const char* name : {"dma7", "dma16"}) expected.push_back(name);
    EXPECT_EQ(dispatch.handled, expected);
    EXPECT_EQ(bridge->interruptCounters().batches, 2u);
    EXPECT_EQ(bridge->pendingWords(), 0u);
}

TEST_F(StatusPages, AcknowledgementRearmsTheQueue) {
    manager->configure(nb::kSourceDMA);
    bridge->postFpgaInterrupt();  // masked source: dropped
    EXPECT_EQ(bridge->interruptCounters().masked, 1u);
    card->log().clear();
    bridge->postWord(nb::kSourceDMA | 1);
    settle();
    // The routine read the word, cleared word 0 and acknowledged.
    bool acknowledged = false;
    for (const hosthw::Access& a : card->log().take()) {
        // The last write to interrupt control decides, and it must be the status-page
        // acknowledgement.
        if (a.write && a.offset == nb::kInterruptControl)
            acknowledged = a.value == nb::kInterruptAcknowledgeStatusPages;
    }
    EXPECT_TRUE(acknowledged);
    // A second word after the acknowledgement is delivered too, so the queue was rearmed.
    bridge->postWord(nb::kSourceDMA | 2);
    settle();
    std::lock_guard<std::mutex> guard(dispatch.lock);
    EXPECT_EQ(dispatch.handled, (std::vector<std::string>{"dma1", "dma2"}));
}

TEST_F(StatusPages, DequeueStopsAtTheQueueLength) {
    // The interrupt is released so the routine cannot drain the queue while the test reads it
    // directly.
    nQOKAL100_relinquishInterrupt(card->record().interrupt, &service);
    // Sixteen dequeues reach the queue length; the next returns 0 without completing the status
    // buffer.
    for (uint32_t i = 0; i < 16; ++i) (void)manager->dequeueInterrupt();
    card->log().clear();
    const uint64_t completes = dma::counters().completes;
    EXPECT_EQ(manager->dequeueInterrupt(), 0u);
    EXPECT_EQ(dma::counters().completes, completes);
    // Acknowledgement sends the read index back to 0.
    manager->acknowledgeInterrupts();
    (void)manager->dequeueInterrupt();
    EXPECT_EQ(dma::counters().completes, completes + 1);  // index 0 again: the buffer is completed first
}

// A finite chain completes, and a chain that points outside host memory fails as a host-memory error;
// both are reported through the interrupt queue to the channel they concern.
TEST_F(StatusPages, CompletionAndHostMemoryErrorReachTheirChannels) {
    manager->configure(nb::kSourceDMA);
    tStatus status;
    tPageList buffer;
    configuration.allocateDMABuffer(buffer, 2 * kPage, 0, status, kPage);
    tStandardDMAMap map(&configuration);
    map.map(buffer, 0, 2 * kPage, 0, status);
    tBRIGOSGL good;
    good.initialize(&configuration, 1024, status);
    good.addDMAMapSegments(map, status);
    // finalizeList ends the chain instead of closing it into a ring, so this channel finishes with
    // done.
    good.finalizeList();
    tBRIGOSGL bad;
    bad.initialize(&configuration, 1024, status);
    bad.addBuffer(0x7FFF0000, 512, status, false);  // no host memory there
    bad.finalizeList();
    ASSERT_TRUE(status.isSuccess());

    hosthw::bridge::MemorySink sink(1 << 20);
    bridge->attachEndpoint(0, &sink);
    // One sink serves both channels; only channel 0's chain reaches host memory.
    bridge->attachEndpoint(3, &sink);
    tBRIGODMAChannel done(&bar0, hosthw::BasecardFunction::kBar0Size, 0, status);
    tBRIGODMAChannel failed(&bar0, hosthw::BasecardFunction::kBar0Size, 3, status);
    // Both channels interrupt on done or error, so each raises one word.
    done.setControl(nb::kControlInterruptOnDoneOrError);
    failed.setControl(nb::kControlInterruptOnDoneOrError);
    done.start({good.getFirstChunkAddress(), good.getFirstChunkLength()}, false);
    // A settle after each start keeps the two words in separate interrupts and in channel order.
    settle();
    failed.start({bad.getFirstChunkAddress(), bad.getFirstChunkLength()}, true);
    settle();

    EXPECT_EQ(sink.data().size(), 2 * kPage);
    EXPECT_NE(done.readStatus() & nb::kStatusDone, 0u);
    const uint32_t chsr = failed.readStatus();
    EXPECT_NE(chsr & nb::kStatusHostMemoryError, 0u);
    // The bridge has marked the channel stopped, yet the driver's isRunning stays true until
    // processStatus handles the status word.
    EXPECT_NE(nQOKAL100_memoryRead32(failed.getBlock() + nb::kChannelOperation) & nb::kOpStoppedBit, 0u);
    EXPECT_TRUE(failed.isRunning());
    failed.processStatus(chsr);
    EXPECT_FALSE(failed.isRunning());
    std::lock_guard<std::mutex> guard(dispatch.lock);
    EXPECT_EQ(dispatch.handled, (std::vector<std::string>{"dma0", "dma3"}));
    ASSERT_EQ(dispatch.words.size(), 2u);
    // Each word is the source bit, the channel's status bits and the channel number.
    EXPECT_EQ(dispatch.words[0], nb::kSourceDMA | nb::kStatusDone | 0);
    EXPECT_EQ(dispatch.words[1], nb::kSourceDMA | nb::kStatusHostMemoryError | 3);
}

TEST_F(StatusPages, NotificationCountRaisesItsWord) {
    manager->configure(nb::kSourceDMA | nb::kSource2000000);
    tStatus status;
    tPageList buffer;
    configuration.allocateDMABuffer(buffer, 4 * kPage, 0, status, kPage);
    tStandardDMAMap map(&configuration);
    map.map(buffer, 0, 4 * kPage, 0, status);
    tBRIGOSGL ring;
    ring.initialize(&configuration, 1024, status);
    ring.addDMAMapSegments(map, status);
    ring.finalizeRing(status);
    hosthw::bridge::MemorySink sink(kPage);
    bridge->attachEndpoint(5, &sink);
    tBRIGODMAChannel channel(&bar0, hosthw::BasecardFunction::kBar0Size, 5, status);
    // The count is 3 pages and the sink holds one, so the first run stops at 4096 bytes and posts
    // nothing. Growing the sink by two pages lets the count reach 3 pages, which raises
    // kStatusCountReached for channel 5.
    channel.setControl(nb::kControlInterruptAtCount);
    channel.setNotificationCount(3 * kPage);
    channel.start({ring.getFirstChunkAddress(), ring.getFirstChunkLength()}, false);
    EXPECT_EQ(channel.readTransferCount(), kPage);
    EXPECT_EQ(bridge->interruptCounters().posted, 0u);
    sink.grow(2 * kPage);
    bridge->pump(5);
    settle();
    EXPECT_EQ(channel.readTransferCount(), 3 * kPage);
    std::lock_guard<std::mutex> guard(dispatch.lock);
    ASSERT_EQ(dispatch.words.size(), 1u);
    EXPECT_EQ(dispatch.words[0], nb::kSourceDMA | nb::kStatusCountReached | 5);
}

}  // namespace
