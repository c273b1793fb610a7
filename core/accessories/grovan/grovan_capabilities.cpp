/*
 * Reads and judges a Grovan head's identity data from its serial flash. readCapabilities resets
 * the record, loads the offset table only when no copy is active, then reads the DAC record and
 * the key/value record one after the other, each failing into its own status so one bad part
 * leaves the other usable. The generation-dependent answers pick their keys through
 * isSecondGeneration, so they are only meaningful after a read has filled the fields.
 * touchesReservedSector keeps record writes off the DAC sectors named by either table copy.
 */
#include "core/accessories/grovan/grovan_capabilities.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/crc32.h"
#include "core/storage/storage_codes.h"

namespace nVEXAK000 {

namespace {

constexpr u8 kGrovanWidths[37] = {0,  32, 8,  32, 16, 8,  32, 8,  32, 8,  32, 8,  32, 32, 32, 32, 32, 32, 16,
                                  32, 16, 32, 16, 32, 8,  32, 16, 16, 32, 32, 8,  32, 16, 8,  16, 32, 32};
// One default per key, 0 through kMaxKey. Key 29 defaults to all ones, so a record left at
// defaults counts as first generation.
constexpr u32 kGrovanDefaults[37] = {0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0,           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0,           0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

tGrovanDeviceCapabilities::tGrovanDeviceCapabilities(MicronSerialFlashManager* flash)
    : tHeadCapabilityRecord(flash,
                            tCapabilityKeyLayout{kMaxKey, kCrcKey, kGrovanWidths, kGrovanDefaults, false}),
      dac_{{0, 0, 0}, 0, tStatus(), false},
      keptDac_(dac_) {}

void tGrovanDeviceCapabilities::setDefaults() {
    tHeadCapabilityRecord::setDefaults();
    for (u16& value : dac_.values) value = 0;
    dac_.crc = 0;
}

void tGrovanDeviceCapabilities::mergeReadFailure(tStatus& status) const {
    if (dac_.unread) status.merge(dac_.status);
    tHeadCapabilityRecord::mergeReadFailure(status);
}

void tGrovanDeviceCapabilities::readCapabilities() {
    unknown_.clear();
    setDefaults();
    if (table_.getActiveNumber() == 0) table_.load(ownStatus_);
    if (ownStatus_.isFatal()) return;
    readDacPart();
    readRecordPart();
}

void tGrovanDeviceCapabilities::readDacPart() {
    dac_.status = tStatus();
    // unread is raised before any step that can fail, so an early return on the table copy or the
    // flash read is reported by mergeReadFailure; only the four words arriving clears it.
    dac_.unread = true;
    const u32 address = table_.getActiveCopy(dac_.status).words[Bravant2FlashOffsetTable::kDacWord];
    if (dac_.status.isFatal()) return;
    u32 words[kDacWords] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    flash_->read(words, address, sizeof words, dac_.status);
    if (dac_.status.isFatal()) return;
    dac_.unread = false;
    parseDacRecord(words, kDacWords);
}

void tGrovanDeviceCapabilities::readRecordPart() {
    const u32 address = table_.getActiveCopy(ownStatus_).recordAddress();
    if (ownStatus_.isFatal()) return;
    u32 length = 0;
    flash_->read(&length, address, 4, ownStatus_);
    if (ownStatus_.isFatal()) return;
    // Storage is outside input: only a sound length is read (defaults otherwise, and the status says
    // that no record was found).
    if (length < 8 || length > kMaxRecordBytes || length % 8 != 0) {
        QO_SET_STATUS(ownStatus_, wqtk::kWarningRecordDefaults);
        return;
    }
    // The length checks above guarantee length fits this buffer, and words beyond length stay all
    // ones.
    u32 buffer[kMaxRecordBytes / 4];
    for (u32& word : buffer) word = 0xFFFFFFFFu;
    flash_->read(buffer, address + 4, length, ownStatus_);
    if (ownStatus_.isFatal()) return;
    // A CRC mismatch resets the key fields; the DAC values are members of their own and stay.
    parseRecord(buffer, length);
    if (!sound_) QO_SET_STATUS(ownStatus_, wqtk::kWarningRecordDefaults);
}

void tGrovanDeviceCapabilities::parseDacRecord(const u32* words, u32 count) {
    // Fewer than four words cannot hold the three values and the CRC word after them.
    if (count <= 3) {
        QO_SET_STATUS(dac_.status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    const bool inRange = words[0] <= 0xFFFF && words[1] <= 0xFFFF && words[2] <= 0xFFFF;
    // The CRC covers the first 12 bytes, the three value words. For example, words {0x100, 0x200,
    // 0x10000, c} fail the range check, and all three values become 0xCCCD. On either failure
    // dac_.crc keeps its earlier value.
    if (!inRange || qort::crc32(words, 12) != words[3]) {
        for (u16& value : dac_.values) value = kDacFallback;
        QO_SET_STATUS(dac_.status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    for (u32 i = 0; i < 3; ++i) dac_.values[i] = static_cast<u16>(words[i]);
    dac_.crc = words[3];
}

u64 tGrovanDeviceCapabilities::serialNumber() const {
    // Two 32-bit fields form the serial, high word first: field 28 = 0x12 and field 29 = 0x345
    // give 0x0000001200000345.
    if (isSecondGeneration()) return (u64{field(28)} << 32) | field(29);
    return (u64{field(16)} << 32) | field(1);
}

u32 tGrovanDeviceCapabilities::partNumber(u32 index) const {
    const bool second = isSecondGeneration();
    if (index == 0) return field(second ? 31 : 3);
    if (index == 1) return field(second ? 32 : 4);
    return 0;
}

void tGrovanDeviceCapabilities::firmwareRevisions(u32 index, u32& first, u32& second) const {
    first = 0;
    second = 0;
    if (isSecondGeneration()) {
        // In a second-generation record the first generation's pair, keys 14 and 15, moves to
        // index 1.
        if (index == 0) {
            first = field(35);
            second = field(36);
        } else if (index == 1) {
            first = field(14);
            second = field(15);
        }
        return;
    }
    if (index == 0) {
        first = field(14);
        second = field(15);
    }
}

void tGrovanDeviceCapabilities::setFirmwareRevisions(u32 index, u32 first, u32 second, tStatus& status) {
    // A status that is already fatal leaves every field unchanged.
    if (status.isFatal()) return;
    if (isSecondGeneration()) {
        if (index > 1) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        setField(index == 0 ? 35 : 14, first);
        setField(index == 0 ? 36 : 15, second);
        return;
    }
    // A first-generation record has one pair: any other index is refused and changes nothing another
    // reader of the record sees.
    if (index != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    setField(14, first);
    setField(15, second);
}

bool tGrovanDeviceCapabilities::touchesReservedSector(u32 firstSector, u32 count) {
    // Both valid copies are checked, not only the active one. The sum is widened to u64 so that
    // firstSector + count cannot wrap around and fail the range test.
    for (int number = 1; number <= 2; ++number) {
        const auto& copy = table_.copy(number);
        if (!copy.valid) continue;
        const u64 dacSector = copy.words[Bravant2FlashOffsetTable::kDacWord] / kSectorSize;
        if (dacSector >= firstSector && dacSector < u64{firstSector} + count) return true;
    }
    return false;
}

}  // namespace nVEXAK000
