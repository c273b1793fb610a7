// A board-fault interrupt makes the handler read the setup boards' IRQ registers down their chain. One
// that reads all ones (the card left the bus after the interrupt status answered, or only that read
// failed) shows every fault bit, but is no answer: the card is not shut down for it.
#include <gtest/gtest.h>

#include "core/basecard/board_support.h"
#include "core/basecard/interrupt_handler.h"
#include "tests/basecard/stalled_call.h"
#include "tests/hw/reads_all_ones.h"
#include "tests/basecard/basecard_fixture.h"

namespace {

using nVEXAK000::tTessorInterruptHandler;

constexpr uint32_t kModemIrqReg = 0x6318;  // tree offset of the modem setup map's IrqReg

class SetupBoardReadGone : public basecard_test::PluggedCard {
  protected:
    void SetUp() override { plug(); }
    bool failedReadSeen(uint64_t offset) {
        for (const hosthw::Access& access : card->function().log().entries()) {
            if (access.bar == 0 && access.offset == offset && !access.write && access.failed) return true;
        }
        return false;
    }
};

TEST_F(SetupBoardReadGone, AnIrqRegisterOfAllOnesIsNoBoardFault) {
    card->fixedLogic().poke(kModemIrqReg, 0);  // no fault, and the chain ends at the modem board
    const uint64_t offset = hosthw::fpga::FixedLogic::kTreeOffset + kModemIrqReg;
    card->function().injectFault(hwtest::readsAllOnes(offset, 4, 1));
    card->fixedLogic().raise(tTessorInterruptHandler::kSetupBoardFault);
    ASSERT_TRUE(basecard_test::eventually([&] { return failedReadSeen(offset); })) << "no interrupt";
    device->getDeviceLock().acquire();  // the handler holds it until its end
    device->getDeviceLock().release();
    EXPECT_EQ(device->getStoredErrorCode(), 0);
    card->function().clearFaults();
}

}  // namespace
