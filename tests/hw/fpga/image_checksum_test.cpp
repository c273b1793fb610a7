// The virtual FPGA checks an image with zlib's CRC-32; the driver with its own. Both must agree on
// every length and alignment, or an image the driver sends is refused for nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/platform/crc32.h"
#include "host/hw/fpga/bitstream.h"

namespace {

TEST(ImageChecksum, AgreesWithTheDriversOnRandomBuffers) {
    std::mt19937 random(7);
    std::vector<uint8_t> buffer(70000);
    for (uint8_t& byte : buffer) byte = static_cast<uint8_t>(random());
    // Short lengths (the byte loop), lengths around the block sizes of either side, odd starts.
    for (size_t length : {0, 1, 3, 15, 16, 17, 31, 63, 64, 65, 127, 255, 256, 1000, 4097, 65536, 69990}) {
        for (size_t start : {0, 1, 5}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " start " << start);
            EXPECT_EQ(hosthw::fpga::imageChecksum(buffer.data() + start, length),
                      qort::crc32(buffer.data() + start, length));
        }
    }
    EXPECT_EQ(hosthw::fpga::imageChecksum(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
