// The capability record of a head: a u32 length L (8 x the pairs), then (u32 key, u32 value) pairs,
// the last the CRC pair {CRC key, CRC-32 of the L - 4 bytes from the first key up to this value}. It is
// stored twice, at the record address of each table copy, and written copy by copy behind the table's
// selector, so the selector always names a complete record. Unknown keys (0 included) are carried in
// read order and written back after the known keys.
//
// Storage is outside input: a stored length outside 8..800 or not a multiple of 8 leaves the defaults;
// the Sulmar record checks its CRC pair as the Morvex one does. A write erases only sectors a record may
// own: its address 64 KiB-aligned, the range in sectors 3 to 0x2B (above the selector and the table
// copies, below the calibration window) and clear of the other record and of a DAC record.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/storage/head_flash_table.h"

namespace nVEXAK000 {

// The product codes the heads report when their records do not give one.
constexpr u16 kMorvexProductCode = 0x7A31;
constexpr u16 kSulmarProductCode = 0x7A52;

struct tCapabilityKeyLayout {
    u32 maxKey;        // known keys are 1..maxKey
    u32 crcKey;
    const u8* widths;  // bits per key, index = key (index 0 unused)
    const u32* defaults;
    bool crcKeyAmongKnown;  // the CRC key also written among the known keys (with the previous CRC)
};

// What the Morvex, Sulmar and Grovan records share: fields by key, unknown pairs, the own status that
// keeps the outcome of the read, the record codec and the two-copy write.
template <typename TTable>
class tHeadCapabilityRecord : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kMaxKeys = 44;
    static constexpr u32 kMaxRecordBytes = 800;
    static constexpr u32 kSectorSize = 0x10000;
    // Sectors a record may own: above the selector and the two table copies, below the window.
    static constexpr u32 kFirstRecordSector = 3;
    static constexpr u32 kEndRecordSector = 0x2C;

    struct PropertyData {
        u32 key;
        u32 value;
    };

    tHeadCapabilityRecord(MicronSerialFlashManager* flash, const tCapabilityKeyLayout& layout)
        : flash_(flash), table_(flash), layout_(layout) {
        setDefaults();
    }
    virtual ~tHeadCapabilityRecord() {}

    void setDefaults() {
        for (u32 key = 0; key <= kMaxKeys; ++key) fields_[key] = key <= layout_.maxKey ? layout_.defaults[key] : 0;
        table_.reset();
        ownStatus_ = tStatus();
    }

    // Reads the record at the active copy's record address; outcome in the own status (the warning
    // 1074097806 when no sound record is there and the defaults stand). A family that keeps more of the
    // flash beside the record (the Grovan's DAC record) reads that too, so a write's settle and a read
    // again leave what the next start reads.
    virtual void readCapabilities();
    // Turns n = (L + 3) / 4 words into fields and unknown pairs (defaults when the record is unsound).
    void parseRecord(const u32* words, u32 length);
    void appendKnownPairs(qohtl::Vector<u32>& words, tStatus& status) const;
    // A refused write leaves the fields as the next start reads the flash (a flash that cannot be read
    // leaves them as they were); one that failed after the flash selected the record it wrote stands,
    // with a warning. A flash with one sound table copy names one record: the write is refused before it
    // touches the flash (-1074097804), since a write over that record has nothing to fall back on.
    void writeCapabilities(tStatus& status);
    // A record a write left unread (the read that settles the write failed, so what the flash names
    // was not told) is read again, as the next start reads it, before anything answers from it, a
    // level included, or a write sets it. Only a read that succeeds whole clears the mark: one that
    // fails (a card that left part way fails it) answers its error and keeps the mark and what the
    // record held.
    void readAgainIfLeftUnread(tStatus& status);
    bool leftUnread() const { return leftUnread_; }
    i32 getActiveTableCopy() {
        if (table_.getActiveNumber() == 0) table_.load(ownStatus_);
        return table_.getActiveNumber();
    }

    u32 field(u32 key) const { return key <= kMaxKeys ? fields_[key] : 0; }
    void setField(u32 key, u32 value) {
        if (key >= 1 && key <= layout_.maxKey) fields_[key] = truncate(key, value);
    }
    const qohtl::Vector<PropertyData>& unknownPairs() const { return unknown_; }
    void mergeStatus(tStatus& status) const { status.merge(ownStatus_); }
    const tStatus& ownStatus() const { return ownStatus_; }
    TTable& table() { return table_; }

