// The Grovan capability record and DAC record on the head's flash: the image the provisioning writes,
// reference images of both generations, a bad record CRC, bad DAC records and their 0xCCCD fallback
// (the record is read all the same), unsound tables and lengths, the firmware pairs and the write.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/accessories/grovan/grovan_identity.h"
#include "core/storage/head_flash_table.h"
#include "core/storage/storage_codes.h"
#include "host/hw/storage/provisioning.h"
#include "tests/accessories/grovan/grovan_rig.h"

namespace grovan_test {
namespace {

using hosthw::storage::HeadFlashLayout;
using hosthw::storage::KeyValuePairs;

// Key 12 is left out of the loop because the written record ends with key 12 as its CRC pair, as
// the write test below checks; keys 0 and 77 are appended after key 36, so they are the last two
// pairs given.
KeyValuePairs secondGenerationPairs() {
    KeyValuePairs pairs;
    for (uint32_t key = 1; key <= 36; ++key) {
        if (key == 12) continue;
        uint32_t value = 0;
        if (key == 1) value = 0x11111111;  // first-generation serial, not used
        if (key == 14) value = 0x0301C000;
        if (key == 15) value = 0x0300C000;
        if (key == 27) value = 0x1234;
        if (key == 28) value = 0x12;
        if (key == 29) value = 5;
        if (key == 30) value = 7;
        if (key == 31) value = 0x00098765;
        if (key == 32) value = 0x1FFFF;  // a u16 field keeps 0xFFFF
        if (key == 34) value = nVEXAK000::kGrovanProductCodeA;
        if (key == 35) value = 0x0204C000;
        if (key == 36) value = 0x0100C000;
        pairs.emplace_back(key, value);
    }
    pairs.emplace_back(0, 0xAB);   // unknown pairs are carried
    pairs.emplace_back(77, 0xCD);
    return pairs;
}

class Capabilities : public ::testing::Test {
  protected:
    // The record is not read here, so a test can change the flash image between plug and
    // parts->read().
    GrovanHead& plug(const KeyValuePairs& pairs = {}) {
        GrovanHead& head = card.plug(0, AutoHwMode::kRunning, pairs);
        EXPECT_TRUE(card.linkPort(0));
        parts.emplace(card, 0, nullptr);
        return head;
    }
    // Valid only after plug(), since it reaches through card.heads[0].
    hosthw::storage::Medium& image() { return card.heads[0]->flash().medium(); }
    // Erases the whole DAC sector to 0xFF and then writes three value words plus a CRC over their
    // 12 bytes; crcDelta is added to that CRC, so 1 leaves a stored CRC that is off by one.
    void writeDac(uint32_t d0, uint32_t d1, uint32_t d2, int crcDelta = 0) {
        const uint32_t values[3] = {d0, d1, d2};
        const uint32_t record[4] = {d0, d1, d2,
                                    hosthw::storage::crc32(reinterpret_cast<const uint8_t*>(values), 12) + crcDelta};
        image().fill(HeadFlashLayout::kDacRecord, image().sectorSize(), 0xFF);
        image().poke(HeadFlashLayout::kDacRecord, record, sizeof record);
    }
    // Dereferences parts, so plug() must come first.
    nVEXAK000::tGrovanDeviceCapabilities& record() { return *parts->record; }

