// A removal, a stop or a sleep after a suspension of any mode ends the FPGA calls in flight: an IRQ wait
// and a FIFO acquire that parked without a time-out before the suspension. A suspension that closes the
// gate (modes 0 and 1) ends them itself; one that pauses it (mode 2, a system going to sleep) ends
// nothing, and what follows must, as a removal from Ready does, or it waits for them for good: a
// removal, a stop, a sleep, or a closing suspension asked while the paused one stands. A call that came
// to the paused gate fails when the gate closes and stays paused across a sleep. A real-time watchdog
// turns a hang into a failure.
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
using nVEXAK000::nQOAPAL000::kGatePaused;
using nVEXAK000::nQOAPAL000::kPnPStateIOSuspended;
using nVEXAK000::nQOAPAL000::kPnPStateNotStarted;
using nVEXAK000::nQOAPAL000::kPnPStateReady;
using nVEXAK000::nQOAPAL000::kPnPStateSleep;
using nVEXAK000::nQOAPAL000::tEventDescriptor;

constexpr int32_t kNotAcceptingIO = -52022;
constexpr int32_t kStaleSession = -1074097799;
constexpr auto kWatchdog = kInterleavingWatchdog;  // every step here takes milliseconds
constexpr uint64_t kOwner = 0x5A;
constexpr uint64_t kRing = 4 * kPage;
constexpr uint32_t kShort = 20;  // ms, on the virtual clock
const tEventDescriptor kNoSession{nullptr};

class AfterSuspension : public FpgaEndToEnd {
  protected:
    // A client with a loopback running over the rings.
    hostharness::File& openLoopback(const UserMemory& tx, const UserMemory& rx) {
        auto& client = open();
        mustHappen(startLoopback(client, kOwner, tx, rx, kRing) == 0, "the loopback did not start");
        return client;
    }
    // Runs the wait on a thread of its own until `waiting` client threads wait (this one among them).
    std::future<int32_t> park(const hostharness::File& file, StuckWait wait, size_t waiting,
                              const char* what = "the wait did not park") {
        auto ended = std::async(std::launch::async, [this, &file, wait] {
            return runStuckWait(file, wait, kOwner, kLoopbackTx, kLoopbackRx, kRing);
        });
        mustHappen(basecard_test::eventually([&] { return hostkal::clientWaitingThreadCount() >= waiting; }),
                   what);
        return ended;
    }
    bool changeState(uint32_t target, uint32_t mode) {
        tStatus status;
        return device->changePnPState(kNoSession, target, mode, false, status) && status.isNotFatal();
    }
    // The state change on a thread of its own, which must end within the watchdog.
    bool changeStateInTime(uint32_t target, uint32_t mode, const char* what) {
        auto changed = std::async(std::launch::async, [&] { return changeState(target, mode); });
        mustHappen(changed.wait_for(kWatchdog) == std::future_status::ready, what);
        return changed.get();
    }
    static int32_t endedInTime(std::future<int32_t>& call, const char* what) {
        mustHappen(call.wait_for(kWatchdog) == std::future_status::ready, what);
        return call.get();
    }
    // The IRQ wait and FIFO acquire parked before the suspension and the call that came to the gate
    // after it all end, refused.
    static void expectRefused(std::future<int32_t>& irq, std::future<int32_t>& acquire, std::future<int32_t>& atGate,
                              const char* outlived) {
        const std::pair<std::future<int32_t>*, const char*> calls[] = {
            {&irq, "IRQ wait"}, {&acquire, "FIFO acquire"}, {&atGate, "call at the gate"}};
        for (const auto& [call, what] : calls) {
            SCOPED_TRACE(what);
            EXPECT_EQ(endedInTime(*call, outlived), kNotAcceptingIO);
        }
    }
    void expectCleanUnload() {
        const auto report = closeAndUnload();
        card = nullptr;
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        EXPECT_EQ(report.blocksSinceLoad, 0u);
    }
};

enum class Ending { kRemoval, kStop };
using Case = std::tuple<uint32_t, Ending>;

class RemovalAfterSuspension : public AfterSuspension, public ::testing::WithParamInterface<Case> {};

