// The host memory buffer as a process uses it, through the harness: map the buffer, read through the
// mapping what the FPGA logic wrote, hand the logic further descriptors inside the buffer, and see
// descriptors of other sessions and foreign addresses refused.
#include <cstring>
#include <deque>

#include "core/basecard/tessor_device.h"
#include "core/fpga/hmb/hmb_manager.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/fpga/hmb_block.h"
#include "host/kal/dma_control.h"
#include "host/kal/kal_control.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

constexpr uint32_t kHmbOffset = 0x10000;
constexpr uint16_t kFirstBuffer = 0x2000;  // kind 2, index 0
constexpr uint16_t kSecondBuffer = 0x2FFF;

class HmbEndToEnd : public FpgaEndToEnd {
  protected:
    void SetUp() override { plugCardWithHmb(kHmbOffset); }
    void TearDown() override {
        const auto report = closeAndUnload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        dropHmbBlock();
        virtualCard.reset();
    }

    int32_t configure(const hostharness::File& file) {
        bool downloaded = false;
        return FpgaEndToEnd::configure(file, kSignatureA, &downloaded, kHmbOffset);
    }

};

TEST_F(HmbEndToEnd, ProcessReadsWhatTheLogicWroteIntoItsBuffer) {
    auto& owner = open();
    auto& other = open();
    ASSERT_EQ(configure(owner), 0);
    ASSERT_NE(device->getFpgaContext()->fpga.getHmbManager(), nullptr);

    int32_t code = 0;
    auto buffer = harness.map(owner, kFirstBuffer, 4 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    ASSERT_NE(buffer->target, nullptr);
    EXPECT_TRUE(block->firstEnabled());
    const uint64_t bus = block->descriptorAddress(0);
    ASSERT_NE(bus, 0u);

    const char text[] = "samples from the FPGA";
    ASSERT_TRUE(block->writeHost(0, 3 * kPage + 100, text, sizeof text));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer->target + 3 * kPage + 100), text);

    // A further descriptor inside the owner's buffer reaches the logic; the logic writes through it.
    ASSERT_EQ(describe(owner, 1, bus + kPage, 0x5), 0);
    EXPECT_EQ(block->reg(8), 2u);
    const uint64_t word = 0x0123456789ABCDEFull;
    ASSERT_TRUE(block->writeHost(1, 8, &word, sizeof word));
    uint64_t seen = 0;
    std::memcpy(&seen, buffer->target + kPage + 8, sizeof seen);
    EXPECT_EQ(seen, word);

    // Addresses the driver did not map for the calling session are refused, and reach no register.
    const size_t writes = block->writes().size();
    EXPECT_EQ(describe(other, 2, bus + kPage, 0x5), -52005);  // the other session holds no mapping
    EXPECT_EQ(describe(owner, 2, bus + 4 * kPage, 0x5), -52005);  // just past the buffer
    EXPECT_EQ(describe(owner, 2, 0x1000, 0x5), -52005);
    EXPECT_EQ(block->writes().size(), writes);

    // Once the other session maps the buffer too, the same address is its to hand over.
    auto shared = harness.map(other, kFirstBuffer, kPage, 16, &code);
    ASSERT_TRUE(shared.has_value()) << code;
    EXPECT_EQ(shared->target, buffer->target);
    EXPECT_EQ(describe(other, 2, bus + kPage, 0x5), 0);

    harness.unmap(*buffer);
    EXPECT_TRUE(block->firstEnabled());
    harness.unmap(*shared);
    EXPECT_FALSE(block->firstEnabled());
    EXPECT_FALSE(block->writeHost(0, 0, text, sizeof text));
}

