// Every wait a client can start without a time-out, against every disturbance that must end it or
// leave it undisturbed: one table. Each case parks a client in its wait, disturbs, and checks the code
// the wait ends with; a disturbance that does not concern the wait (a configure or a close of another
// client, a stop of a FIFO the wait does not use) must complete without waiting for it and leave it
// parked, and an abort of the waits then ends it. The close of the waiting client's own file ends the
// wait with the closing code.
// Every case ends with the files closed, the card gone and nothing left at unload. A real-time
// watchdog turns a hang into a failure.
#include <chrono>
#include <future>
#include <string>

#include "core/platform/qokal_sync.h"
#include "host/kal/kal_control.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace wait_disturbance_test {
namespace {

constexpr uint32_t kAbort = 0x4020830F;
constexpr uint32_t kStopFifo = 0x4020832A;
constexpr uint64_t kRing = 4 * kPage;
constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr auto kStillParked = std::chrono::milliseconds(50);

constexpr int32_t kNotWaiting = 1;            // the disturbance leaves the wait parked
constexpr int32_t kRemoved = -52022;          // the device no longer accepts I/O
constexpr int32_t kAbortedByReset = -50405;   // reset, abort and abortWaits of any client
constexpr int32_t kInterrupted = -52025;      // a signal to the waiting thread
constexpr int32_t kFifoStopped = -52023;      // the FIFO the wait is in was stopped
constexpr int32_t kClosing = -52009;          // the waiting client's own file was closed

using Wait = StuckWait;
enum class Disturbance { kUnplug, kRemoval, kClose, kOwnClose, kConfigure, kReset, kAbort, kSignal, kFifoStop };

const char* nameOf(Wait w) {
    switch (w) {
        case Wait::kIrq: return "Irq";
        case Wait::kFifoAcquire: return "FifoAcquire";
        case Wait::kFifoRead: return "FifoRead";
    }
    return "";
}

const char* nameOf(Disturbance d) {
    switch (d) {
        case Disturbance::kUnplug: return "Unplug";
        case Disturbance::kRemoval: return "Removal";
        case Disturbance::kClose: return "Close";
        case Disturbance::kOwnClose: return "OwnClose";
        case Disturbance::kConfigure: return "Configure";
        case Disturbance::kReset: return "Reset";
        case Disturbance::kAbort: return "Abort";
        case Disturbance::kSignal: return "Signal";
        case Disturbance::kFifoStop: return "FifoStop";
    }
    return "";
}

// The code the wait ends with, or kNotWaiting when the disturbance must leave it parked.
int32_t expectedEnd(Wait wait, Disturbance disturbance) {
    switch (disturbance) {
        case Disturbance::kUnplug:
        case Disturbance::kRemoval: return kRemoved;
        case Disturbance::kClose:
        case Disturbance::kConfigure: return kNotWaiting;
        case Disturbance::kOwnClose: return kClosing;
        case Disturbance::kReset:
        case Disturbance::kAbort: return kAbortedByReset;
        case Disturbance::kSignal: return kInterrupted;
        case Disturbance::kFifoStop: return wait == Wait::kIrq ? kNotWaiting : kFifoStopped;
    }
    return 0;
}

using Case = std::tuple<Wait, Disturbance>;

class WaitDisturbance : public FpgaEndToEnd, public ::testing::WithParamInterface<Case> {
  protected:
    int32_t simple(const hostharness::File& file, uint32_t code) {
        StatusOnly in{0}, out{};
        return call(file, code, in, out);
    }
    // Runs the wait of the case on file; its status.
    int32_t runWait(const hostharness::File& file, Wait wait) {
        return runStuckWait(file, wait, kOwner, kTx, kRx, kRing);
    }

