// The virtual instrument's media in a state folder: provisioned once, kept across restarts, so the
// identity and the calibration written in one run are what the driver finds in the next.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/storage/eeprom_support.h"

namespace storage_test {
namespace state_test {
namespace {

using hosthw::storage::InstrumentState;

wqtk::FlashGeometry basecardGeometry() {
    return wqtk::FlashGeometry{0x4000000, 0x10000, 0x3FF0000, 0x3FE0000, 0x3FDFFFF, 0xFFFC, 4, 0xFF};
}

class StateFolder : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        // Under the test's temporary folder (TMPDIR), which CI removes should the test be killed.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/vexak-storage-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        folder = root + "/instrument";
    }
    void TearDown() override {
        hosthw::BridgeIdentityModel::setDefaultEeprom(nullptr);
        std::filesystem::remove_all(root);
        StorageTest::TearDown();
    }
    std::unique_ptr<InstrumentState> open() {
        std::string error;
        auto state = InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error);
        EXPECT_NE(state, nullptr) << error;
        return state;
    }
    std::string root;
    std::string folder;
};

TEST_F(StateFolder, MediaSurviveARestart) {
    {
        auto state = open();
        ASSERT_EQ(state->provisioned(), (std::vector<std::string>{"eeprom.img", "basecard-flash.img"}));
        // Calibration on the basecard flash, ids below and above 80.
        Storage flash(state->basecardFlash(), basecardGeometry());
        ASSERT_EQ(flash.construct(), 0);
        ASSERT_EQ(flash.write(5, pattern(100, 5)), 0);
        ASSERT_EQ(flash.write(100, pattern(0x12345, 100)), 0);
        // A new serial number in the EEPROM's capability list.
        EepromBench bench(state->eeprom(), {});
        nQOAPALS100::tStatus status;
        bench.controller->writeSerialNumber(0x00C0FFEE, 0xFFFFFFFF, status);
        ASSERT_TRUE(status.isSuccess());
    }
    auto state = open();
    EXPECT_TRUE(state->provisioned().empty());
    Storage flash(state->basecardFlash(), basecardGeometry());
    ASSERT_EQ(flash.construct(), 0);
    EXPECT_EQ(flash.sequence(5), 11u);
    EXPECT_EQ(flash.sequence(100), 201u);
    EXPECT_EQ(flash.read(5).second, pattern(100, 5));
    EXPECT_EQ(flash.read(100).second, pattern(0x12345, 100));

    // The driver's start-up walk reads the serial number from the same image.
    hosthw::BridgeIdentityModel::setDefaultEeprom(state->eeprom());
    auto card = hosthw::VirtualBasecard::make("tessor");
    ASSERT_NE(card, nullptr);
    hostharness::Harness harness;
    ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
    const auto plugged = harness.plug(card->function());
    ASSERT_TRUE(plugged.bound) << plugged.message;
    auto* device = static_cast<nVEXAK000::tTessorDevice*>(
        static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    EXPECT_EQ(device->getSerialNumberValue(), 0x00C0FFEEu);
    EXPECT_TRUE(device->getFlashStatus().isSuccess());
    EXPECT_TRUE(harness.unplug(card->function()));
    EXPECT_TRUE(harness.unload().clean());
}

// A medium that cannot be read is never provisioned over: the opening is refused, naming the file, and
// the file is left as it was; so is a state opened as another model than it was provisioned for.
TEST_F(StateFolder, AMediumOfTheWrongSizeOrAnotherModelsStateIsRefusedAndKept) {
    open().reset();
    const std::string eeprom = folder + "/eeprom.img";
    std::string error;
    EXPECT_EQ(InstrumentState::open(folder, nVEXAK000::board::kSubsystemVarnel, &error), nullptr);
    EXPECT_NE(error.find(eeprom), std::string::npos) << error;
    EXPECT_NE(error.find("Tessor"), std::string::npos) << error;
    ASSERT_EQ(truncate(eeprom.c_str(), 4096), 0);
    error.clear();
    EXPECT_EQ(InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error), nullptr);
    EXPECT_NE(error.find(eeprom), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::file_size(eeprom), 4096u);
}

