// A suspension that closes the I/O gate stops every FIFO under the FIFO manager's mutex, and each stop
// waits for the acquire sleeping in its FIFO to leave. An acquire that parked just before the suspension
// published its code sees that code and ends its own wait: it must do so without the manager's mutex,
// or the two wait for each other for good (seen once in a long fuzz run as a device reset that never
// finished). The host's mutex observer pauses each side at its step to make that interleaving happen.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/platform/driver/device_core.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace drain_beside_acquire {
namespace {

using namespace nVEXAK000::nQOAPAL000;

constexpr int32_t kNotAcceptingIO = -52022;
constexpr uint64_t kOwner = 0x31;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint64_t kRing = 4 * kPage;
constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; a deadlock becomes a failure

enum class Role { kNone, kLearner, kAcquirer, kSuspender };
thread_local Role tRole = Role::kNone;

// The steps of the interleaving; the observer runs on every thread that takes a layer mutex.
struct Interleaving {
    std::atomic<void*> manager{nullptr};  // the FIFO manager's mutex
    std::mutex lock;
    std::condition_variable changed;
    bool acquirerPaused = false, acquirerGoes = false;
    bool suspenderHolds = false, suspenderGoes = false;

    void signalAndWait(bool& reached, const bool& go) {
        std::unique_lock<std::mutex> guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait(guard, [&] { return go; });
    }
    bool await(const bool& reached) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kWatchdog, [&] { return reached; });
    }
    void let(bool& go) {
        std::lock_guard<std::mutex> guard(lock);
        go = true;
        changed.notify_all();
    }
};
Interleaving* gSteps = nullptr;

// A step that never comes leaves threads paused in the driver: the test cannot go on or clean up.
void mustHappen(bool happened, const char* what) {
    if (happened) return;
    ADD_FAILURE() << what;
    std::_Exit(1);
}

void observe(void* handle, bool acquired) {
    Interleaving& steps = *gSteps;
    if (tRole == Role::kLearner) {
        if (acquired && steps.manager.load() == nullptr) steps.manager.store(handle);
        return;
    }
    if (handle != steps.manager.load()) return;
    // The acquirer has found its FIFO (the manager's mutex let go again) and has not parked yet.
    if (tRole == Role::kAcquirer && !acquired && !steps.acquirerPaused)
        steps.signalAndWait(steps.acquirerPaused, steps.acquirerGoes);
    // The suspension has published its code and holds the manager's mutex to stop the FIFOs.
    if (tRole == Role::kSuspender && acquired && !steps.suspenderHolds)
        steps.signalAndWait(steps.suspenderHolds, steps.suspenderGoes);
}

using DrainBesideAcquire = FpgaEndToEnd;

TEST_F(DrainBesideAcquire, AnAcquireThatParksAsTheSuspensionBeginsEndsAndTheSuspensionFinishes) {
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        auto& file = open();
        bool downloaded = false;
        ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
        UserMemory rx(kRing);
        ASSERT_EQ(deploy(file, kOwner, kRx, rx, kRing), 0);
        ASSERT_EQ(fifoCall(file, kStartFifo, kOwner, kRx), 0);

        Interleaving steps;
        gSteps = &steps;
        hostkal::setMutexObserver(observe);
        tRole = Role::kLearner;
        device->getFpgaContext()->fpga.getFifoManager().getTableSize();  // takes only the manager's mutex
        tRole = Role::kNone;
        ASSERT_NE(steps.manager.load(), nullptr);

        // More than the FIFO holds, without a time-out: only an abort ends it.
        auto acquired = std::async(std::launch::async, [&] {
            tRole = Role::kAcquirer;
            return acquire(file, kOwner, kRx, 2 * kRing, 0xFFFFFFFF);
        });
        mustHappen(steps.await(steps.acquirerPaused), "the acquire did not reach the FIFO");
        auto suspended = std::async(std::launch::async, [&] {
            tRole = Role::kSuspender;
            tStatus status;
            const bool done =
                device->changePnPState(tEventDescriptor{nullptr}, kPnPStateIOSuspended, mode, false, status);
            return done && status.isNotFatal();
        });
        mustHappen(steps.await(steps.suspenderHolds), "the suspension did not stop the FIFOs");
        steps.let(steps.acquirerGoes);
        mustHappen(acquired.wait_for(kWatchdog) == std::future_status::ready,
                   "the parked acquire waits for the FIFO manager's mutex, which the suspension holds while "
                   "it waits for the acquire to leave: a deadlock");
        EXPECT_EQ(acquired.get(), kNotAcceptingIO);
        steps.let(steps.suspenderGoes);
        mustHappen(suspended.wait_for(kWatchdog) == std::future_status::ready,
                   "the suspension did not finish");
        EXPECT_TRUE(suspended.get());
        hostkal::setMutexObserver(nullptr);
        gSteps = nullptr;

        tStatus status;
        ASSERT_TRUE(device->changePnPState(tEventDescriptor{nullptr}, kPnPStateReady, 0, false, status));
        // The client goes on: its FIFO starts again and a short acquire times out.
        EXPECT_EQ(fifoCall(file, kStartFifo, kOwner, kRx), 0);
        AcquireIn in{kOwner, kRx, 0, 2 * kRing, 20, 0};
        AcquireOut out{};
        EXPECT_EQ(call(file, kAcquireFifoBytes, in, out), 0);
        EXPECT_EQ(out.flag, 1);

        for (auto& open : files) harness.close(open);
        files.clear();
    }
}

}  // namespace
}  // namespace drain_beside_acquire
}  // namespace fpgadevicetest