TEST_F(HmbEndToEnd, BothBuffersAreFreedByTheirLastUnmap) {
    auto& owner = open();
    ASSERT_EQ(configure(owner), 0);
    const auto listsBefore = hostkal::dma::counters().livePageLists;
    int32_t code = 0;
    auto buffer = harness.map(owner, kFirstBuffer, 2 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    auto second = harness.map(owner, kSecondBuffer, kPage, 16, &code);
    ASSERT_TRUE(second.has_value()) << code;
    EXPECT_FALSE(harness.map(owner, kSecondBuffer, kPage, 16, &code).has_value());  // mapped once only
    EXPECT_TRUE(block->secondEnabled());
    EXPECT_EQ(hostkal::dma::counters().livePageLists, listsBefore + 2);
    harness.unmap(*second);
    harness.unmap(*buffer);
    EXPECT_FALSE(block->firstEnabled());
    EXPECT_FALSE(block->secondEnabled());
    EXPECT_EQ(hostkal::dma::counters().livePageLists, listsBefore);
}

// A client that maps only the second buffer aims descriptor 0, the first buffer's
// base, into its own buffer while another client holds the first; the first holder's own try is the same.
// The call is refused, and once the second buffer is unmapped and its bus pages handed out again (to
// another client's second buffer), the logic that serves the first holder still writes into the first
// holder's buffer, not into the other client's.
TEST_F(HmbEndToEnd, DescriptorZeroNeverShowsAFreedSecondBuffer) {
    for (const bool firstHolderMapsTheSecond : {false, true}) {
        SCOPED_TRACE(firstHolderMapsTheSecond ? "the first holder's own call" : "another client's call");
        auto& holder = open();
        ASSERT_EQ(configure(holder), 0);
        auto& other = firstHolderMapsTheSecond ? holder : open();
        int32_t code = 0;
        auto buffer = harness.map(holder, kFirstBuffer, 2 * kPage, 16, &code);
        ASSERT_TRUE(buffer.has_value()) << code;
        const uint64_t first = block->descriptorAddress(0);
        auto second = harness.map(other, kSecondBuffer, kPage, 16, &code);
        ASSERT_TRUE(second.has_value()) << code;
        const uint64_t freed = block->descriptorAddress(0, true);

        EXPECT_EQ(describe(other, 0, freed + 8, 0x5), -52005);
        EXPECT_EQ(block->descriptorAddress(0), first);
        harness.unmap(*second);
        EXPECT_EQ(block->descriptorAddress(0), first);
        EXPECT_EQ(block->descriptorAddress(0, true), 0u);

        // The freed pages go to a later client's second buffer.
        auto& later = open();
        hostkal::dma::placeNextPageListAt(freed);
        auto reused = harness.map(later, kSecondBuffer, kPage, 16, &code);
        ASSERT_TRUE(reused.has_value()) << code;
        ASSERT_EQ(block->descriptorAddress(0, true), freed);
        expectBufferServes(*block, *buffer, false, first);
        const uint8_t* theirs = hostkal::userMapTarget(reused->userMap);
        ASSERT_NE(theirs, nullptr);
        for (int i = 0; i < 8 + 64 + 16; ++i)
            EXPECT_EQ(theirs[i], 0) << "the first holder's logic wrote into another's buffer";

        harness.unmap(*reused);
        harness.unmap(*buffer);
        for (auto& file : files) harness.close(file);
        files.clear();
    }
}

// Each allocation a map makes, failed in turn: the map answers the failure, leaves its buffer disabled
// and its pages given back, and the next map of that buffer is whole.
TEST_F(HmbEndToEnd, AMapThatCannotAllocateLeavesNothingBehind) {
    auto& owner = open();
    ASSERT_EQ(configure(owner), 0);
    const auto listsBefore = hostkal::dma::counters().livePageLists;
    for (uint16_t region : {kFirstBuffer, kSecondBuffer}) {
        for (uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message()
                         << "buffer " << std::hex << region << std::dec << ", allocation " << nth);
            const uint64_t before = hostkal::allocationStats().totalAllocations;
            hostkal::failAllocationAt(nth);
            int32_t code = 0;
            auto mapping = harness.map(owner, region, kPage, 16, &code);
            hostkal::clearAllocationFailures();
            const bool failedOne = hostkal::allocationStats().totalAllocations - before >= nth;
            if (!mapping) {
                EXPECT_LT(code, 0);
                EXPECT_FALSE(region == kFirstBuffer ? block->firstEnabled() : block->secondEnabled());
                EXPECT_EQ(hostkal::dma::counters().livePageLists, listsBefore);
                mapping = harness.map(owner, region, kPage, 16, &code);
                ASSERT_TRUE(mapping.has_value()) << code;
            }
            EXPECT_TRUE(region == kFirstBuffer ? block->firstEnabled() : block->secondEnabled());
            harness.unmap(*mapping);
            EXPECT_EQ(hostkal::dma::counters().livePageLists, listsBefore);
            if (!failedOne) break;  // the map makes fewer allocations: every one was failed
        }
    }
}