// A medium that is not a regular file is refused for what it is, and left as it is: a FIFO (which an open
// for reading would wait on for a writer) or a link to a device.
TEST_F(StateFolder, AMediumThatIsNotARegularFileIsRefusedForWhatItIs) {
    open().reset();
    const std::string eeprom = folder + "/eeprom.img";
    const struct {
        const char* target;  // of a link; null: a FIFO
        const char* reason;
    } rows[] = {
        {nullptr, "not a regular file but a FIFO"},
        {"/dev/zero", "not a regular file but a character device (a link to '/dev/zero')"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        std::filesystem::remove(eeprom);
        if (row.target == nullptr)
            ASSERT_EQ(mkfifo(eeprom.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(row.target, eeprom);
        std::string error;
        EXPECT_EQ(InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error), nullptr);
        EXPECT_NE(error.find(eeprom + ": " + row.reason), std::string::npos) << error;
        EXPECT_EQ(std::filesystem::symlink_status(eeprom).type(),
                  row.target == nullptr ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
    }
}

// A kept image with holes (cut and grown again, or copied sparse) gets its whole space as it is opened,
// its bytes as they were: no program or erase through its mapping can then find the filesystem full.
TEST_F(StateFolder, AKeptImageWithHolesGetsItsWholeSpaceAndKeepsItsBytes) {
    constexpr uint64_t kSize = 1 << 20;
    const std::string path = root + "/holes.img";
    { std::ofstream(path, std::ios::binary) << std::string(4096, '\x5A'); }
    std::filesystem::resize_file(path, kSize);
    const auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    std::string error;
    auto medium = hosthw::storage::Medium::inFile(path, kSize, 0x10000, &error);
    ASSERT_NE(medium, nullptr) << error;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512, kSize);
    medium.reset();
    EXPECT_EQ(bytes(), before);
}

// Where the filesystem makes no file without a name, a medium is made in a hidden file; one that a run
// stopped while making it left behind is removed by the next opening that makes the medium.
TEST_F(StateFolder, AHiddenImageAStoppedRunLeftIsRemovedByTheNextOneThatMakesTheMedium) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/.eeprom.img.partial-Ab12Cd") << "half made";
    std::ofstream(folder + "/.other.img.partial-Ab12Cd") << "not a medium of this state";
    open().reset();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".other.img.partial-Ab12Cd", "basecard-flash.img", "eeprom.img"}));
}

// Made by the opening, or made first (by a caller that must know it before its media are made) and
// handed to it: the folder goes with the object.
TEST(InstrumentStateTemporary, IsRemovedWithTheObject) {
    for (const bool madeFirst : {false, true}) {
        SCOPED_TRACE(madeFirst ? "made first" : "made by the opening");
        std::string error;
        const std::string given = madeFirst ? InstrumentState::makeTemporaryFolder(&error) : "";
        ASSERT_EQ(given.empty(), !madeFirst) << error;
        auto state = InstrumentState::open(given, nVEXAK000::board::kSubsystemVarnel, &error, {}, madeFirst);
        ASSERT_NE(state, nullptr) << error;
        const std::string folder = state->folder();
        if (madeFirst) EXPECT_EQ(folder, given);
        EXPECT_TRUE(state->temporary());
        EXPECT_TRUE(std::filesystem::exists(folder + "/eeprom.img"));
        // The POSC image carries the model's subsystem identifier.
        EXPECT_EQ(state->eeprom()->read(EepromLayout::kPoscCopyA + 14, 2), (Bytes{0x01, 0x7A}));
        state.reset();
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

}  // namespace
}  // namespace state_test
}  // namespace storage_test
