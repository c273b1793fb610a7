// Faults found by driving the device core and the harness as a hostile or unlucky client would: the
// gate's no-wait and paused paths, a close racing the end of a call, removal with files still open,
// and pinning of user pages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/platform/codes/kal_codes.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "host/kal/sync_control.h"

namespace drivertest {
namespace robustness_test {
namespace {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;
namespace k = nQOKALCodes;

const tEventDescriptor kNoSession{nullptr};
constexpr uint64_t kPage = 4096;

// A device core that starts with its gate open and destroys sessions as a real device does.
class SmallDevice : public tDeviceCore {
  public:
    explicit SmallDevice(tStatus& status) : tDeviceCore(status) {}
    void initialize(const tEventDescriptor&, tStatus&) override {}
    void uninitialize() override {}
    void start(const tEventDescriptor& event, tStatus&) override { resumeIO(event); }
    void destroySession(const tEventDescriptor&, tSession* session) override { delete session; }
};

class Operation : public tAsyncIO {
  public:
    bool cancel() override { return true; }
    void completeCallback(void*) override { ++completed; }
    int completed = 0;
};

// A call that waits without limit must never end a test by hanging it: the watchdog fails it first.
template <typename T>
void expectDoneSoon(std::future<T>& done, const char* what) {
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish: a deadlock";
        std::_Exit(1);
    }
}

TEST(DeviceCoreGate, StartAsyncIOOnANotOpenGateRefusesAtOnceAndLeavesTheGateSignal) {
    tStatus status;
    SmallDevice device(status);
    Operation operation;
    tStatus closed;
    device.startAsyncIO(&operation, nullptr, closed);
    EXPECT_EQ(closed.getCode(), -52022);

    ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateReady, 0, false, status));
    ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateIOSuspended, 2, false, status));  // paused
    EXPECT_EQ(device.getGate(), kGatePaused);
    const i32 signal = device.getGateSignal();
    tStatus paused;
    device.startAsyncIO(&operation, nullptr, paused);
    EXPECT_EQ(paused.getCode(), -52022);  // not a time-out: nothing was waited for
    EXPECT_EQ(device.getGateSignal(), signal);
    EXPECT_EQ(device.getInFlight(), 0);

    ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateReady, 0, false, status));
    tStatus open;
    device.startAsyncIO(&operation, nullptr, open);
    EXPECT_TRUE(open.isSuccess());
    EXPECT_EQ(device.getInFlight(), 1);
    device.cancelAllAsyncIO();
    EXPECT_EQ(operation.completed, 1);
    EXPECT_EQ(device.getInFlight(), 0);
}

// The close of a session frees it as soon as it saw the count at 0; the call that brought it there
// must be done with the session by then. Many rounds, so that ASan sees the race if it is there.
TEST(DeviceCoreGate, CloseRacingTheEndOfACallNeverOutlivesTheSession) {
    tStatus status;
    SmallDevice device(status);
    ASSERT_TRUE(device.changePnPState(kNoSession, kPnPStateReady, 0, false, status));
    for (int round = 0; round < 500; ++round) {
        tStatus made;
        auto* session = new (made, true) tSession(nullptr, made);
        ASSERT_NE(session, nullptr);
        device.addReference();  // as the open callback does
        device.addOpenSession();
        tStatus entered;
        ASSERT_TRUE(device.enterIO(session, entered, 0));
        std::atomic<bool> go{false};
        std::thread closer([&] {
            go = true;
            finishCloseSession(&device, session);
        });
        while (!go.load()) std::this_thread::yield();
        device.exitIO(session);
        closer.join();
    }
    EXPECT_EQ(device.getOpenSessions(), 0);
}

// The same for the device: whoever waits for idle may free it at once.
TEST(DeviceCoreGate, WaitForIdleRacingTheEndOfACallNeverOutlivesTheDevice) {
    for (int round = 0; round < 300; ++round) {
        tStatus status;
        auto* device = new (status, true) SmallDevice(status);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateReady, 0, false, status));
        tStatus entered;
        ASSERT_TRUE(device->enterIO(nullptr, entered, 0));
        std::atomic<bool> go{false};
        std::thread remover([&] {
            go = true;
            tStatus idle;
            device->waitForIdle(false, idle, kWaitForever);
            device->dropReference();
        });
        while (!go.load()) std::this_thread::yield();
        device->exitIO(nullptr);
        remover.join();
    }
}

