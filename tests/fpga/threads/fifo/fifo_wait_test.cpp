// A FIFO acquire without limit sleeps holding no lock that a configure or a close of other sessions needs:
// both complete while it waits; the acquire then ends with data, a signal, removal, an abort, an
// unreserve or a stop of its FIFO, each with its own code. A real-time watchdog turns a hang into a
// failure.
#include <chrono>
#include <future>

#include "core/platform/qokal_sync.h"
#include "host/kal/kal_control.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

constexpr uint32_t kUnreserveFifo = 0x4020832D;
constexpr uint32_t kStopFifo = 0x4020832A;
constexpr uint64_t kRing = 4 * kPage;
constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds

enum class End { kData, kSignal, kRemoval, kAbortWaits, kUnreserve, kStop };

class FifoWaitWithoutLimit : public FpgaEndToEnd, public ::testing::WithParamInterface<End> {};

TEST_P(FifoWaitWithoutLimit, BlocksNeitherConfigureNorCloseAndEndsWithItsCode) {
    auto& waiting = open();
    auto& configuring = open();
    auto& closing = open();
    bool downloaded = false;
    ASSERT_EQ(configure(waiting, kSignatureA, &downloaded), 0);
    UserMemory tx(kRing), rx(kRing);
    const uint64_t owner = 9;
    ASSERT_EQ(deploy(waiting, owner, 0, tx, kRing), 0);
    ASSERT_EQ(deploy(waiting, owner, 1, rx, kRing), 0);
    ASSERT_EQ(fifoCall(waiting, kStartFifo, owner, 1), 0);
    ASSERT_EQ(fifoCall(waiting, kStartFifo, owner, 0), 0);

    std::atomic<void*> thread{nullptr};
    uint64_t got = 0;
    std::promise<int32_t> acquired;
    auto acquireEnded = acquired.get_future();
    std::thread waiter([&] {
        thread.store(nQOKAL100_getThreadHandle());
        const int32_t status = acquire(waiting, owner, 1, 512, 0xFFFFFFFF, &got);
        hostkal::clearPendingInterrupt();
        acquired.set_value(status);
    });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();

    // Neither a configure of another session (it takes the writer lock) nor a close of a third session
    // waits for the acquire.
    auto others = std::async(std::launch::async, [&] {
        bool again = true;
        const int32_t configured = configure(configuring, kSignatureA, &again);
        EXPECT_FALSE(again);
        harness.close(closing);
        return configured;
    });
    const bool othersDone = others.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(othersDone) << "configure or close stands behind the acquire";
    EXPECT_EQ(acquireEnded.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    int32_t expected = 0;
    switch (GetParam()) {
        case End::kData: {
            uint64_t space = 0;
            ASSERT_EQ(acquire(waiting, owner, 0, 512, 1000, &space), 0);
            for (int i = 0; i < 512; ++i) tx.data()[i] = static_cast<uint8_t>(i * 7 + 1);
            ReleaseIn release{owner, 0, 0, 512, 0, 0};
            StatusOnly out{};
            ASSERT_EQ(call(waiting, kReleaseFifoBytes, release, out), 0);
            break;
        }
        case End::kSignal:
            hostkal::interruptThread(thread.load());
            expected = -52025;
            break;
        case End::kRemoval:
            removeDevice();
            expected = -52022;
            break;
        case End::kAbortWaits: {
            StatusOnly in{0}, out{};
            EXPECT_EQ(call(configuring, kAbortWaits, in, out), 0);
            expected = -50405;
            break;
        }
        case End::kUnreserve:
            EXPECT_EQ(fifoCall(waiting, kUnreserveFifo, owner, 1), 0);
            expected = -52023;
            break;
        case End::kStop:
            EXPECT_EQ(fifoCall(waiting, kStopFifo, owner, 1), 0);
            expected = -52023;
            break;
    }
    const bool ended = acquireEnded.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the acquire did not end";
    if (!ended) {  // unblock the waiter so that the test fails instead of hanging
        StatusOnly in{0}, out{};
        call(configuring, kAbortWaits, in, out);
    }
    waiter.join();
    if (othersDone) EXPECT_EQ(others.get(), 0);
    if (!ended) return;
    EXPECT_EQ(acquireEnded.get(), expected);
    if (GetParam() == End::kData) {
        EXPECT_GE(got, 512u);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(rx.data()[i], static_cast<uint8_t>(i * 7 + 1)) << i;
    }
    if (GetParam() == End::kRemoval) {
        for (auto& f : files) harness.close(f);
        files.clear();
        deleteDevice();
        const auto report = harness.unload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        EXPECT_EQ(report.blocksSinceLoad, 0u);
    }
}

// One wait per FIFO: a second acquire on a FIFO whose acquire sleeps answers -52031 at once instead of
// re-arming the channel under the first, which still gets its data.
TEST_F(FifoWaitWithoutLimit, SecondAcquireOnAFifoWithASleepingWaitIsBusy) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    UserMemory tx(kRing), rx(kRing);
    const uint64_t owner = 3;
    ASSERT_EQ(deploy(file, owner, 0, tx, kRing), 0);
    ASSERT_EQ(deploy(file, owner, 1, rx, kRing), 0);
    ASSERT_EQ(fifoCall(file, kStartFifo, owner, 1), 0);
    ASSERT_EQ(fifoCall(file, kStartFifo, owner, 0), 0);
    uint64_t got = 0;
    auto first = std::async(std::launch::async, [&] { return acquire(file, owner, 1, 256, 0xFFFFFFFF, &got); });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();
    EXPECT_EQ(acquire(file, owner, 1, 128, 0xFFFFFFFF), -52031);
    uint64_t space = 0;
    ASSERT_EQ(acquire(file, owner, 0, 256, 1000, &space), 0);
    for (int i = 0; i < 256; ++i) tx.data()[i] = static_cast<uint8_t>(i ^ 0x5A);
    ReleaseIn release{owner, 0, 0, 256, 0, 0};
    StatusOnly out{};
    ASSERT_EQ(call(file, kReleaseFifoBytes, release, out), 0);
    ASSERT_EQ(first.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_EQ(first.get(), 0);
    EXPECT_GE(got, 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(rx.data()[i], static_cast<uint8_t>(i ^ 0x5A)) << i;
}

INSTANTIATE_TEST_SUITE_P(Ends, FifoWaitWithoutLimit,
                         ::testing::Values(End::kData, End::kSignal, End::kRemoval, End::kAbortWaits,
                                           End::kUnreserve, End::kStop));

}  // namespace
}  // namespace fpgadevicetest
