// The bridge's configuration words that are read and written back changed: the set-up word (bits added
// as the board is built) and the I/O port 2 setting (its low bits kept by an enable that does not clear
// them). A card that leaves the bus at the read and is back before the write gets nothing built from the
// all ones it answered: the call answers -52018 and writes neither word.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "fpga/board/board_fixture.h"
#include "hw/leave_until_write.h"

namespace set_up_gone_test {
namespace {

using namespace boardtest;
namespace v = qokova::nVyx3;

constexpr int64_t kHardwareCheckFailed = -52018;

class SetUpGone : public BoardTest {
  protected:
    // The card leaves at the first read of offset and is back at the next write.
    std::unique_ptr<hwtest::LeaveUntilWrite> cutAt(uint64_t offset) {
        return std::make_unique<hwtest::LeaveUntilWrite>(*card, offset, 1,
                                                         [this](bool gone) { bridge->setGone(gone); });
    }
    // No write reached any of offsets since the log was cleared.
    void expectNoWriteTo(std::initializer_list<uint64_t> offsets) {
        for (const hosthw::Access& a : card->log().take()) {
            if (!a.write) continue;
            for (uint64_t offset : offsets) EXPECT_NE(a.offset, offset) << std::hex << a.value;
        }
    }
};

TEST_F(SetUpGone, TheBoardIsNotBuiltAndTheSetUpWordNotWritten) {
    const uint32_t before = card->bar0().load(v::kBridgeSetup, 4);
    card->log().clear();
    tStatus status;
    {
        auto cut = cutAt(v::kBridgeSetup);
        auto board = makeBoard(status);
        EXPECT_TRUE(cut->progress().left);
    }
    bridge->setGone(false);
    EXPECT_EQ(status.getCode(), kHardwareCheckFailed);
    expectNoWriteTo({v::kBridgeSetup});
    EXPECT_EQ(card->bar0().load(v::kBridgeSetup, 4), before);

    // On the card that answers the board is built and the word gets its bits.
    tStatus again;
    auto board = makeBoard(again);
    EXPECT_TRUE(again.isSuccess());
    EXPECT_EQ(card->bar0().load(v::kBridgeSetup, 4), before | v::kBridgeSetupBits);
}

TEST_F(SetUpGone, AnEnableThatKeepsTheLowBitsWritesNeitherPortWord) {
    tStatus status;
    auto board = makeBoard(status);
    ASSERT_TRUE(status.isSuccess());
    qokova::ConfigurationVyx3* configuration = board->getConfiguration();
    const uint32_t setting = 0x25;
    tStatus put;
    board->getBridgeCoreAccessor()->write32(v::kIoPort2Setting, setting, put);
    ASSERT_TRUE(put.isSuccess());
    const uint32_t target = card->bar0().load(v::kIoPort2TargetWord, 4);
    card->log().clear();
    {
        auto cut = cutAt(v::kIoPort2Setting);
        configuration->enableIoPort2(1, true, false, 3, status);
        EXPECT_TRUE(cut->progress().left);
    }
    bridge->setGone(false);
    EXPECT_EQ(status.getCode(), kHardwareCheckFailed);
    expectNoWriteTo({v::kIoPort2Setting, v::kIoPort2TargetWord});
    EXPECT_EQ(card->bar0().load(v::kIoPort2Setting, 4), setting);
    EXPECT_EQ(card->bar0().load(v::kIoPort2TargetWord, 4), target);

    // On the card that answers the low bits are kept.
    tStatus again;
    configuration->enableIoPort2(1, true, false, 3, again);
    EXPECT_TRUE(again.isSuccess());
    EXPECT_EQ(card->bar0().load(v::kIoPort2Setting, 4), (3u << 4) | (setting & 0xF));
}

}  // namespace
}  // namespace set_up_gone_test
