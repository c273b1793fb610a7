#include "core/storage/head_capabilities.h"

#include "core/platform/crc32.h"
#include "core/platform/rtl.h"
#include "core/storage/storage_codes.h"

namespace nVEXAK000 {

namespace {

constexpr u8 kMorvexWidths[24] = {0, 32, 32, 8, 32, 16, 8, 32, 8, 32, 8, 32, 8, 32, 8, 32, 32, 32, 32, 32, 8, 32, 8, 16};
constexpr u32 kMorvexDefaults[24] = {0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0,          0, 0xFFFFFFFFu, 0, 0, 0, 0, 0};

struct tSulmarTables {
    u8 widths[45];
    u32 defaults[45];
};
constexpr tSulmarTables makeSulmarTables() {
    tSulmarTables t{};
    for (u32 key = 1; key <= 44; ++key) {
        u8 width = 32;
        if (key == 5 || key == 6) width = 8;
        if (key == 8) width = 16;
        if (key >= 12 && key <= 43 && key % 2 == 1) width = (key - 13) % 4 == 0 ? 8 : 16;
        t.widths[key] = width;
    }
    t.defaults[3] = 0xFFFFFFFFu;
    t.defaults[11] = kSulmarProductCode;
    return t;
}
constexpr tSulmarTables kSulmar = makeSulmarTables();

}  // namespace

template <typename TTable>
void tHeadCapabilityRecord<TTable>::readCapabilities() {
    unknown_.clear();  // a second read must not carry the first one's unknown pairs twice
    setDefaults();
    if (table_.getActiveNumber() == 0) table_.load(ownStatus_);
    if (ownStatus_.isFatal()) return;
    const u32 address = table_.getActiveCopy(ownStatus_).recordAddress();
    u32 length = 0;
    flash_->read(&length, address, 4, ownStatus_);
    if (ownStatus_.isFatal()) return;
    // An unsound record leaves the defaults, and the status says that no record was found.
    if (length < 8 || length > kMaxRecordBytes || length % 8 != 0) {
        QO_SET_STATUS(ownStatus_, wqtk::kWarningRecordDefaults);
        return;
    }
    u32 buffer[kMaxRecordBytes / 4];
    for (u32& word : buffer) word = 0xFFFFFFFFu;
    flash_->read(buffer, address + 4, length, ownStatus_);
    if (ownStatus_.isFatal()) return;
    parseRecord(buffer, length);
    if (!sound_) QO_SET_STATUS(ownStatus_, wqtk::kWarningRecordDefaults);
}

template <typename TTable>
void tHeadCapabilityRecord<TTable>::readAgainIfLeftUnread(tStatus& status) {
    if (status.isFatal() || !leftUnread_) return;
    u32 fields[kMaxKeys + 1];
    qort::memcpy(fields, fields_, sizeof fields);
    qohtl::Vector<PropertyData> unknown;
    unknown.swap(unknown_);
    const TTable table = table_;
    const tStatus own = ownStatus_;
    const bool sound = sound_;
    keepFamilyPart();
    readCapabilities();
    tStatus failure;
    mergeReadFailure(failure);
    if (failure.isNotFatal()) {
        leftUnread_ = false;
        return;
    }
    qort::memcpy(fields_, fields, sizeof fields);
    unknown_.swap(unknown);
    table_ = table;
    ownStatus_ = own;
    sound_ = sound;
    restoreFamilyPart();
    status.merge(failure);
}

template <typename TTable>
void tHeadCapabilityRecord<TTable>::parseRecord(const u32* words, u32 length) {
    // Unsound lengths leave the defaults: no pair, a partial pair, or more than the buffer holds.
    sound_ = false;
    if (length < 8 || length > kMaxRecordBytes || length % 8 != 0) return;
    const u32 n = length / 4;
    for (u32 i = 0; i + 1 < n; i += 2) {
        const u32 key = words[i];
        const u32 value = words[i + 1];
        if (key >= 1 && key <= layout_.maxKey) {
            fields_[key] = truncate(key, value);
        } else {
            unknown_.push_back(PropertyData{key, value}, ownStatus_);
        }
    }
    if (qort::crc32(words, length - 4) != fields_[layout_.crcKey]) {
        setDefaults();
        return;
    }
    sound_ = true;
}

template <typename TTable>
void tHeadCapabilityRecord<TTable>::appendKnownPairs(qohtl::Vector<u32>& words, tStatus& status) const {
    for (u32 key = 1; key <= layout_.maxKey; ++key) {
        if (key == layout_.crcKey && !layout_.crcKeyAmongKnown) continue;
        words.push_back(key, status);
        words.push_back(fields_[key], status);
    }
}

template <typename TTable>
bool tHeadCapabilityRecord<TTable>::recordRangeOk(u32 address, u32 sectors, u32 otherAddress, bool checkOther) {
    if (address % kSectorSize != 0) return false;
    const u64 first = address / kSectorSize;
    if (first < kFirstRecordSector || first + sectors > kEndRecordSector) return false;
    if (touchesReservedSector(static_cast<u32>(first), sectors)) return false;
    if (checkOther) {
        const u64 other = otherAddress / kSectorSize;
        if (first < other + sectors && other < first + sectors) return false;
    }
    return true;
}

template <typename TTable>
void tHeadCapabilityRecord<TTable>::writeAt(u32 address, const u32* words, u32 count, u32 sectors,
                                            qohtl::Vector<u32>& stored, tStatus& status) {
    flash_->eraseSectors(address / kSectorSize, sectors, kSectorSize, status);
    flash_->program(words, address, 4 * count, status);
    if (status.isFatal()) return;
    // The engine reports no failed cell: read the record back (into stored, count words taken before
    // the first erase), so that a copy the flash did not take is never named by the selector.
    flash_->read(stored.data(), address, 4 * count, status);
    if (status.isFatal()) return;
    if (qort::memcmp(stored.data(), words, u64{4} * count) != 0) QO_SET_STATUS(status, wqtk::kStatusCorruptStorage);
}

template <typename TTable>
void tHeadCapabilityRecord<TTable>::writeCapabilities(tStatus& status) {
    if (status.isFatal()) return;
    tStatus write;
    bool touched = false;
    bool selector = false;
    writeRecord(write, touched, selector);
    settleWrite(write, touched, selector, status);
}

template <typename TTable>
void tHeadCapabilityRecord<TTable>::writeRecord(tStatus& status, bool& touched, bool& selector) {
    if (ownStatus_.isFatal()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // A record that fell back to its defaults (bad CRC) left the table unloaded: load it again.
    if (table_.getActiveNumber() == 0) table_.load(status);
    if (status.isFatal()) return;

    qohtl::Vector<u32> words;
    words.push_back(0, status);
    appendKnownPairs(words, status);
    for (const PropertyData& pair : unknown_) {
        words.push_back(pair.key, status);
        words.push_back(pair.value, status);
    }
    words.push_back(layout_.crcKey, status);
    if (status.isFatal()) return;
    const u32 crc = qort::crc32(words.data() + 1, 4 * (words.size() - 1));
    fields_[layout_.crcKey] = crc;
    words.push_back(crc, status);
    if (status.isFatal()) return;
    const u32 count = static_cast<u32>(words.size());
    words.data()[0] = 4 * (count - 1);
    const u32 sectors = (4 * count + kSectorSize - 1) / kSectorSize;

    const auto& active = table_.getActiveCopy(status);
    const auto& inactive = table_.getInactiveCopy(status);
    if (status.isFatal()) return;
    const u32 activeAddress = active.recordAddress();
    // With one table copy the flash names one record: a write over it that fails part way would leave
    // no record at all, and there is no second one to write first. Refused before any write.
    if (!inactive.valid) {
        QO_SET_STATUS(status, wqtk::kStatusCorruptStorage);
        return;
    }
    const u32 inactiveAddress = inactive.recordAddress();
    if (!recordRangeOk(inactiveAddress, sectors, activeAddress, true) ||
        !recordRangeOk(activeAddress, sectors, inactiveAddress, true)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // Room to read each copy back, before the first erase: out of memory, nothing is written.
    qohtl::Vector<u32> stored;
    stored.resize(count, status);
    if (status.isFatal()) return;
    touched = true;
    writeAt(inactiveAddress, words.data(), count, sectors, stored, status);
    selector = status.isNotFatal();
    // The toggle reads the selector back: the old record is written over only once the flash names
    // the new one, and the table names what the flash does after each toggle, so a later write of the
    // same record starts from the copy the flash names.
    table_.toggleActiveCopy(status);
    writeAt(activeAddress, words.data(), count, sectors, stored, status);
    table_.toggleActiveCopy(status);
}

template <typename TTable>
void tHeadCapabilityRecord<TTable>::settleWrite(const tStatus& write, bool touched, bool selector,
                                                 tStatus& status) {
    if (write.isNotFatal()) return;
    // The record is read again as the next start will read it: the write stands (with a warning) when
    // it reached the flash and that is the record it wrote; otherwise it is refused and every reader
    // gets what the flash holds, the fields a caller set for it included. A flash that cannot be read
    // back keeps that failed read, as a start that cannot read the record does: the fields a caller set
    // may never have reached the flash, and every reader is told. Once the write went on to the
    // selector the next start may read either record: the call is in doubt. Before that the selector
    // still names the record it named, and the table keeps it.
    u32 written[kMaxKeys + 1];
    qort::memcpy(written, fields_, sizeof written);
    qohtl::Vector<PropertyData> writtenUnknown;
    writtenUnknown.swap(unknown_);
    const TTable writtenTable = table_;
    readCapabilities();
    tStatus unread;
    mergeReadFailure(unread);
    if (unread.isFatal()) {
        leftUnread_ = true;
        if (selector) {
            QO_SET_STATUS(status, wqtk::kStatusCorruptStorage);
            return;
        }
        table_ = writtenTable;
        status.merge(write);
        return;
    }
    if (touched && qort::memcmp(written, fields_, sizeof written) == 0 &&
        unknown_.size() == writtenUnknown.size()) {
        QO_SET_STATUS(status, wqtk::kWarningCopyNotWritten);
        return;
    }
    status.merge(write);
}

template class tHeadCapabilityRecord<tMorvexFlashOffsetTable>;
template class tHeadCapabilityRecord<tSulmarFlashHeaderTable>;
template class tHeadCapabilityRecord<Bravant2FlashOffsetTable>;

tMorvexDeviceCapabilities::tMorvexDeviceCapabilities(MicronSerialFlashManager* flash)
    : tHeadCapabilityRecord(flash, tCapabilityKeyLayout{23, kCrcKey, kMorvexWidths, kMorvexDefaults, false}) {}

u32 tMorvexDeviceCapabilities::partNumber(u32 index, tStatus& status) const {
    if (status.isFatal()) return 0;
    if (index > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return 0;
    }
    return field(index == 0 ? 4 : 5);
}

void tMorvexDeviceCapabilities::setFirmwareRevisions(u32 selector, u32 first, u32 second, tStatus& status) {
    if (status.isFatal()) return;
    if (selector != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    setField(16, first);
    setField(17, second);
}

tSulmarDeviceCapabilities::tSulmarDeviceCapabilities(MicronSerialFlashManager* flash)
    : tHeadCapabilityRecord(flash, tCapabilityKeyLayout{44, kCrcKey, kSulmar.widths, kSulmar.defaults, true}) {}

u32 tSulmarDeviceCapabilities::partNumber(u32 index, tStatus& status) const {
    if (status.isFatal()) return 0;
    if (index > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return 0;
    }
    return field(index == 0 ? 7 : 8);
}

void tSulmarDeviceCapabilities::setFirmwareRevisions(u32 selector, u32 first, u32 second, tStatus& status) {
    if (status.isFatal()) return;
    // A refused pair changes nothing another reader of the record sees.
    if (selector != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    setField(9, first);
    setField(10, second);
}

}  // namespace nVEXAK000
