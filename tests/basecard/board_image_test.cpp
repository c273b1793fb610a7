// The board FPGA image: the packed form round-trips to the bitstream, a damaged image is refused before
// anything is programmed, and start leaves the virtual FPGA programmed with it.
#include <gtest/gtest.h>

#include <vector>

#include "core/basecard/board_image.h"
#include "core/platform/codes/platform_codes.h"
#include "tests/basecard/basecard_fixture.h"
#include "tools/boardimage/board_image_tool.h"

namespace {

using nQOAPALS100::tStatus;
using namespace nVEXAK000;

// Copies the compiled-in packed image into a vector, so each test can damage its own copy.
std::vector<uint8_t> embedded() { return {kEmbeddedBoardImage, kEmbeddedBoardImage + kEmbeddedBoardImageSize}; }

i64 unpack(const std::vector<uint8_t>& image, std::vector<uint8_t>& out) {
    // The buffer is the unpacked size plus a 4096-byte margin, all 0xEE, so a write past the
    // image's end shows up as a changed margin byte.
    out.assign(kBoardImageUnpackedSize + 4096, 0xEE);
    tStatus status;
    unpackBoardImage(image.data(), image.size(), out.data(), out.size(), status);
    return status.getCode();
}

TEST(BoardImage, PackedHeaderAndRoundTripToTheBitstream) {
    const std::vector<uint8_t> image = embedded();
    ASSERT_GT(image.size(), kBoardImageHeaderSize);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 8), (std::vector<uint8_t>{'L', 'Z', '4', 0, 0, 0, 0, 0}));
    uint64_t size = 0;
    // Bytes 8 to 15 hold the size little-endian: the loop starts at byte 15 and shifts each lower
    // byte in after it, so byte 8 ends as the lowest.
    for (int i = 7; i >= 0; --i) size = size << 8 | image[8 + i];
    EXPECT_EQ(size, 1485881u);
    // Bytes 16 to 31 of the header must all be zero.
    for (size_t i = 16; i < 32; ++i) EXPECT_EQ(image[i], 0) << i;

    std::vector<uint8_t> out;
    ASSERT_EQ(unpack(image, out), 0);
    const std::vector<uint8_t> bitstream = boardimage::makeBitstream();
    ASSERT_EQ(bitstream.size(), kBoardImageUnpackedSize);
    EXPECT_TRUE(std::equal(bitstream.begin(), bitstream.end(), out.begin()));
    // Nothing beyond the image is touched.
    EXPECT_EQ(out[kBoardImageUnpackedSize], 0xEE);
    // The packer's output is the embedded image, byte for byte.
    EXPECT_EQ(boardimage::pack(bitstream), image);
    // The virtual FPGA accepts it as it stands.
    EXPECT_EQ(hosthw::fpga::parseBitstream(out.data(), kBoardImageUnpackedSize, nullptr),
              hosthw::fpga::Verdict::kAccepted);
}

// The expected counts fit pages of the given size rounded up to cover 1485881 bytes: 1485881 /
// 4096 leaves a remainder past 362 pages, so 363; a page one byte short needs a second page; size
// 0 gives 0.
TEST(BoardImage, PageCountOfWholePages) {
    EXPECT_EQ(boardImagePageCount(4096), 363u);
    EXPECT_EQ(boardImagePageCount(1485881), 1u);
    EXPECT_EQ(boardImagePageCount(1485880), 2u);
    EXPECT_EQ(boardImagePageCount(0), 0u);
}

TEST(BoardImage, DamagedImagesAreRefused) {
    const std::vector<uint8_t> good = embedded();
    std::vector<uint8_t> shortBitstream = boardimage::makeBitstream();
    shortBitstream.pop_back();
    std::vector<uint8_t> shortImage = boardimage::pack(shortBitstream);
    // A short block whose header still claims the full size: the unpack falls short by one byte.
    struct Row {
        const char* what;
        std::vector<uint8_t> image;
    };
    std::vector<Row> rows;
    rows.push_back({"truncated block", {good.begin(), good.end() - 100}});
    rows.push_back({"header only", {good.begin(), good.begin() + 32}});
    // shortImage passes through unchanged, with its one-byte-short bitstream.
    rows.push_back({"one byte short", shortImage});
    {
        auto bad = good;
        // Flipping the low bit of the size field's lowest byte makes the claimed size differ by
        // one from what the block unpacks to.
        bad[8] ^= 1;
        rows.push_back({"size field", bad});
    }
    {
        auto bad = good;
        bad[0] = 'X';
        rows.push_back({"magic", bad});
    }
    {
        auto bad = good;
        bad.insert(bad.end(), {0x10, 0x41});  // a further sequence: more than the image size
        rows.push_back({"overlong", bad});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> out;
        // Every damage, the magic included, is refused with the same kStatusBadSize.
        EXPECT_EQ(unpack(row.image, out), nQOAPALS100::kStatusBadSize);
    }
}

class BoardImageOnCard : public basecard_test::PluggedCard {};

TEST_F(BoardImageOnCard, StartProgramsTheImageAndADamagedOneProgramsNothing) {
    plug();
    EXPECT_TRUE(card->fpga().programmed());
    ASSERT_TRUE(card->fpga().personality().has_value());
    EXPECT_EQ(card->fpga().personality()->name, "tallowby-board");
    EXPECT_EQ(device->getFpgaLoadStatus().getCode(), 0);
    tStatus status;
    EXPECT_TRUE(device->getBoardSupport()->isFpgaProgrammed(status));

    // A refused download must leave this start count unchanged, which shows it was refused before
    // the FPGA was touched.
    const uint64_t starts = card->fpga().counters().starts;
    const std::vector<uint8_t> good = embedded();
    tStatus truncated;
    // The packed image is cut 64 bytes short of its end.
    device->getBoardSupport()->downloadImage(board::kSubsystemTessor, good.data(), good.size() - 64, truncated);
    EXPECT_EQ(truncated.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(card->fpga().counters().starts, starts);

    tStatus identity;
    // A fixed-image download for subsystem 0x1234 is refused the same way and starts nothing.
    device->getBoardSupport()->downloadFixedFpgaImage(0x1234, identity);
    EXPECT_EQ(identity.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(card->fpga().counters().starts, starts);

    tStatus again;
    // The Pellin fixed image on this Tessor card succeeds and adds exactly one FPGA start.
    device->getBoardSupport()->downloadFixedFpgaImage(board::kSubsystemPellin, again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_EQ(card->fpga().counters().starts, starts + 1);
    EXPECT_TRUE(card->fpga().programmed());
}

}  // namespace
