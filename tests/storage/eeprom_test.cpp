// The calibration EEPROM controller on the NOR model behind the bridge window: odd addresses, the
// erase-range rule, completion failures, paging, and the guarded POSC and capability-list updates.
#include "core/platform/driver/select_flag.h"
#include "tests/hw/reads_all_ones.h"
#include "tests/storage/eeprom_support.h"

namespace storage_test {
namespace {

using nVEXAK000::TBCalEEPROMController;

class EepromTest : public StorageTest {
  protected:
    EepromBench bench;
    nQOAPALS100::tStatus status;
    TBCalEEPROMController& eeprom() { return *bench.controller; }
    std::vector<hosthw::Access> windowWrites() {
        std::vector<hosthw::Access> out;
        for (const auto& a : bench.card->log().entries()) {
            if (a.write && a.offset >= EepromBench::kWindowPosition && a.offset < EepromBench::kWindowPosition + 0x10000)
                out.push_back(a);
        }
        return out;
    }
};

TEST_F(EepromTest, OddAddressReadsTakeTheHighByteOfTheWordBelow) {
    bench.medium().poke(0x200002, Bytes{0x11, 0x22, 0x33, 0x44}.data(), 4);
    uint8_t out[3] = {};
    eeprom().readRaw(3, 3, out, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x22, 0x33, 0x44}));
    eeprom().readRaw(0, 0, out, status);
    EXPECT_TRUE(status.isSuccess());
    eeprom().readRaw(0, 1, nullptr, status);
    EXPECT_EQ(status.getCode(), -52003);
}

// Erased words read all ones, as does a card gone from the bus: a read or an erase check that met a word
// of all ones is taken only once the card is seen to answer.
TEST_F(EepromTest, ErasedWordsAreTakenOnlyWhileTheCardAnswers) {
    bench.medium().poke(0x200100, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34}.data(), 6);
    uint8_t out[6] = {};
    eeprom().readRaw(0x100, 6, out, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34}));

    bench.card->setGoneFromBus(true);
    nQOAPALS100::tStatus gone;
    eeprom().readRaw(0x100, 6, out, gone);
    EXPECT_EQ(gone.getCode(), -52018);
    nQOAPALS100::tStatus partial;
    eeprom().readRaw(0x104, 2, out, partial);
    EXPECT_EQ(partial.getCode(), -52018);
    // An erase's check reads all ones from a card gone from the bus, as from an erased sector.
    nQOAPALS100::tStatus erase;
    eeprom().eraseSector(40, erase);
    EXPECT_EQ(erase.getCode(), -52018);
    bench.card->setGoneFromBus(false);

    nQOAPALS100::tStatus back;
    eeprom().readRaw(0x100, 6, out, back);
    EXPECT_TRUE(back.isSuccess());
}

