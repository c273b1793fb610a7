// The host FPGA's fixed logic: the setup boards' interrupt registers keep what the boards report while
// the driver pulses their strobes, so a board fault standing when the board image is programmed is
// still there when the driver's interrupt handler looks.
#include <gtest/gtest.h>

#include "core/basecard/interrupt_handler.h"
#include "host/hw/virtual_basecard.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/e2e_fixture.h"

namespace fixed_logic_test {
namespace {

using hosthw::fpga::FixedLogic;
using nVEXAK000::tTessorInterruptHandler;

// Every strobe of the register's write layout (bits 2, 3, 6 and 7).
constexpr uint32_t kStrobes = 0xCC;

TEST(FixedLogic, StrobesLeaveWhatTheSetupBoardsIrqRegsRead) {
    const std::pair<uint32_t, const char*> registers[] = {{FixedLogic::kSetupIrqRegs[0], "modem"},
                                                          {FixedLogic::kSetupIrqRegs[1], "IF"},
                                                          {FixedLogic::kSetupIrqRegs[2], "LO1"}};
    auto card = hosthw::VirtualBasecard::make("tessor");
    ASSERT_NE(card, nullptr);
    FixedLogic& logic = card->fixedLogic();
    hosthw::MemoryRegion& bar0 = card->function().bar0();
    const uint32_t reported = tTessorInterruptHandler::kSetupChain | 0x11;  // both fault bits, chained
    for (const auto& [at, board] : registers) {
        SCOPED_TRACE(board);
        logic.poke(at, reported);
        logic.takeTreeWrites();
        logic.write(bar0, FixedLogic::kTreeOffset + at, 4, kStrobes);
        EXPECT_EQ(logic.read(bar0, FixedLogic::kTreeOffset + at, 4), reported);
        // The strobes themselves are seen.
        EXPECT_EQ(logic.takeTreeWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{{at, kStrobes}}));
    }
}

class SetupBoardFault : public fpgadevicetest::FpgaEndToEnd {};

// An IF board fault behind the modem stands while a client's configure programs its personality (the
// driver pulses the setup boards' strobes after every programming); the interrupt the card raises then is
// taken.
TEST_F(SetupBoardFault, StandingWhileAClientProgramsAPersonalityIsTaken) {
    FixedLogic& logic = virtualCard->fixedLogic();
    logic.poke(FixedLogic::kSetupIrqRegs[0], tTessorInterruptHandler::kSetupChain);
    logic.setIfIrqReg(0x1);
    bool downloaded = false;
    EXPECT_EQ(configure(open(), fpgadevicetest::kSignatureA, &downloaded), 0);
    EXPECT_TRUE(downloaded);

    EXPECT_TRUE(logic.raise(tTessorInterruptHandler::kSetupBoardFault));
    EXPECT_TRUE(basecard_test::eventually([&] {
        return device->getStoredErrorCode() == fpgadevicetest::kBoardFaultCode;
    })) << "the fault was not taken";
    device->awaitBoardShutdowns();
}

}  // namespace
}  // namespace fixed_logic_test
