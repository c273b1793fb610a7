// A step's stop of a FIFO (FpgaFifoManager::stopStartedFifos) keeps the wait parked in it while the step
// may still start the FIFO again: a restart lets the wait go on (it answers the data the running channel
// then moves), and every other end of a wait still ends it while the FIFO stays stopped: the device's
// removal and a suspension's drain among them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "fpga/fifo/fpga_fifos_fixture.h"

// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_fifo_step_hold {
namespace {

using namespace fpgafifostest;

constexpr int32_t kStopped = -52023;
constexpr int32_t kAborted = -50405;
constexpr int32_t kRemoved = -52010;
constexpr int32_t kDrained = -52022;
constexpr uint32_t kReceive = 1;
constexpr auto kStillParked = std::chrono::milliseconds(50);  // real time
constexpr auto kWatchdog = std::chrono::seconds(30);           // real time; a hang becomes a failure

// kRemoval: what the device's removal does to the FIFOs (its own abort reason, then every FIFO stopped);
// kDrain: a suspension's drain.
enum class End { kRestart, kStepEnd, kAbortReason, kSessionAbort, kOwnStop, kRelease, kTimeOut, kRemoval,
                 kDrain };

struct Answer {
    int32_t code;
    uint64_t bytes;
    bool timedOut;
};

std::string endName(const ::testing::TestParamInfo<End>& info) {
    static const char* const names[] = {"Restart", "StepEnd", "AbortReason", "SessionAbort", "OwnStop",
                                        "Release", "TimeOut",  "Removal",     "Drain"};
    return names[static_cast<int>(info.param)];
}

class StepHold : public FpgaFifos, public ::testing::WithParamInterface<End> {};

TEST_P(StepHold, TheParkedWaitGoesOnOrEndsAsEveryWaitEnds) {
    const End end = GetParam();
    UserMemory memory(4 * kPage);
    tStatus status;
    FpgaFifo* receive = fifos->getFifo(kReceive, this, a, status);
    receive->deploySettings(nullptr, settings(memory, 4 * kPage), status);
    receive->start(status);
    ASSERT_TRUE(status.isSuccess());

    const uint32_t limit = end == End::kTimeOut ? 40 : qokova::BrigoDmaChannel::kNoTimeLimit;
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    std::thread waiter([&] {
        tStatus waited;
        bool timedOut = false;
        const uint64_t bytes = receive->acquire(100, limit, &timedOut, waited);
        answered.set_value({static_cast<int32_t>(waited.getCode()), bytes, timedOut});
    });
    while (hostkal::waitingThreadCount() == 0) std::this_thread::yield();

    uint64_t stopped[FpgaFifoManager::kStepBits / 64] = {};
    tStatus stop;
    fifos->stopStartedFifos(stopped, stop);
    ASSERT_TRUE(stop.isSuccess());
    EXPECT_EQ(stopped[0], uint64_t{1} << kReceive);
    EXPECT_EQ(receive->getState(), FpgaFifo::kBufferSet);
    if (end != End::kTimeOut) {
        EXPECT_NE(answer.wait_for(kStillParked), std::future_status::ready) << "the step's stop ended the wait";
    }

    Answer expected{kStopped, 0, false};
    switch (end) {
        case End::kRestart: {
            // Data waiting in the logic moves only once the channel runs again.
            rx->feed(pattern(100, 3));
            EXPECT_NE(answer.wait_for(kStillParked), std::future_status::ready) << "answered from a stopped ring";
            tStatus started;
            fifos->restartFifo(kReceive, started);
            EXPECT_TRUE(started.isSuccess());
            EXPECT_EQ(receive->getState(), FpgaFifo::kStarted);
            expected = {0, 100, false};
            break;
        }
        case End::kStepEnd:
            fifos->endHeldWaits(stopped);
            break;
        case End::kAbortReason:
            fifos->raiseAbort(this, kAborted, true);
            expected.code = kAborted;
            break;
        case End::kSessionAbort:
            fifos->abortSessionFifoWaits(a, kAborted);
            expected.code = kAborted;
            break;
        case End::kOwnStop: {
            tStatus own;
            receive->stop(own);
            EXPECT_TRUE(own.isSuccess());
            break;
        }
        case End::kRelease: {
            tStatus released;
            fifos->releaseSessionFifos(nullptr, a, released);
            EXPECT_TRUE(released.isSuccess());
            break;
        }
        case End::kTimeOut:
            expected = {0, 0, true};
            break;
        case End::kRemoval: {
            tStatus removed;
            fifos->abortAllFifos(kRemoved, removed);
            EXPECT_TRUE(removed.isSuccess());
            expected.code = kRemoved;
            break;
        }
        case End::kDrain: {
            tStatus drained;
            fifos->drainAllFifos(kDrained, drained);
            expected.code = kDrained;
            break;
        }
    }
    const bool ended = answer.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the wait did not end";
    if (!ended) {
        fifos->endHeldWaits(stopped);
        receive->stop(status);
    }
    waiter.join();
    if (!ended) return;
    const Answer got = answer.get();
    EXPECT_EQ(got.code, expected.code);
    EXPECT_EQ(got.timedOut, expected.timedOut);
    if (expected.code == 0 && !expected.timedOut) EXPECT_GE(got.bytes, expected.bytes);

    if (end == End::kAbortReason) fifos->endAbort(this);
    if (end == End::kRemoval) fifos->clearAbortAllFifos();
    // The hold stays only where nothing but the wait ended: a restart starts nothing else.
    if (end != End::kRestart && end != End::kRelease) {
        tStatus again;
        fifos->restartFifo(kReceive, again);
        EXPECT_EQ(receive->getState(), end == End::kTimeOut || end == End::kAbortReason ||
                                               end == End::kSessionAbort
                                           ? FpgaFifo::kStarted
                                           : FpgaFifo::kBufferSet);
    }
    fifos->stopAllFifos(status);
}

INSTANTIATE_TEST_SUITE_P(Ends, StepHold,
                         ::testing::Values(End::kRestart, End::kStepEnd, End::kAbortReason, End::kSessionAbort,
                                           End::kOwnStop, End::kRelease, End::kTimeOut, End::kRemoval, End::kDrain),
                         endName);

}  // namespace
}  // namespace fpga_fifo_step_hold
