// The host-memory-buffer manager against the virtual block in both versions: sizes from the
// signature, buffers mapped into user mappings from kernel pages that the block writes through the
// bus address it was given, the descriptor table and its restore, and client descriptors, which are
// taken only inside a buffer mapped for the calling session.
#include <cstring>

#include "core/fpga/hmb/hmb_manager.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_usermap.h"
#include "host/hw/fpga/hmb_block.h"
#include "host/kal/dma_control.h"
#include "tests/fpga/device_context_fixture.h"

namespace fpgadevicetest {
namespace hmb_test {
namespace {

using qokova::HMBManager;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
using nVEXAK000::nQOAPAL000::tUserMemoryMap;

constexpr u32 kHmbOffset = 0x10000;
constexpr uint64_t kBusBase = 0x20000000;
const int kOwnerA = 1, kOwnerB = 2;

// A process's mapping request, as the map callback builds it.
struct Mapping {
    Mapping(uint64_t size, u16 selector)
        : handle(hostkal::createUserMap(size, 3)),
          map(size, static_cast<u16>(0x2000 | selector), 16, handle, nQOKAL220_tUserMemMap_getVirtualAddress(handle),
              nullptr) {}
    ~Mapping() { hostkal::destroyUserMap(handle); }
    uint8_t* target() const { return hostkal::userMapTarget(handle); }
    void* handle;
    tUserMemoryMap map;
};

class Hmb : public DeviceContextFixture {
  protected:
    void SetUp() override {
        DeviceContextFixture::SetUp();
        Bitfile bitfile(kSignatureA);
        qokova::Session session(context.get());
        bool downloaded = false;
        ASSERT_EQ(configure(session, bitfile, kSignatureA, &downloaded), 0);
        session.releasePersonality(nullptr, false);
        // The block reaches a buffer as one bus range.
        hostkal::dma::setLayout(hostkal::dma::Layout::kContiguous);
    }
    void TearDown() override {
        manager.reset();
        block.reset();
        hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
        DeviceContextFixture::TearDown();
    }

    void build(int version, uint32_t capabilities = 0x00141404) {
        block = std::make_unique<hosthw::fpga::HmbBlock>(*fpga, kHmbOffset, version, capabilities);
        tStatus status;
        manager.reset(new (status, true) HMBManager(context->fpga.getWindow(), kHmbOffset, status));
        ASSERT_TRUE(status.isSuccess()) << status.getCode();
    }

    i64 map(Mapping& mapping, u16 selector, const void* owner) {
        tStatus status;
        manager->mapToUser(tEventDescriptor{}, selector, mapping.map, owner, status);
        return status.getCode();
    }

    // A version-2 block with both buffers mapped: a as the first (kOwnerA's), b as the second
    // (secondHolder's); their bus addresses in first and second.
    ::testing::AssertionResult mapBoth(Mapping& a, Mapping& b, uint64_t& first, uint64_t& second,
                                       const void* secondHolder = &kOwnerB) {
        build(2);
        if (const i64 code = map(a, 0, &kOwnerA)) return ::testing::AssertionFailure() << "first buffer " << code;
        if (const i64 code = map(b, 0xFFF, secondHolder))
            return ::testing::AssertionFailure() << "second buffer " << code;
        first = manager->getBusAddress(false);
        second = manager->getBusAddress(true);
        return ::testing::AssertionSuccess();
    }

    i64 client(uint8_t index, uint64_t address, uint8_t attribute, const void* owner, u32 function = 3,
               u64 size = 16) {
        HMBManager::tDescriptorRecord record{index, attribute, {}, address};
        tStatus status;
        manager->clientFunctionCall(function, &record, size, owner, status);
        return status.getCode();
    }

