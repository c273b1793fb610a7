// A call that stops the FIFOs (a change of the image, the last release's reset of the logic, a session's
// reset or abort) fails at a channel nobody knew would not stop, C's receive one or D's transmit one, and
// programs nothing. Every FIFO it stopped on its way, the one whose channel then did not stop included (its
// logic side was disabled and reset), is not started again (a start would begin a new stream under its
// client's counts): a wait parked on it ends with the code a stop gives (or the reset's or abort's own),
// and its client's next calls answer that the FIFO is stopped. A wait with a time-limit ends no later
// than its limit, whatever the clock reads on the way.
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "host/kal/clock_control.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_stop_is_reported {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds

struct Waited {
    int32_t status;
    bool timedOut;
};

class FailedStopIsReported : public StuckOnPaths {
  protected:
    struct Parked {
        const hostharness::File* file;
        uint64_t owner;
        uint32_t fifo;
    };
    // An acquire of more than the FIFO can give, with limit (ms), parked on a thread of its own on the
    // FIFO whose channel sticks and, when that is C's, on D's too (which the call stops before C's); the
    // failing call; each wait's answer, each FIFO stopped and said to be; then the channel stops at last.
    void runBesideParkedWaits(uint32_t limit) {
        const Clients clients = openBesideHolder();
        ASSERT_FALSE(HasFatalFailure());
        const hostharness::File& c = clients.c;
        const hostharness::File& d = clients.d;
        const uint32_t stuck = GetParam().stuck;
        stickBeforeThePath(clients, stuck);

        std::vector<Parked> parked{{&d, kOwnerD, kLoopbackTx}};
        if (stuck == kLoopbackRx) parked.push_back({&c, kOwnerC, kLoopbackRx});
        std::vector<std::promise<Waited>> results(parked.size());
        std::vector<std::future<Waited>> ended;
        for (std::promise<Waited>& result : results) ended.push_back(result.get_future());
        std::vector<std::thread> waiters;
        for (size_t i = 0; i < parked.size(); ++i) {
            waiters.emplace_back([&, i] {
                AcquireIn in{parked[i].owner, parked[i].fifo, 0, 2 * kRing, limit, 0};
                AcquireOut out{};
                const int32_t status = call(*parked[i].file, kAcquireFifoBytes, in, out);
                results[i].set_value({status, out.flag != 0});
            });
            while (hostkal::clientWaitingThreadCount() < i + 1) std::this_thread::yield();
        }

        const uint64_t before = fpga->counters().starts;
        EXPECT_EQ(runStepPath(clients.a, clients.b), kChannelDidNotStop);
        EXPECT_EQ(fpga->counters().starts, before);
        bool finished = true;
        for (size_t i = 0; i < parked.size(); ++i) {
            const bool ready = ended[i].wait_for(kWatchdog) == std::future_status::ready;
            EXPECT_TRUE(ready) << "the wait on FIFO " << parked[i].fifo << " outlived the call";
            finished = finished && ready;
        }
        if (!finished) removeDevice();
        for (std::thread& waiter : waiters) waiter.join();
        if (!finished) return;
        for (size_t i = 0; i < parked.size(); ++i) {
            const Waited got = ended[i].get();
            // The stop (or the call's own raise) ends it; a limit the clock passed first ends it as a
            // time-out.
            EXPECT_TRUE((got.status == parkedWaitEnd() && !got.timedOut) ||
                        (got.status == 0 && got.timedOut && limit != 0xFFFFFFFF))
                << "FIFO " << parked[i].fifo << ": " << got.status << (got.timedOut ? " (timed out)" : "");
        }
        if (stuck == kLoopbackRx) {
            expectHaltedAndSaid(c, kOwnerC, kLoopbackRx, ringBesideC_);
            expectStoppedAndSaid(d, kOwnerD, kLoopbackTx);
        } else {
            expectHaltedAndSaid(d, kOwnerD, kLoopbackTx, ringBesideD_);
        }

        keepFromStopping(stuck, false);
        EXPECT_EQ(fifoCall(stuck == kLoopbackRx ? c : d, kStopFifo, stuck == kLoopbackRx ? kOwnerC : kOwnerD, stuck),
                  0);
        expectCleanUnload();
    }
};

TEST_P(FailedStopIsReported, AParkedWaitEndsAndTheFifoSaysItIsStopped) {
    runBesideParkedWaits(0xFFFFFFFF);
}

// The clock moves 3 ms a reading, so the step's handshakes carry it well past a deadline between any two
// readings (a limit of 1,034 ms once came back as no limit at all). The grace lets the call's stop come
// first in real time.
TEST_P(FailedStopIsReported, AWaitWithALimitEndsNoLaterThanIt) {
    hostkal::setVirtualReadSteps(3'000'000, 3'000'000);
    hostkal::setVirtualWaitGrace(2'000'000);
    runBesideParkedWaits(1034);
}

INSTANTIATE_TEST_SUITE_P(Table, FailedStopIsReported, everyStopOnEitherChannel(), stuckOnPathName);

}  // namespace
}  // namespace fpga_step_stop_is_reported
}  // namespace fpgadevicetest