// ---- Through the harness ---------------------------------------------------------------------------

constexpr uint32_t kGetSerialNumber = 0x00204200;
constexpr uint32_t kCheckInitializationStatus = 0x00204209;
constexpr uint32_t kRead32 = 0x80208316;
constexpr uint32_t kDownloadToFpga = 0x4020830C;

struct U32In {
    uint32_t value;
    int32_t status;
};
struct U32Out {
    uint32_t value;
    int32_t status;
};
struct DownloadIn {
    uint64_t bitfile;
    uint32_t size;
    int32_t status;
};

// Page-aligned memory; what of it is the process's is up to the test.
class Pages {
  public:
    explicit Pages(uint64_t count)
        : size_(count * kPage), data_(static_cast<uint8_t*>(std::aligned_alloc(kPage, size_))) {}
    ~Pages() { std::free(data_); }
    uint8_t* data() const { return data_; }

  private:
    uint64_t size_;
    uint8_t* data_;
};

class Robustness : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(static_cast<tPCIDevice*>(plugged.device));
    }
    void TearDown() override {
        if (plugged) harness.unplug(card->function());
        const auto report = harness.unload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        card.reset();
    }
    hostharness::File open(const std::string& name) {
        int32_t code = 0;
        auto file = harness.open(name, 0, &code);
        EXPECT_TRUE(file.has_value()) << code;
        return file.value_or(hostharness::File{});
    }
    int32_t checkInitialization(const hostharness::File& file, int32_t* recordStatus = nullptr) {
        U32In in{1, 0};
        int32_t status = 1;
        const auto result = harness.ioctl(file, kCheckInitializationStatus, &in, sizeof in, &status, 4);
        if (recordStatus != nullptr) *recordStatus = status;
        return result.code;
    }
    // Pauses the gate as a suspension with a mode above 1 does.
    void pause() {
        tStatus status;
        ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateIOSuspended, 2, false, status));
        ASSERT_EQ(device->getGate(), kGatePaused);
    }

    std::unique_ptr<hosthw::VirtualBasecard> card;
    hostharness::Harness harness;
    nVEXAK000::tTessorDevice* device = nullptr;
    bool plugged = true;
};

TEST_F(Robustness, BasecardSuspensionThatPausesWakesNobodyAtTheGate) {
    pause();
    tStatus look;
    EXPECT_FALSE(device->enterIO(nullptr, look, 0));  // takes the pending signal, then -52007
    EXPECT_EQ(look.getCode(), -52007);
    ASSERT_EQ(device->getGateSignal(), 0);
    EXPECT_TRUE(device->suspendIO(kNoSession, 2, false));
    EXPECT_EQ(device->getGateSignal(), 0);  // nobody was signalled
    EXPECT_EQ(device->getGate(), kGatePaused);
    tStatus status;
    ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateReady, 0, false, status));
}

// A guarded call waiting at a paused gate holds no lock: putting the device to sleep (which stops it
// under the device lock) and waking it finish, and the call then runs.
TEST_F(Robustness, GuardedCallWaitingAtAPausedGateDoesNotBlockSleepAndWake) {
    auto file = open("brannic_vexak");
    pause();
    std::future<int32_t> call = std::async(std::launch::async, [&] {
        nVEXAK000::nIoctl::tIn_rfplat_getSerialNumber in{};
        struct {
            uint64_t value;
            int32_t status;
            uint32_t pad;
        } out{};
        harness.ioctl(file, kGetSerialNumber, &in, sizeof in, &out, sizeof out);
        return out.status;
    });
    while (hostkal::clientWaitingThreadCount() == 0) std::this_thread::yield();
    std::future<void> cycle = std::async(std::launch::async, [&] {
        tStatus status;
        EXPECT_TRUE(device->changePnPState(kNoSession, kPnPStateSleep, 2, false, status));
        EXPECT_TRUE(device->changePnPState(kNoSession, kPnPStateReady, 0, false, status));
    });
    expectDoneSoon(cycle, "sleep and wake with a call waiting at the gate");
    expectDoneSoon(call, "the call at the gate");
    EXPECT_EQ(call.get(), -52005);  // it ran: an empty flash identity names no device
    harness.close(file);
}

