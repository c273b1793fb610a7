// The virtual FPGA's check of a received image. Apart from the writer: the tools that make images
// build the writer from its source, and need nothing of this.
#include <zlib.h>

#include <cstring>

#include "host/hw/fpga/bitstream.h"

namespace hosthw::fpga {

namespace {

uint32_t word32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// The reflected CRC-32 of polynomial 0x04C11DB7, as the driver computes it, from the system library,
// which the sanitizer builds leave uninstrumented: every start checks a whole image.
uint32_t imageChecksum(const uint8_t* data, size_t length) {
    return static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), data, length));
}

Verdict parseBitstream(const uint8_t* data, size_t length, Personality* personality) {
    if (length < kHeaderBytes + kTrailerBytes) return Verdict::kTruncated;
    if (std::memcmp(data, kMagic.data(), kMagic.size()) != 0) {
        bool reversed = true;
        for (size_t i = 0; i < kMagic.size(); ++i) reversed = reversed && data[i] == reverseBits(kMagic[i]);
        return reversed ? Verdict::kBitOrder : Verdict::kBadMagic;
    }
    if (word32(data + 8) != kFormatVersion) return Verdict::kBadVersion;
    const uint64_t total = word32(data + 12);
    const uint64_t descriptionBytes = word32(data + 16);
    const uint64_t payloadBytes = word32(data + 20);
    if (length < total) return Verdict::kTruncated;
    if (length != total || kHeaderBytes + descriptionBytes + payloadBytes + kTrailerBytes != total) {
        return Verdict::kLengthMismatch;
    }
    if (imageChecksum(data, total - kTrailerBytes) != word32(data + total - kTrailerBytes)) {
        return Verdict::kBadChecksum;
    }

    // The description, every field checked against what is left of it.
    const uint8_t* p = data + kHeaderBytes;
    uint64_t left = descriptionBytes;
    auto take32 = [&](uint32_t& value) {
        if (left < 4) return false;
        value = word32(p);
        p += 4;
        left -= 4;
        return true;
    };
    Personality parsed;
    uint32_t nameBytes = 0;
    if (!take32(nameBytes) || nameBytes > kMaxNameBytes || nameBytes > left) return Verdict::kBadPersonality;
    parsed.name.assign(reinterpret_cast<const char*>(p), nameBytes);
    p += nameBytes;
    left -= nameBytes;
    for (uint32_t& word : parsed.signature) {
        if (!take32(word)) return Verdict::kBadPersonality;
    }
    uint32_t count = 0;
    if (!take32(count) || count > kMaxBlocks || uint64_t{count} * 12 != left) return Verdict::kBadPersonality;
    for (uint32_t i = 0; i < count; ++i) {
        BlockDescription block;
        take32(block.kind);
        take32(block.offset);
        take32(block.size);
        parsed.blocks.push_back(block);
    }
    if (personality != nullptr) *personality = std::move(parsed);
    return Verdict::kAccepted;
}

}  // namespace hosthw::fpga
