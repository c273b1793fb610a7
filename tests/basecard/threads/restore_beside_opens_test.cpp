// A restore of the FPGA resources beside clients that open the FPGA interface and call it: an open
// reads the device's FPGA context, so the restore replaces it with no call inside the device core, and
// every session works on a context that lives. The sanitizers are the oracle; unload leaves nothing.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "host/kal/sync_control.h"

#include "tests/fpga/e2e_fixture.h"

namespace restore_beside_opens_test {
namespace {

using namespace fpgadevicetest;

constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr int32_t kStale = -1074097799;

class RestoreBesideOpens : public FpgaEndToEnd {};

TEST_F(RestoreBesideOpens, SessionsOpenedDuringRestoresWorkOnAContextThatLives) {
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread client([&] {
        while (!stop.load()) {
            int32_t code = 0;
            auto file = harness.open("brannic_atomickovaddkwqt", 0, &code);
            if (!file) continue;
            ++opened;
            // Whatever a restore made of the session (stale or working), the call reaches no freed context.
            U32Status in{0x4000, 0}, out{};
            harness.ioctl(*file, kRead32, &in, sizeof in, &out, sizeof out);
            harness.close(*file);
        }
    });
    // After each restore the loop waits until the client has opened since that restore began, so that
    // restores back to back cannot starve its opens on a loaded machine; the client's next open, call
    // and close run beside the next restore. Bounded by the watchdog, should the client never open.
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    for (int i = 0; i < 40; ++i) {
        const int before = opened.load();
        nQOAPALS100::tStatus status;
        device->restoreFpgaResources(status);
        EXPECT_EQ(status.getCode(), 0);
        while (opened.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    stop.store(true);
    client.join();
    EXPECT_GE(opened.load(), 40);
    EXPECT_TRUE(device->hasFpgaContext());
    // A session opened after the last restore works on its context.
    auto& after = open();
    U32Status in{0x4000, 0}, out{};
    EXPECT_EQ(call(after, kRead32, in, out), 0);
    const auto report = closeAndUnload();
    card = nullptr;
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
}

// A client waits without a time-out on the context a restore replaces: its wait ends, stale, and the
// restore, which waits for the calls inside, completes.
TEST_F(RestoreBesideOpens, AClientsEndlessWaitEndsAndTheRestoreCompletes) {
    auto& client = open();
    bool downloaded = false;
    ASSERT_EQ(configure(client, kSignatureA, &downloaded), 0);
    auto waited = std::async(std::launch::async, [&] { return runStuckWait(client, StuckWait::kIrq, 0, 0, 0, 0); });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();
    auto restored = std::async(std::launch::async, [&] {
        nQOAPALS100::tStatus status;
        device->restoreFpgaResources(status);
        return status.getCode();
    });
    ASSERT_EQ(restored.wait_for(kWatchdog), std::future_status::ready) << "the restore did not complete";
    EXPECT_EQ(restored.get(), 0);
    ASSERT_EQ(waited.wait_for(kWatchdog), std::future_status::ready) << "the wait did not end";
    EXPECT_EQ(waited.get(), kStale);
}

}  // namespace
}  // namespace restore_beside_opens_test
