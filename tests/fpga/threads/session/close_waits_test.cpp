// The close of an FPGA file ends the waits its own client started, with the closing code, and leaves
// the waits of every other client parked; also while a suspension has paused the I/O gate, which ends no
// FPGA wait by itself.
#include <chrono>
#include <future>
#include <thread>

#include "core/platform/driver/device_core.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace close_waits_test {
namespace {

constexpr int32_t kClosing = -52009;
constexpr int32_t kAborted = -50405;
constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; a hang becomes a failure
constexpr auto kStillParked = std::chrono::milliseconds(50);

class CloseWaits : public FpgaEndToEnd {
  protected:
    // The client's wait for IRQ 0x1 without a time-out, on a thread of its own; its status.
    std::future<int32_t> waitOn(hostharness::File& file) {
        return std::async(std::launch::async, [this, &file] {
            int32_t status = 0;
            bool timedOut = false;
            waitOnIrqs(file, 0x1, 0xFFFFFFFF, &timedOut, &status);
            return status;
        });
    }
};

TEST_F(CloseWaits, OnlyTheClosingClientsWaitEnds) {
    auto& first = open();
    auto& second = open();
    bool downloaded = false;
    ASSERT_EQ(configure(first, kSignatureA, &downloaded), 0);
    ASSERT_EQ(configure(second, kSignatureA, &downloaded), 0);

    auto firstEnds = waitOn(first);
    auto secondEnds = waitOn(second);
    while (hostkal::clientWaitingThreadCount() < 2) std::this_thread::yield();

    harness.closeDuringCalls(first);
    ASSERT_EQ(firstEnds.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_EQ(firstEnds.get(), kClosing);
    EXPECT_EQ(secondEnds.wait_for(kStillParked), std::future_status::timeout) << "the other wait ended";

    // The other client goes on: its wait ends only when it is aborted.
    StatusOnly in{0}, out{};
    EXPECT_EQ(call(second, kAbortWaits, in, out), 0);
    ASSERT_EQ(secondEnds.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_EQ(secondEnds.get(), kAborted);
    files.pop_front();  // closed above
}

TEST_F(CloseWaits, AClosePendingOnAPausedGateEndsTheClientsOwnWait) {
    using namespace nVEXAK000::nQOAPAL000;
    auto& waiting = open();
    auto& other = open();
    bool downloaded = false;
    ASSERT_EQ(configure(waiting, kSignatureA, &downloaded), 0);
    auto ends = waitOn(waiting);
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();
    tStatus status;
    ASSERT_TRUE(device->changePnPState(tEventDescriptor{nullptr}, kPnPStateIOSuspended, 2, false, status));
    ASSERT_EQ(device->getGate(), kGatePaused);

    auto closed = std::async(std::launch::async, [&] { harness.closeDuringCalls(waiting); });
    const bool ended = ends.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the close did not end its client's wait";
    ASSERT_TRUE(device->changePnPState(tEventDescriptor{nullptr}, kPnPStateReady, 0, false, status));
    if (!ended) {  // so that the test fails instead of hanging
        StatusOnly in{0}, out{};
        call(other, kAbortWaits, in, out);
    }
    EXPECT_EQ(ends.get(), ended ? kClosing : kAborted);
    closed.get();
    files.pop_front();  // closed above
}

// Suspensions (the gate paused) and resumes toggle while clients close with an endless wait in flight:
// whatever the gate does while the close looks at it (a resume may open it right after the close found
// it paused), the close ends its own client's wait.
TEST_F(CloseWaits, ClosesBesideSuspensionsAndResumesEndTheirClientsOwnWaits) {
    using namespace nVEXAK000::nQOAPAL000;
    constexpr int kCloses = 600;
    constexpr auto kCloseWatchdog = std::chrono::seconds(10);
    auto& keeper = open();  // keeps the personality loaded and the IRQs enabled
    bool downloaded = false;
    ASSERT_EQ(configure(keeper, kSignatureA, &downloaded), 0);

    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        const tEventDescriptor event{nullptr};
        while (!stop.load()) {
            device->suspendIO(event, 2, false);
            device->resumeIO(event);
        }
    });
    int missed = 0, closes = 0;
    for (; closes < kCloses && missed == 0; ++closes) {
        auto& client = open();
        auto ends = waitOn(client);
        // Parked in the context, not merely waiting at the gate: the close comes during the wait.
        while (device->getFpgaContext()->irqWaiters.load() < 1) std::this_thread::yield();
        auto closed = std::async(std::launch::async, [&] { harness.closeDuringCalls(client); });
        if (ends.wait_for(kCloseWatchdog) != std::future_status::ready) {
            ++missed;  // the test fails instead of hanging
            tStatus scratch;
            device->getFpgaContext()->abortAllWaits(kAborted, scratch);
        }
        ends.get();
        closed.get();
    }
    stop = true;
    toggler.join();
    EXPECT_EQ(missed, 0) << "close " << closes << " beside a resume left its client's wait running";
}

}  // namespace
}  // namespace close_waits_test
}  // namespace fpgadevicetest
