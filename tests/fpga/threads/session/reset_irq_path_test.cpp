// A client's reset of the FPGA logic leaves the IRQ path as it found it, as a download does. After the
// last holder gave its personality back with a reset (the handler off), no client's reset turns the
// block's IRQs on again with no personality configured, and a wait is refused instead of parking on
// it; a holder's handler stays on across its reset, failed or not, so its waits go on hearing the logic.
#include <chrono>
#include <future>

#include "core/fpga/object/fpga_codes.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/e2e_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace reset_irq_path {
namespace {

constexpr int32_t kIrqsOff = -52010;  // the handler is not enabled
constexpr int32_t kResetTimeout = qokova::kStatusResetTimeout;
constexpr uint32_t kShort = 20;  // ms, on the virtual clock

class ResetIrqPath : public FpgaEndToEnd {
  protected:
    int32_t resetFpga(const hostharness::File& file) {
        int32_t in = 0;
        StatusOnly out{};
        return call(file, kReset, in, out);
    }
    bool handlerEnabled() { return device->getFpgaContext()->irqHandler.isEnabled(); }

    // A wait of file without a time-out hears the IRQ the logic raises while it waits; one that does not
    // within the watchdog is ended, and fails the test.
    void expectWaitHears(const hostharness::File& file, uint32_t irq) {
        int32_t status = -1;
        bool timedOut = true;
        auto waiter = std::async(std::launch::async,
                                 [&] { return waitOnIrqs(file, irq, 0xFFFFFFFF, &timedOut, &status); });
        EXPECT_TRUE(basecard_test::eventually([&] { return personality->irqMask() == irq; }));
        personality->raise(irq);
        if (waiter.wait_for(kInterleavingWatchdog) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not hear the IRQ the logic raised";
            StatusOnly in{0}, out{};
            call(file, kAbortWaits, in, out);
        }
        EXPECT_EQ(waiter.get(), irq);
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(timedOut);
        // No ioctl acknowledges: the IRQ is taken back on the handler, so that it wakes no later wait.
        tStatus ack;
        device->getFpgaContext()->irqHandler.acknowledgeIrqs(irq, ack);
        EXPECT_EQ(ack.getCode(), 0);
    }
};

TEST_F(ResetIrqPath, AResetLeavesTheHandlerOffWhenTheLastHolderResetOnRelease) {
    struct Case {
        const char* name;
        bool byTheLastHolder;
    };
    const Case cases[] = {
        {"a client that never held a personality resets", false},
        {"the client that gave the last one back resets", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& holder = open();
        auto& never = open();
        bool downloaded = false;
        ASSERT_EQ(configure(holder, kSignatureA, &downloaded), 0);
        releasePersonality(holder, 0, true);
        ASSERT_EQ(device->getFpgaContext()->personalityCount, 0);
        ASSERT_FALSE(handlerEnabled());
        ASSERT_FALSE(personality->irqEnabled());

        const hostharness::File& resetter = c.byTheLastHolder ? holder : never;
        EXPECT_EQ(resetFpga(resetter), 0);
        EXPECT_FALSE(personality->irqEnabled()) << "the reset turned the block's IRQs on with no personality";
        EXPECT_FALSE(handlerEnabled());
        // Nothing parks on the block: a wait is refused (a short one, so that a wait that does park times
        // out instead of hanging).
        int32_t status = 0;
        bool timedOut = false;
        waitOnIrqs(resetter, 0x1, kShort, &timedOut, &status);
        EXPECT_EQ(status, kIrqsOff);
        EXPECT_EQ(personality->irqMask(), 0u);

        // The next configure turns the IRQs on again, and the holder's reset leaves them on.
        ASSERT_EQ(configure(resetter, kSignatureA, &downloaded), 0);
        EXPECT_TRUE(personality->irqEnabled());
        EXPECT_EQ(resetFpga(resetter), 0);
        EXPECT_TRUE(personality->irqEnabled());
        EXPECT_TRUE(handlerEnabled());
        expectWaitHears(resetter, 0x2);

        for (auto& file : files) harness.close(file);
        files.clear();
    }
}

// A reset that fails (the logic stays in reset past the limit) leaves the holder's handler on, and its
// abort ends with it: the holder's waits hear the logic again at once, and after a reset that succeeds.
TEST_F(ResetIrqPath, AFailedResetLeavesTheHoldersHandlerOn) {
    auto& holder = open();
    bool downloaded = false;
    ASSERT_EQ(configure(holder, kSignatureA, &downloaded), 0);
    personality->setStuckInReset(true);
    EXPECT_EQ(resetFpga(holder), kResetTimeout);
    EXPECT_TRUE(handlerEnabled()) << "the failed reset left the holder's IRQ handler off";
    EXPECT_TRUE(personality->irqEnabled());
    expectWaitHears(holder, 0x2);

    personality->setStuckInReset(false);
    EXPECT_EQ(resetFpga(holder), 0);
    EXPECT_TRUE(handlerEnabled());
    expectWaitHears(holder, 0x4);
}

}  // namespace
}  // namespace reset_irq_path
}  // namespace fpgadevicetest
