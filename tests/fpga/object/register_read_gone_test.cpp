// A personality's registers read by offset, one word or a block, through the ioctls. A word of all ones
// is also what a card gone from the bus answers, and what an FPGA that lost its image answers while the
// bridge still does: it is the register's word only while the bridge's done bits say an image is
// loaded; otherwise the read fails (-52018) and hands out no value.
#include "tests/fpga/e2e_fixture.h"
#include "tests/hw/reads_all_ones.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace register_read_gone {
namespace {

constexpr int32_t kHardwareCheckFailed = -52018;
constexpr uint32_t kRegister = 0x4000;
constexpr uint32_t kBlock = 0x6000;

class RegisterReadGone : public FpgaEndToEnd {
  protected:
    void SetUp() override {
        FpgaEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        file_ = &open();
        bool downloaded = false;
        ASSERT_EQ(configure(*file_, kSignatureA, &downloaded), 0);
    }
    void TearDown() override {
        if (card != nullptr) card->clearFaults();
        FpgaEndToEnd::TearDown();
    }
    void write32(uint32_t offset, uint32_t value) {
        TwoU32Status in{offset, value, 0};
        StatusOnly out{};
        ASSERT_EQ(call(*file_, kWrite32, in, out), 0);
    }
    int32_t read32(uint32_t offset, uint32_t& value) {
        U32Status in{offset, 0}, out{};
        const int32_t status = call(*file_, kRead32, in, out);
        value = out.value;
        return status;
    }
    // A block of four words of which the second is set to all ones; its status, the words in words.
    int32_t readBlock(std::array<uint32_t, 4>& words, uint32_t elementSize = 4) {
        UserMemory memory(kPage);
        std::memset(memory.data(), 0x5A, 16);
        BlockIn in{kBlock, 0, memory.address(), 16, elementSize, elementSize, 0};
        StatusOnly out{};
        const int32_t status = call(*file_, kReadBlock, in, out);
        std::memcpy(words.data(), memory.data(), 16);
        return status;
    }
    // The bridge answers, and its done bits say the FPGA holds no image.
    void loseTheImage() {
        hosthw::FaultRule unloaded = hwtest::readsAllOnes(hosthw::fpga::HostFpga::kDoneBits);
        unloaded.readValue = 0;
        card->injectFault(unloaded);
    }

    hostharness::File* file_ = nullptr;
};

TEST_F(RegisterReadGone, AWordIsAnAnswerOnlyWhileTheLogicAnswers) {
    for (const uint32_t word : {0xCAFEF00Du, 0xFFFFFFFFu}) {
        SCOPED_TRACE(word);
        write32(kRegister, word);
        uint32_t value = 0;
        EXPECT_EQ(read32(kRegister, value), 0);
        EXPECT_EQ(value, word);
        virtualCard->leaveBus();
        EXPECT_EQ(read32(kRegister, value), kHardwareCheckFailed);
        virtualCard->returnToBus();
        EXPECT_EQ(read32(kRegister, value), 0);
        EXPECT_EQ(value, word);
    }
}

TEST_F(RegisterReadGone, AnFpgaThatLostItsImageAnswersNoWordOfAllOnes) {
    write32(kRegister, 0xCAFEF00D);
    card->injectFault(hwtest::readsAllOnes(hosthw::fpga::HostFpga::kWindowOffset + kRegister));
    uint32_t value = 0;
    EXPECT_EQ(read32(kRegister, value), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    loseTheImage();
    EXPECT_EQ(read32(kRegister, value), kHardwareCheckFailed);
}

TEST_F(RegisterReadGone, ABlockWithAnElementOfAllOnesIsAnAnswerOnlyWhileTheLogicAnswers) {
    for (uint32_t i = 0; i < 4; ++i) write32(kBlock + 4 * i, i == 1 ? 0xFFFFFFFF : 0x100 + i);
    const std::array<uint32_t, 4> expected = {0x100, 0xFFFFFFFF, 0x102, 0x103};
    struct Row {
        const char* what;
        std::function<void()> disturb;
    } const rows[] = {
        {"card gone", [this] { virtualCard->leaveBus(); }},
        {"image lost", [this] { loseTheImage(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const uint32_t elementSize : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE(elementSize);
            std::array<uint32_t, 4> words{};
            EXPECT_EQ(readBlock(words, elementSize), 0);
            EXPECT_EQ(words, expected);
        }
        row.disturb();
        std::array<uint32_t, 4> words{};
        EXPECT_EQ(readBlock(words), kHardwareCheckFailed);
        virtualCard->returnToBus();
        card->clearFaults();
    }
}

}  // namespace
}  // namespace register_read_gone
}  // namespace fpgadevicetest
