// The FPGA interface driven as an unlucky or hostile client would, from several threads: removal while
// calls wait, releases that race waits, a context rebuild and other sessions' calls beside a wait.
// Everything goes through the harness; waits that must end are ended by the step under test, never by
// a time-out.
#include <chrono>
#include <future>

#include "core/platform/qokal_sync.h"
#include "host/kal/kal_control.h"
#include "tests/fpga/defects_fixture.h"
#include "tests/fpga/download_record.h"

namespace fpgadevicetest {
namespace {

using namespace defects;

// ---- Removal while clients wait ------------------------------------------------------------------

enum class WaitKind { kIrq, kIrqAllBits, kIrqHighBit, kFifoAcquire, kFifoRead };

class RemovalEndsWaits : public FpgaDefects, public ::testing::WithParamInterface<WaitKind> {};

// A client waits without limit; removal ends the call promptly with the removal code, the client closes
// its file afterwards and unload finds nothing left.
TEST_P(RemovalEndsWaits, WithTheRemovalCodeAndNothingLeaked) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    UserMemory tx(kRing), rx(kRing);
    const uint64_t owner = 77;
    const WaitKind kind = GetParam();
    if (kind == WaitKind::kFifoAcquire || kind == WaitKind::kFifoRead) {
        ASSERT_EQ(deploy(file, owner, 0, tx), 0);
        ASSERT_EQ(deploy(file, owner, 1, rx), 0);
        ASSERT_EQ(fifoCall(file, kStartFifo, owner, 1), 0);
        ASSERT_EQ(fifoCall(file, kStartFifo, owner, 0), 0);
    }
    std::promise<int32_t> ended;
    std::thread waiter([&] {
        int32_t status = 0;
        bool timedOut = false;
        switch (kind) {
            case WaitKind::kIrq:
                waitOnIrqs(file, 0x1, 0xFFFFFFFF, &timedOut, &status);
                break;
            case WaitKind::kIrqAllBits:
                waitOnIrqs(file, 0xFFFFFFFF, 0xFFFFFFFF, &timedOut, &status);
                break;
            case WaitKind::kIrqHighBit:
                waitOnIrqs(file, 0x80000000, 0xFFFFFFFF, &timedOut, &status);
                break;
            case WaitKind::kFifoAcquire:  // more ring space than the ring has
                status = acquire(file, owner, 0, 2 * kRing, 0xFFFFFFFF);
                break;
            case WaitKind::kFifoRead:  // data nobody sends
                status = acquire(file, owner, 1, 512, 0xFFFFFFFF);
                break;
        }
        ended.set_value(status);
    });
    untilSomeoneWaits();
    removeDevice();
    waiter.join();
    EXPECT_EQ(ended.get_future().get(), kRemoved);
    for (auto& f : files) harness.close(f);
    files.clear();
    deleteDevice();
    const auto report = harness.unload();
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
    EXPECT_EQ(report.blocksSinceLoad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Waits, RemovalEndsWaits,
                         ::testing::Values(WaitKind::kIrq, WaitKind::kIrqAllBits, WaitKind::kIrqHighBit,
                                           WaitKind::kFifoAcquire, WaitKind::kFifoRead));

// ---- Releases racing waits -----------------------------------------------------------------------

// An unreserve (and a close) of the session ends its own acquire that waits without limit instead of
// waiting for it under the manager's mutex; another session's abortWaits then still gets through, and
// the FIFO carries data again afterwards.
TEST_F(FpgaDefects, UnreserveEndsABlockedAcquireAndTheFifoCarriesDataAgain) {
    auto& file = open();
    auto& other = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    UserMemory tx(kRing), rx(kRing);
    const uint64_t owner = 5;
    ASSERT_EQ(deploy(file, owner, 0, tx), 0);
    ASSERT_EQ(deploy(file, owner, 1, rx), 0);
    ASSERT_EQ(fifoCall(file, kStartFifo, owner, 1), 0);
    ASSERT_EQ(fifoCall(file, kStartFifo, owner, 0), 0);

    std::promise<int32_t> ended;
    std::thread waiter([&] { ended.set_value(acquire(file, owner, 1, 512, 0xFFFFFFFF)); });
    untilSomeoneWaits();
    EXPECT_EQ(fifoCall(file, kUnreserveFifo, owner, 1), 0);
    waiter.join();
    EXPECT_EQ(ended.get_future().get(), -52023);
    EXPECT_EQ(simple(other, kAbortWaits), 0);
    EXPECT_EQ(simple(other, kReset), 0);
    // The unreserved FIFO lost its buffer and its reservation: the other session takes it.
    EXPECT_EQ(fifoObject(1)->getState(), qokova::FpgaFifo::kNoBuffer);
    EXPECT_EQ(fifoObject(1)->getLockedBuffer(), nullptr);
    ASSERT_EQ(deploy(other, owner, 1, rx), 0);
    ASSERT_EQ(fifoCall(other, kStartFifo, owner, 1), 0);
    ASSERT_EQ(fifoCall(file, kStartFifo, owner, 0), 0);

    uint64_t got = 0;
    ASSERT_EQ(acquire(file, owner, 0, 2000, 1000, &got), 0);
    for (int i = 0; i < 2000; ++i) tx.data()[i] = static_cast<uint8_t>(i * 5 + 3);
    ReleaseIn release{owner, 0, 0, 2000, 0, 0};
    StatusOnly out{};
    ASSERT_EQ(call(file, kReleaseFifoBytes, release, out), 0);
    ASSERT_EQ(acquire(other, owner, 1, 2000, 1000, &got), 0);
    ASSERT_GE(got, 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(rx.data()[i], static_cast<uint8_t>(i * 5 + 3)) << i;
}


// Two releases at once on a session holding one personality give back one: the count never goes below
// zero and another session's personality stays.
TEST_F(FpgaDefects, ConcurrentReleasesGiveBackOnePersonality) {
    auto& first = open();
    auto& second = open();
    bool downloaded = false;
    ASSERT_EQ(configure(second, kSignatureA, &downloaded), 0);
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(configure(first, kSignatureA, &downloaded), 0);
        ASSERT_EQ(context()->personalityCount, 2);
        std::atomic<int> ready{0};
        auto release = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            releasePersonality(first, 0, false);
        };
        std::thread a(release);
        std::thread b(release);
        a.join();
        b.join();
        ASSERT_EQ(context()->personalityCount, 1) << round;
    }
    harness.close(first);
    EXPECT_EQ(context()->personalityCount, 1);
}

// ---- Device-level paths ------------------------------------------------------------------------------

// A context rebuild while an acquire without limit sleeps and another session configures (the acquire
// sleeps outside the reader lock, so the configure may finish first or still hold the writer lock): the
// rebuild ends the waits before it takes the device lock, so all three finish.
TEST_F(FpgaDefects, ContextRebuildWithAConfigureQueuedBehindAWait) {
    auto& waiting = open();
    auto& configuring = open();
    bool downloaded = false;
    ASSERT_EQ(configure(waiting, kSignatureA, &downloaded), 0);
    UserMemory rx(kRing);
    ASSERT_EQ(deploy(waiting, 1, 1, rx), 0);
    ASSERT_EQ(fifoCall(waiting, kStartFifo, 1, 1), 0);
    auto* old = context();

    std::promise<int32_t> acquireEnded, configureEnded;
    std::thread waiter([&] { acquireEnded.set_value(acquire(waiting, 1, 1, 512, 0xFFFFFFFF)); });
    untilSomeoneWaits();
    std::thread configurer([&] {
        bool again = false;
        configureEnded.set_value(configure(configuring, kSignatureA, &again));
    });
    auto configuredFuture = configureEnded.get_future();
    while (old->lock.getWriterFlag() == 0 &&
           configuredFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::this_thread::yield();
    }
    tStatus status;
    device->rebuildFpgaContext(status);
    EXPECT_TRUE(status.isSuccess()) << status.getCode();
    waiter.join();
    configurer.join();
    EXPECT_NE(acquireEnded.get_future().get(), 0);
    const int32_t configured = configuredFuture.get();
    EXPECT_TRUE(configured == 0 || configured == static_cast<int32_t>(0xBFFA9179u)) << configured;
    EXPECT_NE(context(), old);
}

// An IRQ wait without limit holds nothing a configure or a close of other sessions needs, and a signal
// to the waiting thread ends it.
TEST_F(FpgaDefects, IrqWaitWithoutLimitBlocksNeitherConfigureNorCloseAndEndsOnASignal) {
    auto& waiting = open();
    auto& configuring = open();
    auto& closing = open();
    bool downloaded = false;
    ASSERT_EQ(configure(waiting, kSignatureA, &downloaded), 0);
    std::atomic<void*> thread{nullptr};
    std::promise<int32_t> ended;
    std::thread waiter([&] {
        thread.store(nQOKAL100_getThreadHandle());
        int32_t status = 0;
        bool timedOut = false;
        waitOnIrqs(waiting, 0x4, 0xFFFFFFFF, &timedOut, &status);
        hostkal::clearPendingInterrupt();
        ended.set_value(status);
    });
    while (personality->irqMask() != 0x4) std::this_thread::yield();
    EXPECT_EQ(configure(configuring, kSignatureA, &downloaded), 0);
    EXPECT_FALSE(downloaded);
    harness.close(closing);
    EXPECT_EQ(context()->personalityCount, 2);
    hostkal::interruptThread(thread.load());
    waiter.join();
    EXPECT_EQ(ended.get_future().get(), -52025);
    EXPECT_EQ(personality->irqMask(), 0u);
}

}  // namespace
}  // namespace fpgadevicetest
