#include "host/hw/fpga/bitstream.h"

#include <array>
#include <cstring>

#include "core/platform/crc32.h"

namespace hosthw::fpga {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void setAt(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> assemble(const std::vector<uint8_t>& description, uint32_t payloadBytes, uint32_t seed) {
    std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
    put32(out, kFormatVersion);
    put32(out, 0);  // total, set below
    put32(out, static_cast<uint32_t>(description.size()));
    put32(out, payloadBytes);
    put32(out, 0);
    put32(out, 0);
    out.insert(out.end(), description.begin(), description.end());
    // A xorshift sequence: configuration-looking bytes of no meaning.
    uint32_t state = seed != 0 ? seed : 0x9E3779B9u;
    out.reserve(out.size() + payloadBytes + kTrailerBytes);
    for (uint32_t i = 0; i < payloadBytes; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.push_back(static_cast<uint8_t>(state));
    }
    setAt(out, 12, static_cast<uint32_t>(out.size() + kTrailerBytes));
    put32(out, qort::crc32(out.data(), out.size()));
    return out;
}

}  // namespace

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAccepted:
            return "accepted";
        case Verdict::kTruncated:
            return "truncated";
        case Verdict::kBadMagic:
            return "bad magic";
        case Verdict::kBitOrder:
            return "bit order";
        case Verdict::kBadVersion:
            return "bad version";
        case Verdict::kLengthMismatch:
            return "length mismatch";
        case Verdict::kBadChecksum:
            return "bad checksum";
        case Verdict::kBadPersonality:
            return "bad personality";
    }
    return "?";
}


std::vector<uint8_t> encodePersonality(const Personality& personality) {
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(personality.name.size()));
    out.insert(out.end(), personality.name.begin(), personality.name.end());
    for (uint32_t word : personality.signature) put32(out, word);
    put32(out, static_cast<uint32_t>(personality.blocks.size()));
    for (const BlockDescription& block : personality.blocks) {
        put32(out, block.kind);
        put32(out, block.offset);
        put32(out, block.size);
    }
    return out;
}

std::vector<uint8_t> writeBitstream(const Personality& personality, uint32_t payloadBytes, uint32_t seed) {
    return assemble(encodePersonality(personality), payloadBytes, seed);
}

std::vector<uint8_t> writeBitstreamOfLength(const Personality& personality, uint32_t totalBytes,
                                            uint32_t seed) {
    const std::vector<uint8_t> description = encodePersonality(personality);
    const uint64_t fixed = kHeaderBytes + description.size() + kTrailerBytes;
    if (fixed > totalBytes) return {};
    return assemble(description, static_cast<uint32_t>(totalBytes - fixed), seed);
}

Verdict parseBitstream(const uint8_t* data, size_t length, Personality* personality) {
    if (length < kHeaderBytes + kTrailerBytes) return Verdict::kTruncated;
    if (std::memcmp(data, kMagic.data(), kMagic.size()) != 0) {
        bool reversed = true;
        for (size_t i = 0; i < kMagic.size(); ++i) reversed = reversed && data[i] == reverseBits(kMagic[i]);
        return reversed ? Verdict::kBitOrder : Verdict::kBadMagic;
    }
    if (get32(data + 8) != kFormatVersion) return Verdict::kBadVersion;
    const uint64_t total = get32(data + 12);
    const uint64_t descriptionBytes = get32(data + 16);
    const uint64_t payloadBytes = get32(data + 20);
    if (length < total) return Verdict::kTruncated;
    if (length != total || kHeaderBytes + descriptionBytes + payloadBytes + kTrailerBytes != total) {
        return Verdict::kLengthMismatch;
    }
    if (qort::crc32(data, total - kTrailerBytes) != get32(data + total - kTrailerBytes)) {
        return Verdict::kBadChecksum;
    }

    // The description, every field checked against what is left of it.
    const uint8_t* p = data + kHeaderBytes;
    uint64_t left = descriptionBytes;
    auto take32 = [&](uint32_t& value) {
        if (left < 4) return false;
        value = get32(p);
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