// Every page write keeps the page register's low byte as last read: a read of all ones while the card is
// gone is refused and builds no page write, and once the card answers the writes keep the byte it holds.
TEST_F(EepromTest, APageRegisterOfAllOnesFromACardGoneBuildsNoPageWrite) {
    constexpr uint32_t kLowByte = 0x5A;
    bench.bridge.write(bench.card->bar0(), hosthw::BridgeIdentityModel::kWindowPage, 4, 0x50000 | kLowByte);
    auto pageWrites = [this] {
        std::vector<uint32_t> out;
        for (const auto& a : bench.card->log().entries())
            if (a.write && a.space == hosthw::Space::kMemory && a.offset == hosthw::BridgeIdentityModel::kWindowPage)
                out.push_back(a.value);
        return out;
    };
    // The card is gone for the page register's read and the presence check after it, then answers.
    bench.card->injectFault(hwtest::readsAllOnes(hosthw::BridgeIdentityModel::kWindowPage, 4, 1));
    hosthw::FaultRule vendorGone;
    vendorGone.space = hosthw::Space::kConfig;
    vendorGone.offsetBegin = 0;
    vendorGone.offsetEnd = 2;
    vendorGone.write = false;
    vendorGone.count = 1;
    bench.card->injectFault(vendorGone);
    bench.card->log().clear();
    const uint8_t data[2] = {0x12, 0x34};
    nQOAPALS100::tStatus gone;
    eeprom().writeRaw(data, 0x100, 2, gone);
    EXPECT_EQ(gone.getCode(), -52018);
    EXPECT_TRUE(pageWrites().empty());
    EXPECT_TRUE(windowWrites().empty());
    EXPECT_EQ(bench.medium().read(0x200100, 2), (Bytes{0xFF, 0xFF}));

    bench.card->log().clear();
    nQOAPALS100::tStatus back;
    eeprom().writeRaw(data, 0x100, 2, back);
    ASSERT_TRUE(back.isSuccess());
    const auto pages = pageWrites();
    ASSERT_FALSE(pages.empty());
    // The command cycles page 0, the word its own page: each keeps the byte the register holds.
    for (uint32_t page : pages) EXPECT_EQ(page & 0xFFu, kLowByte) << std::hex << page;
    EXPECT_EQ(pages.back(), 0x200000u | kLowByte);
    EXPECT_EQ(bench.medium().read(0x200100, 2), (Bytes{0x12, 0x34}));
}

TEST_F(EepromTest, AnOddByteIsProgrammedAsTheHighByteOfTheWordBelow) {
    bench.card->log().clear();
    const uint8_t byte = 0x5A;
    eeprom().writeRaw(&byte, 0x10001, 1, status);
    ASSERT_TRUE(status.isSuccess());
    const auto writes = windowWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[3].value, 0x5AFFu);  // data high, 0xFF low: the even byte stays as it was
    EXPECT_EQ(writes[3].offset - EepromBench::kWindowPosition, 0x0000u);  // page 0x210000, offset 0
    EXPECT_EQ(bench.medium().read(0x210000, 2), (Bytes{0xFF, 0x5A}));
    // A last single byte at an even address checks the whole word: the byte after must read 0xFF.
    eeprom().writeRaw(&byte, 0x10010, 1, status);
    EXPECT_TRUE(status.isSuccess());
    bench.medium().poke(0x210021, Bytes{0x00}.data(), 1);
    eeprom().writeRaw(&byte, 0x10020, 1, status);
    EXPECT_EQ(status.getCode(), -52018);
}

