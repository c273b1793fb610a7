// A board fault raised on the virtual card while an FPGA client waits: the wait ends with the fault's
// code, the board's interrupt source stays masked, and a removal during the shutdown or right after it completes with nothing left. A real-time
// watchdog turns a hang into a failure.
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "core/basecard/interrupt_handler.h"
#include "host/kal/sync_control.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/e2e_fixture.h"

namespace board_fault_waits_test {
namespace {

using namespace fpgadevicetest;
using nVEXAK000::tTessorInterruptHandler;

constexpr i32 kFault = kBoardFaultCode;
constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr uint64_t kOwner = 41;
constexpr uint32_t kTx = kLoopbackTx;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint64_t kRing = 4 * kPage;

using Wait = fpgadevicetest::StuckWait;

class BoardFaultWaits : public FpgaEndToEnd {
  protected:
    // A client with the loopback personality and both FIFOs running.
    hostharness::File& configuredClient() {
        auto& client = open();
        EXPECT_EQ(startLoopback(client, kOwner, tx_, rx_, kRing), 0);
        return client;
    }
    // Parks the client in the wait on a thread of its own; the wait's status once it ends.
    std::future<int32_t> park(hostharness::File& client, Wait wait) {
        auto ended = std::async(std::launch::async, [this, &client, wait] {
            return runStuckWait(client, wait, kOwner, kTx, kRx, kRing);
        });
        while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();
        return ended;
    }
    // Every file closed, the card gone (when still plugged) and nothing left at unload.
    void expectNothingLeft() {
        const auto report = closeAndUnload();
        card = nullptr;
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        EXPECT_EQ(report.blocksSinceLoad, 0u);
    }

    UserMemory tx_{kRing}, rx_{kRing};
};

TEST_F(BoardFaultWaits, AnFpgaWaitEndsWithTheFaultsCode) {
    const std::pair<Wait, const char*> waits[] = {
        {Wait::kIrq, "IRQ wait"}, {Wait::kFifoAcquire, "FIFO ring space"}, {Wait::kFifoRead, "FIFO data"}};
    for (const auto& [wait, what] : waits) {
        SCOPED_TRACE(what);
        if (device == nullptr) plugCard();
        ASSERT_FALSE(HasFatalFailure());
        auto& client = configuredClient();
        auto ended = park(client, wait);
        raiseBoardFault();
        ASSERT_EQ(ended.wait_for(kWatchdog), std::future_status::ready) << "the wait did not end";
        EXPECT_EQ(ended.get(), kFault);
        device->awaitBoardShutdowns();
        EXPECT_FALSE(device->hasFpgaContext());
        // The context's IRQ handler went with its enables; the board's source stays masked all the same.
        const uint64_t dropped = virtualCard->bridge().interruptCounters().masked;
        virtualCard->fixedLogic().raise(tTessorInterruptHandler::kEndpointLinkEvent);
        EXPECT_EQ(virtualCard->bridge().interruptCounters().masked, dropped + 1);
        expectNothingLeft();
        device = nullptr;
    }
}

// The removal meets the shutdown at each of its points: before the interrupt thread has taken the fault,
// while the shutdown waits for the reset lock (which a removal takes too), and once it is over.
TEST_F(BoardFaultWaits, ARemovalDuringOrAfterTheShutdownCompletes) {
    enum class When { kAtOnce, kBehindTheResetLock, kAfter };
    const std::pair<When, const char*> moments[] = {{When::kAtOnce, "at once"},
                                                    {When::kBehindTheResetLock, "behind the reset lock"},
                                                    {When::kAfter, "after the shutdown"}};
    for (const auto& [when, what] : moments) {
        SCOPED_TRACE(what);
        if (device == nullptr) plugCard();
        ASSERT_FALSE(HasFatalFailure());
        auto& client = configuredClient();
        auto ended = park(client, Wait::kIrq);
        auto& resetLock = device->getResetLock();
        if (when == When::kBehindTheResetLock) resetLock.acquire();
        raiseBoardFault();
        if (when != When::kAtOnce) {
            ASSERT_TRUE(basecard_test::eventually([&] { return device->getStoredErrorCode() == kFault; }));
        }
        if (when == When::kAfter) device->awaitBoardShutdowns();
        auto unplugged = std::async(std::launch::async, [this] { return harness.unplug(*card); });
        if (when == When::kBehindTheResetLock) {
            // The removal queues for the reset lock behind the shutdown, or finds it first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            resetLock.release();
        }
        ASSERT_EQ(unplugged.wait_for(kWatchdog), std::future_status::ready) << "the removal did not complete";
        EXPECT_TRUE(unplugged.get());
        card = nullptr;
        ASSERT_EQ(ended.wait_for(kWatchdog), std::future_status::ready) << "the wait did not end";
        ended.get();
        expectNothingLeft();
        device = nullptr;
    }
}

}  // namespace
}  // namespace board_fault_waits_test