    static constexpr uint64_t kOwner = 41;
    static constexpr uint32_t kTx = kLoopbackTx;
    static constexpr uint32_t kRx = kLoopbackRx;
};

TEST_P(WaitDisturbance, EndsWithItsCodeAndLeavesNothing) {
    const auto [wait, disturbance] = GetParam();
    auto& waiting = open();
    auto& other = open();
    auto& closing = open();
    UserMemory tx(kRing), rx(kRing);
    ASSERT_EQ(startLoopback(waiting, kOwner, tx, rx, kRing), 0);

    std::atomic<void*> thread{nullptr};
    std::promise<int32_t> result;
    auto ended = result.get_future();
    std::thread waiter([&, wait = wait] {
        thread.store(nQOKAL100_getThreadHandle());
        const int32_t status = runWait(waiting, wait);
        hostkal::clearPendingInterrupt();
        result.set_value(status);
    });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();

    bool gone = false;  // the card was removed (the files outlive it)
    bool closed = false;
    bool ownClosed = false;
    switch (disturbance) {
        case Disturbance::kUnplug:
            EXPECT_TRUE(harness.unplug(*card));
            gone = true;
            break;
        case Disturbance::kRemoval:
            removeDevice();
            gone = true;
            break;
        case Disturbance::kClose:
            harness.close(closing);
            closed = true;
            break;
        case Disturbance::kOwnClose:
            // The driver's close while the wait is inside it; it returns once the wait has left.
            harness.closeDuringCalls(waiting);
            ownClosed = true;
            break;
        case Disturbance::kConfigure: {
            bool again = true;
            EXPECT_EQ(configure(other, kSignatureA, &again), 0);
            EXPECT_FALSE(again);
            break;
        }
        case Disturbance::kReset:
            EXPECT_EQ(simple(other, kReset), 0);
            break;
        case Disturbance::kAbort:
            EXPECT_EQ(simple(other, kAbort), 0);
            break;
        case Disturbance::kSignal:
            hostkal::interruptThread(thread.load());
            break;
        case Disturbance::kFifoStop:
            // From the waiting client's file (the FIFO is its own), on another thread.
            EXPECT_EQ(fifoCall(waiting, kStopFifo, kOwner, wait == Wait::kFifoRead ? kRx : kTx), 0);
            break;
    }

    const int32_t expected = expectedEnd(wait, disturbance);
    if (expected == kNotWaiting) {
        EXPECT_EQ(ended.wait_for(kStillParked), std::future_status::timeout) << "the wait ended";
        EXPECT_EQ(simple(other, kAbortWaits), 0);
    }
    const bool finished = ended.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the wait did not end";
    if (!finished) {  // unblock the waiter so that the test fails instead of hanging
        if (!gone) removeDevice();
        gone = true;
    }
    waiter.join();
    if (finished) EXPECT_EQ(ended.get(), expected == kNotWaiting ? kAbortedByReset : expected);

    // Nothing left: every file closed, the card gone, a clean unload.
    for (auto& f : files) {
        if ((!closed || &f != &closing) && (!ownClosed || &f != &waiting)) harness.close(f);
    }
    files.clear();
    if (disturbance == Disturbance::kRemoval || (gone && disturbance != Disturbance::kUnplug)) {
        deleteDevice();
    } else if (!gone) {
        EXPECT_TRUE(harness.unplug(*card));
    }
    const auto report = harness.unload();
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
    EXPECT_EQ(report.blocksSinceLoad, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitDisturbance,
    ::testing::Combine(::testing::Values(Wait::kIrq, Wait::kFifoAcquire, Wait::kFifoRead),
                       ::testing::Values(Disturbance::kUnplug, Disturbance::kRemoval, Disturbance::kClose,
                                         Disturbance::kOwnClose, Disturbance::kConfigure, Disturbance::kReset, Disturbance::kAbort,
                                         Disturbance::kSignal, Disturbance::kFifoStop)),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(nameOf(std::get<0>(info.param))) + "_" + nameOf(std::get<1>(info.param));
    });

}  // namespace
}  // namespace wait_disturbance_test
}  // namespace fpgadevicetest
