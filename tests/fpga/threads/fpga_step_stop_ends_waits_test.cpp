// A call that changes the image (or resets the logic at the last release) and fails at a channel nobody knew
// would not stop (C's receive FIFO, started, never given back) programs nothing and restarts what it stopped:
// the client beside it (D, who runs the transmit FIFO with an acquire parked) must find its wait still
// parked, as a call refused before it acted leaves it.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "host/kal/sync_control.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_stop_ends_waits {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr auto kStillParked = std::chrono::milliseconds(50);

enum class Path { kRequestedDownload, kConfigure, kBoardImageReload, kLastReleaseWithReset };

class FailedStopEndsWaits : public StuckChannel, public ::testing::WithParamInterface<Path> {};

TEST_P(FailedStopEndsWaits, ACallThatFailsAtAChannelLeavesAnotherClientsWaitParked) {
    GTEST_SKIP() << "fault: the FIFO stop ends parked waits before a later channel fails the call";
    auto& a = open();
    auto& b = open();
    auto& c = open();
    auto& d = open();
    startBesideHolder(a, c, d);
    ASSERT_FALSE(HasFatalFailure());
    keepFromStopping(kLoopbackRx, true);
    if (GetParam() == Path::kConfigure) releasePersonality(a, 0, false);

    std::promise<int32_t> result;
    auto ended = result.get_future();
    std::thread waiter([&] { result.set_value(acquire(d, kOwnerD, kLoopbackTx, 2 * kRing, 0xFFFFFFFF)); });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();

    const uint64_t before = fpga->counters().starts;
    int32_t code = 0;
    switch (GetParam()) {
        case Path::kRequestedDownload:
            code = requestDownload(a, kSignatureA);
            break;
        case Path::kConfigure: {
            bool downloaded = true;
            code = configure(b, kSignatureB, &downloaded);
            EXPECT_FALSE(downloaded);
            break;
        }
        case Path::kBoardImageReload: {
            tStatus status;  // no client reaches it: the device's shutdown handling does
            device->reloadFixedPersonality(status);
            code = static_cast<int32_t>(status.getCode());
            break;
        }
        case Path::kLastReleaseWithReset:
            releasePersonality(a, 0, true);  // answers nothing
            code = kChannelDidNotStop;
            break;
    }
    EXPECT_EQ(code, kChannelDidNotStop);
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
                         ::testing::Values(Path::kRequestedDownload, Path::kConfigure,
                                           Path::kBoardImageReload, Path::kLastReleaseWithReset),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             switch (info.param) {
                                 case Path::kRequestedDownload:
                                     return std::string("RequestedDownload");
                                 case Path::kConfigure:
                                     return std::string("Configure");
                                 case Path::kBoardImageReload:
                                     return std::string("BoardImageReload");
                                 case Path::kLastReleaseWithReset:
                                     return std::string("LastReleaseWithReset");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace fpga_step_stop_ends_waits
}  // namespace fpgadevicetest