TEST_F(EepromTest, WriteErasesEverySectorTheRangeTouches) {
    const Bytes data = pattern(0x10001, 3);
    const auto before = bench.bridge.eeprom().counters();
    eeprom().write(data.data(), 0, static_cast<uint32_t>(data.size()), status);
    ASSERT_TRUE(status.isSuccess());
    const auto after = bench.bridge.eeprom().counters();
    EXPECT_EQ(after.erases - before.erases, 2u);
    EXPECT_EQ(after.programs - before.programs, 0x8001u);
    EXPECT_EQ(bench.medium().read(0x200000, data.size()), data);
    EXPECT_EQ(bench.medium().read(0x210001, 1), Bytes{0xFF});
    // Erase by sector index: only from the calibration window on.
    eeprom().eraseSector(31, status);
    EXPECT_EQ(status.getCode(), -52003);
    status.clear();
    eeprom().eraseSector(32, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(bench.medium().read(0x200000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // The calibration accessor stays inside its window.
    eeprom().write(data.data(), 0x600000 - 4, 8, status);
    EXPECT_EQ(status.getCode(), -52003);
}

TEST_F(EepromTest, AWordThatNeverReachesItsValueFails) {
    bench.bridge.eeprom().failProgramsAt(0x200004);
    const Bytes data = pattern(8, 1);
    eeprom().writeRaw(data.data(), 0, 8, status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(bench.medium().read(0x200006, 2), (Bytes{0xFF, 0xFF}));  // nothing after the failure
}

// The platform's own accessors page window 0 directly; the controller reads the page register first.
TEST_F(EepromTest, ADirectPageChangeDoesNotMisdirectTheController) {
    bench.medium().poke(0x200000, Bytes{0xAB, 0xCD}.data(), 2);
    uint8_t out[2];
    eeprom().readRaw(0, 2, out, status);
    ASSERT_EQ(out[0], 0xAB);
    bench.bridge.write(bench.card->bar0(), hosthw::BridgeIdentityModel::kWindowPage, 4, 0x50000);
    eeprom().readRaw(0, 2, out, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0xAB, 0xCD}));
}

TEST_F(EepromTest, ThePartitionManagerRunsOnTheCalibrationWindow) {
    wqtk::tStatus s;
    auto manager = std::unique_ptr<wqtk::FlashPartitionManager>(
        new (s, true) wqtk::FlashPartitionManager(bench.controller.get(), nullptr, 0, s));
    ASSERT_TRUE(s.isSuccess());  // the provisioned empty table
    const Bytes data = pattern(33, 9);
    uint32_t number = 0;
    manager->readPartition(90, Storage::buffer(nullptr, 0), rfplatki::defaultFlashId(), number, s);
    manager->writePartition(90, Storage::buffer(data.data(), data.size()), 1, rfplatki::defaultFlashId(), number, s);
    ASSERT_TRUE(s.isSuccess());
    manager.reset(new (s, true) wqtk::FlashPartitionManager(bench.controller.get(), nullptr, 0, s));
    Bytes back(33);
    EXPECT_EQ(manager->readPartition(90, Storage::buffer(back.data(), 33), rfplatki::defaultFlashId(), number, s), 33u);
    EXPECT_TRUE(s.isSuccess());
    EXPECT_EQ(back, data);
}

uint16_t activeSubsystemId(Medium& m) {
    const uint32_t flag = m.read32(EepromLayout::kPoscFlag);
    const Bytes id = m.read((nVEXAK000::selectFlagNamesCopyB(flag) ? EepromLayout::kPoscCopyB : EepromLayout::kPoscCopyA) + 14, 2);
    return static_cast<uint16_t>(id[0] | (id[1] << 8));
}

TEST_F(EepromTest, ProgramSubsystemIdRewritesBothCopiesAndKeepsTheFlag) {
    for (uint32_t flag : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(flag);
        bench.medium().poke32(EepromLayout::kPoscFlag, flag);
        eeprom().programSubsystemId(0x7A03, status);
        ASSERT_TRUE(status.isSuccess());
        EXPECT_EQ(bench.medium().read32(EepromLayout::kPoscFlag), flag);
        EXPECT_EQ(bench.medium().read(EepromLayout::kPoscCopyA + 14, 2), (Bytes{0x03, 0x7A}));
        EXPECT_EQ(bench.medium().read(EepromLayout::kPoscCopyB + 14, 2), (Bytes{0x03, 0x7A}));
        EXPECT_EQ(bench.medium().read(EepromLayout::kPoscCopyA, 4), (Bytes{'P', 'O', 'S', 'C'}));
        EXPECT_EQ(eeprom().getCalibrationWindowBase(), 0x200000u);
    }
}

// The flag write erases the flag's whole sector: a layout that puts anything else there is refused.
TEST_F(EepromTest, ProgramSubsystemIdRefusesAFlagSectorSharedWithOtherContent) {
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t value;
    } cases[] = {
        {"flag in the header's sector", 0, 0x000100},
        {"flag in the list flag's sector", 0, EepromLayout::kCapListFlag + 0x100},
        {"flag in a POSC copy's sector", 0, EepromLayout::kPoscCopyA},
        {"flag in a list copy's sector", 0, EepromLayout::kCapListCopyB},
        {"flag not at a sector start", 0, EepromLayout::kPoscFlag + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EepromBench fresh;
        fresh.medium().poke32(c.word, c.value);
        const auto image = fresh.medium().snapshot();
        nQOAPALS100::tStatus s;
        fresh.controller->programSubsystemId(0x7A03, s);
        EXPECT_EQ(s.getCode(), -52029);
        EXPECT_TRUE(fresh.medium().snapshot() == image);
        EXPECT_EQ(fresh.controller->getCalibrationWindowBase(), 0x200000u);
    }
}

Bytes activeList(Medium& m) {
    const uint32_t flag = m.read32(EepromLayout::kCapListFlag);
    return m.read(nVEXAK000::selectFlagNamesCopyB(flag) ? EepromLayout::kCapListCopyB : EepromLayout::kCapListCopyA, 0x10000);
}

TEST_F(EepromTest, DeviceSpecificUpdateRoundTripsAPropertyRecord) {
    nVEXAK000::tTessorTBFlashDeviceCapabilities record;
    const Bytes list = activeList(bench.medium());
    const uint32_t length = get32(list.data() + EepromLayout::kDeviceSpecificOffset + 4);
    record.deserialize(list.data() + EepromLayout::kDeviceSpecificOffset + 8, length, status);
    ASSERT_TRUE(record.isValid());
    record.setFirmwareRevisions(0x0206C000, 0x0101C000);
    nVEXAK000::tByteWriter writer;
    record.serialize(writer, status);
    ASSERT_TRUE(status.isSuccess());
    eeprom().writeDeviceSpecificCapability(writer.bytes.data(), static_cast<uint32_t>(writer.bytes.size()), status);
    ASSERT_TRUE(status.isSuccess());
    for (uint32_t copy : {EepromLayout::kCapListCopyA, EepromLayout::kCapListCopyB}) {
        const Bytes stored = bench.medium().read(copy, 0x10000);
        nVEXAK000::tTessorTBFlashDeviceCapabilities back;
        back.deserialize(stored.data() + EepromLayout::kDeviceSpecificOffset + 8,
                         get32(stored.data() + EepromLayout::kDeviceSpecificOffset + 4), status);
        EXPECT_TRUE(back == record);
        EXPECT_EQ(back.getFirmwareRevision(0), 0x0206C000u);
        EXPECT_EQ(get32(stored.data() + 4), 0x0012ABCDu);  // the serial number before it is untouched
    }
    EXPECT_EQ(bench.medium().read32(EepromLayout::kCapListFlag), 0u);
    // The serial number twin.
    eeprom().writeSerialNumber(0x11223344, 0xFFFFFFFF, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(get32(activeList(bench.medium()).data() + 4), 0x11223344u);
}

// A capability list built in a test: headers at the given offsets, chained in order.
Bytes chain(const std::vector<std::pair<uint32_t, uint32_t>>& capabilities) {
    Bytes list(0x10000, 0xFF);
    for (size_t i = 0; i < capabilities.size(); ++i) {
        const auto [offset, id] = capabilities[i];
        const uint32_t next = i + 1 < capabilities.size() ? capabilities[i + 1].first : 0;
        put32(list, offset, (id << 16) | (next == 0 ? 0 : ((next - offset) | 2)));
    }
    return list;
}

TEST_F(EepromTest, DeviceSpecificRoomEndsAtTheNextCapability) {
    // DeviceSpecific at 0x10 with the serial number behind it at 0x100: 0x100 - 0x10 - 4 bytes of room.
    Bytes list = chain({{0, 0x4741}, {0x10, 1}, {0x100, 4}});
    put32(list, 0x104, 0xCAFE);
    for (uint32_t copy : {EepromLayout::kCapListCopyA, EepromLayout::kCapListCopyB})
        bench.medium().poke(copy, list.data(), list.size());
    const uint32_t room = 0x100 - 0x10 - 4;
    const Bytes fits(room, 0x42);
    eeprom().writeDeviceSpecificCapability(fits.data(), room, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(get32(activeList(bench.medium()).data() + 0x104), 0xCAFEu);
    const Bytes tooBig(room + 1, 0x43);
    eeprom().writeDeviceSpecificCapability(tooBig.data(), room + 1, status);
    EXPECT_EQ(status.getCode(), -52029);
    EXPECT_EQ(get32(activeList(bench.medium()).data() + 0x104), 0xCAFEu);
}

TEST_F(EepromTest, CapabilityWalksAreBounded) {
    struct Case {
        const char* name;
        Bytes list;
        uint32_t id;
        int64_t code;
    };
    Bytes selfLoop = chain({{0, 4}, {0x10, 0x4741}});
    put32(selfLoop, 0x10, (0x4741u << 16) | 2);  // type 2, link 0: itself
    Bytes cycle = chain({{0, 4}, {0x10, 0x4741}, {0x20, 7}});
    put32(cycle, 0x20, (7u << 16) | (0x10 - 0) | 0);  // back to 0x10
    Bytes atEnd = chain({{0, 4}});
    put32(atEnd, 0, (4u << 16) | 0xFFFC);  // next header would lie past the sector
    Bytes invalid = chain({{0, 4}});
    put32(invalid, 0, (4u << 16) | 0x10 | 3);
    Bytes typeOneAtZero = chain({{0, 4}});
    put32(typeOneAtZero, 0, (4u << 16) | 0x10 | 1);
    const Case cases[] = {
        {"self loop", selfLoop, 1, -52018},
        {"cycle", cycle, 1, -52018},
        {"header past the end", atEnd, 1, -52018},
        {"link type 3", invalid, 1, -52018},
        {"type 1 at offset 0", typeOneAtZero, 1, -52018},
        {"only DeviceSpecific, serial asked", chain({{0, 1}}), 4, -52006},
        {"only DeviceSpecific", chain({{0, 1}}), 1, 0},
        // The serial number's two words would run past the sector.
        {"SerialNumber at 0xFFF8", chain({{0, 0x4741}, {0xFFF8, 4}}), 4, -52018},
        {"SerialNumber at 0xFFF4", chain({{0, 0x4741}, {0xFFF4, 4}}), 4, 0},
        {"DeviceSpecific at 0xFFFC", chain({{0, 0x4741}, {0xFFFC, 1}}), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nQOAPALS100::tStatus s;
        eeprom()._findCapability(c.list.data(), static_cast<uint32_t>(c.list.size()), c.id, s);
        EXPECT_EQ(s.getCode(), c.code);
    }
    nQOAPALS100::tStatus s;
    EXPECT_EQ(eeprom()._findCapability(nullptr, 0, 0xFFFFFFFF, s), 0u);
    eeprom()._findCapability(nullptr, 0, 1, s);
    EXPECT_EQ(s.getCode(), -52018);
    // Through the update: the walk's code is kept.
    const Bytes only = chain({{0, 1}});
    bench.medium().poke(EepromLayout::kCapListCopyA, only.data(), only.size());
    eeprom().writeSerialNumber(1, 2, status);
    EXPECT_EQ(status.getCode(), -52006);
}

// A copy that does not read back as written is never selected.
TEST_F(EepromTest, AVerifyMismatchFailsBeforeTheFlagMoves) {
    const uint64_t inactive = EepromLayout::kCapListCopyB;
    bench.bridge.eeprom().setProgramHook([&](uint64_t address) {
        if (address == inactive + 0x10000 - 2) bench.medium().poke(inactive + 0x30, Bytes{0x00}.data(), 1);
    });
    const Bytes data = {1, 0, 0, 0, 9};
    eeprom().writeDeviceSpecificCapability(data.data(), 5, status);
    EXPECT_EQ(status.getCode(), -52018);
    bench.bridge.eeprom().setProgramHook(nullptr);
    EXPECT_EQ(bench.medium().read32(EepromLayout::kCapListFlag), 0u);
    EXPECT_EQ(activeList(bench.medium()), hosthw::storage::capabilityList(
                                              hosthw::storage::factoryIdentity(nVEXAK000::board::kSubsystemTessor), 0x10000));
}

}  // namespace
}  // namespace storage_test
