// The IRQ handler's place in the interrupt manager's FPGA slot outlives nothing: a configure that names an
// IRQ block outside the FPGA window fails, a disable follows (a reset of the FPGA logic, or the release of
// the last personality with its reset), and the FPGA context goes (a device reset, or the shutdown of a
// board fault). FPGA interrupts raised after that must find no handler of the freed context (the bridge
// drops them with the FPGA source off), and the context built next takes the slot for its own handler.
// A wait parked while the handler goes out of the slot still ends on an abort of the waits.
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <tuple>

#include "host/kal/sync_control.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/e2e_fixture.h"

namespace irq_slot_test {
namespace {

using namespace fpgadevicetest;

// Word-aligned, but far past the FPGA window: the handler keeps its block unconfigured.
constexpr uint32_t kIrqBlockOutsideTheWindow = 0x7FFFFFF0;
constexpr uint32_t kIrqWordOfTheCommonBuffer = 8;
constexpr uint64_t kOwner = 7;

enum class Disable { kFpgaReset, kLastRelease };
enum class Free { kDeviceReset, kBoardFault };
using Case = std::tuple<Disable, Free>;

class IrqSlot : public FpgaEndToEnd, public ::testing::WithParamInterface<Case> {
  protected:
    int32_t simple(const hostharness::File& file, uint32_t code) {
        StatusOnly in{0}, out{};
        return call(file, code, in, out);
    }
    // FPGA interrupts the bridge drops because no handler wants them.
    uint64_t dropped() { return virtualCard->bridge().interruptCounters().masked; }
};

TEST_P(IrqSlot, NoInterruptReachesTheHandlerOfAFreedContext) {
    const auto [disable, free] = GetParam();
    auto& vexak = openVexak();
    auto& client = open();
    bool downloaded = false;
    ASSERT_EQ(configure(client, kSignatureA, &downloaded), 0);
    ASSERT_TRUE(downloaded);

    // The same personality again, with its IRQ block outside the window: refused, and nothing of the
    // loaded personality's IRQ set-up changes.
    const int32_t refused = configure(client, kSignatureA, &downloaded, 0xFFFFFFFF, [](ConfigureIn& in) {
        const uint32_t irq = kIrqBlockOutsideTheWindow;
        std::memcpy(reinterpret_cast<uint8_t*>(in.personality) + kIrqWordOfTheCommonBuffer, &irq, sizeof irq);
    });
    EXPECT_NE(refused, 0);

    switch (disable) {
        case Disable::kFpgaReset:
            EXPECT_EQ(simple(client, kReset), 0);
            break;
        case Disable::kLastRelease:
            releasePersonality(client, kOwner, true);
            break;
    }

    switch (free) {
        case Free::kDeviceReset:
            ASSERT_EQ(resetDevice(vexak), 0);
            break;
        case Free::kBoardFault:
            raiseBoardFault();
            ASSERT_TRUE(basecard_test::eventually([&] { return device->getStoredErrorCode() == kBoardFaultCode; }));
            device->awaitBoardShutdowns();
            ASSERT_FALSE(device->hasFpgaContext());
            break;
    }

    // No session configured the new context (or there is none): the FPGA source is off.
    for (int i = 0; i < 3; ++i) {
        const uint64_t before = dropped();
        fpga->raiseFpgaInterrupt();
        EXPECT_EQ(dropped(), before + 1) << "an FPGA interrupt was delivered to a handler";
    }

    // A reset brings the card back (after a fault); a client of the new context configures and its IRQ
    // wait is woken through the slot.
    if (free == Free::kBoardFault) ASSERT_EQ(resetDevice(vexak), 0);
    auto& next = open();
    ASSERT_EQ(configure(next, kSignatureA, &downloaded), 0);
    virtualCard->raiseIrq(0x2);
    bool timedOut = true;
    int32_t status = 1;
    EXPECT_EQ(waitOnIrqs(next, 0x2, 0xFFFFFFFF, &timedOut, &status), 0x2u);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(timedOut);
}

// The release of the last personality disables the handler under a client's wait, which no IRQ can end
// then: the abort of the waits still does.
TEST_F(IrqSlot, AWaitThatOutlivesTheDisableEndsOnAnAbort) {
    auto& waiting = open();
    auto& releasing = open();
    bool downloaded = false;
    ASSERT_EQ(configure(waiting, kSignatureA, &downloaded), 0);
    ASSERT_EQ(configure(releasing, kSignatureA, &downloaded), 0);
    auto ended = std::async(std::launch::async, [&] {
        bool timedOut = false;
        int32_t status = 0;
        waitOnIrqs(waiting, 0x1, 0xFFFFFFFF, &timedOut, &status);
        return status;
    });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();
    releasePersonality(waiting, kOwner, false);
    releasePersonality(releasing, kOwner, true);
    EXPECT_FALSE(device->getFpgaContext()->irqHandler.isEnabled());
    EXPECT_EQ(simple(releasing, kAbortWaits), 0);
    const bool finished = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the abort did not end the wait";
    if (!finished) EXPECT_TRUE(harness.unplug(*card));  // ends it, so that the test fails instead of hanging
    EXPECT_EQ(ended.get(), finished ? -50405 : -52022);
    if (!finished) card = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Sequences, IrqSlot,
                         ::testing::Combine(::testing::Values(Disable::kFpgaReset, Disable::kLastRelease),
                                            ::testing::Values(Free::kDeviceReset, Free::kBoardFault)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             const Disable disable = std::get<0>(info.param);
                             const Free free = std::get<1>(info.param);
                             return std::string(disable == Disable::kFpgaReset ? "FpgaReset" : "LastRelease") + "_" +
                                    (free == Free::kDeviceReset ? "DeviceReset" : "BoardFault");
                         });

}  // namespace
}  // namespace irq_slot_test
