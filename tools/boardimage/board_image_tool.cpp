#include "tools/boardimage/board_image_tool.h"

#include <lz4.h>
#include <lz4hc.h>

#include <cstdio>

#include "core/platform/crc32.h"
#include "host/hw/fpga/bitstream.h"

namespace boardimage {

namespace {

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> makeBitstream() {
    // The fixed image's own signature, which no personality a client configures carries: the FPGA kernel
    // then always downloads a client's bitfile over it.
    hosthw::fpga::Personality personality;
    personality.name = "tallowby-board";
    personality.signature = {0x7A110B00, 0x0B0A4D00, 0x32004254, 0x00010002};
    std::vector<uint8_t> stream = hosthw::fpga::writeBitstreamOfLength(personality, kUnpackedSize, 0x7A110B);
    if (stream.size() != kUnpackedSize) return {};
    // Configuration frames rather than noise, so the image packs the way real ones do: each 404-byte frame
    // starts with a sync word and its number, then mostly idle words with a few set bits.
    const size_t payloadStart = hosthw::fpga::kHeaderBytes + hosthw::fpga::encodePersonality(personality).size();
    const size_t payloadEnd = stream.size() - hosthw::fpga::kTrailerBytes;
    uint32_t state = 0x2545F491u;
    for (size_t at = payloadStart; at + 4 <= payloadEnd; at += 4) {
        const size_t word = (at - payloadStart) / 4;
        uint32_t value = 0;
        if (word % 101 == 0) {
            value = 0xAA995566u;
        } else if (word % 101 == 1) {
            value = static_cast<uint32_t>(word / 101);
        } else {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            if ((state & 3) == 0) value = state & 0x0F0F00FFu;
        }
        put32(stream, at, value);
    }
    put32(stream, payloadEnd, qort::crc32(stream.data(), payloadEnd));
    return stream;
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& bytes) {
    const int bound = LZ4_compressBound(static_cast<int>(bytes.size()));
    if (bound <= 0) return {};
    std::vector<uint8_t> packed(kHeaderSize + static_cast<size_t>(bound), 0);
    const int size = LZ4_compress_HC(reinterpret_cast<const char*>(bytes.data()),
                                     reinterpret_cast<char*>(packed.data() + kHeaderSize),
                                     static_cast<int>(bytes.size()), bound, 9);
    if (size <= 0) return {};
    packed.resize(kHeaderSize + static_cast<size_t>(size));
    packed[0] = 'L';
    packed[1] = 'Z';
    packed[2] = '4';
    const uint64_t unpacked = bytes.size();
    for (int i = 0; i < 8; ++i) packed[8 + i] = static_cast<uint8_t>(unpacked >> (8 * i));
    return packed;
}

std::string toSource(const std::vector<uint8_t>& packed) {
    std::string out =
        "// Generated at build time by the board image packer: do not edit.\n"
        "#include \"core/basecard/board_image.h\"\n\n"
        "namespace nVEXAK000 {\n\n"
        "alignas(8) const u8 kEmbeddedBoardImage[] = {";
    char hex[8];
    for (size_t i = 0; i < packed.size(); ++i) {
        if (i % 20 == 0) out += "\n   ";
        std::snprintf(hex, sizeof hex, " 0x%02X,", packed[i]);
        out += hex;
    }
    out += "\n};\nconst u64 kEmbeddedBoardImageSize = " + std::to_string(packed.size()) + ";\n\n}  // namespace nVEXAK000\n";
    return out;
}

}  // namespace boardimage
