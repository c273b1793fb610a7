// The device core's gate, lifecycle and counts, and the notifier's message rules, on a small device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/platform/driver/device_core.h"
#include "core/platform/driver/user_io.h"
#include "host/kal/clock_control.h"
#include "host/kal/platform_control.h"
#include "host/kal/sync_control.h"

namespace drivertest {
namespace {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;

class RecordingDevice : public tDeviceCore {
  public:
    explicit RecordingDevice(tStatus& status) : tDeviceCore(status) {}
    void initialize(const tEventDescriptor&, tStatus&) override {}
    void uninitialize() override {}
    void start(const tEventDescriptor&, tStatus& status) override {
        calls.push_back("start");
        if (failStart != 0)
            QO_SET_STATUS(status, failStart);
        else
            resumeIO(tEventDescriptor{nullptr});
    }
    void stop(const tEventDescriptor&) override { calls.push_back("stop"); }
    bool suspendIO(const tEventDescriptor& event, u32 mode, bool requireIdle) override {
        calls.push_back("suspend");
        modes.push_back(mode);
        return tDeviceCore::suspendIO(event, mode, requireIdle);
    }
    void resumeIO(const tEventDescriptor& event) override {
        calls.push_back("resume");
        tDeviceCore::resumeIO(event);
    }
    void sleep(const tEventDescriptor&) override { calls.push_back("sleep"); }
    void wake(const tEventDescriptor&) override { calls.push_back("wake"); }
    void endWaitsInFlight(const tEventDescriptor&) override { calls.push_back("endWaits"); }
    void remove(const tEventDescriptor& event) override {
        calls.push_back("remove");
        tDeviceCore::remove(event);
    }
    // Wakes a caller waiting at the paused gate without opening it.
    void wakeThePausedGate() { setGate(kGatePaused); }
    std::vector<std::string> calls;
    std::vector<u32> modes;  // of each suspension
    int64_t failStart = 0;
};

const tEventDescriptor kNoSession{nullptr};

TEST(DeviceCore, LifecycleRunsTheStepsInOrder) {
    tStatus status;
    RecordingDevice device(status);
    EXPECT_EQ(device.getGate(), kGateClosed);
    ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateReady, 0, false, status));
    ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateSleep, 2, false, status));
    ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateReady, 0, false, status));
    ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateNotPresent, 1, false, status));
    // The sleep's suspension pauses the gate: the sleep ends the waits in flight before it waits for idle.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"start", "resume", "suspend", "endWaits", "sleep", "wake",
                                                      "resume", "suspend", "stop", "remove"}));
    EXPECT_EQ(device.getPnPState(), kPnPStateNotPresent);
    EXPECT_EQ(device.getGate(), kGateClosed);
    EXPECT_STREQ(pnpStateName(9), "invalid");
}

TEST(DeviceCore, FailedStartLeavesTheDeviceNotStarted) {
    tStatus status;
    RecordingDevice device(status);
    device.failStart = -52018;
    EXPECT_FALSE(device.changePnPState(kNoSession, kPnPStateReady, 0, false, status));
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(device.getPnPState(), kPnPStateNotStarted);
}

TEST(DeviceCore, SuspendWithRequireIdleVetoesWhileSessionsAreOpen) {
    tStatus status;
    RecordingDevice device(status);
    device.changePnPState(kNoSession, kPnPStateReady, 0, false, status);
    device.addOpenSession();
    EXPECT_FALSE(device.changePnPState(kNoSession, kPnPStateNotPresent, 1, true, status));
    EXPECT_EQ(device.getPnPState(), kPnPStateReady);
    device.removeOpenSession();
}

TEST(DeviceCore, GateRules) {
    tStatus status;
    RecordingDevice device(status);
    tStatus closed;
    EXPECT_FALSE(device.enterIO(nullptr, closed, kWaitForever));  // closed: refused without waiting
    EXPECT_EQ(closed.getCode(), -52022);
    device.changePnPState(kNoSession, kPnPStateReady, 0, false, status);
    tStatus open;
    EXPECT_TRUE(device.enterIO(nullptr, open, 0));
    EXPECT_EQ(device.getInFlight(), 1);
    device.exitIO(nullptr);
    device.changePnPState(kNoSession, kPnPStateIOSuspended, 2, false, status);  // paused
    tStatus paused;
    EXPECT_FALSE(device.enterIO(nullptr, paused, 0));
    EXPECT_EQ(paused.getCode(), -52007);
    EXPECT_EQ(device.getInFlight(), 0);
}

