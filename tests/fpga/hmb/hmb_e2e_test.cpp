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
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

constexpr uint32_t kClientFunctionCall = 0x40208310;
constexpr uint32_t kHmbOffset = 0x10000;
constexpr uint16_t kFirstBuffer = 0x2000;  // kind 2, index 0
constexpr uint16_t kSecondBuffer = 0x2FFF;

struct ClientIn {
    uint32_t selector, function;
    uint64_t operand0, operand1, operand2, operand3;
    int32_t status, pad;
};

class HmbEndToEnd : public FpgaEndToEnd {
  protected:
    void SetUp() override {
        plugCard([&](hosthw::VirtualBasecard& made) {
            block = std::make_unique<hosthw::fpga::HmbBlock>(made.fpga(), kHmbOffset, 2, 0x00141404, 0x8000);
            hostkal::dma::setLayout(hostkal::dma::Layout::kContiguous);
        });
    }
    void TearDown() override {
        const auto report = closeAndUnload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        block.reset();
        virtualCard.reset();
        hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
    }

    int32_t configure(const hostharness::File& file) {
        bool downloaded = false;
        return FpgaEndToEnd::configure(file, kSignatureA, &downloaded, kHmbOffset);
    }

    // Hands the logic descriptor index at address; the record's status.
    int32_t describe(const hostharness::File& file, uint8_t index, uint64_t address, uint8_t attribute) {
        UserMemory record(kPage);
        qokova::HMBManager::tDescriptorRecord descriptor{index, attribute, {}, address};
        std::memcpy(record.data(), &descriptor, sizeof descriptor);
        ClientIn in{0, 3, record.address(), sizeof descriptor, 0, 0, 0, 0};
        StatusOnly out{};
        EXPECT_EQ(harness.ioctl(file, kClientFunctionCall, &in, sizeof in, &out, sizeof out).code, 0);
        return out.status;
    }

    std::unique_ptr<hosthw::fpga::HmbBlock> block;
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

}  // namespace
}  // namespace fpgadevicetest