TEST_P(RemovalAfterSuspension, EndsTheWaitsInFlight) {
    const auto [mode, ending] = GetParam();
    UserMemory tx(kRing), rx(kRing);
    auto& client = openLoopback(tx, rx);
    auto irq = park(client, StuckWait::kIrq, 1);
    // More ring space than the transmit FIFO has.
    auto acquire = park(client, StuckWait::kFifoAcquire, 2);

    mustHappen(changeState(kPnPStateIOSuspended, mode), "the suspension failed");
    // After the suspension: it waits at a paused gate, and a closed one refuses it at once.
    auto atGate = std::async(std::launch::async,
                             [&] { return runStuckWait(client, StuckWait::kIrq, kOwner, kLoopbackTx, kLoopbackRx, kRing); });
    if (mode > 1) {
        mustHappen(basecard_test::eventually([] { return hostkal::clientWaitingThreadCount() >= 3; }),
                   "the call did not wait at the paused gate");
    }

    auto ended = std::async(std::launch::async, [&, ending = ending, mode = mode] {
        return ending == Ending::kRemoval ? harness.unplug(*card) : changeState(kPnPStateNotStarted, mode);
    });
    mustHappen(ended.wait_for(kWatchdog) == std::future_status::ready,
               "the removal or stop never ended: it waits for the calls the suspension left in flight");
    EXPECT_TRUE(ended.get());
    expectRefused(irq, acquire, atGate, "a call outlived the removal or stop");

    if (ending == Ending::kRemoval) {
        card = nullptr;  // gone
    } else {
        EXPECT_EQ(device->getGate(), kGateClosed);
        // Started again, a fresh client's waits park on the new context and time out.
        ASSERT_TRUE(changeState(kPnPStateReady, 0));
        auto& fresh = open();
        bool downloaded = false;
        ASSERT_EQ(configure(fresh, kSignatureA, &downloaded), 0);
        int32_t status = 1;
        bool timedOut = false;
        waitOnIrqs(fresh, 0x1, kShort, &timedOut, &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(timedOut);
    }
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, RemovalAfterSuspension,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u),
                                            ::testing::Values(Ending::kRemoval, Ending::kStop)),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "Mode" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Ending::kRemoval ? "_Removal" : "_Stop");
                         });

// A sleep ends the waits in flight as a removal does (the device stops under it anyway) and keeps the
// pause: a call that came to the paused gate waits there across the sleep and goes on once the device
// is back, where it finds its session stale. From Ready, the sleep's own suspension pauses the gate.
enum class Sleep { kAfterPausedSuspension, kFromReady };
using SleepCase = std::tuple<Sleep, StuckWait>;

class SleepWithWaitsInFlight : public AfterSuspension, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepWithWaitsInFlight, EndsThemAndKeepsThePause) {
    const auto [how, wait] = GetParam();
    UserMemory tx(kRing), rx(kRing);
    auto& client = openLoopback(tx, rx);
    auto parked = park(client, wait, 1);
    std::future<int32_t> atGate;
    if (how == Sleep::kAfterPausedSuspension) {
        mustHappen(changeState(kPnPStateIOSuspended, 2), "the suspension failed");
        atGate = park(client, StuckWait::kIrq, 2, "the call did not wait at the paused gate");
    }

    EXPECT_TRUE(changeStateInTime(kPnPStateSleep, 2, "the sleep never ended: it waits for the calls in flight"));
    EXPECT_EQ(endedInTime(parked, "the wait outlived the sleep"), kNotAcceptingIO);
    EXPECT_EQ(device->getGate(), kGatePaused);
    if (atGate.valid()) {
        EXPECT_EQ(atGate.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        EXPECT_EQ(hostkal::clientWaitingThreadCount(), 1u);
    }

    EXPECT_TRUE(changeStateInTime(kPnPStateReady, 0, "the wake never ended"));
    if (atGate.valid()) EXPECT_EQ(endedInTime(atGate, "the call at the gate outlived the wake"), kStaleSession);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, SleepWithWaitsInFlight,
                         ::testing::Combine(::testing::Values(Sleep::kAfterPausedSuspension, Sleep::kFromReady),
                                            ::testing::Values(StuckWait::kIrq, StuckWait::kFifoAcquire)),
                         [](const ::testing::TestParamInfo<SleepCase>& info) {
                             return std::string(std::get<0>(info.param) == Sleep::kFromReady ? "FromReady"
                                                                                              : "AfterPause") +
                                    (std::get<1>(info.param) == StuckWait::kIrq ? "_IrqWait" : "_FifoAcquire");
                         });

// A closing suspension asked while a paused one stands closes the gate and ends the calls in flight, as
// one from Ready does: the waits parked before the pause and the call at the gate fail. A resume then
// lets the same session wait again.
class ClosingSuspensionOverAPause : public AfterSuspension, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ClosingSuspensionOverAPause, ClosesTheGateAndEndsTheWaits) {
    const uint32_t mode = GetParam();
    UserMemory tx(kRing), rx(kRing);
    auto& client = openLoopback(tx, rx);
    auto irq = park(client, StuckWait::kIrq, 1);
    auto acquire = park(client, StuckWait::kFifoAcquire, 2);
    mustHappen(changeState(kPnPStateIOSuspended, 2), "the suspension failed");
    auto atGate = park(client, StuckWait::kIrq, 3, "the call did not wait at the paused gate");

    EXPECT_TRUE(changeState(kPnPStateIOSuspended, mode));
    mustHappen(device->getGate() == kGateClosed, "the closing suspension left the gate paused, the waits parked");
    expectRefused(irq, acquire, atGate, "a call outlived the closing suspension");

    ASSERT_TRUE(changeState(kPnPStateReady, 0));
    int32_t status = 1;
    bool timedOut = false;
    waitOnIrqs(client, 0x1, kShort, &timedOut, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(timedOut);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, ClosingSuspensionOverAPause, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace removal_after_suspension_test