    std::unique_ptr<hosthw::fpga::HmbBlock> block;
    std::unique_ptr<HMBManager> manager;
};

TEST_F(Hmb, SignatureGivesTheSizes) {
    struct Case {
        int version;
        uint32_t capabilities;
        i64 code;
        u32 descriptors;
        u64 largest, second;
    };
    const Case cases[] = {
        {1, 0, 0, 1, 0x400000, 0},
        {2, 0x00141404, 0, 16, 1u << 20, 1u << 20},
        {2, 0x000A0C0F, 0, 32, 1u << 12, 1u << 10},  // 32768 descriptors capped at the 32 registers
        {3, 0, nQOAPALS100::kStatusBadSize, 0, 0, 0},
    };
    for (const Case& c : cases) {
        block = std::make_unique<hosthw::fpga::HmbBlock>(*fpga, kHmbOffset, c.version, c.capabilities);
        tStatus status;
        HMBManager local(context->fpga.getWindow(), kHmbOffset, status);
        EXPECT_EQ(status.getCode(), c.code) << c.version;
        EXPECT_EQ(local.getDescriptorCount(), c.descriptors);
        EXPECT_EQ(local.getLargestBuffer(), c.largest);
        EXPECT_EQ(local.getLargestSecondBuffer(), c.second);
        block.reset();
    }
    // A block whose descriptor registers would leave the window is refused before any read.
    tStatus outside;
    HMBManager local(context->fpga.getWindow(), 0x1FF00, outside);
    EXPECT_EQ(outside.getCode(), nQOAPALS100::kStatusBadSize);
}

TEST_F(Hmb, MappedBufferShowsWhatTheBlockWrites) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        build(version);
        const auto listsBefore = hostkal::dma::counters().livePageLists;
        Mapping first(3 * kPage, 0x123), second(2 * kPage, 0x123);
        ASSERT_EQ(map(first, 0x123, &kOwnerA), 0);
        EXPECT_TRUE(block->firstEnabled());
        EXPECT_EQ(block->reg(8), 1u);
        const uint64_t bus = manager->getBusAddress(false);
        EXPECT_EQ(block->descriptorAddress(0), bus);
        ASSERT_NE(first.target(), nullptr);

        // The logic writes through descriptor 0; the process reads it through its mapping.
        const char text[] = "written by the FPGA";
        ASSERT_TRUE(block->writeHost(0, 2 * kPage + 8, text, sizeof text));
        EXPECT_STREQ(reinterpret_cast<const char*>(first.target() + 2 * kPage + 8), text);

        // A second mapping shows the same pages; it may not be larger than the buffer.
        Mapping larger(4 * kPage, 0x123);
        EXPECT_EQ(map(larger, 0x123, &kOwnerB), nQOAPALS100::kStatusInvalidParameter);
        ASSERT_EQ(map(second, 0x123, &kOwnerB), 0);
        EXPECT_EQ(manager->getMapCount(), 2u);
        EXPECT_EQ(second.target(), first.target());

