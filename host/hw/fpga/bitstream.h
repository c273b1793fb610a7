// The project's own synthetic bitstream format, the one the virtual host FPGA accepts. All numbers are
// little-endian.
//
//   header (32 bytes)
//     0  magic        8 bytes  'V' 'X' 'K' 'F' 'P' 'G' 'A' 0x1A
//     8  version      u32      1
//    12  total        u32      length of the whole stream, trailer included
//    16  personality  u32      length of the personality description
//    20  payload      u32      length of the configuration payload
//    24  reserved     2 x u32  0
//   personality description
//     u32 name length (at most 64), the name's bytes, four u32 signature words,
//     u32 block count (at most 256), then per block {u32 kind, u32 offset, u32 size} in the FPGA window
//   payload: configuration bytes (the writer fills them from a seed)
//   trailer: u32 CRC-32 (IEEE 802.3) of every byte before it
//
// The download engine receives each byte with its bit order reversed and reverses it back; a stream
// whose magic arrives reversed was sent without the reversal (a bit-order error).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hosthw::fpga {

struct BlockDescription {
    uint32_t kind = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    bool operator==(const BlockDescription&) const = default;
};

struct Personality {
    std::string name;
    std::array<uint32_t, 4> signature{};
    std::vector<BlockDescription> blocks;
    bool operator==(const Personality&) const = default;
};

enum class Verdict {
    kAccepted,
    kTruncated,  // shorter than the header and trailer, or than its own total
    kBadMagic,
    kBitOrder,  // the magic arrived with every byte's bits reversed
    kBadVersion,
    kLengthMismatch,  // the sections do not add up to the total, or the stream is longer than it
    kBadChecksum,
    kBadPersonality,
};
const char* verdictName(Verdict verdict);

constexpr std::array<uint8_t, 8> kMagic = {'V', 'X', 'K', 'F', 'P', 'G', 'A', 0x1A};
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kHeaderBytes = 32;
constexpr size_t kTrailerBytes = 4;
constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxBlocks = 256;

// The personality description's bytes.
std::vector<uint8_t> encodePersonality(const Personality& personality);
// A stream with payloadBytes of configuration bytes made from seed.
std::vector<uint8_t> writeBitstream(const Personality& personality, uint32_t payloadBytes, uint32_t seed = 1);
// A stream of exactly totalBytes (the payload takes what the header, description and trailer leave);
// empty when they alone are longer.
std::vector<uint8_t> writeBitstreamOfLength(const Personality& personality, uint32_t totalBytes,
                                            uint32_t seed = 1);
// Checks a received stream (bytes as the engine reversed them back); the personality when accepted.
Verdict parseBitstream(const uint8_t* data, size_t length, Personality* personality);
// The check value an image ends with (over everything before it).
uint32_t imageChecksum(const uint8_t* data, size_t length);

namespace detail {
constexpr std::array<uint8_t, 256> reversedBytes() {
    std::array<uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        uint8_t out = 0;
        for (int i = 0; i < 8; ++i) out = static_cast<uint8_t>(out | (((byte >> i) & 1) << (7 - i)));
        table[byte] = out;
    }
    return table;
}
// Every byte of a streamed image passes through reverseBits: a table built at compile time, inline.
inline constexpr std::array<uint8_t, 256> kReversed = reversedBytes();
}  // namespace detail

inline uint8_t reverseBits(uint8_t byte) { return detail::kReversed[byte]; }

}  // namespace hosthw::fpga
