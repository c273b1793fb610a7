// The board FPGA image, made at build time: a synthetic configuration bitstream of the basecard's host
// FPGA in the download format the virtual FPGA accepts, and its packed form (header and one raw LZ4
// block) that the system embeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardimage {

constexpr uint32_t kUnpackedSize = 1485881;
constexpr size_t kHeaderSize = 32;

// The bitstream, exactly kUnpackedSize bytes; the same bytes on every call.
std::vector<uint8_t> makeBitstream();
// Header and raw LZ4 block of the bytes; empty when they do not compress into one block.
std::vector<uint8_t> pack(const std::vector<uint8_t>& bytes);
// The packed image as a C++ source defining nVEXAK000::kEmbeddedBoardImage and its size.
std::string toSource(const std::vector<uint8_t>& packed);

}  // namespace boardimage
