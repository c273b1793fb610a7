// An IRQ status of all ones from logic whose enable register reads all ones too is a card gone from the
// bus, not every IRQ raised: a look without a time-out fails (-52018) with no IRQ, and so does a wait
// whose time-out ran out. Logic that answers and shows every IRQ raised is answered as before.
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace irq_status_gone {
namespace {

constexpr int32_t kHardwareCheckFailed = -52018;

using IrqStatusGone = FpgaEndToEnd;

TEST_F(IrqStatusGone, ALookWithoutATimeOutFailsWithNoIrq) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    int32_t status = 0;
    bool timedOut = false;

    // Every IRQ really raised: the answer is every IRQ asked for.
    personality->raise(0xFFFFFFFF);
    EXPECT_EQ(waitOnIrqs(file, 0x30, 0, &timedOut, &status), 0x30u);
    EXPECT_EQ(status, 0);

    virtualCard->leaveBus();
    EXPECT_EQ(waitOnIrqs(file, 0x30, 0, &timedOut, &status), 0u);
    EXPECT_EQ(status, kHardwareCheckFailed);

    virtualCard->returnToBus();
    EXPECT_EQ(waitOnIrqs(file, 0x30, 0, &timedOut, &status), 0x30u);
    EXPECT_EQ(status, 0);
}

// A wait with a time-out that runs out on a card gone from the bus (begun after it left, or left during
// it) is no time-out: it fails (-52018) as the look does. Back on the bus, a wait runs out as before.
TEST_F(IrqStatusGone, AWaitThatRunsOutOnACardGoneFromTheBusFails) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    int32_t status = 0;
    bool timedOut = false;

    EXPECT_EQ(waitOnIrqs(file, 0x30, 10, &timedOut, &status), 0u);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(timedOut);

    virtualCard->leaveBus();
    timedOut = true;
    EXPECT_EQ(waitOnIrqs(file, 0x30, 10, &timedOut, &status), 0u);
    EXPECT_EQ(status, kHardwareCheckFailed);
    EXPECT_FALSE(timedOut);

    virtualCard->returnToBus();
    EXPECT_EQ(waitOnIrqs(file, 0x30, 10, &timedOut, &status), 0u);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(timedOut);
    // The IRQ is taken on the interrupt line's thread once the wait unmasks it: a wait with a limit
    // would give that thread only the virtual clock's grace, so this one has none and ends on the IRQ.
    personality->raise(0x10);
    EXPECT_EQ(waitOnIrqs(file, 0x30, 0xFFFFFFFF, &timedOut, &status), 0x10u);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut);
}

}  // namespace
}  // namespace irq_status_gone
}  // namespace fpgadevicetest