// A reset rebuilds the FPGA-kernel context and frees the buffers while the process still has them
// mapped: the mappings lose their pages before the pages are freed, and the later unmaps of the stale
// session touch nothing.
TEST_F(HmbEndToEnd, MappingsLiveWhenTheContextIsRebuiltLoseTheirPages) {
    auto& owner = open();
    ASSERT_EQ(configure(owner), 0);
    const auto listsBefore = hostkal::dma::counters().livePageLists;
    int32_t code = 0;
    auto buffer = harness.map(owner, kFirstBuffer, 2 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    auto second = harness.map(owner, kSecondBuffer, kPage, 16, &code);
    ASSERT_TRUE(second.has_value()) << code;
    ASSERT_NE(hostkal::userMapTarget(buffer->userMap), nullptr);

    auto vexak = harness.open("brannic_vexak", 0, &code);
    ASSERT_TRUE(vexak.has_value()) << code;
    int32_t in = 0, out = 1;
    ASSERT_EQ(harness.ioctl(*vexak, kResetDevice, &in, 4, &out, 4).code, 0);
    EXPECT_EQ(out, 0);
    harness.close(*vexak);

    EXPECT_EQ(hostkal::userMapTarget(buffer->userMap), nullptr);
    EXPECT_EQ(hostkal::userMapMappedSize(buffer->userMap), 0u);
    EXPECT_EQ(hostkal::userMapTarget(second->userMap), nullptr);
    EXPECT_LE(hostkal::dma::counters().livePageLists, listsBefore);
    harness.unmap(*second);
    harness.unmap(*buffer);
}

// A client's mapping outlives the personality it was made under once its holder gives that back; the
// next client downloads another personality and maps a buffer of its own. The download took the old
// mapping's pages, and the old mapping's unmap, or its process's exit, gives nothing of the new buffer
// back; the next client's own unmap does, and with it the right to point descriptors into that buffer.
TEST_F(HmbEndToEnd, AnOldMappingsUnmapLeavesTheNextClientsBuffer) {
    struct Case {
        const char* name;
        uint16_t region;
        bool exits;
    };
    const Case cases[] = {
        {"first buffer, unmapped", kFirstBuffer, false},
        {"first buffer, the process exits", kFirstBuffer, true},
        {"second buffer, unmapped", kSecondBuffer, false},
        {"second buffer, the process exits", kSecondBuffer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool second = c.region == kSecondBuffer;
        auto& keeper = open();
        auto& holder = open();
        ASSERT_EQ(configure(keeper), 0);
        int32_t code = 0;
        auto old = harness.map(holder, c.region, kPage, 16, &code);
        ASSERT_TRUE(old.has_value()) << code;
        releasePersonality(keeper, 0, false);

        auto& next = open();
        bool downloaded = false;
        ASSERT_EQ(FpgaEndToEnd::configure(next, kSignatureB, &downloaded, kHmbOffset), 0);
        ASSERT_TRUE(downloaded);
        EXPECT_EQ(hostkal::userMapTarget(old->userMap), nullptr) << "the download left the old pages mapped";
        auto mine = harness.map(next, c.region, 2 * kPage, 16, &code);
        ASSERT_TRUE(mine.has_value()) << code;
        const uint64_t bus = block->descriptorAddress(0, second);

        harness.unmap(*old);
        if (c.exits) harness.close(holder);
        expectBufferServes(*block, *mine, second, bus);

        harness.unmap(*mine);
        EXPECT_FALSE(second ? block->secondEnabled() : block->firstEnabled());
        auto& later = open();
        auto theirs = harness.map(later, c.region, kPage, 16, &code);
        ASSERT_TRUE(theirs.has_value()) << code;
        EXPECT_EQ(describe(next, 1, block->descriptorAddress(0, second) + 8, 0x5), -52005);
        harness.unmap(*theirs);
        for (auto& file : files) harness.close(file);
        files.clear();
    }
}

}  // namespace
}  // namespace fpgadevicetest