    Basecard card;
    // Kept optional so a test can destroy and rebuild HeadParts over the same card and flash,
    // which is how a fresh start is mimicked.
    std::optional<HeadParts> parts;
};

// With no pairs given, plug() leaves the provisioned first-generation image, whose expected
// identity, serial, revision, DAC values and single firmware pair are checked here.
TEST_F(Capabilities, TheProvisionedImageReadsAsAFirstGenerationHead) {
    plug();
    parts->read();
    auto& r = record();
    tStatus dac;
    tStatus rec;
    r.mergeDacStatus(dac);
    r.mergeRecordStatus(rec);
    EXPECT_EQ(dac.getCode(), 0);
    EXPECT_EQ(rec.getCode(), 0);
    EXPECT_FALSE(r.isSecondGeneration());
    EXPECT_EQ(r.productCode(), nVEXAK000::kGrovanProductCodeB);
    EXPECT_EQ(parts->identity[0], nVEXAK000::kGrovanProductCodeB);
    EXPECT_EQ(r.serialNumber(), 0x00A11CE5u);
    EXPECT_EQ(r.moduleRevision(), 4);
    EXPECT_EQ(r.dacValue(0), 0x8000);
    EXPECT_EQ(r.dacValue(1), 0x7F00);
    EXPECT_EQ(r.dacValue(2), 0x8100);
    u32 first = 0;
    u32 second = 0;
    // A first-generation record has one firmware pair, so index 1 answers zeros.
    r.firmwareRevisions(0, first, second);
    EXPECT_EQ(first, 0x0205C000u);
    EXPECT_EQ(second, 0x0100C000u);
    r.firmwareRevisions(1, first, second);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
}

TEST_F(Capabilities, ASecondGenerationRecordAnswersFromItsOwnKeys) {
    plug(secondGenerationPairs());
    parts->read();
    auto& r = record();
    EXPECT_TRUE(r.isSecondGeneration());
    // The serial takes key 28 as its high word and key 29 as its low word: (0x12 << 32) | 5 is
    // 0x1200000005; key 1's first-generation serial is not used.
    EXPECT_EQ(r.serialNumber(), (u64{0x12} << 32) | 5);
    EXPECT_EQ(r.serialNumberPrefix(), 0u);
    EXPECT_EQ(r.moduleRevision(), 7);
    EXPECT_EQ(r.partNumber(0), 0x00098765u);
    // Key 32 holds 0x1FFFF, and only its low 16 bits are kept, giving 0xFFFF.
    EXPECT_EQ(r.partNumber(1), 0xFFFFu);
    EXPECT_EQ(r.productCode(), nVEXAK000::kGrovanProductCodeA);
    u32 first = 0;
    u32 second = 0;
    // Pair 0 comes from keys 35 and 36, and pair 1 from keys 14 and 15.
    r.firmwareRevisions(0, first, second);
    EXPECT_EQ(first, 0x0204C000u);
    EXPECT_EQ(second, 0x0100C000u);
    r.firmwareRevisions(1, first, second);
    EXPECT_EQ(first, 0x0301C000u);
    EXPECT_EQ(second, 0x0300C000u);
    r.firmwareRevisions(2, first, second);
    EXPECT_EQ(first, 0u);
    // Keys 0 and 77 are kept in the order they were given, so index 1 is key 77.
    ASSERT_EQ(r.unknownPairs().size(), 2u);
    EXPECT_EQ(r.unknownPairs()[1].key, 77u);

    tStatus status;
    // Index 2 lies past the two pairs: the call answers -52005, and pair 0 is checked unchanged
    // afterwards.
    r.setFirmwareRevisions(2, 1, 2, status);
    EXPECT_EQ(status.getCode(), -52005);
    r.firmwareRevisions(0, first, second);
    EXPECT_EQ(first, 0x0204C000u);
}

TEST_F(Capabilities, AWrongRecordCrcFallsBackToDefaultsAndKeepsTheDacValues) {
    plug();
    // Word 0 is the record length, key 1 is at +4 and its value at +8; changing that value alone
    // breaks the record CRC.
    image().poke32(HeadFlashLayout::kRecord1 + 4 + 4, 0x00BADBAD);  // key 1's value, CRC not updated
    parts->read();
    auto& r = record();
    tStatus rec;
    r.mergeRecordStatus(rec);
    // Record defaults mean product code 0 and serial 0xFFFFFFFF, while the DAC values still come
    // from their own record.
    EXPECT_EQ(rec.getCode(), wqtk::kWarningRecordDefaults);  // said, not an error: the head runs on
    EXPECT_EQ(r.productCode(), 0);
    EXPECT_EQ(r.serialNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(r.dacValue(0), 0x8000);
}

// what labels the case, crcDelta is passed on to writeDac, and expected is the value each of the
// three DAC values must then answer.
struct DacCase {
    const char* what;
    uint32_t d0, d1, d2;
    int crcDelta;
    u16 expected;
};

class BadDac : public Capabilities, public ::testing::WithParamInterface<DacCase> {};

TEST_P(BadDac, ShowsInTheDacStatusWithTheFallbackAndTheRecordIsStillRead) {
    const DacCase& c = GetParam();
    plug();
    writeDac(c.d0, c.d1, c.d2, c.crcDelta);
    parts->read();
    auto& r = record();
    tStatus dac;
    r.mergeDacStatus(dac);
    // A bad DAC record is reported as kHardwareCheck in the DAC status only; the record status
    // below stays 0.
    EXPECT_EQ(dac.getCode(), kHardwareCheck);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(r.dacValue(i), c.expected);
    tStatus rec;
    r.mergeRecordStatus(rec);
    EXPECT_EQ(rec.getCode(), 0);
    // the head keeps its identity, so its device is built and its power-up can refuse the DAC values
    EXPECT_EQ(r.productCode(), nVEXAK000::kGrovanProductCodeB);
    EXPECT_TRUE(nVEXAK000::isHeadProductCode(parts->identity[0]));
}

// The three cases are a CRC off by one, a first word above 16 bits, and erased flash of all ones;
// each ends with 0xCCCD in all three DAC values.
INSTANTIATE_TEST_SUITE_P(Records, BadDac,
                         ::testing::Values(DacCase{"bad CRC", 0x8000, 0x7F00, 0x8100, 1, 0xCCCD},
                                           DacCase{"value above 0xFFFF", 0x18000, 0x7F00, 0x8100, 0, 0xCCCD},
                                           DacCase{"erased", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xCCCD}));

TEST_F(Capabilities, ATooShortDacRecordIsRefusedWithoutTouchingTheValues) {
    plug();
    parts->read();
    const u32 words[3] = {1, 2, 3};
    // Three words are one short of the three values plus CRC, so the call is refused and the
    // values read earlier, starting with 0x8000, stay.
    record().parseDacRecord(words, 3);
    tStatus dac;
    record().mergeDacStatus(dac);
    EXPECT_EQ(dac.getCode(), kHardwareCheck);
    EXPECT_EQ(record().dacValue(0), 0x8000);
}

TEST_F(Capabilities, NoValidTableCopyLeavesTheDefaultsAndReportsIt) {
    plug();
    // Word 8 of both table copies is overwritten, so neither copy is accepted. Unlike a bad
    // record, this is an error (kHardwareCheck), and the write then answers kInvalid.
    image().poke32(HeadFlashLayout::kTable1 + 8, 0x5A5A5A5A);
    image().poke32(HeadFlashLayout::kTable2 + 8, 0x5A5A5A5A);
    parts->read();
    tStatus rec;
    record().mergeRecordStatus(rec);
    EXPECT_EQ(rec.getCode(), kHardwareCheck);
    EXPECT_EQ(record().productCode(), 0);
    tStatus write;
    record().writeCapabilities(write);
    EXPECT_EQ(write.getCode(), kInvalid);
}

TEST_F(Capabilities, AnUnsoundRecordLengthLeavesTheDefaultsWithAWarning) {
    // Each of these lengths, from zero through erased all ones, is refused in the same way: a
    // warning with the defaults.
    for (uint32_t length : {0u, 4u, 0xFFFFFFFFu, 804u, 12u}) {
        // The old parts are destroyed before plug() sets up head 0 again.
        parts.reset();
        plug();
        // The sector is erased first, so only the length word differs from erased flash.
        image().fill(HeadFlashLayout::kRecord1, image().sectorSize(), 0xFF);
        image().poke32(HeadFlashLayout::kRecord1, length);
        parts->read();
        tStatus rec;
        record().mergeRecordStatus(rec);
        EXPECT_EQ(rec.getCode(), wqtk::kWarningRecordDefaults) << length;
        EXPECT_EQ(record().productCode(), 0) << length;
    }
}

// A first-generation record has one pair: the second is refused and the first stays as it was.
TEST_F(Capabilities, FirstGenerationPairOneIsRefusedAndChangesNothing) {
    plug();
    parts->read();
    u32 before = 0;
    u32 beforeSecond = 0;
    record().firmwareRevisions(0, before, beforeSecond);
    // Guards that the value to be refused differs from the one held, so an unchanged answer means
    // something.
    ASSERT_NE(before, 0x0206C000u);
    tStatus status;
    record().setFirmwareRevisions(1, 0x0206C000, 0x0101C000, status);
    EXPECT_EQ(status.getCode(), -52005);
    u32 first = 0;
    u32 second = 0;
    record().firmwareRevisions(0, first, second);
    EXPECT_EQ(first, before);
    EXPECT_EQ(second, beforeSecond);
}

TEST_F(Capabilities, AWrittenRecordReadsBackFromBothCopies) {
    plug(secondGenerationPairs());
    parts->read();
    tStatus status;
    record().setFirmwareRevisions(0, 0x0205C000, 0x0100C000, status);
    record().writeCapabilities(status);
    ASSERT_EQ(status.getCode(), 0);

    for (uint32_t address : {HeadFlashLayout::kRecord1, HeadFlashLayout::kRecord2}) {
        const uint32_t length = image().read32(address);
        // A length word is followed by 8-byte key and value pairs. With key 12 at length - 4,
        // unknown keys 0 and 77 sit at length - 20 and length - 12.
        ASSERT_EQ(length % 8, 0u);
        EXPECT_EQ(image().read32(address + 4), 1u);                // first pair: key 1
        EXPECT_EQ(image().read32(address + length - 4), 12u);      // last pair: the CRC key
        EXPECT_EQ(image().read32(address + length - 4 - 16), 0u);  // unknown pairs before it
        EXPECT_EQ(image().read32(address + length - 4 - 8), 77u);
    }
    // the DAC record is never written
    EXPECT_EQ(image().read32(HeadFlashLayout::kDacRecord), 0x8000u);

    // Rebuilding the parts over the same flash reads the record as a new start would.
    parts.reset();
    parts.emplace(card, 0, nullptr);
    parts->read();
    u32 first = 0;
    u32 second = 0;
    record().firmwareRevisions(0, first, second);
    EXPECT_EQ(first, 0x0205C000u);
    EXPECT_EQ(record().productCode(), nVEXAK000::kGrovanProductCodeA);
    EXPECT_EQ(record().unknownPairs().size(), 2u);
}

// The two table copies name different DAC records. Whichever copy a write's settle ends on (the write
// whole, or with any one of its flash operations lost), the record answers the DAC values of the copy
// the next start reads.
TEST_F(Capabilities, AWriteAnswersTheDacRecordOfTheCopyTheNextStartReads) {
    // An address in flash for a second DAC record, named only by table copy 2.
    constexpr uint32_t kOtherDac = 0x60000;
    plug();
    // Table copy 2 is rebuilt with its DAC word changed, then written into its erased sector;
    // kOtherDac gets its own valid DAC record with values 0x1111, 0x2222 and 0x3333.
    auto words =
        hosthw::storage::headTableWords(hosthw::storage::HeadKind::kGrovan, HeadFlashLayout::kRecord2);
    words[nVEXAK000::Bravant2FlashOffsetTable::kDacWord] = kOtherDac;
    const std::vector<uint8_t> table2 = hosthw::storage::headTableCopy(words);
    image().fill(HeadFlashLayout::kTable2, image().sectorSize(), 0xFF);
    image().poke(HeadFlashLayout::kTable2, table2.data(), table2.size());
    const uint32_t values[3] = {0x1111, 0x2222, 0x3333};
    const uint32_t dac[4] = {values[0], values[1], values[2],
                             hosthw::storage::crc32(reinterpret_cast<const uint8_t*>(values), 12)};
    image().poke(kOtherDac, dac, sizeof dac);
    // Each run starts again from this image.
    const std::vector<uint8_t> provisioned = image().snapshot();
    using Dac = std::vector<u16>;
    const auto dacOf = [this] {
        return Dac{record().dacValue(0), record().dacValue(1), record().dacValue(2)};
    };
    // Restores the image, reads as a fresh start, optionally drops one flash operation, writes the
    // record, and returns how many operations the write used.
    const auto write = [&](std::optional<uint64_t> lost) {
        image().restore(provisioned);
        parts.reset();
        parts.emplace(card, 0, nullptr);
        parts->read();
        const uint64_t first = image().operations();
        if (lost) image().dropOperationAfter(*lost);
        tStatus status;
        record().setFirmwareRevisions(0, 0x0205C000, 0x0100C000, status);
        record().writeCapabilities(status);
        return image().operations() - first;
    };
    // A complete write gives the operation count; each value of lost from 0 through that count is
    // then one run.
    const uint64_t total = write(std::nullopt);
    ASSERT_GT(total, 2u);
    std::set<Dac> answered;
    for (uint64_t lost = 0; lost <= total; ++lost) {
        SCOPED_TRACE("operation " + std::to_string(lost) + " lost");
        write(lost);
        const Dac inSession = dacOf();
        answered.insert(inSession);
        parts.reset();
        parts.emplace(card, 0, nullptr);
        parts->read();
        // The DAC values answered during the session must equal those a fresh read of the
        // resulting flash gives.
        EXPECT_EQ(inSession, dacOf()) << "the next start reads other DAC values";
    }
    // Two distinct sets mean that across the runs the write settled at least once on each table
    // copy.
    EXPECT_EQ(answered.size(), 2u) << "the lost operations settle on both copies";
}

}  // namespace
}  // namespace grovan_test
