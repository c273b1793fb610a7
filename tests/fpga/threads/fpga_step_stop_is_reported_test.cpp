// A call that changes the image (or resets the logic at the last release) and fails at a channel nobody
// knew would not stop (C's receive FIFO, started, never given back) programs nothing. D's transmit FIFO,
// which it stopped on its way, is not started again (a start would begin a new stream under D's counts):
// D's parked wait ends with the code a stop gives, and D's next calls answer that the FIFO is stopped.
// A wait with a time-limit ends no later than its limit, whatever the clock reads on the way.
#include <chrono>
#include <future>
#include <thread>

#include "host/kal/clock_control.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_stop_is_reported {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr int32_t kStopped = -52023;

struct Waited {
    int32_t status;
    bool timedOut;
};

class FailedStopIsReported : public StepPaths {
  protected:
    // D's acquire of more ring space than it has, with limit (ms), parked on a thread of its own; the
    // failing call; D's answer, D's FIFO stopped and said to be; then the channels stop at last.
    void runBesideParkedWait(uint32_t limit) {
        const Clients clients = openBesideHolder();
        ASSERT_FALSE(HasFatalFailure());
        const hostharness::File& c = clients.c;
        const hostharness::File& d = clients.d;
        stickBeforeThePath(clients);

        std::promise<Waited> result;
        auto ended = result.get_future();
        std::thread waiter([&] {
            AcquireIn in{kOwnerD, kLoopbackTx, 0, 2 * kRing, limit, 0};
            AcquireOut out{};
            const int32_t status = call(d, kAcquireFifoBytes, in, out);
            result.set_value({status, out.flag != 0});
        });
        while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();

        const uint64_t before = fpga->counters().starts;
        EXPECT_EQ(runStepPath(clients.a, clients.b), kChannelDidNotStop);
        EXPECT_EQ(fpga->counters().starts, before);
        const bool finished = ended.wait_for(kWatchdog) == std::future_status::ready;
        EXPECT_TRUE(finished) << "D's wait outlived the call";
        if (!finished) removeDevice();
        waiter.join();
        if (!finished) return;
        const Waited got = ended.get();
        // The stop ends it; a limit the clock passed first ends it as a time-out.
        EXPECT_TRUE((got.status == kStopped && !got.timedOut) || (got.status == 0 && got.timedOut && limit != 0xFFFFFFFF))
            << got.status << (got.timedOut ? " (timed out)" : "");
        expectStoppedAndSaid(d, kOwnerD, kLoopbackTx);

        keepFromStopping(kLoopbackRx, false);
        EXPECT_EQ(fifoCall(c, kStopFifo, kOwnerC, kLoopbackRx), 0);
        expectCleanUnload();
    }
};

TEST_P(FailedStopIsReported, AParkedWaitEndsAndTheFifoSaysItIsStopped) {
    runBesideParkedWait(0xFFFFFFFF);
}

// The clock moves 3 ms a reading, so the step's handshakes carry it well past a deadline between any two
// readings (a limit of 1,034 ms once came back as no limit at all). The grace lets the call's stop come
// first in real time.
TEST_P(FailedStopIsReported, AWaitWithALimitEndsNoLaterThanIt) {
    hostkal::setVirtualReadSteps(3'000'000, 3'000'000);
    hostkal::setVirtualWaitGrace(2'000'000);
    runBesideParkedWait(1034);
}

INSTANTIATE_TEST_SUITE_P(Table, FailedStopIsReported,
                         everyStepPath(), stepPathName);

}  // namespace
}  // namespace fpga_step_stop_is_reported
}  // namespace fpgadevicetest
