#include "core/basecard/board_image.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/lz4_block.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

namespace {

u64 readLe64(const u8* bytes) {
    u64 value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

void unpackBoardImage(const u8* image, u64 imageSize, u8* destination, u64 capacity, tStatus& status) {
    if (status.isFatal()) return;
    if (image == nullptr || destination == nullptr || imageSize <= kBoardImageHeaderSize ||
        capacity < kBoardImageUnpackedSize) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    for (u32 i = 0; i < sizeof kBoardImageMagic; ++i) {
        if (image[i] != kBoardImageMagic[i]) {
            QO_SET_STATUS(status, kStatusBadSize);
            return;
        }
    }
    if (readLe64(image + 8) != kBoardImageUnpackedSize) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    // The decoder gets exactly the image size as room: a block that would unpack to more fails, and
    // one that unpacks to less is refused below, so a short image never reaches the FPGA.
    const i64 unpacked = qort::lz4DecodeBlock(image + kBoardImageHeaderSize, imageSize - kBoardImageHeaderSize,
                                              destination, kBoardImageUnpackedSize);
    if (unpacked != static_cast<i64>(kBoardImageUnpackedSize)) QO_SET_STATUS(status, kStatusBadSize);
}

}  // namespace nVEXAK000
