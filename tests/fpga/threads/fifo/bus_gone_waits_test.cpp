// Waits parked without a time-out when the card leaves the bus: an acquire of more than the ring and an
// IRQ wait. The card gives no interrupt any more; the removal ends both, and neither answers success
// with bytes or IRQs that never came. Back on the bus before the device is deleted, the device's end
// stops the channel and frees the ring.
#include <future>

#include "host/kal/sync_control.h"
#include "tests/fpga/fifo/bus_gone_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace bus_gone_waits {
namespace {

TEST_F(BusGone, TheRemovalEndsTheWaitsParkedWhenTheCardLeft) {
    auto& a = startA();
    if (HasFatalFailure()) return;
    uint64_t acquired = 0;
    auto acquire = std::async(std::launch::async,
                              [&] { return this->acquire(a, kOwner, kLoopbackRx, 2 * kRing, 0xFFFFFFFF, &acquired); });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();
    auto irq = parkIrqWait(a, 0x8, 0x8);

    leaveBus();
    removeDevice();
    ASSERT_EQ(acquire.wait_for(kParkedWaitWatchdog), std::future_status::ready) << "the acquire did not end";
    EXPECT_NE(acquire.get(), 0);
    EXPECT_LE(acquired, kMoved);
    const WaitEnd end = endOfIrqWait(irq, "the IRQ wait did not end");
    EXPECT_NE(end.status, 0);
    EXPECT_EQ(end.asserted, 0u);

    returnToBus();
    deleteDevice();
    card = nullptr;
    const hostharness::UnloadReport report = closeAndUnload();
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
}

}  // namespace
}  // namespace bus_gone_waits
}  // namespace fpgadevicetest
