// The FPGA handler's disable and enable leave the board's own interrupt source as they found it: one the
// board's handler masked after a fault stays masked across a configure's download, which turns the
// handler off and on again.
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace irq_board_source {
namespace {

class BoardSourceMasked : public StuckChannel {};

TEST_F(BoardSourceMasked, StaysMaskedAcrossTheHandlersDisableAndEnable) {
    auto& a = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    ASSERT_TRUE(bridge().interruptEnables().board);
    // What the board's own handler does after a head's fault.
    tStatus masked;
    device->getFpgaContext()->board->getInterruptManager()->maskBoardSpecificInterrupt(masked);
    ASSERT_TRUE(masked.isSuccess());
    ASSERT_FALSE(bridge().interruptEnables().board);

    releasePersonality(a, 0, true);
    ASSERT_EQ(configure(a, kSignatureB, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(bridge().interruptEnables().fpga);
    EXPECT_FALSE(bridge().interruptEnables().board) << "the handler's enable unmasked the board's source";
    expectCleanUnload();
}

}  // namespace
}  // namespace irq_board_source
}  // namespace fpgadevicetest
