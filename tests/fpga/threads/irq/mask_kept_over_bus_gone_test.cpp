// The FPGA interrupt's handler masks every IRQ, then reads the IRQ status. When the status and the enable
// register read all ones (a card that may have left the bus, or only these reads failed), the handler
// rightly wakes nobody, and still writes the waiters' mask back: otherwise the block stays masked while it
// answers again, an IRQ really raised never interrupts, and the wait parked on it never ends on it.
#include "tests/fpga/e2e_fixture.h"
#include "tests/hw/reads_all_ones.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace mask_kept_over_bus_gone {
namespace {

using hosthw::fpga::PersonalityBlock;
using MaskKeptOverBusGone = FpgaEndToEnd;

TEST_F(MaskKeptOverBusGone, AWaitParkedBeforeTheReadsFailedEndsOnItsIrqOnceTheyAnswer) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    auto wait = parkIrqWait(file, 0x1, 0x1);

    // The handler's two reads, of the status and of the enable register, answer all ones once each.
    const uint64_t block = hosthw::fpga::HostFpga::kWindowOffset + hosthw::VirtualBasecard::kPersonalityOffset;
    card->injectFault(hwtest::readsAllOnes(block + PersonalityBlock::kIrqEnable,
                                           PersonalityBlock::kIrqStatus + 4 - PersonalityBlock::kIrqEnable, 2));
    personality->raise(0x2);  // an IRQ nobody waits on: masked, no interrupt
    personality->raise(0x1);
    ASSERT_TRUE(basecard_test::eventually([&] { return personality->irqMask() == 0; })) << "no interrupt";

    // The block answers again and IRQ 0x1 is still raised (and raised once more): the wait answers it.
    personality->raise(0x1);
    const WaitEnd end = endOfIrqWait(wait, "the wait did not end on its IRQ once the block answered again");
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.asserted, 0x1u);
    card->clearFaults();
}

}  // namespace
}  // namespace mask_kept_over_bus_gone
}  // namespace fpgadevicetest
