// The synthetic bitstream format and the FPGA window of the virtual host FPGA.
#include <gtest/gtest.h>

#include "core/fpga/download/download_vyx3.h"
#include "core/platform/qokal_hw.h"
#include "host_fpga_fixture.h"
#include "host/hw/fpga/bitstream.h"

namespace {

using namespace hostfpgatest;
using hosthw::fpga::HostFpga;
using hosthw::fpga::Personality;
using hosthw::fpga::Verdict;

TEST(Bitstream, WriterAndParserAgree) {
    Personality p;
    p.name = "board image";
    p.signature = {1, 2, 3, 4};
    p.blocks = {{3, 0x10000, 0x20}};
    // The board image has a fixed unpacked length.
    const auto image = hosthw::fpga::writeBitstreamOfLength(p, 1485881);
    ASSERT_EQ(image.size(), 1485881u);
    Personality parsed;
    EXPECT_EQ(hosthw::fpga::parseBitstream(image.data(), image.size(), &parsed), Verdict::kAccepted);
    EXPECT_EQ(parsed, p);
    // The same seed gives the same bytes; another seed other payload bytes.
    EXPECT_EQ(hosthw::fpga::writeBitstream(p, 100, 7), hosthw::fpga::writeBitstream(p, 100, 7));
    EXPECT_NE(hosthw::fpga::writeBitstream(p, 100, 7), hosthw::fpga::writeBitstream(p, 100, 8));
    EXPECT_TRUE(hosthw::fpga::writeBitstreamOfLength(p, 20).empty());
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        EXPECT_EQ(hosthw::fpga::reverseBits(hosthw::fpga::reverseBits(byte)), byte);
        EXPECT_EQ(qokova::kBitReverseTable[b], hosthw::fpga::reverseBits(byte));  // driver and model agree
    }
    EXPECT_EQ(hosthw::fpga::reverseBits(0x01), 0x80);
}

// Block stub whose reads return 0xB0000000 ORed with the block-relative offset, so a read of
// 0xB0000004 shows that the window sent offset 4 to this block; writes only record their offset,
// value and width.
class Register : public hosthw::fpga::Block {
  public:
    uint32_t read(uint64_t offset, unsigned) override { return 0xB0000000u | static_cast<uint32_t>(offset); }
    void write(uint64_t offset, unsigned width, uint32_t value) override {
        lastOffset = offset;
        lastValue = value;
        lastWidth = width;
    }
    uint64_t lastOffset = 0;
    uint32_t lastValue = 0;
    unsigned lastWidth = 0;
};

class HostFpgaWindow : public CardFixture {
  protected:
    // Maps BAR 0 on first use and keeps the mapping for later calls, which TearDown releases;
    // later code that uses bar0 directly relies on this call having come first.
    uint8_t* window() {
        if (bar0 == nullptr) {
            const auto& bar = card->record().resources[0];
            bar0 = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
        }
        return static_cast<uint8_t*>(bar0) + HostFpga::kWindowOffset;
    }
    void TearDown() override {
        if (bar0 != nullptr) nQOKAL230_unmapPhysicalFromKernel(bar0, 1);
        CardFixture::TearDown();
    }
    void* bar0 = nullptr;
};

TEST_F(HostFpgaWindow, BlocksAnswerOnlyWhileProgrammed) {
    Register a, b;
    // Block a covers 0x1000 to 0x10FF. 0x10F0 plus 0x20 and 0x0FF0 plus 0x20 both reach into it,
    // 0x1FFF0 plus 0x20 runs past the window's end, and 0x1100 starts just after a, so only that
    // one is accepted.
    EXPECT_TRUE(fpga->addBlock(0x1000, 0x100, &a));
    EXPECT_FALSE(fpga->addBlock(0x10F0, 0x20, &b));  // overlaps a
    EXPECT_FALSE(fpga->addBlock(0x0FF0, 0x20, &b));
    EXPECT_FALSE(fpga->addBlock(0x1FFF0, 0x20, &b));  // leaves the window
    EXPECT_TRUE(fpga->addBlock(0x1100, 0x10, &b));

    // Unprogrammed: all ones, writes dropped.
    EXPECT_EQ(nQOKAL100_memoryRead32(window() + 0x1004), 0xFFFFFFFFu);
    nQOKAL100_memoryWrite32(window() + 0x1004, 5);
    // A width still at 0 shows that the dropped write never reached block a.
    EXPECT_EQ(a.lastWidth, 0u);

    std::vector<bool> seen;  // programmed or cleared, per notification
    fpga->setProgrammedListener([&](const Personality* p) { seen.push_back(p != nullptr); });
    // Program through the download registers, as the driver would (bytes bit-reversed).
    const auto image = hosthw::fpga::writeBitstream(Personality{}, 8);
    // bar0 is already mapped by the window() calls above; the download registers are BAR 0
    // offsets, not window offsets.
    uint8_t* bar = static_cast<uint8_t*>(bar0);
    // Length first, then start: status turns ready, each byte goes bit-reversed through the data
    // register, and status reads finished once all of them are in.
    nQOKAL100_memoryWrite32(bar + HostFpga::kProgramLength, static_cast<uint32_t>(image.size()));
    nQOKAL100_memoryWrite32(bar + HostFpga::kProgramControl, 1);
    EXPECT_EQ(nQOKAL100_memoryRead32(bar + HostFpga::kProgramStatus), HostFpga::kStatusReady);
    for (uint8_t byte : image)
        nQOKAL100_memoryWrite8(bar + HostFpga::kProgramData, hosthw::fpga::reverseBits(byte));
    EXPECT_EQ(nQOKAL100_memoryRead32(bar + HostFpga::kProgramStatus), HostFpga::kStatusFinished);
    ASSERT_TRUE(fpga->programmed());
    EXPECT_EQ(seen, std::vector<bool>{true});

    // 0x1004 is offset 4 inside a, so the stub answers 0xB0000000 | 4.
    EXPECT_EQ(nQOKAL100_memoryRead32(window() + 0x1004), 0xB0000004u);
    // 0x1108 falls in b, which starts at 0x1100, so b sees offset 8 and the 16-bit write's width
    // of 2.
    nQOKAL100_memoryWrite16(window() + 0x1108, 0x1234);
    EXPECT_EQ(b.lastOffset, 8u);
    EXPECT_EQ(b.lastValue, 0x1234u);
    EXPECT_EQ(b.lastWidth, 2u);
    // Outside every block: plain memory.
    nQOKAL100_memoryWrite32(window() + 0x4000, 0x55AA);
    EXPECT_EQ(nQOKAL100_memoryRead32(window() + 0x4000), 0x55AAu);
    fpga->removeBlock(0x1000);
    // With a gone, 0x1004 is read as plain window memory and no longer returns the stub's pattern.
    EXPECT_NE(nQOKAL100_memoryRead32(window() + 0x1004), 0xB0000004u);

    // A start without a length clears the FPGA.
    nQOKAL100_memoryWrite32(bar + HostFpga::kProgramControl, 1);
    EXPECT_FALSE(fpga->programmed());
    // The listener is called with null on the clear, so the second entry is false.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(fpga->counters().clears, 1u);
}

}  // namespace