  protected:
    // Extra sectors no record may erase (the Grovan DAC record); none here.
    virtual bool touchesReservedSector(u32 /*firstSector*/, u32 /*count*/) { return false; }
    // The error of the last read when it did not reach the flash whole (a record read that failed, or
    // a family's own part of it); nothing when it did, the record found unsound included.
    virtual void mergeReadFailure(tStatus& status) const {
        if (ownStatus_.isFatal()) status.merge(ownStatus_);
    }
    // What a family's read keeps beyond the record: saved before a read again, put back when it fails.
    virtual void keepFamilyPart() {}
    virtual void restoreFamilyPart() {}

  private:
    u32 truncate(u32 key, u32 value) const {
        const u8 width = layout_.widths[key];
        return width >= 32 ? value : value & ((1u << width) - 1u);
    }
    bool recordRangeOk(u32 address, u32 sectors, u32 otherAddress, bool checkOther);
    // stored: count words for the read-back, taken by the caller before its first erase.
    void writeAt(u32 address, const u32* words, u32 count, u32 sectors, qohtl::Vector<u32>& stored,
                 tStatus& status);
    // touched: the write reached the flash; selector: it went on to the selector word, so the next start
    // may read either record.
    void writeRecord(tStatus& status, bool& touched, bool& selector);
    void settleWrite(const tStatus& write, bool touched, bool selector, tStatus& status);

  protected:
    MicronSerialFlashManager* flash_;
    TTable table_;
    tCapabilityKeyLayout layout_;
    u32 fields_[kMaxKeys + 1];
    qohtl::Vector<PropertyData> unknown_;
    tStatus ownStatus_;
    bool sound_ = false;  // the last parse found a whole record (its CRC matched)
    bool leftUnread_ = false;  // a write's settling read failed: the fields are not what the flash holds
};

class tMorvexDeviceCapabilities : public tHeadCapabilityRecord<tMorvexFlashOffsetTable> {
  public:
    static constexpr u32 kCrcKey = 15;
    explicit tMorvexDeviceCapabilities(MicronSerialFlashManager* flash);
    ~tMorvexDeviceCapabilities() override {}

    u64 serialNumber() const { return (u64{field(18)} << 32) | field(2); }
    u32 serialNumberPrefix() const { return field(1) * 256; }
    u8 moduleRevision() const { return static_cast<u8>(field(3)); }
    u32 partNumber(u32 index, tStatus& status) const;
    u16 productCode() const { return moduleRevision() >= 12 ? static_cast<u16>(field(23)) : kMorvexProductCode; }
    void firmwareRevisions(u32& first, u32& second) const {
        first = field(16);
        second = field(17);
    }
    // Selector 0 only (-52005 otherwise, nothing stored); reaches the flash with writeCapabilities.
    void setFirmwareRevisions(u32 selector, u32 first, u32 second, tStatus& status);
};

class tSulmarDeviceCapabilities : public tHeadCapabilityRecord<tSulmarFlashHeaderTable> {
  public:
    static constexpr u32 kCrcKey = 44;
    explicit tSulmarDeviceCapabilities(MicronSerialFlashManager* flash);
    ~tSulmarDeviceCapabilities() override {}

    u64 serialNumber() const { return (u64{field(4)} << 32) | field(3); }
    u32 serialNumberPrefix() const { return 0; }
    u8 moduleRevision() const { return static_cast<u8>(field(5)); }
    u32 partNumber(u32 index, tStatus& status) const;
    u16 productCode() const { return static_cast<u16>(field(11)); }
    // Selector other than 0: the first word reads 0, the second key 10.
    void firmwareRevisions(u32 selector, u32& first, u32& second) const {
        first = selector == 0 ? field(9) : 0;
        second = field(10);
    }
    // Selector 0 only: another sets -52005 and stores nothing, so the fields keep what the flash holds.
    void setFirmwareRevisions(u32 selector, u32 first, u32 second, tStatus& status);
};

}  // namespace nVEXAK000
