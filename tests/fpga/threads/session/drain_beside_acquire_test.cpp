// A suspension that closes the I/O gate stops every FIFO under the FIFO manager's mutex, and each stop
// waits for the acquire sleeping in its FIFO to leave. An acquire that parked just before the suspension
// published its code sees that code and ends its own wait: it must do so without the manager's mutex,
// or the two wait for each other for good (seen once in a long fuzz run as a device reset that never
// finished). The host's mutex observer pauses each side at its step to make that interleaving happen.
#include <chrono>
#include <future>

#include "core/platform/driver/device_core.h"
#include "tests/fpga/e2e_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace drain_beside_acquire {
namespace {

using namespace nVEXAK000::nQOAPAL000;

constexpr int32_t kNotAcceptingIO = -52022;
constexpr uint64_t kOwner = 0x31;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint64_t kRing = 4 * kPage;
enum Role : int { kAcquirer = 1, kSuspender = 2 };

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

        void* manager = Interleaving::firstMutexOf([&] {
            device->getFpgaContext()->fpga.getFifoManager().getTableSize();  // takes only the manager's mutex
        });
        ASSERT_NE(manager, nullptr);
        // The acquirer has found its FIFO (the manager's mutex let go again) and has not parked yet; the
        // suspension has published its code and holds the manager's mutex to stop the FIFOs.
        Interleaving steps({{kAcquirer, manager, false}, {kSuspender, manager, true}});

        // More than the FIFO holds, without a time-out: only an abort ends it.
        auto acquired = std::async(std::launch::async, [&] {
            Interleaving::playRole(kAcquirer);
            return acquire(file, kOwner, kRx, 2 * kRing, 0xFFFFFFFF);
        });
        mustHappen(steps.await(0), "the acquire did not reach the FIFO");
        auto suspended = std::async(std::launch::async, [&] {
            Interleaving::playRole(kSuspender);
            tStatus status;
            const bool done =
                device->changePnPState(tEventDescriptor{nullptr}, kPnPStateIOSuspended, mode, false, status);
            return done && status.isNotFatal();
        });
        mustHappen(steps.await(1), "the suspension did not stop the FIFOs");
        steps.let(0);
        mustHappen(acquired.wait_for(kInterleavingWatchdog) == std::future_status::ready,
                   "the parked acquire waits for the FIFO manager's mutex, which the suspension holds while "
                   "it waits for the acquire to leave: a deadlock");
        EXPECT_EQ(acquired.get(), kNotAcceptingIO);
        steps.let(1);
        mustHappen(suspended.wait_for(kInterleavingWatchdog) == std::future_status::ready,
                   "the suspension did not finish");
        EXPECT_TRUE(suspended.get());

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
