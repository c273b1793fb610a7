// The virtual IF board's switch and attenuator maps: power-on words, plain read-back, and the quick
// registers as one-shot commands (recorded, read as 0; tIfTrxQuick moves the shared switches).
#include <gtest/gtest.h>

#include "host/hw/ifboard/if_board.h"

namespace {

using hosthw::ifboard::IfBoard;

TEST(IfBoard, PowersUpWithTheMapsResetValues) {
    IfBoard board;
    // Each map starts from its power-on words; the TX switch and attenuator words also read at
    // kIfTx + 0x08 and + 0x0C.
    EXPECT_EQ(board.peek(IfBoard::kIfTxSwitches), 0x2033u);
    EXPECT_EQ(board.peek(IfBoard::kIfTxAttenuator), 0x3E3E3Eu);
    EXPECT_EQ(board.peek(IfBoard::kIfTx + 0x08), 0x2033u);
    EXPECT_EQ(board.peek(IfBoard::kIfTx + 0x0C), 0x3E3E3Eu);
    EXPECT_EQ(board.peek(IfBoard::kIfRxSwitches), 0x33u);
    EXPECT_EQ(board.peek(IfBoard::kIfRxAttenuator), 0x3E3E3Eu);
    EXPECT_EQ(board.peek(IfBoard::kIfTrxSwitches), 0x2222u);
    // The TRX map's last word is at + 0xFC, so + 0x100 is outside it, and 0x2A2C belongs to no map
    // of this model.
    EXPECT_TRUE(board.covers(IfBoard::kIfTrx + 0xFC));
    EXPECT_FALSE(board.covers(IfBoard::kIfTrx + 0x100));
    EXPECT_FALSE(board.covers(0x2A2C));  // the monitor is not this model's
}

TEST(IfBoard, TrxQuickCommandsMoveTheSharedSwitches) {
    struct Case {
        u32 command;
        u32 expected;  // from 0x2222
    };
    // Each case uses a fresh board starting at 0x2222. Commands 0x00 and 0x01 leave the switches
    // unchanged.
    const Case cases[] = {
        {0x02, 0x2221}, {0x03, 0x2200}, {0x08, 0x1022}, {0x0C, 0x0222}, {0x20, 0x2112},
        {0x0E, 0x0221}, {0x00, 0x2222}, {0x01, 0x2222},
    };
    for (const Case& c : cases) {
        IfBoard board;
        board.write(IfBoard::kIfTrxQuick, c.command);
        EXPECT_EQ(board.peek(IfBoard::kIfTrxSwitches), c.expected) << std::hex << c.command;
        // A quick register reads 0 after a command, while each command is recorded exactly once.
        EXPECT_EQ(board.peek(IfBoard::kIfTrxQuick), 0u);
        EXPECT_EQ(board.commandsTo(IfBoard::kIfTrxQuick), (std::vector<uint32_t>{c.command}));
    }
}

TEST(IfBoard, OtherQuickRegistersAreRecordedOnly) {
    IfBoard board;
    board.write(IfBoard::kIfTxQuick, 0x41);
    board.write(IfBoard::kIfRxQuick, 0x7);
    // A plain switch write reads back as written, whereas the TX and RX quick writes are only
    // recorded and leave the TRX switches at 0x2222.
    board.write(IfBoard::kIfTxSwitches, 0x1234);
    EXPECT_EQ(board.read(IfBoard::kIfTxQuick), 0u);
    EXPECT_EQ(board.commandsTo(IfBoard::kIfTxQuick), (std::vector<uint32_t>{0x41}));
    EXPECT_EQ(board.commandsTo(IfBoard::kIfRxQuick), (std::vector<uint32_t>{0x7}));
    EXPECT_EQ(board.read(IfBoard::kIfTxSwitches), 0x1234u);
    EXPECT_EQ(board.peek(IfBoard::kIfTrxSwitches), 0x2222u);
}

}  // namespace
