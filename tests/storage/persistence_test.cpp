// A head's flash in the instrument's state folder: provisioned once, and what the system writes there
// (a capability record, a partition) is read back after a restart on the same files.
#include <cstdlib>
#include <filesystem>

#include "tests/storage/calflash_support.h"

namespace calflash_test {
namespace {

using hosthw::storage::HeadKind;
using hosthw::storage::InstrumentState;

// Fixture that gives each test a fresh, empty temporary folder to use as the instrument's state
// folder, so files one test writes never reach another.
class HeadFlashState : public CalFlashTest {
  protected:
    void SetUp() override {
        CalFlashTest::SetUp();
        // mkdtemp rewrites the six trailing X characters in place and creates the directory, so it
        // needs a writable buffer: pattern.data() of a std::string, not a literal.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/calflash-state-XXXXXX";
        // A null return means no directory exists; the failed assertion ends SetUp so the test
        // never runs against a template path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // pattern now holds the generated name, because mkdtemp changed the buffer itself.
        folder = pattern;
    }
    void TearDown() override {
        // remove_all deletes the folder together with every file the state wrote into it.
        std::filesystem::remove_all(folder);
        CalFlashTest::TearDown();
    }
    std::string folder;
};

TEST_F(HeadFlashState, RecordAndPartitionSurviveARestart) {
    const rfplatki::FlashId id{0x7A31, 0, 1, {}, 0, 0, {}};
    const Bytes data = pattern(5000, 9);
    {
        // This block is the first run. State, medium, board and stack are all destroyed at its
        // closing brace, so the second open below must rebuild everything from the files alone.
        std::string error;
        auto state = InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error);
        ASSERT_TRUE(state) << error;
        auto medium = state->headFlash(0, HeadKind::kMorvex, &error);
        ASSERT_TRUE(medium) << error;
        // Asking again for the same slot and kind returns the same medium object, not a second
        // medium over the same files.
        EXPECT_EQ(state->headFlash(0, HeadKind::kMorvex), medium);
        Board b(medium);
        nVEXAK000::tMorvexDeviceCapabilities caps(&b.serialFlash);
        // The freshly provisioned record must read cleanly (own status 0) before a revision is set
        // and written over it.
        caps.readCapabilities();
        ASSERT_EQ(caps.ownStatus().getCode(), 0);
        tStatus status;
        caps.setFirmwareRevisions(0, 0x0301C000, 0x0100C000, status);
        caps.writeCapabilities(status);
        ASSERT_EQ(status.getCode(), 0);
        HeadStack stack(&b.common.CalFlashWin, &b.bus, &id);
        stack.loadCalFlash(status);
        ASSERT_EQ(status.getCode(), 0);
        u32 sequence = 0;
        // The zero-length read comes first, so sequence holds the partition's current value when
        // writePartition is given it.
        stack.getCalFlashManager()->readPartition(7, userBuffer(nullptr, 0), id, sequence, status);
        stack.getCalFlashManager()->writePartition(7, userBuffer(data.data(), data.size()), 1, id, sequence, status);
        ASSERT_EQ(status.getCode(), 0);
    }
    std::string error;
    auto state = InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error);
    ASSERT_TRUE(state);
    Board b(state->headFlash(0, HeadKind::kMorvex));
    // An empty provisioned() list means the second open found the head flash already in the folder
    // and made nothing anew.
    EXPECT_TRUE(state->provisioned().empty()) << "found, not made again";
    nVEXAK000::tMorvexDeviceCapabilities caps(&b.serialFlash);
    caps.readCapabilities();
    u32 first = 0, second = 0;
    caps.firmwareRevisions(first, second);
    // 0x0301C000 is the first revision set in the first run, now read from the reopened files.
    EXPECT_EQ(first, 0x0301C000u);
    HeadStack stack(&b.common.CalFlashWin, &b.bus, &id);
    tStatus status;
    stack.loadCalFlash(status);
    ASSERT_EQ(status.getCode(), 0);
    // back is sized to the 5000 bytes written, so the read has room for the whole partition.
    Bytes back(data.size());
    u32 sequence = 0;
    stack.getCalFlashManager()->readPartition(7, userBuffer(back.data(), back.size()), id, sequence, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace calflash_test
