// A removal or a stop after a suspension of any mode ends the FPGA calls in flight: an IRQ wait and a
// FIFO acquire that parked without a time-out before the suspension, and a call that came to the gate
// after it. A suspension that closes the gate (modes 0 and 1) ends them itself; one that pauses it
// (mode 2, a system going to sleep) ends nothing, and the removal or stop that follows must, as one from
// Ready does, or it waits for them for good. A real-time watchdog turns that hang into a failure.
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <tuple>

#include "core/platform/driver/device_core.h"
#include "host/kal/sync_control.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/e2e_fixture.h"
#include "tests/fpga/interleaving.h"

namespace removal_after_suspension_test {
namespace {

using namespace fpgadevicetest;
using nVEXAK000::nQOAPAL000::kGateClosed;
using nVEXAK000::nQOAPAL000::kPnPStateIOSuspended;
using nVEXAK000::nQOAPAL000::kPnPStateNotStarted;
using nVEXAK000::nQOAPAL000::kPnPStateReady;
using nVEXAK000::nQOAPAL000::tEventDescriptor;

constexpr int32_t kNotAcceptingIO = -52022;
constexpr auto kWatchdog = kInterleavingWatchdog;  // every step here takes milliseconds
constexpr uint64_t kOwner = 0x5A;
constexpr uint64_t kRing = 4 * kPage;
constexpr uint32_t kShort = 20;  // ms, on the virtual clock
const tEventDescriptor kNoSession{nullptr};

enum class Ending { kRemoval, kStop };
using Case = std::tuple<uint32_t, Ending>;

class RemovalAfterSuspension : public FpgaEndToEnd, public ::testing::WithParamInterface<Case> {
  protected:
    // Runs the wait on a thread of its own until `waiting` client threads wait (this one among them).
    std::future<int32_t> park(const hostharness::File& file, StuckWait wait, size_t waiting) {
        auto ended = std::async(std::launch::async, [this, &file, wait] {
            return runStuckWait(file, wait, kOwner, kLoopbackTx, kLoopbackRx, kRing);
        });
        mustHappen(basecard_test::eventually([&] { return hostkal::clientWaitingThreadCount() >= waiting; }),
                   "the wait did not park");
        return ended;
    }
};

TEST_P(RemovalAfterSuspension, EndsTheWaitsInFlight) {
    const auto [mode, ending] = GetParam();
    auto& client = open();
    UserMemory tx(kRing), rx(kRing);
    ASSERT_EQ(startLoopback(client, kOwner, tx, rx, kRing), 0);
    auto irq = park(client, StuckWait::kIrq, 1);
    // More ring space than the transmit FIFO has.
    auto acquire = park(client, StuckWait::kFifoAcquire, 2);

    tStatus suspended;
    ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateIOSuspended, mode, false, suspended));
    // After the suspension: it waits at a paused gate, and a closed one refuses it at once.
    auto atGate = std::async(std::launch::async,
                             [&] { return runStuckWait(client, StuckWait::kIrq, kOwner, kLoopbackTx, kLoopbackRx, kRing); });
    if (mode > 1) {
        mustHappen(basecard_test::eventually([] { return hostkal::clientWaitingThreadCount() >= 3; }),
                   "the call did not wait at the paused gate");
    }

    auto ended = std::async(std::launch::async, [&, ending = ending, mode = mode] {
        if (ending == Ending::kRemoval) return harness.unplug(*card);
        tStatus status;
        return device->changePnPState(kNoSession, kPnPStateNotStarted, mode, false, status) && status.isNotFatal();
    });
    mustHappen(ended.wait_for(kWatchdog) == std::future_status::ready,
               "the removal or stop never ended: it waits for the calls the suspension left in flight");
    EXPECT_TRUE(ended.get());
    const std::pair<std::future<int32_t>*, const char*> calls[] = {
        {&irq, "IRQ wait"}, {&acquire, "FIFO acquire"}, {&atGate, "call at the gate"}};
    for (const auto& [call, what] : calls) {
        SCOPED_TRACE(what);
        mustHappen(call->wait_for(kWatchdog) == std::future_status::ready, "a call outlived the removal or stop");
        EXPECT_EQ(call->get(), kNotAcceptingIO);
    }

    if (ending == Ending::kRemoval) {
        card = nullptr;  // gone
    } else {
        EXPECT_EQ(device->getGate(), kGateClosed);
        // Started again, a fresh client's waits park on the new context and time out.
        tStatus started;
        ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateReady, 0, false, started));
        auto& fresh = open();
        bool downloaded = false;
        ASSERT_EQ(configure(fresh, kSignatureA, &downloaded), 0);
        int32_t status = 1;
        bool timedOut = false;
        waitOnIrqs(fresh, 0x1, kShort, &timedOut, &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(timedOut);
    }
    const auto report = closeAndUnload();
    card = nullptr;
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
    EXPECT_EQ(report.blocksSinceLoad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RemovalAfterSuspension,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u),
                                            ::testing::Values(Ending::kRemoval, Ending::kStop)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "Mode" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Ending::kRemoval ? "_Removal" : "_Stop");
                         });

}  // namespace
}  // namespace removal_after_suspension_test
