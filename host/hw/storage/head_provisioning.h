// Provisioning of a head's 64 MiB serial flash as the factory leaves it, in absolute addresses:
//   0x000000 selector word 0 (copy 1), alone in its sector;
//   0x010000 / 0x020000 table copies 1 and 2: Morvex L = 12 {w0 record address, w1 0, CRC};
//            Sulmar L = 20 {w0 0, w1 0, w2 record address, w3 0, CRC};
//            Grovan L = 20 {w0 0, w1 DAC record address, w2 record address, w3 0, CRC};
//   0x030000 Grovan DAC record {d0, d1, d2, CRC-32 of the 12 bytes};
//   0x040000 / 0x050000 capability records of copy 1 and copy 2 (the same record);
//   0x2C0000 - 0x3FFFFFF calibration window, empty partition tables at 0x3FF0000 and 0x3FE0000.
// Records are written as the system writes them: the known keys ascending, then the CRC pair.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/hw/storage/medium.h"

namespace hosthw::storage {

enum class HeadKind { kMorvex, kSulmar, kGrovan };

struct HeadFlashLayout {
    static constexpr uint32_t kSelector = 0x0;
    static constexpr uint32_t kTable1 = 0x10000;
    static constexpr uint32_t kTable2 = 0x20000;
    static constexpr uint32_t kDacRecord = 0x30000;
    static constexpr uint32_t kRecord1 = 0x40000;
    static constexpr uint32_t kRecord2 = 0x50000;
    static constexpr uint32_t kWindowBase = 0x2C0000;
};

using KeyValuePairs = std::vector<std::pair<uint32_t, uint32_t>>;

uint32_t headCrcKey(HeadKind kind);
// A table copy: L = 4 x (words + 1), the words, their CRC-32.
std::vector<uint8_t> headTableCopy(const std::vector<uint32_t>& words);
// The table words of a head whose records lie at recordAddress.
std::vector<uint32_t> headTableWords(HeadKind kind, uint32_t recordAddress);
// A record: L, the pairs, then {crcKey, CRC-32 of the pairs and the CRC key word}.
std::vector<uint8_t> capabilityRecord(const KeyValuePairs& pairs, uint32_t crcKey);
// The factory values of a head: every known key of the model in ascending order (the CRC key of a
// Sulmar record among them). Heads of one model off the line never share a serial number: unit n of an
// instrument (its port, or the port of the head it hangs under) gets the model's serial number plus n.
KeyValuePairs factoryHeadPairs(HeadKind kind, uint32_t unit = 0);
// The record key that holds the low word of the model's serial number.
uint32_t headSerialKey(HeadKind kind);
// Writes the whole image above with the given record pairs (raw) over an erased medium: the sectors up
// to the second record and the partition tables' sectors are erased first, the rest is left as it is.
void provisionHeadFlash(Medium& medium, HeadKind kind, const KeyValuePairs& pairs);

}  // namespace hosthw::storage
