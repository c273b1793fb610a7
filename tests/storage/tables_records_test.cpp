// Head flash tables and capability records through the engine model: table selection and lengths, the
// selector toggle, record round trips with unknown keys, unsound records falling back to defaults, the
// sectors a record write may erase, and a two-copy write cut after every single program or erase.
#include <cstring>
#include <optional>
#include <string>

#include "core/accessories/grovan/grovan_capabilities.h"
#include "core/platform/crc32.h"
#include "core/storage/storage_codes.h"
#include "tests/storage/calflash_support.h"

namespace calflash_test {
namespace {

using hosthw::storage::HeadFlashLayout;
using hosthw::storage::HeadKind;
using hosthw::storage::KeyValuePairs;
using nVEXAK000::Bravant2FlashOffsetTable;
using nVEXAK000::tGrovanDeviceCapabilities;
using nVEXAK000::tMorvexDeviceCapabilities;
using nVEXAK000::tMorvexFlashOffsetTable;
using nVEXAK000::tSulmarDeviceCapabilities;
using nVEXAK000::tSulmarFlashHeaderTable;

std::shared_ptr<Medium> provisioned(HeadKind kind, const KeyValuePairs& pairs) {
    auto medium = SerialFlash::blankMedium();
    hosthw::storage::provisionHeadFlash(*medium, kind, pairs);
    return medium;
}

// A table copy with length L whose first words are given and whose last word is the CRC.
Bytes tableWithLength(uint32_t length, bool goodCrc = true) {
    const uint32_t n = (length + 3) / 4;
    std::vector<uint32_t> words(n, 0);
    for (uint32_t i = 0; i + 1 < n; ++i) words[i] = 0x40000 + i;
    // Bytes beyond L read as 0xFF.
    std::vector<uint8_t> bytes(4 * n);
    std::memcpy(bytes.data(), words.data(), 4 * n);
    for (uint32_t i = length; i < 4 * n; ++i) bytes[i] = 0xFF;
    uint32_t crc = qort::crc32(bytes.data(), 4 * (n - 1));
    if (!goodCrc) crc ^= 1;
    std::memcpy(bytes.data() + 4 * (n - 1), &crc, 4);
    Bytes out(4);
    std::memcpy(out.data(), &length, 4);
    out.insert(out.end(), bytes.begin(), bytes.begin() + length);
    return out;
}

class Tables : public CalFlashTest {};

TEST_F(Tables, AnErasedFlashHasNoValidCopy) {
    Board b;
    tMorvexFlashOffsetTable morvex(&b.serialFlash);
    tSulmarFlashHeaderTable sulmar(&b.serialFlash);
    Bravant2FlashOffsetTable grovan(&b.serialFlash);
    tStatus s1, s2, s3;
    morvex.load(s1);
    sulmar.load(s2);
    grovan.load(s3);
    EXPECT_EQ(s1.getCode(), kHardware);
    EXPECT_EQ(s2.getCode(), kHardware);
    EXPECT_EQ(s3.getCode(), kHardware);
    EXPECT_EQ(morvex.getActiveNumber(), 0);
    tStatus none;
    morvex.getActiveCopy(none);
    EXPECT_EQ(none.getCode(), kNoManager);
    tStatus toggle;
    b.medium().poke32(0, 0x12345678);
    morvex.toggleActiveCopy(toggle);
    EXPECT_EQ(toggle.getCode(), kNoManager);
    EXPECT_EQ(b.medium().read32(0), 0x12345678u) << "the selector is not touched";
}

TEST_F(Tables, SelectorChoosesAValidCopy) {
    struct Case {
        uint32_t selector;
        bool copy1Valid;
        bool copy2Valid;
        int active;
    };
    for (const Case& c : {Case{0, true, true, 1}, Case{0xFFFFFFFF, true, true, 2}, Case{0, false, true, 2},
                          Case{1, true, false, 1}, Case{0x100, true, true, 1}, Case{3, true, true, 2}}) {
        Board b(provisioned(HeadKind::kSulmar, hosthw::storage::factoryHeadPairs(HeadKind::kSulmar)));
        b.medium().poke32(0, c.selector);
        if (!c.copy1Valid) b.medium().poke32(HeadFlashLayout::kTable1 + 8, 0xBAD);
        if (!c.copy2Valid) b.medium().poke32(HeadFlashLayout::kTable2 + 8, 0xBAD);
        tSulmarFlashHeaderTable table(&b.serialFlash);
        tStatus status;
        table.load(status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(table.getActiveNumber(), c.active) << std::hex << c.selector;
        EXPECT_EQ(table.copy(1).valid, c.copy1Valid);
        EXPECT_EQ(table.copy(2).valid, c.copy2Valid);
    }
}

TEST_F(Tables, AcceptedLengthsPerHead) {
    struct Case {
        uint32_t length;
        bool morvex;
        bool sulmar;
    };
    for (const Case& c : {Case{8, false, false}, Case{9, true, false}, Case{16, true, false}, Case{17, true, true},
                          Case{20, true, true}, Case{396, true, true}, Case{397, false, false},
                          Case{0xFFFFFFFF, false, false}, Case{0, false, false}}) {
        SCOPED_TRACE(c.length);
        Board b;
        b.medium().poke32(0, 0);
        const Bytes copy = c.length <= 400 && c.length >= 4 ? tableWithLength(c.length) : Bytes{};
        if (!copy.empty()) b.medium().poke(HeadFlashLayout::kTable1, copy.data(), copy.size());
        else b.medium().poke32(HeadFlashLayout::kTable1, c.length);
        tMorvexFlashOffsetTable morvex(&b.serialFlash);
        tSulmarFlashHeaderTable sulmar(&b.serialFlash);
        tStatus s1, s2;
        morvex.load(s1);
        sulmar.load(s2);
        // Accepted: the words were read (a partial CRC word holds 0xFF bytes, so only whole-word
        // lengths can carry a matching CRC here).
        EXPECT_EQ(morvex.copy(1).words[0] == 0x40000, c.morvex);
        EXPECT_EQ(sulmar.copy(1).words[0] == 0x40000, c.sulmar);
        EXPECT_EQ(morvex.copy(1).valid, c.morvex && c.length % 4 == 0);
        EXPECT_EQ(sulmar.copy(1).valid, c.sulmar && c.length % 4 == 0);
        if (c.sulmar && c.length <= 20) EXPECT_EQ(sulmar.copy(1).words[4], sulmar.copy(1).crcWord) << "w4 is the CRC word";
    }
    // A copy with a bad CRC only loses its valid flag.
    Board b;
    const Bytes bad = tableWithLength(12, false);
    b.medium().poke(HeadFlashLayout::kTable1, bad.data(), bad.size());
    tMorvexFlashOffsetTable morvex(&b.serialFlash);
    tStatus status;
    morvex.load(status);
    EXPECT_EQ(status.getCode(), kHardware);
    EXPECT_FALSE(morvex.copy(1).valid);
}

TEST_F(Tables, ToggleCarriesTheOtherSelectorBitsAndTwoTogglesReturn) {
    for (HeadKind kind : {HeadKind::kMorvex, HeadKind::kSulmar, HeadKind::kGrovan}) {
        Board b(provisioned(kind, hosthw::storage::factoryHeadPairs(kind)));
        b.medium().poke32(0, 0xA5A5A5A4);
        auto run = [&](auto& table) {
            tStatus status;
            table.load(status);
            ASSERT_EQ(table.getActiveNumber(), 1);
            table.toggleActiveCopy(status);
            EXPECT_EQ(status.getCode(), 0);
            EXPECT_EQ(table.getActiveNumber(), 2);
            EXPECT_EQ(b.medium().read32(0), 0xA5A5A5A5u);
            EXPECT_EQ(b.medium().read32(4), 0xFFFFFFFFu) << "the selector is alone in its sector";
            table.toggleActiveCopy(status);
            EXPECT_EQ(table.getActiveNumber(), 1);
            EXPECT_EQ(b.medium().read32(0), 0xA5A5A5A4u);
            tStatus reload;
            table.load(reload);
            EXPECT_EQ(table.getActiveNumber(), 1);
        };
        if (kind == HeadKind::kMorvex) {
            tMorvexFlashOffsetTable t(&b.serialFlash);
            run(t);
        } else if (kind == HeadKind::kSulmar) {
            tSulmarFlashHeaderTable t(&b.serialFlash);
            run(t);
            EXPECT_EQ(t.copy(1).recordAddress(), HeadFlashLayout::kRecord1);
            // A Sulmar has no DAC record: its table's w1 is an unused word like w0 and w3.
            for (int copy : {1, 2}) EXPECT_EQ(t.copy(copy).words[1], 0u) << copy;
        } else {
            Bravant2FlashOffsetTable t(&b.serialFlash);
            run(t);
            EXPECT_EQ(t.copy(2).words[Bravant2FlashOffsetTable::kDacWord], HeadFlashLayout::kDacRecord);
            EXPECT_EQ(t.copy(2).recordAddress(), HeadFlashLayout::kRecord2);
        }
    }
}

class Records : public CalFlashTest {};

KeyValuePairs withUnknown(KeyValuePairs pairs) {
    pairs.emplace_back(0, 0xDEAD0000);
    pairs.emplace_back(99, 0x12345678);
    pairs.emplace_back(0x80000000, 7);
    return pairs;
}

TEST_F(Records, MorvexRoundTripCarriesUnknownKeys) {
    Board b(provisioned(HeadKind::kMorvex, withUnknown(hosthw::storage::factoryHeadPairs(HeadKind::kMorvex))));
    tMorvexDeviceCapabilities record(&b.serialFlash);
    record.readCapabilities();
    ASSERT_EQ(record.ownStatus().getCode(), 0);
    EXPECT_EQ(record.serialNumber(), 0x00C0FFEEull);
    EXPECT_EQ(record.serialNumberPrefix(), 0x4Du * 256);
    EXPECT_EQ(record.productCode(), nVEXAK000::kMorvexProductCode);
    ASSERT_EQ(record.unknownPairs().size(), 3u);
    tStatus status;
    record.setFirmwareRevisions(0, 0x0301C000, 0x0200C000, status);
    record.setField(6, 0x1FF);  // an 8-bit field keeps its low byte
    record.writeCapabilities(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(b.medium().read32(0), 0u) << "the selector names copy 1 again";

    tMorvexDeviceCapabilities again(&b.serialFlash);
    again.readCapabilities();
    ASSERT_EQ(again.ownStatus().getCode(), 0);
    u32 first = 0, second = 0;
    again.firmwareRevisions(first, second);
    EXPECT_EQ(first, 0x0301C000u);
    EXPECT_EQ(second, 0x0200C000u);
    EXPECT_EQ(again.field(6), 0xFFu);
    for (u32 key = 1; key <= 23; ++key) EXPECT_EQ(again.field(key), record.field(key)) << key;
    ASSERT_EQ(again.unknownPairs().size(), 3u);
    EXPECT_EQ(again.unknownPairs().data()[0].key, 0u);
    EXPECT_EQ(again.unknownPairs().data()[1].value, 0x12345678u);
    EXPECT_EQ(again.unknownPairs().data()[2].key, 0x80000000u);
    // Both copies hold the same record: 22 known pairs, 3 unknown, the CRC pair.
    EXPECT_EQ(b.medium().read32(HeadFlashLayout::kRecord1), 8u * 26);
    EXPECT_EQ(b.medium().read(HeadFlashLayout::kRecord1, 4 + 8 * 26), b.medium().read(HeadFlashLayout::kRecord2, 4 + 8 * 26));
    EXPECT_EQ(b.medium().read32(HeadFlashLayout::kRecord1 + 4 + 8 * 22), 0u) << "unknown pairs after the known keys";
    EXPECT_EQ(b.medium().read32(HeadFlashLayout::kRecord1 + 4 + 8 * 25), 15u) << "the CRC pair last";
    // Without unknown pairs a Morvex record is 188 bytes.
    tStatus selector;
    record.setFirmwareRevisions(1, 0, 0, selector);
    EXPECT_EQ(selector.getCode(), -52005);
}

TEST_F(Records, SulmarWritesItsCrcKeyTwiceAndReadsTheLast) {
    Board b(provisioned(HeadKind::kSulmar, withUnknown(hosthw::storage::factoryHeadPairs(HeadKind::kSulmar))));
    tSulmarDeviceCapabilities record(&b.serialFlash);
    record.readCapabilities();
    ASSERT_EQ(record.ownStatus().getCode(), 0);
    EXPECT_EQ(record.productCode(), nVEXAK000::kSulmarProductCode);
    EXPECT_EQ(record.serialNumber(), 0x00BEEF01ull);
    const u32 previousCrc = record.field(44);
    tStatus status;
    record.setFirmwareRevisions(0, 0x0206C000, 0x0100C000, status);
    record.writeCapabilities(status);
    ASSERT_EQ(status.getCode(), 0);
    const u32 length = b.medium().read32(HeadFlashLayout::kRecord1);
    EXPECT_EQ(length, 8u * (44 + 3 + 1));
    EXPECT_EQ(b.medium().read32(HeadFlashLayout::kRecord1 + 4 + 8 * 43), 44u);
    EXPECT_EQ(b.medium().read32(HeadFlashLayout::kRecord1 + 4 + 8 * 43 + 4), previousCrc);
    tSulmarDeviceCapabilities again(&b.serialFlash);
    again.readCapabilities();
    EXPECT_EQ(again.ownStatus().getCode(), 0);
    EXPECT_EQ(again.field(44), b.medium().read32(HeadFlashLayout::kRecord1 + length));
    u32 first = 0, second = 0;
    again.firmwareRevisions(0, first, second);
    EXPECT_EQ(first, 0x0206C000u);
    EXPECT_EQ(again.unknownPairs().size(), 3u);
    // A selector other than 0 is refused and changes nothing; the write in the same call refuses.
    tStatus refused;
    again.setFirmwareRevisions(2, 1, 2, refused);
    EXPECT_EQ(refused.getCode(), -52005);
    EXPECT_EQ(again.field(9), 0x0206C000u);
    const auto before = b.medium().operations();
    again.writeCapabilities(refused);
    EXPECT_EQ(b.medium().operations(), before);
}

// Stored lengths and CRCs that cannot be trusted leave the defaults, and the record's status says that
// no record was found (a warning: the head runs on its defaults).
TEST_F(Records, UnsoundRecordsReadAsDefaults) {
    struct Case {
        const char* name;
        uint32_t length;  // stored length word
        bool breakCrc;
    };
    for (HeadKind kind : {HeadKind::kMorvex, HeadKind::kSulmar}) {
        for (const Case& c : {Case{"empty", 0, false}, Case{"erased", 0xFFFFFFFF, false}, Case{"half pair", 12, false},
                              Case{"too long", 808, false}, Case{"bad crc", 0, true}}) {
            SCOPED_TRACE(c.name);
            Board b(provisioned(kind, hosthw::storage::factoryHeadPairs(kind)));
            if (c.breakCrc) {
                b.medium().poke32(HeadFlashLayout::kRecord1 + 8, 0x5A5A5A5A);  // a value changed
            } else {
                b.medium().poke32(HeadFlashLayout::kRecord1, c.length);
            }
            if (kind == HeadKind::kMorvex) {
                tMorvexDeviceCapabilities record(&b.serialFlash);
                record.readCapabilities();
                EXPECT_EQ(record.ownStatus().getCode(), wqtk::kWarningRecordDefaults);
                EXPECT_EQ(record.serialNumber(), 0xFFFFFFFFFFFFFFFFull);
                EXPECT_EQ(record.moduleRevision(), 0);
                EXPECT_EQ(record.productCode(), nVEXAK000::kMorvexProductCode);
                // A later write replaces the untrusted record with the defaults.
                tStatus status;
                record.writeCapabilities(status);
                EXPECT_EQ(status.getCode(), 0);
                tMorvexDeviceCapabilities again(&b.serialFlash);
                again.readCapabilities();
                EXPECT_EQ(again.field(18), 0xFFFFFFFFu);
                EXPECT_EQ(again.ownStatus().getCode(), 0);
            } else {
                tSulmarDeviceCapabilities record(&b.serialFlash);
                record.readCapabilities();
                EXPECT_EQ(record.ownStatus().getCode(), wqtk::kWarningRecordDefaults);
                EXPECT_EQ(record.serialNumber(), 0xFFFFFFFFull);
                EXPECT_EQ(record.productCode(), nVEXAK000::kSulmarProductCode);
            }
        }
    }
}

TEST_F(Records, AWriteTheMediumDidNotTakeIsReported) {
    for (HeadKind kind : {HeadKind::kMorvex, HeadKind::kSulmar}) {
        Board b(provisioned(kind, hosthw::storage::factoryHeadPairs(kind)));
        const auto before = b.medium().snapshot();
        tStatus status;
        auto write = [&](auto& record) {
            record.readCapabilities();
            ASSERT_EQ(record.ownStatus().getCode(), 0);
            record.setField(5, 7);  // a value neither factory record holds
            b.medium().cutPowerAfter(0);  // the medium takes no erase and no program
            record.writeCapabilities(status);
            b.medium().restorePower();
        };
        if (kind == HeadKind::kMorvex) {
            tMorvexDeviceCapabilities record(&b.serialFlash);
            write(record);
        } else {
            tSulmarDeviceCapabilities record(&b.serialFlash);
            write(record);
        }
        EXPECT_EQ(status.getCode(), -1074097804) << static_cast<int>(kind);
        EXPECT_EQ(b.medium().snapshot(), before);
    }
}

TEST_F(Records, WritingAfterAFailedReadIsRefused) {
    Board b;  // erased: no table copy
    tMorvexDeviceCapabilities record(&b.serialFlash);
    record.readCapabilities();
    EXPECT_EQ(record.ownStatus().getCode(), kHardware);
    tStatus status;
    record.writeCapabilities(status);
    EXPECT_EQ(status.getCode(), kInvalid);
    EXPECT_EQ(b.medium().operations(), 0u);
}

// Record addresses from the tables decide what a write erases: only whole sectors 3 to 0x2B that are
// clear of the other record.
TEST_F(Records, AWriteErasesOnlySectorsARecordMayOwn) {
    struct Case {
        const char* name;
        uint32_t record1;
        uint32_t record2;
        int64_t code;
    };
    for (const Case& c : {Case{"apart", 0x40000, 0x50000, 0}, Case{"unaligned", 0x40010, 0x50000, kInvalid},
                          Case{"selector sector", 0x0, 0x50000, kInvalid},
                          Case{"table sector", 0x20000, 0x50000, kInvalid},
                          Case{"calibration window", 0x2C0000, 0x50000, kInvalid},
                          Case{"last own sector", 0x2B0000, 0x50000, 0}, Case{"same sector", 0x50000, 0x50000, kInvalid}}) {
        SCOPED_TRACE(c.name);
        auto medium = provisioned(HeadKind::kMorvex, hosthw::storage::factoryHeadPairs(HeadKind::kMorvex));
        const auto t1 = hosthw::storage::headTableCopy({c.record1, 0});
        const auto t2 = hosthw::storage::headTableCopy({c.record2, 0});
        medium->fill(HeadFlashLayout::kTable1, 0x10000, 0xFF);
        medium->fill(HeadFlashLayout::kTable2, 0x10000, 0xFF);
        medium->poke(HeadFlashLayout::kTable1, t1.data(), t1.size());
        medium->poke(HeadFlashLayout::kTable2, t2.data(), t2.size());
        const auto record = hosthw::storage::capabilityRecord(hosthw::storage::factoryHeadPairs(HeadKind::kMorvex), 15);
        medium->poke(c.record1, record.data(), record.size());
        Board b(medium);
        tMorvexDeviceCapabilities caps(&b.serialFlash);
        caps.readCapabilities();
        ASSERT_EQ(caps.ownStatus().getCode(), 0);
        const auto before = b.medium().operations();
        tStatus status;
        caps.writeCapabilities(status);
        EXPECT_EQ(status.getCode(), c.code);
        if (c.code != 0) EXPECT_EQ(b.medium().operations(), before) << "nothing written";
    }
}

// With one sound table copy the flash names one record, and a write over it has nothing to fall back
// on: it is refused before any erase or program, and the record keeps what the flash holds.
TEST_F(Records, AWriteIsRefusedWhenTheOtherTableCopyIsInvalid) {
    Board b(provisioned(HeadKind::kMorvex, hosthw::storage::factoryHeadPairs(HeadKind::kMorvex)));
    b.medium().poke32(HeadFlashLayout::kTable2 + 4, 0x60000);  // copy 2's CRC no longer matches
    tMorvexDeviceCapabilities caps(&b.serialFlash);
    caps.readCapabilities();
    const u32 stored = caps.field(16);
    const uint64_t before = b.medium().operations();
    tStatus status;
    caps.setFirmwareRevisions(0, 0x0999C000, 0, status);
    caps.writeCapabilities(status);
    EXPECT_EQ(status.getCode(), wqtk::kStatusCorruptStorage);
    EXPECT_EQ(b.medium().operations(), before);
    EXPECT_EQ(caps.field(16), stored);
    tMorvexDeviceCapabilities again(&b.serialFlash);
    again.readCapabilities();
    EXPECT_EQ(again.field(16), stored);
    EXPECT_EQ(again.ownStatus().getCode(), 0);
}

TEST_F(Records, AFailedFirstProgramLeavesTheSelector) {
    Board b(provisioned(HeadKind::kSulmar, hosthw::storage::factoryHeadPairs(HeadKind::kSulmar)));
    tSulmarDeviceCapabilities caps(&b.serialFlash);
    caps.readCapabilities();
    b.bus.failAt(kData, -52018);
    tStatus status;
    caps.writeCapabilities(status);
    EXPECT_EQ(status.getCode(), kHardware);
    EXPECT_EQ(b.medium().read32(0), 0u);
    EXPECT_EQ(caps.table().getActiveNumber(), 1);
}

// The fields a record reads as (key, value) for keys 1..maxKey, then its unknown pairs.
template <typename TRecord>
std::vector<u32> fieldsOf(TRecord& record, u32 maxKey) {
    std::vector<u32> fields;
    for (u32 key = 1; key <= maxKey; ++key) fields.push_back(record.field(key));
    for (const auto& pair : record.unknownPairs()) {
        fields.push_back(pair.key);
        fields.push_back(pair.value);
    }
    return fields;
}

template <typename TRecord>
std::vector<u32> fieldsAfterRestart(Board& b, u32 maxKey, int64_t& code) {
    TRecord record(&b.serialFlash);
    record.readCapabilities();
    code = record.ownStatus().getCode();
    return fieldsOf(record, maxKey);
}

// What stops a two-copy write part way: the power, cut after a number of its operations; or one of its
// operations lost (the flash answers it as done and changes nothing), then the power cut after a number
// of the operations that took effect (none: the write runs to its end).
struct WriteFault {
    std::optional<uint64_t> lost;
    uint64_t cut;
};

// The selector states a head may be found in: the two a toggle writes, erased, and bit 0 clear or set
// with other bits that a toggle carries.
constexpr u32 kSelectorStates[] = {0, 1, 0xFFFFFFFFu, 0xFFFFFFFEu, 2};

// From every selector state, a write of a record with two sound copies, stopped by each fault: the
// record answers what the next start reads, the old record when the write is refused, the new one when
// it stands, and never neither. The same record object then writes again and is cut after its first
// erase: refused, the flash keeps the record the first write left, so the table the record kept names
// the copy the flash names.
template <typename TRecord>
void faultAfterEveryOperation(HeadKind kind, u32 maxKey, u32 firmwareKey, uint64_t expectedOperations) {
    auto medium = provisioned(kind, withUnknown(hosthw::storage::factoryHeadPairs(kind)));
    // One board for every run: each run reads with records of its own from the head's sectors put back.
    Board b(medium);
    const Bytes provisionedImage = headSectors(*medium);
    for (u32 initial : kSelectorStates) {
        SCOPED_TRACE(testing::Message() << "selector 0x" << std::hex << initial);
        putBackHeadSectors(*medium, provisionedImage);
        medium->poke32(0, initial);
        const Bytes oldImage = headSectors(*medium);
        int64_t code = 0;
        const auto oldFields = fieldsAfterRestart<TRecord>(b, maxKey, code);
        ASSERT_EQ(code, 0);
        uint64_t total = 0;
        {
            TRecord record(&b.serialFlash);
            record.readCapabilities();
            record.setField(firmwareKey, 0x0777C000);
            tStatus status;
            const auto before = medium->operations();
            record.writeCapabilities(status);
            ASSERT_EQ(status.getCode(), 0);
            total = medium->operations() - before;
        }
        EXPECT_EQ(total, expectedOperations) << "erase and page programs per copy, erase and program per toggle";
        const auto newFields = fieldsAfterRestart<TRecord>(b, maxKey, code);
        ASSERT_NE(oldFields, newFields);
        std::vector<WriteFault> faults;
        for (uint64_t cut = 0; cut <= total; ++cut) faults.push_back({std::nullopt, cut});
        for (uint64_t lost = 0; lost < total; ++lost)
            for (uint64_t cut = lost; cut < total; ++cut) faults.push_back({lost, cut});
        int sawOld = 0, sawNew = 0;
        for (const WriteFault& fault : faults) {
            SCOPED_TRACE(testing::Message() << (fault.lost ? "operation lost after " + std::to_string(*fault.lost) + ", " : "")
                                            << "power cut after " << fault.cut << " of " << total);
            putBackHeadSectors(*medium, oldImage);
            TRecord record(&b.serialFlash);
            record.readCapabilities();
            record.setField(firmwareKey, 0x0777C000);
            tStatus status;
            if (fault.lost) medium->dropOperationAfter(*fault.lost);
            medium->cutPowerAfter(fault.cut);
            record.writeCapabilities(status);
            medium->restorePower();
            const auto answered = fieldsOf(record, maxKey);
            const auto after = fieldsAfterRestart<TRecord>(b, maxKey, code);
            EXPECT_EQ(code, 0) << "answered " << status.getCode() << ", selector now 0x" << std::hex << medium->read32(0);
            EXPECT_EQ(answered, after) << "answered " << status.getCode();
            if (status.isFatal()) {
                EXPECT_EQ(after, oldFields) << "refused with " << status.getCode();
                ++sawOld;
            } else {
                EXPECT_TRUE(status.getCode() == 0 || status.getCode() == wqtk::kWarningCopyNotWritten) << status.getCode();
                EXPECT_EQ(after, newFields) << "answered " << status.getCode();
                ++sawNew;
            }
            // The other selector bits are carried, except while the selector's sector lies erased.
            const u32 selector = medium->read32(0);
            if (!fault.lost && selector != 0xFFFFFFFFu) EXPECT_EQ(selector & ~1u, initial & ~1u);
            record.setField(firmwareKey, 0x0888C000);
            tStatus again;
            medium->cutPowerAfter(1);
            record.writeCapabilities(again);
            medium->restorePower();
            EXPECT_TRUE(again.isFatal()) << again.getCode();
            EXPECT_EQ(fieldsAfterRestart<TRecord>(b, maxKey, code), after) << "the second write answered " << again.getCode();
            EXPECT_EQ(code, 0) << "the second write answered " << again.getCode();
        }
        EXPECT_GT(sawOld, 0);
        EXPECT_GT(sawNew, 0);
    }
}

TEST_F(Records, MorvexTwoCopyWriteSurvivesALostOperationAndAPowerCutAtEveryStep) {
    faultAfterEveryOperation<tMorvexDeviceCapabilities>(HeadKind::kMorvex, 23, 16, 8);
}

TEST_F(Records, SulmarTwoCopyWriteSurvivesALostOperationAndAPowerCutAtEveryStep) {
    faultAfterEveryOperation<tSulmarDeviceCapabilities>(HeadKind::kSulmar, 44, 9, 10);  // 388 bytes: two pages
}

TEST_F(Records, GrovanTwoCopyWriteSurvivesALostOperationAndAPowerCutAtEveryStep) {
    faultAfterEveryOperation<tGrovanDeviceCapabilities>(HeadKind::kGrovan, 36, 14, 10);  // 316 bytes: two pages
}

}  // namespace
}  // namespace calflash_test
