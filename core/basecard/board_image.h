// The board FPGA image the system carries: the host FPGA's configuration bitstream, packed at build time
// as a 32-byte header and one raw LZ4 block.
//
//   0   4  "LZ4" and a zero byte
//   4   4  zero
//   8   8  u64, little-endian: the unpacked size, 1,485,881
//   16 16  zero
//   32     one LZ4 block (no frame, no stored block length) that unpacks to exactly that size
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

constexpr u64 kBoardImageUnpackedSize = 1485881;
constexpr u64 kBoardImageHeaderSize = 32;
constexpr u8 kBoardImageMagic[4] = {'L', 'Z', '4', 0};

// The packed image compiled into the system (generated at build time by the image packer).
extern const u8 kEmbeddedBoardImage[];
extern const u64 kEmbeddedBoardImageSize;

// Whole pages of pageSize bytes the unpacked image needs (0 for a page size of 0).
constexpr u64 boardImagePageCount(u64 pageSize) {
    return pageSize == 0 ? 0 : (kBoardImageUnpackedSize + pageSize - 1) / pageSize;
}

// Unpacks a packed image into destination (capacity bytes, at least kBoardImageUnpackedSize). The
// header must carry the magic and the unpacked size, and the block must unpack to exactly that size:
// anything else (short, corrupted, truncated, too long) gives -52005 and the destination must not be
// programmed.
void unpackBoardImage(const u8* image, u64 imageSize, u8* destination, u64 capacity, nQOAPALS100::tStatus& status);

}  // namespace nVEXAK000
