/*
 * Builds a head's calibration flash image. Header tables and capability records are serialized as
 * little-endian words behind a byte-length prefix and closed by a CRC-32. Factory key/value sets
 * are derived per head kind, with the unit number added to the serial key. provisionHeadFlash
 * erases the front of the medium, then writes the selector, two table copies, the Grovan DAC
 * record, two identical capability records, and partition tables placed by the last two sectors.
 */
#include "host/hw/storage/head_provisioning.h"

#include "core/accessories/grovan/grovan_identity.h"
#include "core/storage/head_capabilities.h"
#include "host/hw/storage/provisioning.h"

namespace hosthw::storage {

namespace {

uint32_t imageCrc(const void* data, size_t length) {
    return crc32(static_cast<const uint8_t*>(data), length);
}

void put(std::vector<uint8_t>& out, uint32_t value) {
    // Least significant byte first: 0x11223344 appends 44 33 22 11.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint32_t headCrcKey(HeadKind kind) {
    switch (kind) {
        case HeadKind::kMorvex:
            return 15;
        case HeadKind::kSulmar:
            return 44;
        case HeadKind::kGrovan:
            return 12;
    }
    return 0;
}

std::vector<uint8_t> headTableCopy(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> body;
    for (uint32_t w : words) put(body, w);
    // The CRC covers the table words only, and the length prefix counts body plus CRC. Two words
    // give a length of 12 and 16 bytes in all.
    const uint32_t crc = imageCrc(body.data(), body.size());
    put(body, crc);
    std::vector<uint8_t> out;
    put(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint32_t> headTableWords(HeadKind kind, uint32_t recordAddress) {
    switch (kind) {
        case HeadKind::kMorvex:
            return {recordAddress, 0};
        case HeadKind::kSulmar:
            return {0, 0, recordAddress, 0};  // w2 names the record; a Sulmar has no DAC record
        case HeadKind::kGrovan:
            return {0, HeadFlashLayout::kDacRecord, recordAddress, 0};
    }
    return {};
}

std::vector<uint8_t> capabilityRecord(const KeyValuePairs& pairs, uint32_t crcKey) {
    std::vector<uint8_t> body;
    for (const auto& [key, value] : pairs) {
        put(body, key);
        put(body, value);
    }
    // crcKey enters the body before the CRC, so the CRC covers it too. Morvex's 22 pairs give 176
    // + 4 + 4 = 184 as the length and 188 bytes in all.
    put(body, crcKey);
    const uint32_t crc = imageCrc(body.data(), body.size());
    put(body, crc);
    std::vector<uint8_t> out;
    put(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

namespace {
// Keys 1 to last but skipped (0: none skipped), each with its value in set or else 0.
KeyValuePairs numberedPairs(uint32_t last, uint32_t skipped, const KeyValuePairs& set) {
    KeyValuePairs pairs;
    for (uint32_t key = 1; key <= last; ++key) {
        if (key == skipped) continue;
        uint32_t value = 0;
        // A key listed twice in set takes its last value. Set entries for the skipped key or above
        // last are dropped.
        for (const auto& [setKey, setValue] : set) {
            if (setKey == key) value = setValue;
        }
        pairs.emplace_back(key, value);
    }
    return pairs;
}
}  // namespace

namespace {
// Declared ahead because factoryHeadPairs uses it before its definition.
KeyValuePairs modelPairs(HeadKind kind);
}  // namespace

uint32_t headSerialKey(HeadKind kind) {
    switch (kind) {
        case HeadKind::kMorvex:
            return 2;
        case HeadKind::kSulmar:
            return 3;
        case HeadKind::kGrovan:
            return 1;
    }
    return 0;
}

KeyValuePairs factoryHeadPairs(HeadKind kind, uint32_t unit) {
    KeyValuePairs pairs = modelPairs(kind);
    // Unsigned addition: Morvex unit 3 turns key 2's 0x00C0FFEE into 0x00C0FFF1, wrapping past
    // 0xFFFFFFFF.
    for (auto& [key, value] : pairs)
        if (key == headSerialKey(kind)) value += unit;
    return pairs;
}

namespace {
KeyValuePairs modelPairs(HeadKind kind) {
    switch (kind) {
        case HeadKind::kMorvex:
            return numberedPairs(23, 15,
                                 {{1, 0x4D}, {2, 0x00C0FFEE}, {3, 12}, {4, 0x00054321}, {5, 2}, {16, 0x0205C000},
                                  {17, 0x0100C000}, {18, 0}, {23, nVEXAK000::kMorvexProductCode}});
        case HeadKind::kSulmar:
            return numberedPairs(44, 0,
                                 {{3, 0x00BEEF01}, {5, 3}, {7, 0x00067890}, {8, 1}, {9, 0x0205C000},
                                  {10, 0x0100C000}, {11, nVEXAK000::kSulmarProductCode}});
        case HeadKind::kGrovan:
            return numberedPairs(36, 12,
                                 {{1, 0x00A11CE5}, {2, 4}, {14, 0x0205C000}, {15, 0x0100C000},
                                  {27, nVEXAK000::kGrovanProductCodeB}, {29, 0xFFFFFFFF}});
    }
    return {};
}
}  // namespace

void provisionHeadFlash(Medium& medium, HeadKind kind, const KeyValuePairs& pairs) {
    using L = HeadFlashLayout;
    // Erases from offset 0 up to one sector past kRecord2's start, so the second record's sector
    // is erased before it is written.
    medium.fill(0, L::kRecord2 + medium.sectorSize(), Medium::kErased);
    medium.poke32(L::kSelector, 0);
    const auto table1 = headTableCopy(headTableWords(kind, L::kRecord1));
    // The two table copies differ only in the record address they name.
    const auto table2 = headTableCopy(headTableWords(kind, L::kRecord2));
    medium.poke(L::kTable1, table1.data(), table1.size());
    medium.poke(L::kTable2, table2.data(), table2.size());
    if (kind == HeadKind::kGrovan) {
        const uint32_t dac[3] = {0x8000, 0x7F00, 0x8100};
        // The DAC record is three words followed by a CRC over their 12 bytes.
        const uint32_t record[4] = {dac[0], dac[1], dac[2], imageCrc(dac, sizeof dac)};
        medium.poke(L::kDacRecord, record, sizeof record);
    }
    const auto record = capabilityRecord(pairs, headCrcKey(kind));
    medium.poke(L::kRecord1, record.data(), record.size());
    medium.poke(L::kRecord2, record.data(), record.size());
    // With a 1 MiB medium and 4 KiB sectors, the arguments are 0xFF000 and 0xFE000.
    provisionPartitionTables(medium, medium.size() - medium.sectorSize(), medium.size() - 2 * medium.sectorSize());
}

}  // namespace hosthw::storage
