// A call that changes the image (or resets the logic at the last release) and fails at a channel nobody
// knew would not stop (C's receive FIFO, started, never given back) programs nothing and restarts what it
// stopped: the client beside it (D, who runs the transmit FIFO with an acquire parked) must find its wait
// still parked, as a call refused before it acted leaves it.
#include <chrono>
#include <future>
#include <thread>

#include "host/kal/sync_control.h"
#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_stop_ends_waits {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr auto kStillParked = std::chrono::milliseconds(50);

using FailedStopEndsWaits = StepPaths;

TEST_P(FailedStopEndsWaits, ACallThatFailsAtAChannelLeavesAnotherClientsWaitParked) {
    auto& a = open();
    auto& b = open();
    auto& c = open();
    auto& d = open();
    startBesideHolder(a, c, d);
    ASSERT_FALSE(HasFatalFailure());
    keepFromStopping(kLoopbackRx, true);
    if (GetParam() == StepPath::kConfigure) releasePersonality(a, 0, false);

    std::promise<int32_t> result;
    auto ended = result.get_future();
    std::thread waiter([&] { result.set_value(acquire(d, kOwnerD, kLoopbackTx, 2 * kRing, 0xFFFFFFFF)); });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();

    const uint64_t before = fpga->counters().starts;
    EXPECT_EQ(runStepPath(a, b), kChannelDidNotStop);
    EXPECT_EQ(fpga->counters().starts, before);
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running) << "the failed call left D's FIFO stopped";
    const bool endedEarly = ended.wait_for(kStillParked) == std::future_status::ready;
    EXPECT_FALSE(endedEarly) << "the failed call ended D's wait with " << (endedEarly ? ended.get() : 0);

    if (!endedEarly) {
        // D's own stop ends its wait.
        EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
        const bool finished = ended.wait_for(kWatchdog) == std::future_status::ready;
        EXPECT_TRUE(finished) << "the wait did not end";
        if (!finished) removeDevice();
        waiter.join();
        if (!finished) return;
    } else {
        waiter.join();
        EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
    }
    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(fifoCall(c, kStopFifo, kOwnerC, kLoopbackRx), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, FailedStopEndsWaits,
                         ::testing::Values(StepPath::kRequestedDownload, StepPath::kConfigure,
                                           StepPath::kBoardImageReload, StepPath::kLastReleaseWithReset),
                         stepPathName);

}  // namespace
}  // namespace fpga_step_stop_ends_waits
}  // namespace fpgadevicetest