TEST(DeviceCore, RemovingAPausedGateFailsEveryWaiter) {
    tStatus status;
    RecordingDevice device(status);
    device.changePnPState(kNoSession, kPnPStateReady, 0, false, status);
    device.changePnPState(kNoSession, kPnPStateIOSuspended, 2, false, status);
    std::vector<int64_t> codes(2, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&device, &codes, i] {
            tStatus mine;
            device.enterIO(nullptr, mine, kWaitForever);
            codes[i] = mine.getCode();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device.remove(kNoSession);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(codes, (std::vector<int64_t>{-52022, -52022}));
}

// A caller at a paused gate woken again and again without the gate opening parks each time for what is
// left of its one time-out: with 3 ms of virtual time a reading, the deadline falls between two readings
// and the call ends timed out while the wakes go on, within a few readings' steps of its time-out.
TEST(DeviceCore, WakesAtAPausedGateDoNotStretchTheTimeOut) {
    hostkal::setVirtualReadSteps(3000000, 100000);
    hostkal::setVirtualWaitGrace(100000);
    tStatus status;
    RecordingDevice device(status);
    device.changePnPState(kNoSession, kPnPStateReady, 0, false, status);
    device.changePnPState(kNoSession, kPnPStateIOSuspended, 2, false, status);
    constexpr u32 kTimeoutMs = 40;
    std::atomic<bool> returned{false};
    std::atomic<uint64_t> elapsed{0};
    tStatus mine;
    bool entered = true;
    std::thread waiter([&] {
        const uint64_t start = hostkal::virtualNow();
        entered = device.enterIO(nullptr, mine, kTimeoutMs);
        elapsed = hostkal::virtualNow() - start;
        returned = true;
    });
    // One wake for each park of the waiter (each park reads the clock once): wait until it parks, wake
    // it 3 ms of virtual time later, and give it a moment to leave the park. One seen still parked after
    // that moment is woken again without the clock moved on, so 3 ms pass between two parks at the most
    // besides their readings. Parks of the whole time-out each would keep the call here for as long as
    // the wakes go on; a long grace (set before the waiter starts) keeps a park from expiring while the
    // wakes come.
    int wakes = 0;
    bool leftThePark = true;
    for (; wakes < 2000 && !returned.load(); ++wakes) {
        while (hostkal::clientWaitingThreadCount() == 0 && !returned.load()) std::this_thread::yield();
        if (returned.load()) break;
        if (leftThePark) hostkal::advanceVirtualClock(3000000);
        device.wakeThePausedGate();
        const auto moment = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (hostkal::clientWaitingThreadCount() != 0 && !returned.load() &&
               std::chrono::steady_clock::now() < moment)
            std::this_thread::yield();
        leftThePark = hostkal::clientWaitingThreadCount() == 0;
    }
    const bool endedWhileWoken = returned.load();
    device.remove(kNoSession);
    waiter.join();
    EXPECT_TRUE(endedWhileWoken);
    EXPECT_FALSE(entered);
    EXPECT_EQ(mine.getCode(), -52007);
    EXPECT_LE(elapsed.load(), kTimeoutMs * 1000000ull + 3 * 3000000ull + 1000000ull);
    EXPECT_EQ(device.getInFlight(), 0);
}

// A removal or stop after a suspension that paused the gate closes it first, with a closing suspension
// in which the device ends its calls in flight, before it waits for them; so does a closing suspension
// asked while the paused one stands. A call waiting at the gate fails. A sleep ends the calls in flight
// and keeps the pause: its callers go on once the device is back; a second paused suspension changes
// nothing.
TEST(DeviceCore, ChangesAfterAPauseEndTheCallsInFlight) {
    struct Case {
        u32 target;
        u32 mode;
        std::vector<std::string> calls;
        std::vector<u32> modes;
        u32 gate;
    };
    const Case cases[] = {
        {kPnPStateNotStarted, 2, {"suspend", "stop"}, {1}, kGateClosed},
        {kPnPStateNotPresent, 2, {"suspend", "stop", "remove"}, {1}, kGateClosed},
        {kPnPStateSleep, 2, {"endWaits", "sleep"}, {}, kGatePaused},
        {kPnPStateIOSuspended, 0, {"suspend"}, {0}, kGateClosed},
        {kPnPStateIOSuspended, 1, {"suspend"}, {1}, kGateClosed},
        {kPnPStateIOSuspended, 2, {}, {}, kGatePaused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pnpStateName(c.target)) + " mode " + std::to_string(c.mode));
        tStatus status;
        RecordingDevice device(status);
        ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateReady, 0, false, status));
        ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateIOSuspended, 2, false, status));
        device.calls.clear();
        device.modes.clear();
        int64_t code = 0;
        std::thread waiter([&] {
            tStatus mine;
            device.enterIO(nullptr, mine, kWaitForever);
            code = mine.getCode();
        });
        while (hostkal::clientWaitingThreadCount() == 0) std::this_thread::yield();
        EXPECT_TRUE(device.changePnPState(kNoSession, c.target, c.mode, false, status));
        EXPECT_EQ(device.calls, c.calls);
        EXPECT_EQ(device.modes, c.modes);
        EXPECT_EQ(device.getGate(), c.gate);
        // Whatever the gate was left as, the removal closes it and the waiter leaves.
        if (device.getGate() == kGatePaused) device.changePnPState(kNoSession, kPnPStateNotPresent, 1, false, status);
        waiter.join();
        EXPECT_EQ(code, -52022);
    }
}

TEST(IONotifier, MessageRules) {
    tIONotifier notifier;
    notifier.close();  // never initialised: nothing sent
    EXPECT_EQ(hostkal::pendingNotifications(600), 0u);
    tStatus status;
    notifier.initialize({0xC0FFEE, 600}, status);
    ASSERT_TRUE(notifier.isActive());
    std::vector<uint8_t> data(33, 0x5A);
    notifier.notify(data.data(), 32, status);
    EXPECT_TRUE(status.isSuccess());
    notifier.notify(data.data(), 0, status);
    tStatus tooLong;
    notifier.notify(data.data(), 33, tooLong);
    EXPECT_EQ(tooLong.getCode(), -52005);
    auto messages = hostkal::takeNotifications(600);
    ASSERT_EQ(messages.size(), 2u);
    uint32_t count = 0;
    std::memcpy(&count, messages[0].message.data() + 8, 4);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(messages[0].message.size(), 48u);
    EXPECT_EQ(messages[0].message[12 + 31], 0x5A);
    EXPECT_EQ(messages[0].message[44], 0);
    std::memcpy(&count, messages[1].message.data() + 8, 4);
    EXPECT_EQ(count, 0u);
    notifier.close();
    EXPECT_FALSE(notifier.isActive());
    EXPECT_EQ(hostkal::takeNotifications(600).front().type, 2u);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 0u);
}

}  // namespace
}  // namespace drivertest
