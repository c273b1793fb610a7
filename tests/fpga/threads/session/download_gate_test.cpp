// A bitfile download that reaches the device while its I/O gate is paused: the frame of the code holds
// the device lock, and the download then waits at the gate. Whoever opens the gate again (a wake from
// sleep stops and starts the device under that lock) must not find the lock held by the waiter.
#include <chrono>
#include <future>

#include "core/platform/driver/device_core.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/download_record.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

using nVEXAK000::nQOAPAL000::kGatePaused;
using nVEXAK000::nQOAPAL000::kPnPStateIOSuspended;
using nVEXAK000::nQOAPAL000::kPnPStateReady;
using nVEXAK000::nQOAPAL000::kPnPStateSleep;

const nVEXAK000::nQOAPAL000::tEventDescriptor kNoSession{nullptr};

template <typename T>
void expectDoneSoon(std::future<T>& done, const char* what) {
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish: a deadlock";
        std::_Exit(1);
    }
}

using DownloadAtAPausedGate = FpgaEndToEnd;

TEST_F(DownloadAtAPausedGate, TheWaitingDownloadLeavesTheDeviceLockToWhoeverOpensTheGate) {
    hostharness::File& file = open();
    const auto image = hosthw::VirtualBasecard::bitstream(kSignatureA, 512);
    UserMemory memory(image.size());
    std::memcpy(memory.data(), image.data(), image.size());
    tStatus status;
    ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateIOSuspended, 2, false, status));
    ASSERT_EQ(device->getGate(), kGatePaused);

    std::future<int32_t> download = std::async(std::launch::async, [&] {
        DownloadIn in{memory.address(), static_cast<uint32_t>(image.size()), 0};
        StatusOnly out{};
        return call(file, kDownloadToFpga, in, out);
    });
    while (hostkal::clientWaitingThreadCount() == 0) std::this_thread::yield();

    // Another thread takes the device lock while the download waits: it is free.
    std::future<void> lock = std::async(std::launch::async, [&] {
        device->getDeviceLock().acquire();
        device->getDeviceLock().release();
    });
    expectDoneSoon(lock, "taking the device lock while a download waits at the gate");
    std::future<void> cycle = std::async(std::launch::async, [&] {
        tStatus local;
        EXPECT_TRUE(device->changePnPState(kNoSession, kPnPStateSleep, 2, false, local));
        EXPECT_TRUE(device->changePnPState(kNoSession, kPnPStateReady, 0, false, local));
    });
    expectDoneSoon(cycle, "sleep and wake with a download waiting at the gate");
    expectDoneSoon(download, "the download at the gate");
    // It went on once the gate opened, with the lock taken back, and found that the wake had reset
    // the device under it: the session is invalid, and the download refused.
    EXPECT_EQ(download.get(), qokova::kStatusSessionInvalidatedByReset);
    EXPECT_EQ(device->getDeviceLock().getOwner(), nullptr);
}

TEST_F(DownloadAtAPausedGate, UnplugEndsTheWaitingDownload) {
    hostharness::File& file = open();
    tStatus status;
    ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateIOSuspended, 2, false, status));
    UserMemory memory(kPage);
    std::future<int32_t> download = std::async(std::launch::async, [&] {
        DownloadIn in{memory.address(), 512, 0};
        StatusOnly out{};
        return call(file, kDownloadToFpga, in, out);
    });
    while (hostkal::clientWaitingThreadCount() == 0) std::this_thread::yield();
    std::future<bool> unplug = std::async(std::launch::async, [&] { return harness.unplug(*card); });
    expectDoneSoon(unplug, "unplug with a download waiting at the gate");
    expectDoneSoon(download, "the download at the gate");
    EXPECT_TRUE(unplug.get());
    EXPECT_NE(download.get(), 0);
}

}  // namespace
}  // namespace fpgadevicetest
