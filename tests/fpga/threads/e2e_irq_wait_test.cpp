// An IRQ wait through the ioctls, end to end: the personality raises an IRQ from another thread while
// the wait is pending, and another client aborts a wait that has no limit.
#include <thread>

#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

TEST_F(FpgaEndToEnd, IrqWaitTimeOutAndAbortFromAnotherThread) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);

    // Raised by the personality while the wait is pending.
    int32_t status = 0;
    bool timedOut = true;
    std::thread raiser([&] {
        while (personality->irqMask() != 0x30) std::this_thread::yield();
        personality->raise(0x10);
    });
    EXPECT_EQ(waitOnIrqs(file, 0x30, 0xFFFFFFFF, &timedOut, &status), 0x10u);
    raiser.join();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut);

    // A time-out runs on the virtual clock.
    EXPECT_EQ(waitOnIrqs(file, 0x40, 60000, &timedOut, &status), 0u);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(timedOut);

    // Another thread aborts the waits.
    auto& other = open();
    int32_t waitStatus = 0;
    std::thread waiter([&] { waitOnIrqs(file, 0x80, 0xFFFFFFFF, &timedOut, &waitStatus); });
    while (personality->irqMask() != 0x80) std::this_thread::yield();
    StatusOnly in{0}, out{};
    EXPECT_EQ(call(other, kAbortWaits, in, out), 0);
    waiter.join();
    EXPECT_EQ(waitStatus, -50405);
    // A reset clears the abort again.
    EXPECT_EQ(call(other, kReset, in, out), 0);
    EXPECT_EQ(waitOnIrqs(file, 0x80, 0, &timedOut, &status), 0u);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace fpgadevicetest
