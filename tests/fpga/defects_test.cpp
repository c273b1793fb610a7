// The FPGA interface driven as an unlucky or hostile client would: removal while calls wait, releases that
// race waits, refused arguments, and the codes that only these tests reach. Everything goes through the
// harness; waits that must end are ended by the step under test, never by a time-out.
#include <chrono>
#include <future>

#include "core/platform/qokal_sync.h"
#include "host/kal/kal_control.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/download_record.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

constexpr uint32_t kAbort = 0x4020830F;
constexpr uint32_t kIrqNodeReserve = 0x4020831E;
constexpr uint32_t kIrqNodeUnreserve = 0x4020831F;
constexpr uint32_t kUnlockFifoBuffer = 0x40208328;
constexpr uint32_t kStopFifo = 0x4020832A;
constexpr uint32_t kUnreserveFifo = 0x4020832D;
constexpr uint32_t kDownloadToFlash = 0x40208332;
constexpr uint32_t kSetFlashAutoloadMode = 0x40208333;
constexpr uint32_t kGetFlashAutoloadMode = 0x80208334;
constexpr uint32_t kClearFlash = 0x40208335;
constexpr uint32_t kGetP2PEndpointId = 0x8020833C;

constexpr int32_t kRemoved = -52022;  // what removal ends a waiting call with
constexpr uint64_t kRing = 4 * kPage;

class FpgaDefects : public FpgaEndToEnd {
  protected:
    wqtkova::AtomicKovaDeviceContext* context() { return device->getFpgaContext(); }

    int32_t deploy(const hostharness::File& file, uint64_t owner, uint32_t fifo, const UserMemory& memory,
                   uint64_t size = kRing) {
        return FpgaEndToEnd::deploy(file, owner, fifo, memory, size);
    }

    int32_t simple(const hostharness::File& file, uint32_t code) {
        StatusOnly in{0}, out{};
        return call(file, code, in, out);
    }

    // The FIFO's locked buffer and state, as the FPGA object holds them.
    qokova::FpgaFifo* fifoObject(uint32_t index) {
        qokova::FpgaFifo* fifo = context()->fpga.getFifoManager().peekFifo(index);
        EXPECT_NE(fifo, nullptr);
        return fifo;
    }

    // Waits until a client thread sleeps in a single-use event wait.
    static void untilSomeoneWaits(size_t count = 1) {
        while (hostkal::clientWaitingThreadCount() < count) std::this_thread::yield();
    }
};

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

// A wait for no IRQ at all could never be ended by an IRQ: it is refused before it parks.
TEST_F(FpgaDefects, IrqWaitForAnEmptySetIsRefused) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    int32_t status = 0;
    bool timedOut = false;
    for (const uint32_t timeout : {0u, 10u, 0xFFFFFFFFu}) {
        EXPECT_EQ(waitOnIrqs(file, 0, timeout, &timedOut, &status), 0u);
        EXPECT_EQ(status, -52003) << timeout;
    }
    EXPECT_EQ(personality->irqMask(), 0u);
}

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

// A session that holds no personality still gives its FIFO reservations back when it releases.
TEST_F(FpgaDefects, ReleaseWithoutAPersonalityGivesTheFifosBack) {
    auto& owner = open();
    auto& user = open();
    auto& next = open();
    bool downloaded = false;
    ASSERT_EQ(configure(owner, kSignatureA, &downloaded), 0);
    UserMemory memory(kRing);
    ASSERT_EQ(deploy(user, 1, 0, memory), 0);
    EXPECT_EQ(deploy(next, 1, 0, memory), -63082);
    releasePersonality(user, 1, false);
    EXPECT_EQ(deploy(next, 1, 0, memory), 0);
    EXPECT_EQ(context()->personalityCount, 1);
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

// ---- FIFO buffers ----------------------------------------------------------------------------------

// Unlocking the buffer of a started FIFO stops its channel before the pages go.
TEST_F(FpgaDefects, UnlockingAStartedFifoStopsItFirst) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    UserMemory rx(kRing);
    ASSERT_EQ(deploy(file, 9, 1, rx), 0);
    ASSERT_EQ(fifoCall(file, kStartFifo, 9, 1), 0);
    auto* board = static_cast<qokova::BoardFifoBrigo*>(fifoObject(1)->getBoardFifo());
    virtualCard->rx().takeControlWrites();
    EXPECT_EQ(fifoCall(file, kUnlockFifoBuffer, 9, 1), 0);
    EXPECT_EQ(fifoObject(1)->getState(), qokova::FpgaFifo::kNoBuffer);
    EXPECT_EQ(fifoObject(1)->getLockedBuffer(), nullptr);
    // The FPGA side was disabled and reset, the bridge channel reports stopped.
    const auto writes = virtualCard->rx().takeControlWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], qokova::FpgaDmaChannelBrigo::kControlDisable);
    EXPECT_NE(nQOKAL100_memoryRead32(board->getChannel()->getBlock() +
                                     nVEXAK000::nQOAPAL000::nBRIGO::kChannelOperation) &
                  nVEXAK000::nQOAPAL000::nBRIGO::kOpStoppedBit,
              0u);
    // Nothing runs that a stop could still find: start needs a buffer again.
    EXPECT_EQ(fifoCall(file, kStartFifo, 9, 1), -61252);
}