        manager->unmapFromUser(first.map);
        EXPECT_TRUE(block->firstEnabled());
        manager->unmapFromUser(second.map);
        EXPECT_FALSE(block->firstEnabled());
        EXPECT_EQ(manager->getBusAddress(false), 0u);
        EXPECT_EQ(hostkal::dma::counters().livePageLists, listsBefore);
        EXPECT_FALSE(block->writeHost(0, 0, text, sizeof text));
        manager.reset();
        block.reset();
    }
}

// The manager gives back what a mapping of its own took, each once: the unmap of a mapping another
// manager made, or of one already given back, touches nothing of what other mappings hold.
TEST_F(Hmb, AnUnmapGivesBackOnlyWhatItsOwnMappingTook) {
    build(2);
    Mapping a(2 * kPage, 0), b(kPage, 0), second(kPage, 0xFFF), foreign(kPage, 0), foreignSecond(kPage, 0xFFF);
    ASSERT_EQ(map(a, 0, &kOwnerA), 0);
    ASSERT_EQ(map(b, 0, &kOwnerB), 0);
    ASSERT_EQ(map(second, 0xFFF, &kOwnerA), 0);
    const uint64_t first = manager->getBusAddress(false);

    for (Mapping* stray : {&foreign, &foreignSecond, &foreign}) manager->unmapFromUser(stray->map);
    EXPECT_EQ(manager->getMapCount(), 2u);
    EXPECT_TRUE(manager->isSecondMapped());
    EXPECT_TRUE(block->firstEnabled());
    EXPECT_TRUE(block->secondEnabled());
    EXPECT_NE(a.target(), nullptr);
    EXPECT_NE(second.target(), nullptr);

    // B's own unmap gives back B's mapping, and with it B's right to describe into the buffer.
    manager->unmapFromUser(b.map);
    manager->unmapFromUser(b.map);
    EXPECT_EQ(manager->getMapCount(), 1u);
    EXPECT_TRUE(block->firstEnabled());
    EXPECT_EQ(client(1, first + 8, 0x5, &kOwnerB), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(client(1, first + 8, 0x5, &kOwnerA), 0);
    manager->unmapFromUser(second.map);
    manager->unmapFromUser(a.map);
    EXPECT_FALSE(block->firstEnabled());
    EXPECT_FALSE(block->secondEnabled());
}

TEST_F(Hmb, BufferWhosePagesAreApartOnTheBusIsRefused) {
    build(2);
    hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
    const auto listsBefore = hostkal::dma::counters().livePageLists;
    Mapping mapping(2 * kPage, 0);
    EXPECT_EQ(map(mapping, 0, &kOwnerA), nQOAPALS100::kStatusMemoryFull);
    EXPECT_TRUE(block->writes().empty());
    EXPECT_EQ(hostkal::dma::counters().livePageLists, listsBefore);
    EXPECT_EQ(manager->getMapCount(), 0u);
}

TEST_F(Hmb, SecondBufferRules) {
    build(1);
    Mapping refused(kPage, 0xFFF);
    EXPECT_EQ(map(refused, 0xFFF, &kOwnerA), nQOAPALS100::kStatusInvalidParameter);  // none on version 1
    manager.reset();
    block.reset();

    build(2);
    Mapping secondBuffer(kPage, 0xFFF), again(kPage, 0xFFF);
    ASSERT_EQ(map(secondBuffer, 0xFFF, &kOwnerA), 0);
    EXPECT_TRUE(block->secondEnabled());
    EXPECT_EQ(block->descriptorAddress(0, true), manager->getBusAddress(true));
    EXPECT_EQ(map(again, 0xFFF, &kOwnerA), HMBManager::kStatusSecondBufferMapped);
    const char text[] = "second";
    ASSERT_TRUE(block->writeHost(0, 16, text, sizeof text, true));
    EXPECT_STREQ(reinterpret_cast<const char*>(secondBuffer.target() + 16), text);
    manager->unmapFromUser(secondBuffer.map);
    EXPECT_FALSE(block->secondEnabled());
    EXPECT_FALSE(manager->isSecondMapped());
}

TEST_F(Hmb, ClientDescriptorsOnlyInsideTheCallersBuffers) {
    Mapping a(2 * kPage, 0), b(kPage, 0xFFF);
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(mapBoth(a, b, first, second));
    const auto writesBefore = block->writes().size();
    struct Case {
        u32 function;
        u64 size;
        uint8_t index;
        uint64_t address;
        const void* owner;
        i64 code;
    };
    const Case cases[] = {
        {2, 16, 3, first, &kOwnerA, qokova::kStatusFeatureNotSupported},
        {3, 15, 3, first, &kOwnerA, nQOAPALS100::kStatusBadSize},
        {3, 16, 16, first, &kOwnerA, nQOAPALS100::kStatusBadSize},             // 16 descriptors
        {3, 16, 3, kBusBase, &kOwnerA, nQOAPALS100::kStatusBadSize},           // not the driver's
        {3, 16, 3, first + 2 * kPage, &kOwnerA, nQOAPALS100::kStatusBadSize},  // just past the buffer
        {3, 16, 3, first, &kOwnerB, nQOAPALS100::kStatusBadSize},              // B holds no mapping of it
        {3, 16, 3, second, &kOwnerA, nQOAPALS100::kStatusBadSize},             // A did not map the second
    };
    for (const Case& c : cases) EXPECT_EQ(client(c.index, c.address, 0x11, c.owner, c.function, c.size), c.code);
    EXPECT_EQ(block->writes().size(), writesBefore);

    ASSERT_EQ(client(3, first + kPage + 64, 0x11, &kOwnerA), 0);
    EXPECT_EQ(manager->getHighestDescriptor(), 3u);
    EXPECT_EQ(block->reg(8), 4u);
    EXPECT_EQ(block->descriptorAddress(3), first + kPage + 64);
    EXPECT_EQ(block->reg(264 + 16 * 3), 0x11u);
    // Attribute 0xFF leaves the attribute register as it is.
    ASSERT_EQ(client(2, second + 8, 0xFF, &kOwnerB), 0);
    EXPECT_EQ(block->reg(8), 4u);
    EXPECT_EQ(block->descriptorAddress(2), second + 8);
    for (const auto& write : block->writes()) EXPECT_NE(write.first, 264u + 16 * 2);

    // The logic writes through descriptor 3 into A's mapping.
    const uint32_t word = 0xFEEDBEEF;
    ASSERT_TRUE(block->writeHost(3, 0, &word, 4));
    uint32_t seen = 0;
    std::memcpy(&seen, a.target() + kPage + 64, 4);
    EXPECT_EQ(seen, word);

    // When the second buffer goes, no descriptor keeps its bus address.
    manager->unmapFromUser(b.map);
    EXPECT_EQ(block->descriptorAddress(2), first);
    EXPECT_EQ(manager->getDescriptorTable()[2].address, first);
    // When the first buffer goes, its descriptors go with it.
    manager->unmapFromUser(a.map);
    EXPECT_EQ(manager->getHighestDescriptor(), 0u);
    EXPECT_EQ(client(3, first, 0x11, &kOwnerA), nQOAPALS100::kStatusBadSize);
}

TEST_F(Hmb, DescriptorIntoAFreedSecondBufferNeverReachesTheBlockAgain) {
    build(2);
    Mapping b(kPage, 0xFFF);
    ASSERT_EQ(map(b, 0xFFF, &kOwnerA), 0);
    const uint64_t second = manager->getBusAddress(true);
    ASSERT_EQ(client(2, second + 8, 0x7, &kOwnerA), 0);
    EXPECT_EQ(block->descriptorAddress(2), second + 8);
    manager->unmapFromUser(b.map);

    // The first buffer's mapping puts descriptors 1 and 2 in use: both show its own start.
    Mapping a(kPage, 0);
    ASSERT_EQ(map(a, 0, &kOwnerA), 0);
    const uint64_t first = manager->getBusAddress(false);
    EXPECT_EQ(block->reg(8), 3u);
    EXPECT_EQ(block->descriptorAddress(1), first);
    EXPECT_EQ(block->descriptorAddress(2), first);
}

// Descriptor 0 is the first buffer's base for every holder of that buffer: a client call may move it only
// inside the first buffer, whoever asks. Neither the client that maps only the second buffer (beside
// another client's first) nor the first buffer's own holder, mapping both, may aim it into the second
// buffer; so when the second buffer goes, descriptor 0 still shows the first buffer, and the logic that
// serves the first holder writes into that holder's pages.
TEST_F(Hmb, DescriptorZeroStaysInsideTheFirstBufferForEveryHolder) {
    struct Case {
        const char* name;
        const int* secondHolder;
    };
    const Case cases[] = {{"another client maps the second buffer", &kOwnerB},
                          {"the first buffer's holder maps the second buffer", &kOwnerA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mapping a(2 * kPage, 0), b(kPage, 0xFFF);
        uint64_t first = 0, second = 0;
        ASSERT_TRUE(mapBoth(a, b, first, second, c.secondHolder));

        const auto writesBefore = block->writes().size();
        EXPECT_EQ(client(0, second + 8, 0x5, c.secondHolder), nQOAPALS100::kStatusBadSize);
        EXPECT_EQ(client(0, second, 0xFF, c.secondHolder), nQOAPALS100::kStatusBadSize);
        EXPECT_EQ(block->writes().size(), writesBefore);
        EXPECT_EQ(block->descriptorAddress(0), first);
        EXPECT_EQ(manager->getDescriptorTable()[0].address, first);
        // Other descriptors may still point into the second buffer.
        EXPECT_EQ(client(1, second + 8, 0x5, c.secondHolder), 0);

        manager->unmapFromUser(b.map);
        EXPECT_EQ(block->descriptorAddress(0), first);
        EXPECT_EQ(manager->getDescriptorTable()[0].address, first);
        EXPECT_EQ(block->descriptorAddress(1), first);
        const char text[] = "for the first holder";
        ASSERT_TRUE(block->writeHost(0, 32, text, sizeof text));
        EXPECT_STREQ(reinterpret_cast<const char*>(a.target() + 32), text);
        manager->unmapFromUser(a.map);
        manager.reset();
        block.reset();
    }
}

// The first buffer's holder may move descriptor 0 inside its buffer; nobody may move it elsewhere.
TEST_F(Hmb, DescriptorZeroMovesOnlyInsideTheFirstBuffer) {
    Mapping a(2 * kPage, 0), b(kPage, 0xFFF);
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(mapBoth(a, b, first, second));
    EXPECT_EQ(client(0, first + 2 * kPage, 0x5, &kOwnerA), nQOAPALS100::kStatusBadSize);  // just past it
    EXPECT_EQ(client(0, first + kPage, 0x5, &kOwnerB), nQOAPALS100::kStatusBadSize);  // B holds none of it
    EXPECT_EQ(client(0, first + kPage, 0x5, &kOwnerA), 0);
    EXPECT_EQ(block->descriptorAddress(0), first + kPage);
    manager->unmapFromUser(b.map);
    EXPECT_EQ(block->descriptorAddress(0), first + kPage);  // it pointed into the first buffer: it stays
}

// When a buffer goes, no register of the block keeps an address inside it: the last unmap of the first
// buffer clears every descriptor the block may hold, the unmap of the second buffer clears its base and
// the descriptors into it when no first buffer is mapped to show instead. So a descriptor a later client
// call puts in use never shows the freed pages of an earlier buffer.
TEST_F(Hmb, WhenABufferGoesNoDescriptorKeepsAnAddressInsideIt) {
    Mapping a(2 * kPage, 0), b(kPage, 0xFFF);
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(mapBoth(a, b, first, second));
    ASSERT_EQ(client(3, first + kPage, 0x11, &kOwnerA), 0);
    ASSERT_EQ(client(2, second + 8, 0x11, &kOwnerB), 0);

    manager->unmapFromUser(a.map);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(block->descriptorAddress(i), 0u) << i;
    EXPECT_EQ(block->descriptorAddress(0, true), second);  // the second buffer still lives
    // B describes into its buffer with no first buffer mapped; then B's buffer goes too.
    ASSERT_EQ(client(5, second + 16, 0x11, &kOwnerB), 0);
    manager->unmapFromUser(b.map);
    EXPECT_EQ(block->descriptorAddress(0, true), 0u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(block->descriptorAddress(i), 0u) << i;

    // A new first buffer: the descriptors in use show it, and so do those a client call puts in use
    // below its own.
    Mapping again(kPage, 0);
    ASSERT_EQ(map(again, 0, &kOwnerA), 0);
    const uint64_t fresh = manager->getBusAddress(false);
    ASSERT_EQ(client(7, fresh + 8, 0x11, &kOwnerA), 0);
    const uint32_t inUse = block->reg(8);
    ASSERT_EQ(inUse, 8u);
    for (uint32_t i = 0; i < inUse; ++i) {
        const uint64_t address = block->descriptorAddress(i);
        EXPECT_TRUE(address >= fresh && address < fresh + kPage)
            << i << " " << std::hex << address;
    }
    manager->unmapFromUser(again.map);
}

// A map of the first buffer that fails once its pages are allocated (here the process's mapping is gone)
// gives them back; the descriptors the map put in use for them go too, so the next map's descriptors in
// use show its own buffer, never the pages the failed one gave back.
TEST_F(Hmb, AMapThatFailsLeavesNoDescriptorOnThePagesItGaveBack) {
    build(2);
    Mapping b(kPage, 0xFFF);
    ASSERT_EQ(map(b, 0xFFF, &kOwnerB), 0);
    const uint64_t second = manager->getBusAddress(true);
    ASSERT_EQ(client(3, second + 8, 0x11, &kOwnerB), 0);

    tUserMemoryMap gone(2 * kPage, 0x2000, 16, nullptr, nullptr, nullptr);
    tStatus failed;
    manager->mapToUser(tEventDescriptor{}, 0, gone, &kOwnerA, failed);
    ASSERT_TRUE(failed.isFatal());
    EXPECT_EQ(manager->getMapCount(), 0u);
    EXPECT_FALSE(block->firstEnabled());

    Mapping a(kPage, 0);
    ASSERT_EQ(map(a, 0, &kOwnerA), 0);
    const uint64_t first = manager->getBusAddress(false);
    ASSERT_EQ(block->reg(8), 4u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(block->descriptorAddress(i), first) << i;
    EXPECT_EQ(block->descriptorAddress(3), second + 8);
}

// The buffers go with their manager (a download of another personality replaces it): the block keeps no
// address of their pages.
TEST_F(Hmb, AManagerThatGoesLeavesNoAddressOfItsBuffersOnTheBlock) {
    Mapping a(2 * kPage, 0), b(kPage, 0xFFF);
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(mapBoth(a, b, first, second));
    ASSERT_EQ(client(3, first + kPage, 0x11, &kOwnerA), 0);
    ASSERT_EQ(client(2, second + 8, 0x11, &kOwnerB), 0);
    manager.reset();
    EXPECT_FALSE(block->firstEnabled());
    EXPECT_FALSE(block->secondEnabled());
    EXPECT_EQ(block->descriptorAddress(0, true), 0u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(block->descriptorAddress(i), 0u) << i;
}

TEST_F(Hmb, RestoreReprogramsEveryKeptDescriptor) {
    build(2);
    Mapping a(4 * kPage, 0), b(kPage, 0xFFF);
    ASSERT_EQ(map(a, 0, &kOwnerA), 0);
    ASSERT_EQ(map(b, 0xFFF, &kOwnerA), 0);
    const uint64_t first = manager->getBusAddress(false);
    ASSERT_EQ(client(2, first + kPage, 0x22, &kOwnerA), 0);
    ASSERT_EQ(client(5, first + 3 * kPage, 0xFF, &kOwnerA), 0);

    // The block kept its descriptors: restore only enables.
    size_t before = block->writes().size();
    tStatus status;
    manager->restore(status);
    ASSERT_TRUE(status.isSuccess());
    auto writes = block->writes();
    ASSERT_EQ(writes.size(), before + 4);  // enable; the second buffer's address halves and enable
    EXPECT_EQ(writes[before], (std::pair<uint64_t, uint32_t>{20, 1}));

    // A reprogrammed FPGA lost them: every kept descriptor comes back, those the client calls put in
    // use below their own as the buffer's start.
    block->clearRegisters();
    manager->restore(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(block->reg(8), 6u);
    EXPECT_EQ(block->descriptorAddress(0), first);
    EXPECT_EQ(block->descriptorAddress(2), first + kPage);
    EXPECT_EQ(block->reg(264 + 16 * 2), 0x22u);
    EXPECT_EQ(block->descriptorAddress(5), first + 3 * kPage);
    for (const uint32_t i : {1u, 3u, 4u}) EXPECT_EQ(block->descriptorAddress(i), first) << i;
    EXPECT_EQ(block->descriptorAddress(0, true), manager->getBusAddress(true));
    EXPECT_TRUE(block->firstEnabled());
    EXPECT_TRUE(block->secondEnabled());

    // Disable and enable act on what is mapped.
    manager->disableAll(status);
    EXPECT_FALSE(block->firstEnabled());
    EXPECT_FALSE(block->secondEnabled());
    manager->enableAll(status);
    EXPECT_TRUE(block->firstEnabled());
    EXPECT_TRUE(block->secondEnabled());
    EXPECT_TRUE(status.isSuccess());
}

// All ones is no signature, no capabilities and no count of descriptors in use: a block that does not
// answer (-52018) is neither a block of an unknown version (-52005) nor one whose restore succeeded.
TEST_F(Hmb, ABlockThatReadsAllOnesGivesNoAnswer) {
    constexpr int64_t kHardwareCheckFailed = -52018;
    const auto buildFails = [this] {
        tStatus status;
        std::unique_ptr<HMBManager> built(new (status, true) HMBManager(context->fpga.getWindow(), kHmbOffset, status));
        return status.getCode();
    };
    block = std::make_unique<hosthw::fpga::HmbBlock>(*fpga, kHmbOffset, 2, 0xFFFFFFFF);
    EXPECT_EQ(buildFails(), kHardwareCheckFailed) << "capabilities";
    block.reset();

    build(2);
    Mapping a(4 * kPage, 0);
    ASSERT_EQ(map(a, 0, &kOwnerA), 0);
    const uint64_t first = manager->getBusAddress(false);
    virtualCard->leaveBus();
    EXPECT_EQ(buildFails(), kHardwareCheckFailed) << "signature";
    tStatus status;
    manager->restore(status);
    EXPECT_EQ(status.getCode(), kHardwareCheckFailed) << "descriptor count";

    // Back on the bus, having lost its descriptors: the restore puts them back and succeeds.
    virtualCard->returnToBus();
    block->clearRegisters();
    tStatus again;
    manager->restore(again);
    EXPECT_TRUE(again.isSuccess()) << again.getCode();
    EXPECT_EQ(block->descriptorAddress(0), first);
    EXPECT_TRUE(block->firstEnabled());
}

// The register page's offset is read from the block as well: a block that left the bus answers no
// offset (-52018), not an offset past the window (-52005), and maps nothing.
TEST_F(Hmb, ARegisterPageOffsetOfAllOnesIsNoAnswer) {
    build(2);
    virtualCard->leaveBus();
    Mapping page(HMBManager::kRegisterPageSize, HMBManager::kSelectorRegisterPage);
    EXPECT_EQ(map(page, HMBManager::kSelectorRegisterPage, &kOwnerA), -52018);
    virtualCard->returnToBus();
    Mapping again(HMBManager::kRegisterPageSize, HMBManager::kSelectorRegisterPage);
    EXPECT_EQ(map(again, HMBManager::kSelectorRegisterPage, &kOwnerA), 0);
}

TEST_F(Hmb, SessionWithoutBlockRefusesClientCalls) {
    qokova::Session session(context.get());
    uint8_t record[16] = {};
    tStatus status;
    session.clientFunctionCall(0, 3, record, 16, status);
    EXPECT_EQ(status.getCode(), qokova::kStatusFeatureNotSupported);
    tStatus target;
    session.clientFunctionCall(1, 3, record, 16, target);
    EXPECT_EQ(target.getCode(), qokova::kStatusFeatureNotSupported);
}

}  // namespace
}  // namespace hmb_test
}  // namespace fpgadevicetest
