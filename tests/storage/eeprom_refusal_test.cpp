// A guarded EEPROM update whose programming fails part way answers as the next power-on will read the
// EEPROM: refused while the select flag still picks the old copy, standing (with a warning) once it
// picks a copy that holds the new content.
#include "core/platform/driver/select_flag.h"
#include "tests/storage/eeprom_support.h"

namespace storage_test {
namespace {

constexpr int64_t kCopyNotWritten = wqtk::kWarningCopyNotWritten;

// The copy a power-on reads, by the one rule every reader of a select flag follows.
uint64_t selected(Medium& medium, uint64_t flagAddress, uint64_t copyA, uint64_t copyB) {
    return nVEXAK000::selectFlagNamesCopyB(medium.read32(flagAddress)) ? copyB : copyA;
}

uint16_t subsystemIdAtPowerOn(Medium& medium) {
    const uint64_t copy = selected(medium, EepromLayout::kPoscFlag, EepromLayout::kPoscCopyA, EepromLayout::kPoscCopyB);
    const Bytes bytes = medium.read(copy + 14, 2);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t firmwareRevisionAtPowerOn(EepromBench& bench) {
    Medium& medium = bench.medium();
    const uint64_t copy =
        selected(medium, EepromLayout::kCapListFlag, EepromLayout::kCapListCopyA, EepromLayout::kCapListCopyB);
    const Bytes image = medium.read(copy, 0x10000);
    nQOAPALS100::tStatus status;
    const uint32_t at = bench.controller->_findCapability(image.data(), 0x10000, 1, status);
    nVEXAK000::tTessorTBFlashDeviceCapabilities record;
    record.deserialize(image.data() + at + 8, get32(image.data() + at + 4), status);
    EXPECT_TRUE(record.isValid());
    return record.getFirmwareRevision(0);
}

struct FailingWord {
    const char* name;
    uint64_t address;  // a word whose programs are refused
    bool stands;       // the update stands (the flag picks new content)
};

TEST_F(StorageTest, ASubsystemIdUpdateThatFailsPartWayAnswersAsThePowerOnReads) {
    const FailingWord cases[] = {
        {"the inactive copy", EepromLayout::kPoscCopyB + 14, false},
        {"the flag selecting it", EepromLayout::kPoscFlag, true},
        {"the active copy after the flag", EepromLayout::kPoscCopyA + 14, true},
    };
    for (const FailingWord& c : cases) {
        SCOPED_TRACE(c.name);
        EepromBench bench;
        ASSERT_EQ(bench.medium().read32(EepromLayout::kPoscFlag), 0u);
        bench.bridge.eeprom().failProgramsAt(c.address);
        nQOAPALS100::tStatus status;
        bench.controller->programSubsystemId(nVEXAK000::board::kSubsystemVarnel, status);
        EXPECT_EQ(status.getCode() == kCopyNotWritten, c.stands) << status.getCode();
        EXPECT_EQ(status.isFatal(), !c.stands) << status.getCode();
        EXPECT_EQ(subsystemIdAtPowerOn(bench.medium()),
                  c.stands ? nVEXAK000::board::kSubsystemVarnel : nVEXAK000::board::kSubsystemTessor);
    }
}

// The power fails after a given number of an update's erases and programs and comes back before the
// call ends (its read-backs see what landed), from each flag a power-on may find (copy A, copy B, and
// erased, which an earlier cut update leaves): the call stands exactly when the flag will pick the new
// content at the next power-on, and is refused exactly when it picks the old.
struct CutUpdate {
    const char* name;
    uint64_t flag, copyA, copyB;
    std::vector<uint64_t> cuts;
    std::function<void(EepromBench&, nQOAPALS100::tStatus&)> run;
    std::function<uint32_t(EepromBench&, uint64_t copy)> valueAt;
    uint32_t oldValue, newValue;
};

uint32_t firmwareRevisionAt(EepromBench& bench, uint64_t copy) {
    const Bytes image = bench.medium().read(copy, 0x10000);
    nQOAPALS100::tStatus status;
    const uint32_t at = bench.controller->_findCapability(image.data(), 0x10000, 1, status);
    nVEXAK000::tTessorTBFlashDeviceCapabilities record;
    record.deserialize(image.data() + at + 8, get32(image.data() + at + 4), status);
    return record.isValid() ? record.getFirmwareRevision(0) : 0;
}

TEST_F(StorageTest, AGuardedUpdateCutAtAnyStepAnswersAsThePowerOnReads) {
    // A copy (or a flag's sector) is one erase and 0x8000 word programs; the subsystem id's flag one
    // erase and two programs. Each update writes the inactive copy, the flag selecting it, the active
    // copy, the flag back; the cuts fall at each step's edges and between the flag's two words.
    constexpr uint64_t kCopy = 1 + 0x8000, kFlag = 3;
    static const Bytes record = firmwareRecordStream(0x0301C000, 0x0200C000);
    const CutUpdate updates[] = {
        {"subsystem id", EepromLayout::kPoscFlag, EepromLayout::kPoscCopyA, EepromLayout::kPoscCopyB,
         {0, 1, kCopy - 1, kCopy, kCopy + 1, kCopy + 2, kCopy + 3, 2 * kCopy + 2, 2 * kCopy + 3,
          2 * kCopy + kFlag + 1, 2 * kCopy + kFlag + 2},
         [](EepromBench& bench, nQOAPALS100::tStatus& status) {
             bench.controller->programSubsystemId(nVEXAK000::board::kSubsystemVarnel, status);
         },
         [](EepromBench& bench, uint64_t copy) {
             const Bytes bytes = bench.medium().read(copy + 14, 2);
             return static_cast<uint32_t>(bytes[0] | (bytes[1] << 8));
         },
         nVEXAK000::board::kSubsystemTessor, nVEXAK000::board::kSubsystemVarnel},
        {"device specific capability", EepromLayout::kCapListFlag, EepromLayout::kCapListCopyA,
         EepromLayout::kCapListCopyB,
         {0, kCopy, kCopy + 1, kCopy + 2, 2 * kCopy, 3 * kCopy, 3 * kCopy + 1, 3 * kCopy + 2, 3 * kCopy + 3},
         [](EepromBench& bench, nQOAPALS100::tStatus& status) {
             bench.controller->writeDeviceSpecificCapability(record.data(), static_cast<uint32_t>(record.size()),
                                                             status);
         },
         firmwareRevisionAt, 0, 0x0301C000},
        {"serial number", EepromLayout::kCapListFlag, EepromLayout::kCapListCopyA, EepromLayout::kCapListCopyB,
         {0, kCopy, kCopy + 2, 2 * kCopy, 3 * kCopy + 1, 3 * kCopy + 2, 3 * kCopy + 3},
         [](EepromBench& bench, nQOAPALS100::tStatus& status) {
             bench.controller->writeSerialNumber(0x5E41A1, 0, status);
         },
         [](EepromBench& bench, uint64_t copy) {
             const Bytes image = bench.medium().read(copy, 0x10000);
             nQOAPALS100::tStatus status;
             const uint32_t at = bench.controller->_findCapability(
                 image.data(), 0x10000, nVEXAK000::TBCalEEPROMController::kSerialNumberId, status);
             return status.isFatal() ? 0u : get32(image.data() + at + 4);
         },
         0, 0x5E41A1},
    };
    for (const CutUpdate& update : updates) {
        SCOPED_TRACE(update.name);
        for (const uint32_t startFlag : {0u, 1u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "flag " << std::hex << startFlag);
            for (const uint64_t cut : update.cuts) {
                SCOPED_TRACE(testing::Message() << "power cut after " << cut << " operations");
                EepromBench bench;
                Medium& medium = bench.medium();
                medium.poke32(update.flag, startFlag);
                const uint64_t active = selected(medium, update.flag, update.copyA, update.copyB);
                const uint32_t oldValue = update.oldValue != 0 ? update.oldValue : update.valueAt(bench, active);
                ASSERT_NE(oldValue, update.newValue);
                medium.cutPowerAfter(cut);
                nQOAPALS100::tStatus status;
                update.run(bench, status);
                medium.restorePower();
                const uint32_t flag = medium.read32(update.flag);
                const uint32_t expected = status.isFatal() ? oldValue : update.newValue;
                EXPECT_EQ(update.valueAt(bench, selected(medium, update.flag, update.copyA, update.copyB)), expected)
                    << "answered " << status.getCode() << ", flag " << std::hex << flag;
            }
        }
    }
}

// Each flag write erases the flag's whole sector: a capability-list flag that shares its sector with
// anything else the layout names is refused before the EEPROM changes, as the subsystem id's flag is.
TEST_F(StorageTest, ACapabilityUpdateWhoseFlagSharesItsSectorChangesNothing) {
    const uint32_t sharing[] = {0x8000, EepromLayout::kPoscCopyB + 0x8000, EepromLayout::kCapListCopyA + 0xFFF0};
    for (const uint32_t flag : sharing) {
        SCOPED_TRACE(testing::Message() << std::hex << flag);
        EepromBench bench;
        bench.medium().poke32(12, flag);
        bench.medium().poke32(flag, 0);
        const Bytes before = bench.medium().snapshot();
        const Bytes record = firmwareRecordStream(0x0301C000, 0x0200C000);
        nQOAPALS100::tStatus status;
        bench.controller->writeDeviceSpecificCapability(record.data(), static_cast<uint32_t>(record.size()), status);
        EXPECT_TRUE(status.isFatal());
        nQOAPALS100::tStatus serial;
        bench.controller->writeSerialNumber(0x5E41A1, 0, serial);
        EXPECT_TRUE(serial.isFatal());
        EXPECT_TRUE(bench.medium().snapshot() == before);
    }
}

TEST_F(StorageTest, ACapabilityUpdateThatFailsPartWayAnswersAsThePowerOnReads) {
    const FailingWord cases[] = {
        {"the inactive copy", EepromLayout::kCapListCopyB, false},
        {"the flag selecting it", EepromLayout::kCapListFlag, true},
        {"the active copy after the flag", EepromLayout::kCapListCopyA, true},
    };
    for (const FailingWord& c : cases) {
        SCOPED_TRACE(c.name);
        EepromBench bench;
        ASSERT_EQ(bench.medium().read32(EepromLayout::kCapListFlag), 0u);
        const uint32_t before = firmwareRevisionAtPowerOn(bench);
        const Bytes record = firmwareRecordStream(0x0301C000, 0x0200C000);
        ASSERT_NE(before, 0x0301C000u);
        bench.bridge.eeprom().failProgramsAt(c.address);
        nQOAPALS100::tStatus status;
        bench.controller->writeDeviceSpecificCapability(record.data(), static_cast<uint32_t>(record.size()), status);
        EXPECT_EQ(status.getCode() == kCopyNotWritten, c.stands) << status.getCode();
        EXPECT_EQ(status.isFatal(), !c.stands) << status.getCode();
        EXPECT_EQ(firmwareRevisionAtPowerOn(bench), c.stands ? 0x0301C000u : before);
    }
}

}  // namespace
}  // namespace storage_test