// ---- Refused arguments -----------------------------------------------------------------------------

// Single registers are words; misaligned offsets are refused with the bad-argument code before any bus
// access.
TEST_F(FpgaDefects, MisalignedRegisterAccessesAreRefusedBeforeTheBus) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    virtualCard->log().clear();
    for (const uint32_t offset : {0x4001u, 0x4002u, 0x4003u, 0x1FFFEu}) {
        TwoU32Status writeIn{offset, 1, 0};
        StatusOnly out{};
        EXPECT_EQ(call(file, kWrite32, writeIn, out), -52003) << offset;
        U32Status readIn{offset, 0}, readOut{};
        EXPECT_EQ(call(file, kRead32, readIn, readOut), -52003) << offset;
        UserMemory buffer(kPage);
        BlockIn block{offset, 0, buffer.address(), 8, 4, 4, 0};
        EXPECT_EQ(call(file, kReadBlock, block, out), -52003) << offset;
    }
    UserMemory buffer(kPage);
    StatusOnly out{};
    BlockIn oddStride{0x4000, 0, buffer.address(), 8, 4, 6, 0};
    EXPECT_EQ(call(file, kWriteBlock, oddStride, out), -52003);
    BlockIn oddWidth{0x4000, 0, buffer.address(), 12, 3, 3, 0};
    EXPECT_EQ(call(file, kWriteBlock, oddWidth, out), -52003);
    EXPECT_TRUE(virtualCard->log().entries().empty());
}

// A refused client function call reads nothing of the caller's memory: an unregistered record pointer
// gives the refusal, not a copy failure.
TEST_F(FpgaDefects, ClientFunctionCallRefusesBeforeItCopies) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    std::vector<uint8_t> unregistered(16);
    ClientIn in{1, 3, reinterpret_cast<uint64_t>(unregistered.data()), 16, 0, 0, 0, 0};
    StatusOnly out{};
    EXPECT_EQ(call(file, kClientFunctionCall, in, out), -63193);
}

// ---- Codes that no other test reaches ----------------------------------------------------------------

