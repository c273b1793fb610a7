/*
 * Builds synthetic bitstreams in the header, description, payload and trailer layout, and gives
 * each verdict a name. encodePersonality serialises a personality. assemble wraps a description
 * with the header, a seeded xorshift payload and a CRC trailer. writeBitstream takes the payload
 * length directly, and writeBitstreamOfLength derives it from the total wanted.
 */
#include "host/hw/fpga/bitstream.h"

#include <array>
#include <cstring>

#include "core/platform/crc32.h"

namespace hosthw::fpga {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value) {
    // Little-endian: 0x12345678 appends the bytes 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void setAt(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> assemble(const std::vector<uint8_t>& description, uint32_t payloadBytes, uint32_t seed) {
    std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
    put32(out, kFormatVersion);
    // The total is known only after the payload is appended, so this zero at offset 12 is patched
    // below.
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
        // Only the low byte of each state is kept.
        out.push_back(static_cast<uint8_t>(state));
    }
    // The total counts the 4-byte trailer that is not yet appended.
    setAt(out, 12, static_cast<uint32_t>(out.size() + kTrailerBytes));
    // The CRC covers every byte before it, including the patched total, so the total must be set
    // first.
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
    // Reached only for a value outside the enumerators.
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
    // With the 32-byte header, a 40-byte description and the 4-byte trailer, totalBytes 100 leaves
    // a 24-byte payload, and totalBytes 70 returns an empty vector.
    if (fixed > totalBytes) return {};
    return assemble(description, static_cast<uint32_t>(totalBytes - fixed), seed);
}

}  // namespace hosthw::fpga
