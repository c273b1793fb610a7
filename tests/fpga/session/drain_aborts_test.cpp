// A drain (a suspension that closes the I/O gate, until its resume) ends the waits it finds and leaves
// every other abort as it was. A client's own abortWaits, set before the suspension or after the
// resume, stands until the client's reset: its IRQ waits (which belong to the whole context, so every
// client's) and its FIFO acquires fail with it. And an acquire that ends itself because it parked while
// the drain code still stood ends only itself: its FIFO serves the next acquire.
#include <chrono>
#include <future>

#include "core/platform/driver/device_core.h"
#include "tests/fpga/e2e_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace drain_aborts {
namespace {

using namespace nVEXAK000::nQOAPAL000;

constexpr uint32_t kStopFifo = 0x4020832A;
constexpr int32_t kNotAcceptingIO = -52022;
constexpr int32_t kAbortedByClient = -50405;
constexpr uint64_t kOwner = 0x5A;
constexpr uint32_t kTx = kLoopbackTx;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint64_t kRing = 4 * kPage;
constexpr uint32_t kShort = 20;  // ms, on the virtual clock
constexpr int kResumer = 1;  // the role of the thread that ends the drain

class DrainAborts : public FpgaEndToEnd {
  protected:
    void changeState(u32 target, u32 mode) {
        tStatus status;
        ASSERT_TRUE(device->changePnPState(tEventDescriptor{nullptr}, target, mode, false, status));
        ASSERT_EQ(status.getCode(), 0);
    }
    // A short IRQ wait for an IRQ nobody raises: its status (0 when it timed out).
    int32_t shortIrqWait(const hostharness::File& file) {
        int32_t status = 0;
        bool timedOut = false;
        waitOnIrqs(file, 0x1, kShort, &timedOut, &status);
        EXPECT_TRUE(status != 0 || timedOut);
        return status;
    }
    // A short acquire of more than the receive FIFO holds: its status (0 when it timed out).
    int32_t shortAcquire(const hostharness::File& file) {
        AcquireIn in{kOwner, kRx, 0, 512, kShort, 0};
        AcquireOut out{};
        const int32_t status = call(file, kAcquireFifoBytes, in, out);
        EXPECT_TRUE(status != 0 || out.flag == 1);
        return status;
    }
    int32_t abortWaits(const hostharness::File& file) {
        int32_t in = 0;
        StatusOnly out{};
        return call(file, kAbortWaits, in, out);
    }
    int32_t resetFpga(const hostharness::File& file) {
        int32_t in = 0;
        StatusOnly out{};
        return call(file, kReset, in, out);
    }
    // Starts the FIFOs again (an abort and a suspension stop them).
    void restartFifos(const hostharness::File& file) {
        EXPECT_EQ(fifoCall(file, kStartFifo, kOwner, kRx), 0);
        EXPECT_EQ(fifoCall(file, kStartFifo, kOwner, kTx), 0);
    }

    UserMemory tx_{kRing}, rx_{kRing};
};

TEST_F(DrainAborts, AClientsAbortStandsThroughASuspensionAndItsResumeUntilItsReset) {
    for (u32 mode : {0u, 1u, 2u}) {
        for (bool beforeSuspension : {true, false}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (beforeSuspension ? ", abort before" : ", abort after"));
            auto& client = open();
            auto& other = open();
            ASSERT_EQ(startLoopback(client, kOwner, tx_, rx_, kRing), 0);
            bool downloaded = false;
            ASSERT_EQ(configure(other, kSignatureA, &downloaded), 0);

            if (beforeSuspension) ASSERT_EQ(abortWaits(client), 0);
            changeState(kPnPStateIOSuspended, mode);
            changeState(kPnPStateReady, 0);
            if (!beforeSuspension) ASSERT_EQ(abortWaits(client), 0);

            restartFifos(client);
            EXPECT_EQ(shortIrqWait(client), kAbortedByClient);
            EXPECT_EQ(shortIrqWait(other), kAbortedByClient);
            EXPECT_EQ(shortAcquire(client), kAbortedByClient);

            // The reset is the abort's end.
            ASSERT_EQ(resetFpga(client), 0);
            restartFifos(client);
            EXPECT_EQ(shortIrqWait(client), 0);
            EXPECT_EQ(shortIrqWait(other), 0);
            EXPECT_EQ(shortAcquire(client), 0);

            for (auto& file : files) harness.close(file);
            files.clear();
        }
    }
}

// The resume is held where an acquire parks after the drain's work is undone but before the drain code
// goes (a resume that walks the FIFOs under the manager's mutex has done so once it lets it go): the
// acquire ends itself, and only itself.
TEST_F(DrainAborts, AnAcquireThatParksAsTheResumeEndsTheDrainEndsOnlyItself) {
    auto& client = open();
    ASSERT_EQ(startLoopback(client, kOwner, tx_, rx_, kRing), 0);
    // The drain as the suspension runs it, with the gate left open so that the client can start its FIFO
    // again and park in the drain's last moments.
    wqtkova::AtomicKovaDeviceContext* context = device->getFpgaContext();
    tStatus drained;
    context->beginDrain(kNotAcceptingIO, drained);
    restartFifos(client);

    void* manager = Interleaving::firstMutexOf([&] {
        context->fpga.getFifoManager().getTableSize();  // takes only the manager's mutex
    });
    ASSERT_NE(manager, nullptr);
    Interleaving steps({{kResumer, manager, false}});
    auto resumed = std::async(std::launch::async, [&] {
        Interleaving::playRole(kResumer);
        context->endDrain();
    });
    // A resume that takes no FIFO manager's mutex is never held: it just ends.
    steps.awaitOr(0, [&] { return resumed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // Parked in the window it ends itself with the drain's code; after the resume it times out.
    const int32_t first = shortAcquire(client);
    EXPECT_TRUE(first == kNotAcceptingIO || first == 0) << first;
    steps.let(0);
    ASSERT_EQ(resumed.wait_for(kInterleavingWatchdog), std::future_status::ready);

    EXPECT_EQ(shortAcquire(client), 0) << "the acquire's own end aborted its whole FIFO";
    EXPECT_EQ(fifoCall(client, kStopFifo, kOwner, kRx), 0);
    EXPECT_EQ(fifoCall(client, kStartFifo, kOwner, kRx), 0);
    EXPECT_EQ(shortAcquire(client), 0);
}

}  // namespace
}  // namespace drain_aborts
}  // namespace fpgadevicetest
