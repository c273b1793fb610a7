// The offset (header) table of a head's serial flash: a selector word alone in sector 0 (bit 0 clear:
// copy 1, set: copy 2; the other bits are carried by a toggle) and two table copies at 0x10000 and
// 0x20000. A copy is a u32 length L, then n = (L + 3) / 4 words whose last is the CRC-32 of the
// 4 x (n - 1) bytes before it (bytes beyond L read as 0xFF). The heads differ in the accepted n, the
// words kept and the word that names the capability record:
//   Morvex (tMorvexFlashOffsetTable)   n 3-99, keeps w0 w1,    record at w0
//   Sulmar (tSulmarFlashHeaderTable)   n 5-99, keeps w0-w4,    record at w2
//   Grovan (Bravant2FlashOffsetTable)  n 5-99, keeps w0-w3,    DAC record at w1, record at w2
// The system never writes a copy; it only rewrites the selector. Absolute flash addresses, through the
// head's serial flash manager. No lock of its own.
#pragma once

#include "core/platform/crc32.h"
#include "core/storage/micron_serial_flash.h"
#include "core/storage/storage_codes.h"

namespace nVEXAK000 {

template <u32 kKept, u32 kMinWords, u32 kMaxWords, bool kFlipSelector, u32 kRecordWord>
class tHeadFlashTable : public nQOAPALS100::tHeapObject {
  public:
    static_assert(kKept <= kMinWords);
    static constexpr u32 kSelectorAddress = 0x0;
    static constexpr u32 kCopy1Address = 0x10000;
    static constexpr u32 kCopy2Address = 0x20000;
    static constexpr u32 kSectorSize = 0x10000;
    static constexpr u32 kKeptWords = kKept;

    struct CopyRecord {
        u32 words[kKept];
        u32 crcWord;
        bool valid;
        u32 recordAddress() const { return words[kRecordWord]; }
    };

    explicit tHeadFlashTable(MicronSerialFlashManager* flash) : flash_(flash) { reset(); }

    void reset() {
        active_ = 0;
        clearCopy(copies_[0]);
        clearCopy(copies_[1]);
    }

    void readCopy(CopyRecord& copy, u32 address, tStatus& status) {
        copy.valid = false;
        u32 length = 0;
        flash_->read(&length, address, 4, status);
        if (status.isFatal()) return;
        const u64 n = (u64{length} + 3) / 4;
        if (n < kMinWords || n > kMaxWords) return;
        u32 buffer[kMaxWords];
        for (u32& word : buffer) word = 0xFFFFFFFFu;
        flash_->read(buffer, address + 4, length, status);
        if (status.isFatal()) return;
        for (u32 i = 0; i < kKept; ++i) copy.words[i] = buffer[i];
        copy.crcWord = buffer[n - 1];
        copy.valid = qort::crc32(buffer, 4 * (n - 1)) == copy.crcWord;
    }
    // The same, doing nothing when the status already holds an error.
    void readCopyChecked(CopyRecord& copy, u32 address, tStatus& status) {
        if (status.isNotFatal()) readCopy(copy, address, status);
    }

    void load(tStatus& status) {
        if (status.isFatal()) return;
        reset();
        u32 selector = 0;
        flash_->read(&selector, kSelectorAddress, 4, status);
        if (status.isNotFatal()) readCopy(copies_[0], kCopy1Address, status);
        if (status.isNotFatal()) readCopy(copies_[1], kCopy2Address, status);
        if (status.isFatal()) return;
        active_ = chosenBy(selector);
        if (active_ == 0) QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }

    CopyRecord& getActiveCopy(tStatus& status) {
        if (active_ == 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
            return copies_[0];
        }
        return copies_[active_ - 1];
    }
    CopyRecord& getInactiveCopy(tStatus& status) {
        if (active_ == 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
            return copies_[0];
        }
        return copies_[active_ == 1 ? 1 : 0];
    }

    // Rewrites the selector to name the other copy, then reads it back before anything is written over
    // the copy it named: the flash may not have taken the erase or the program and say nothing. The
    // table then follows what the flash names, as a load would: the other copy, done; still the copy
    // it named, -1074097804 with that copy active; a selector that cannot be read back, the read's
    // error and no copy active (the next load decides).
    void toggleActiveCopy(tStatus& status) {
        if (status.isFatal()) return;
        u32 selector = 0;
        flash_->read(&selector, kSelectorAddress, 4, status);
        if (status.isFatal()) return;
        if (active_ == 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
            return;
        }
        u32 word;
        if (kFlipSelector) {
            word = selector ^ 1u;
        } else {
            word = active_ == 1 ? (selector | 1u) : (selector & ~1u);
        }
        const i32 wanted = chosenBy(word);
        flash_->eraseSectors(kSelectorAddress / kSectorSize, 1, kSectorSize, status);
        flash_->program(&word, kSelectorAddress, 4, status);
        // Read back whatever the engine answered: an erase that took leaves the selector naming copy 2.
        tStatus readBack;
        u32 stored = 0;
        flash_->read(&stored, kSelectorAddress, 4, readBack);
        if (readBack.isFatal()) {
            active_ = 0;
            status.merge(readBack);
            return;
        }
        active_ = chosenBy(stored);
        if (active_ != wanted) QO_SET_STATUS(status, wqtk::kStatusCorruptStorage);
    }

    i32 getActiveNumber() const { return active_; }
    const CopyRecord& copy(int number) const { return copies_[number == 2 ? 1 : 0]; }

  private:
    // The copy a selector word makes active: the one bit 0 names when it is valid, else the other when
    // that is; 0 when neither is.
    i32 chosenBy(u32 selector) const {
        const i32 named = (selector & 1u) != 0 ? 2 : 1;
        const i32 other = named == 1 ? 2 : 1;
        if (copies_[named - 1].valid) return named;
        return copies_[other - 1].valid ? other : 0;
    }
    static void clearCopy(CopyRecord& copy) {
        for (u32& word : copy.words) word = 0;
        copy.crcWord = 0;
        copy.valid = false;
    }

    MicronSerialFlashManager* flash_;
    i32 active_;
    CopyRecord copies_[2];
};

class tMorvexFlashOffsetTable : public tHeadFlashTable<2, 3, 99, false, 0> {
  public:
    using tHeadFlashTable::tHeadFlashTable;
    virtual ~tMorvexFlashOffsetTable() {}
};

class tSulmarFlashHeaderTable : public tHeadFlashTable<5, 5, 99, true, 2> {
  public:
    using tHeadFlashTable::tHeadFlashTable;
};

class Bravant2FlashOffsetTable : public tHeadFlashTable<4, 5, 99, true, 2> {
  public:
    static constexpr u32 kDacWord = 1;
    using tHeadFlashTable::tHeadFlashTable;
};

}  // namespace nVEXAK000
