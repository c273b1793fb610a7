// A guarded EEPROM update whose programming fails part way answers as the next power-on will read the
// EEPROM: refused while the select flag still picks the old copy, standing (with a warning) once it
// picks a copy that holds the new content.
#include "tests/storage/eeprom_support.h"

namespace storage_test {
namespace {

constexpr int64_t kCopyNotWritten = wqtk::kWarningCopyNotWritten;

// The copy a power-on reads: a non-zero flag (bit 0 for the start-up walker) selects copy B.
uint64_t selected(Medium& medium, uint64_t flagAddress, uint64_t copyA, uint64_t copyB) {
    const uint32_t flag = medium.read32(flagAddress);
    EXPECT_EQ(flag != 0, (flag & 1) != 0) << "the two readers of the flag disagree";
    return flag != 0 ? copyB : copyA;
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

// The power fails after a given number of the update's erases and programs and comes back before the
// call ends (its read-backs see what landed): the call stands exactly when both readers of the flag
// will find the new identifier at the next power-on, and is refused exactly when both find the old.
TEST_F(StorageTest, ASubsystemIdUpdateCutAtAnyStepAnswersAsThePowerOnReads) {
    // The update's steps: erase and 0x8000 word programs of the inactive copy, erase and two programs
    // of the flag, the same of the active copy, the same of the flag again.
    constexpr uint64_t kCopy = 1 + 0x8000, kFlag = 3;
    const uint64_t cuts[] = {0,         1,         kCopy - 1,         kCopy,         kCopy + 1,
                             kCopy + 2, kCopy + 3, 2 * kCopy + 2,     2 * kCopy + 3, 2 * kCopy + kFlag + 1,
                             2 * kCopy + kFlag + 2};
    for (const uint64_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << "power cut after " << cut << " operations");
        EepromBench bench;
        Medium& medium = bench.medium();
        medium.cutPowerAfter(cut);
        nQOAPALS100::tStatus status;
        bench.controller->programSubsystemId(nVEXAK000::board::kSubsystemVarnel, status);
        medium.restorePower();
        const uint32_t flag = medium.read32(EepromLayout::kPoscFlag);
        uint16_t ids[2];
        for (int reader = 0; reader < 2; ++reader) {
            const bool b = reader == 0 ? flag != 0 : (flag & 1) != 0;
            const Bytes bytes = medium.read((b ? EepromLayout::kPoscCopyB : EepromLayout::kPoscCopyA) + 14, 2);
            ids[reader] = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
        }
        const uint16_t expected =
            status.isFatal() ? nVEXAK000::board::kSubsystemTessor : nVEXAK000::board::kSubsystemVarnel;
        EXPECT_EQ(ids[0], expected) << "answered " << status.getCode() << ", flag " << std::hex << flag;
        EXPECT_EQ(ids[1], expected) << "answered " << status.getCode() << ", flag " << std::hex << flag;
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
