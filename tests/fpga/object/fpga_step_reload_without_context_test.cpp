// The board image's reload when the device has no FPGA context (a device reset could not build its new
// one) still refuses to program while a ring the board keeps may be written by its channel.
#include "host/kal/kal_control.h"
#include "tests/fpga/fifo/kept_ring_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace reload_without_context {
namespace {

using ReloadWithoutContext = kept_ring::KeptRing;

TEST_F(ReloadWithoutContext, DoesNotProgramUnderAKeptRing) {
    // A device reset whose new context cannot be allocated: the old one's running ring goes to the board.
    bool gone = false;
    for (uint64_t nth = 1; nth <= 200 && !gone; ++nth) {
        hostkal::failAllocationAt(nth);
        resetDevice(*vexak_);
        hostkal::clearAllocationFailures();
        gone = !device->hasFpgaContext();
    }
    ASSERT_TRUE(gone) << "no allocation failure left the device without a context";
    ASSERT_TRUE(ringPinned());

    const uint64_t before = fpga->counters().starts;
    tStatus status;  // no client reaches it: the device's shutdown handling does
    device->reloadFixedPersonality(status);
    EXPECT_EQ(status.getCode(), kChannelDidNotStop);
    EXPECT_EQ(fpga->counters().starts, before)
        << "the FPGA was programmed under a kept ring's running channel";
    EXPECT_TRUE(ringPinned());
    keepFromStopping(kLoopbackRx, false);
    expectCleanUnload();
}

}  // namespace
}  // namespace reload_without_context
}  // namespace fpgadevicetest