TEST_F(Robustness, UnplugEndsACallWaitingAtAPausedGate) {
    auto file = open("brannic_vexak");
    pause();
    std::future<int32_t> call = std::async(std::launch::async, [&] {
        int32_t status = 0;
        checkInitialization(file, &status);
        return status;
    });
    while (hostkal::clientWaitingThreadCount() == 0) std::this_thread::yield();
    std::future<bool> unplug = std::async(std::launch::async, [&] { return harness.unplug(card->function()); });
    expectDoneSoon(unplug, "unplug with a call waiting at the gate");
    expectDoneSoon(call, "the call at the gate");
    plugged = false;
    EXPECT_TRUE(unplug.get());
    EXPECT_EQ(call.get(), -52022);
    harness.close(file);
}

// Files outlive the removed device: their calls are refused, their close is a normal event, and
// nothing is left at unload.
TEST_F(Robustness, FilesStillOpenAtUnplugAreClosedAfterwards) {
    auto vexak = open("brannic_vexak");
    auto kova = open("brannic_atomickovaddkwqt");
    auto another = open("brannic_vexak");
    ASSERT_TRUE(harness.unplug(card->function()));
    plugged = false;
    EXPECT_EQ(device->getOpenSessions(), 3);  // the device is kept for them
    int32_t status = 0;
    checkInitialization(vexak, &status);
    EXPECT_EQ(status, -52022);
    U32In in{0, 0};
    U32Out out{};
    harness.ioctl(kova, kRead32, &in, sizeof in, &out, sizeof out);
    EXPECT_NE(out.status, 0);
    harness.close(vexak);
    harness.close(kova);
    EXPECT_EQ(checkInitialization(vexak), k::kNoSession);  // a closed file never reaches the driver
    harness.close(another);  // the last close deletes the device
    EXPECT_EQ(harness.openFiles(), 0u);
}

TEST_F(Robustness, UnloadClosesFilesLeftOpenAndSaysSo) {
    auto file = open("brannic_vexak");
    ASSERT_TRUE(harness.unplug(card->function()));
    plugged = false;
    const auto report = harness.unload();
    EXPECT_EQ(report.filesLeftOpen, 1u);
    EXPECT_EQ(report.blocksSinceLoad, 0u);
    EXPECT_EQ(report.devicesLeft, 0u);
    ASSERT_EQ(report.problems.size(), 1u);  // the file left open, nothing else
    (void)file;
}

// A close that overlaps the end of a call on another thread, many times: the session is freed only
// after the call is done with it (run under ASan to see the difference).
TEST_F(Robustness, CloseDuringCallsNeverFreesTheSessionUnderTheCall) {
    for (int round = 0; round < 60; ++round) {
        auto file = open("brannic_vexak");
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        hostharness::File copy = file;
        std::thread caller([&] {
            while (!stop.load()) {
                // Entered the device core before the close can see the session idle: the close
                // waits for it; later calls on the stale copy are refused by the harness.
                if (checkInitialization(copy) == k::kNoSession) break;
                ++calls;
            }
        });
        while (calls.load() < 2) std::this_thread::yield();
        harness.close(file);
        stop = true;
        caller.join();
    }
    EXPECT_EQ(device->getOpenSessions(), 0);
}

// Only whole pages of the caller are pinned: a bitfile whose first page the process owns only in part
// is refused before anything reads it.
TEST_F(Robustness, DownloadFromPartlyRegisteredPagesIsRefused) {
    auto file = open("brannic_atomickovaddkwqt");
    Pages pages(3);
    {
        hostkal::UserRange part(pages.data() + 100, 2 * kPage - 100);
        DownloadIn in{reinterpret_cast<uint64_t>(pages.data() + 100), 2 * kPage - 100, 0};
        int32_t status = 0;
        harness.ioctl(file, kDownloadToFpga, &in, sizeof in, &status, sizeof status);
        EXPECT_EQ(status, -52001);
    }
    {
        hostkal::UserRange whole(pages.data(), 2 * kPage);
        DownloadIn in{reinterpret_cast<uint64_t>(pages.data() + 100), 2 * kPage - 100, 0};
        int32_t status = 0;
        harness.ioctl(file, kDownloadToFpga, &in, sizeof in, &status, sizeof status);
        EXPECT_NE(status, -52001);  // pinned; what follows is the FPGA's business
    }
    harness.close(file);
}

}  // namespace
}  // namespace robustness_test
}  // namespace drivertest
