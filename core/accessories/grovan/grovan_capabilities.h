// The identity and production data of a Grovan head on the serial flash behind its Bravant board: the
// two-copy offset table, a 16-byte record of three amplifier DAC values (w1 of the active copy) and the
// key/value capability record (w2), CRC key 12, in two generations: a record whose key 29 is neither 0
// nor all ones is second generation, and the answers take that generation's keys.
//
// The DAC record and the capability record are read and judged on their own: a bad DAC record (too
// short, a value above 0xFFFF, a wrong CRC) shows in the DAC status with the values 0xCCCD, and the
// capability record is read all the same, so the head keeps its product code and the power sequencing
// sees the DAC status and refuses to drive the amplifiers.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/storage/head_capabilities.h"

namespace nVEXAK000 {

class tGrovanDeviceCapabilities : public tHeadCapabilityRecord<Bravant2FlashOffsetTable> {
  public:
    static constexpr u32 kCrcKey = 12;
    static constexpr u32 kMaxKey = 36;
    static constexpr u32 kDacWords = 4;
    static constexpr u16 kDacFallback = 0xCCCD;

    // What the power sequencer reads: the DAC values and their CRC word, then the key fields.
    struct tFieldBlock {
        u16 dac[3];
        u32 dacCrc;
        const u32* fields;  // index = key, 1..36
    };

    explicit tGrovanDeviceCapabilities(MicronSerialFlashManager* flash);
    ~tGrovanDeviceCapabilities() override {}

    // Key fields to their defaults, DAC values and their CRC word to 0, table unloaded, record status
    // clean. The DAC status and the unrecognised pairs stay.
    void setDefaults();
    // Reads the table, the DAC record and the capability record; outcomes in the two statuses.
    void readCapabilities() override;
    // n words of the DAC record: -52018 on the DAC status when short, out of range or of a wrong CRC
    // (the last two set every value to 0xCCCD).
    void parseDacRecord(const u32* words, u32 count);

    bool isSecondGeneration() const { return field(29) != 0 && field(29) != 0xFFFFFFFFu; }
    u64 serialNumber() const;
    u32 serialNumberPrefix() const { return isSecondGeneration() ? 0 : field(13); }
    u8 moduleRevision() const { return static_cast<u8>(field(isSecondGeneration() ? 30 : 2)); }
    // Index 0: the first word, 1: the second (16 bits); others 0.
    u32 partNumber(u32 index) const;
    u16 productCode() const { return static_cast<u16>(field(isSecondGeneration() ? 34 : 27)); }
    void firmwareRevisions(u32 index, u32& first, u32& second) const;
    // Stored in memory only; reaches the flash with writeCapabilities.
    void setFirmwareRevisions(u32 index, u32 first, u32 second, tStatus& status);

    // The DAC status first, then the record status, as the head reports them.
    void mergeDacStatus(tStatus& status) const { status.merge(dac_.status); }
    void mergeRecordStatus(tStatus& status) const { mergeStatus(status); }
    const tStatus& dacStatus() const { return dac_.status; }
    tFieldBlock fieldBlock() const {
        return tFieldBlock{{dac_.values[0], dac_.values[1], dac_.values[2]}, dac_.crc, fields_};
    }
    u16 dacValue(u32 index) const { return index < 3 ? dac_.values[index] : 0; }
    u32 dacCrcWord() const { return dac_.crc; }

  protected:
    // A record write never erases the DAC record's sector.
    bool touchesReservedSector(u32 firstSector, u32 count) override;
    // A DAC record that could not be read is a read that did not reach the flash whole; one read and
    // found bad is what the flash holds.
    void mergeReadFailure(tStatus& status) const override;
    void keepFamilyPart() override { keptDac_ = dac_; }
    void restoreFamilyPart() override { dac_ = keptDac_; }

  private:
    struct tDacPart {
        u16 values[3];
        u32 crc;
        tStatus status;
        bool unread;  // the read failed before the record was judged
    };

    void readDacPart();
    void readRecordPart();

    tDacPart dac_;
    tDacPart keptDac_;
};

}  // namespace nVEXAK000