TEST_F(FpgaDefects, RemainingCodesDoWhatTheySay) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    auto* ctx = context();

    // IRQ nodes: reserve adds one, unreserve takes one away.
    const u32 nodes = ctx->irqHandler.getNodeCount();
    EXPECT_EQ(simple(file, kIrqNodeReserve), 0);
    EXPECT_EQ(ctx->irqHandler.getNodeCount(), nodes + 1);
    EXPECT_EQ(simple(file, kIrqNodeUnreserve), 0);
    EXPECT_EQ(ctx->irqHandler.getNodeCount(), nodes);

    // Unlock and unreserve of a deployed FIFO.
    UserMemory memory(kRing);
    ASSERT_EQ(deploy(file, 3, 0, memory), 0);
    ASSERT_NE(fifoObject(0)->getLockedBuffer(), nullptr);
    EXPECT_EQ(fifoCall(file, kUnlockFifoBuffer, 3, 0), 0);
    EXPECT_EQ(fifoObject(0)->getLockedBuffer(), nullptr);
    auto& other = open();
    EXPECT_EQ(fifoCall(other, kStopFifo, 3, 0), -63082);
    EXPECT_EQ(fifoCall(other, kUnreserveFifo, 3, 0), -52010);  // not the holder
    EXPECT_EQ(fifoCall(file, kUnreserveFifo, 3, 0), 0);
    EXPECT_EQ(fifoCall(other, kStopFifo, 3, 0), 0);

    // Abort stops the started FIFOs and leaves the logic usable.
    ASSERT_EQ(deploy(other, 3, 1, memory), 0);
    ASSERT_EQ(fifoCall(other, kStartFifo, 3, 1), 0);
    EXPECT_EQ(simple(file, kAbort), 0);
    EXPECT_EQ(fifoObject(1)->getState(), qokova::FpgaFifo::kBufferSet);
    TwoU32Status writeIn{0x4000, 0x12345678, 0};
    StatusOnly out{};
    EXPECT_EQ(call(file, kWrite32, writeIn, out), 0);

    // Download of the same bitfile again: the FPGA is programmed anew and the signature checked.
    const auto programmedBefore = fpga->counters().accepted;
    const auto image = hosthw::VirtualBasecard::deployment(kSignatureA, 0xFFFFFFFF).bitfile;
    UserMemory bitfile(64 * kPage);
    std::memcpy(bitfile.data(), image.data(), image.size());
    DownloadIn download{bitfile.address(), static_cast<uint32_t>(image.size()), 0};
    EXPECT_EQ(call(file, kDownloadToFpga, download, out), 0);
    EXPECT_EQ(fpga->counters().accepted, programmedBefore + 1);
    const auto otherImage = hosthw::VirtualBasecard::deployment(kSignatureB, 0xFFFFFFFF).bitfile;
    std::memcpy(bitfile.data(), otherImage.data(), otherImage.size());
    download.bitfileSize = static_cast<uint32_t>(otherImage.size());
    EXPECT_EQ(call(file, kDownloadToFpga, download, out), qokova::kStatusSignatureMismatch);

    // The basecard has no peer-to-peer endpoints: every index answers 0.
    U32Status endpointIn{0, 0}, endpointOut{};
    EXPECT_EQ(call(file, kGetP2PEndpointId, endpointIn, endpointOut), 0);
    EXPECT_EQ(endpointOut.value, 0u);

    // Flash operations: refused while a personality is held (its in-use status), and without a flash
    // on this board once none is.
    UserMemory flashImage(kPage);
    DownloadIn flash{flashImage.address(), 256, 0};
    EXPECT_EQ(call(file, kDownloadToFlash, flash, out), -61141);
    EXPECT_EQ(simple(file, kClearFlash), -61141);
    releasePersonality(file, 0, true);
    EXPECT_EQ(ctx->personalityCount, 0);
    EXPECT_EQ(call(file, kDownloadToFlash, flash, out), qokova::kStatusFeatureNotSupported);
    EXPECT_EQ(simple(file, kClearFlash), qokova::kStatusFeatureNotSupported);
    U32Status modeIn{1, 0};
    EXPECT_EQ(call(file, kSetFlashAutoloadMode, modeIn, out), qokova::kStatusFeatureNotSupported);
    StatusOnly none{0};
    U32Status mode{};
    EXPECT_EQ(call(file, kGetFlashAutoloadMode, none, mode), qokova::kStatusFeatureNotSupported);
    EXPECT_EQ(mode.value, 0xFFFFFFFFu);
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

// Unmapping after the context was rebuilt touches nothing of the freed context (the session is found
// stale first); the mapping's memory is given back all the same.
TEST_F(FpgaDefects, UnmapAfterAContextRebuild) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    int32_t code = 0;
    auto mapping = harness.map(file, 0x1000, 0x20000, 16, &code);
    ASSERT_TRUE(mapping.has_value()) << code;
    tStatus status;
    device->rebuildFpgaContext(status);
    ASSERT_TRUE(status.isSuccess());
    harness.unmap(*mapping);
    U32Status readIn{0x4000, 0}, readOut{};
    EXPECT_EQ(call(file, kRead32, readIn, readOut), static_cast<int32_t>(0xBFFA9179u));
}

// A map whose bookkeeping cannot be allocated answers the allocation failure, not success with nothing
// mapped.
TEST_F(FpgaDefects, MapAllocationFailureIsReported) {
    auto& file = open();
    bool downloaded = false;
    ASSERT_EQ(configure(file, kSignatureA, &downloaded), 0);
    hostkal::failAllocationAt(1);
    int32_t code = 0;
    auto mapping = harness.map(file, 0x1000, 0x20000, 16, &code);
    hostkal::clearAllocationFailures();
    EXPECT_FALSE(mapping.has_value());
    EXPECT_LT(code, 0);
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
