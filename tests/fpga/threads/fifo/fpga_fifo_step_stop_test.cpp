// A step's stop of the FIFOs (FpgaFifoManager::stopStartedFifos) is a stop like any other: the wait
// parked in a FIFO ends at once with the code a stop gives (or the abort that stands), the FIFO stays
// stopped and answers so (-52010) until its client starts it again, and that start begins a new stream
// (counts from 0). Nothing holds the wait to be re-armed later, so none can outlive its time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fpga/fifo/fpga_fifos_fixture.h"
#include "host/kal/clock_control.h"

// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_fifo_step_stop {
namespace {

using namespace fpgafifostest;

constexpr int32_t kStopped = -52023;
constexpr int32_t kAborted = -50405;
constexpr int32_t kNotStarted = -52010;
constexpr uint32_t kReceive = 1;
constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; a hang becomes a failure

struct Answer {
    int32_t code;
    uint64_t bytes;
    bool timedOut;
};

// What stands when the step stops the FIFO: nothing, a client's abort, or a wait with a time-out whose
// deadline the step's handshakes may cross on the virtual clock.
enum class Beside { kNothing, kAbortReason, kTimeLimit };

std::string besideName(const ::testing::TestParamInfo<Beside>& info) {
    static const char* const names[] = {"Nothing", "AbortReason", "TimeLimit"};
    return names[static_cast<int>(info.param)];
}

class StepStop : public FpgaFifos, public ::testing::WithParamInterface<Beside> {};

TEST_P(StepStop, EndsTheParkedWaitAndLeavesTheFifoStoppedAndSaidToBe) {
    const Beside beside = GetParam();
    UserMemory memory(4 * kPage);
    tStatus status;
    FpgaFifo* receive = fifos->getFifo(kReceive, this, a, status);
    receive->deploySettings(nullptr, settings(memory, 4 * kPage), status);
    receive->start(status);
    ASSERT_TRUE(status.isSuccess());
    rx->feed(pattern(40, 5));

    const uint32_t limit = beside == Beside::kTimeLimit ? 1034 : qokova::BrigoDmaChannel::kNoTimeLimit;
    // The wait must still be parked when the step stops the FIFO: a timed one is given a real-time grace
    // long enough for this thread to see it parked on a loaded machine (with the default 5 ms it could
    // expire unseen, and the loop below spun for ever).
    if (beside == Beside::kTimeLimit) hostkal::setVirtualWaitGrace(2'000'000);
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    std::thread waiter([&] {
        tStatus waited;
        bool timedOut = false;
        const uint64_t bytes = receive->acquire(100, limit, &timedOut, waited);
        answered.set_value({static_cast<int32_t>(waited.getCode()), bytes, timedOut});
    });
    // Parked, or already answered (a fault the checks below report, not a hang).
    while (hostkal::waitingThreadCount() == 0 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    if (beside == Beside::kAbortReason) fifos->raiseAbort(this, kAborted, true);

    tStatus stop;
    fifos->stopStartedFifos(stop);
    EXPECT_TRUE(stop.isSuccess());
    EXPECT_EQ(receive->getState(), FpgaFifo::kBufferSet);
    const bool ended = answer.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the step's stop left the wait parked";
    if (!ended) receive->stop(status);
    waiter.join();
    if (ended) {
        const Answer got = answer.get();
        EXPECT_EQ(got.code, beside == Beside::kAbortReason ? kAborted : kStopped);
        EXPECT_FALSE(got.timedOut);
    }
    if (beside == Beside::kAbortReason) fifos->endAbort(this);

    // Stopped, and said to be: no count from the stopped ring, no release into it.
    tStatus acquired;
    bool timedOut = false;
    EXPECT_EQ(receive->acquire(10, 0, &timedOut, acquired), 0u);
    EXPECT_EQ(acquired.getCode(), kNotStarted);
    tStatus released;
    receive->release(10, released);
    EXPECT_EQ(released.getCode(), kNotStarted);

    // The client's own start begins a new stream: the counts start again from 0.
    tStatus started;
    receive->start(started);
    ASSERT_TRUE(started.isSuccess());
    rx->feed(pattern(60, 9));
    tStatus again;
    EXPECT_EQ(receive->acquire(60, 1000, &timedOut, again), 60u);
    EXPECT_TRUE(again.isSuccess());
    fifos->stopAllFifos(status);
}

INSTANTIATE_TEST_SUITE_P(Ends, StepStop, ::testing::Values(Beside::kNothing, Beside::kAbortReason, Beside::kTimeLimit),
                         besideName);

}  // namespace
}  // namespace fpga_fifo_step_stop
