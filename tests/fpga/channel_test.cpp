// DMA channels over the virtual bridge: transfer-count and done waits of both variants woken by the
// channel's interrupt or timing out on the virtual clock, host-memory errors, aborts, the factories.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/platform/brigo/brigo_sgl.h"
#include "fpga/fifo/fifo_fixture.h"

namespace {

using namespace fifotest;
namespace dma = hostkal::dma;

class Channels : public FifoFixture {
  protected:
    // A ring over size bytes of DMA memory for channel, started; the block at the channel's far end.
    void startRing(qokova::BrigoDmaChannel& channel, uint64_t size, bool toDevice) {
        tStatus status;
        configuration.allocateDMABuffer(buffer, size, 0, status, kPage);
        map.map(buffer, 0, size, toDevice ? 0 : 1, status);
        chain.initialize(&configuration, 1024, status);
        chain.addDMAMapSegments(map, status);
        chain.finalizeRing(status);
        ASSERT_TRUE(status.isSuccess());
        const tBRIGOSGL::tLink link = chain.getLinkAddress();
        channel.start({link.busAddress, link.length}, false);
    }
    // A chain whose one descriptor points at bus memory that is no host memory.
    void startBroken(qokova::BrigoDmaChannel& channel) {
        tStatus status;
        chain.initialize(&configuration, 1024, status);
        chain.addBuffer(0x7700000000ull, 4096, status, false);
        chain.finalizeRing(status);
        ASSERT_TRUE(status.isSuccess());
        const tBRIGOSGL::tLink link = chain.getLinkAddress();
        channel.start({link.busAddress, link.length}, false);
    }
    void TearDown() override {
        map.unmap();
        chain.release();
        configuration.freeDMABuffer(buffer);
        FifoFixture::TearDown();
    }

    // Channel 1 of the interrupt factory and channel 3 of a polling factory over the same bridge, for
    // the tests that run on both variants; both destroyed at the end of the test's scope.
    struct BothVariants {
        explicit BothVariants(Channels& fixture)
            : interruptFactory(*fixture.channels), pollingFactory(&fixture.bridgeRecord) {
            interrupt = interruptFactory.createChannel(1, made);
            polling = pollingFactory.createChannel(3, made);
        }
        ~BothVariants() {
            pollingFactory.destroyChannel(polling);
            interruptFactory.destroyChannel(interrupt);
        }
        const char* nameOf(const qokova::BrigoDmaChannel* channel) const {
            return channel == polling ? "polling" : "interrupt";
        }

        qokova::BrigoDmaChannelFactoryInterrupt& interruptFactory;
        qokova::BrigoDmaChannelFactoryPolling pollingFactory;
        tStatus made;
        qokova::BrigoDmaChannel* interrupt = nullptr;
        qokova::BrigoDmaChannel* polling = nullptr;
    };

    tPageList buffer;
    tStandardDMAMap map{&configuration};
    tBRIGOSGL chain;
};

TEST_F(Channels, TransferCountWaitWokenByTheCountInterrupt) {
    tStatus status;
    qokova::BrigoDmaChannel* channel = channels->createChannel(2, status);
    ASSERT_NE(channel, nullptr);
    auto& block = addBlock(0x100, 2, false);
    block.writeRegister(0, 4, 2);  // enabled, nothing handed over yet
    startRing(*channel, 4 * kPage, false);
    block.feed(pattern(3000, 1));
    block.writeRegister(8, 4, 2000);  // the FPGA may send 2000 bytes

    // Already reached: returned at once, no register set-up.
    card->log().clear();
    bool timedOut = true;
    EXPECT_EQ(channel->waitForTransferCount(1500, 0, &timedOut, status), 2000u);
    EXPECT_FALSE(timedOut);
    for (const hosthw::Access& a : card->log().take()) EXPECT_FALSE(a.write) << a.offset;
    EXPECT_TRUE(status.isSuccess());

    std::thread producer([&] {
        while (hostkal::waitingThreadCount() == 0) std::this_thread::yield();
        block.writeRegister(8, 4, 1000);
    });
    const uint64_t count =
        channel->waitForTransferCount(2500, qokova::BrigoDmaChannel::kNoTimeLimit, &timedOut, status);
    producer.join();
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(count, 3000u);
    EXPECT_EQ(static_cast<qokova::BrigoDmaChannelInterrupt*>(channel)->getNotificationMode(), 0u);
    channels->destroyChannel(channel);
}

TEST_F(Channels, WaitsTimeOutOnTheVirtualClock) {
    BothVariants both(*this);
    ASSERT_TRUE(both.made.isSuccess());
    tStatus status;
    for (qokova::BrigoDmaChannel* channel : {both.interrupt, both.polling}) {
        SCOPED_TRACE(both.nameOf(channel));
        for (uint32_t timeout : {0u, 250u}) {
            const uint64_t before = hostkal::virtualNow();
            bool timedOut = false;
            EXPECT_EQ(channel->waitForTransferCount(100, timeout, &timedOut, status), 0u);
            EXPECT_TRUE(timedOut);
            EXPECT_TRUE(status.isSuccess());  // a count time-out sets no code
            // Whole milliseconds of the tick count: up to one short of the time-out.
            EXPECT_GE(hostkal::virtualNow() - before + 1000000, uint64_t{timeout} * 1000000);
        }
        const uint64_t before = hostkal::virtualNow();
        channel->waitForDone(300, status);
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusWouldWait);
        EXPECT_GE(hostkal::virtualNow() - before, 300000000u);
        status.clear();
    }
}

TEST_F(Channels, HostMemoryErrorReported) {
    BothVariants both(*this);
    auto& toDevice = addBlock(0x100, 1, true);
    auto& other = addBlock(0x200, 3, true);
    for (auto* block : {&toDevice, &other}) {
        block->writeRegister(0, 4, 2);
        block->writeRegister(0, 4, 0x400);
    }
    for (qokova::BrigoDmaChannel* channel : {both.interrupt, both.polling}) {
        SCOPED_TRACE(both.nameOf(channel));
        chain.release();
        startBroken(*channel);
        EXPECT_NE(channel->readStatus() & nb::kStatusHostMemoryError, 0u);
        hostkal::clearPrintedLines();
        bool timedOut = false;
        tStatus waitStatus;
        channel->waitForTransferCount(100, 5, &timedOut, waitStatus);
        EXPECT_TRUE(timedOut);
        EXPECT_EQ(waitStatus.getCode(), qokova::fifo::kStatusHardwareFault);
        auto lines = hostkal::takePrintedLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(
                      "Error -63150 (StatusCode::HardwareFault): The FIFO reported an error accessing host "
                      "memory"),
                  std::string::npos);
    }
    // The polling done-wait finds the channel done with the error bit.
    tStatus doneStatus;
    both.polling->waitForDone(100, doneStatus);
    EXPECT_EQ(doneStatus.getCode(), qokova::fifo::kStatusHardwareFault);
    auto lines = hostkal::takePrintedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("DMA completed with CHSR Error bit set. CHSR: 8"), std::string::npos);
    // The interrupt done-wait of a channel that finished before the wait began does not wait.
    tStatus interruptDone;
    both.interrupt->waitForDone(qokova::BrigoDmaChannel::kNoTimeLimit, interruptDone);
    EXPECT_TRUE(interruptDone.isSuccess());
}

TEST_F(Channels, AbortEndsTheWaitAndEveryLaterOneUntilCleared) {
    BothVariants both(*this);
    for (qokova::BrigoDmaChannel* channel : {both.interrupt, both.polling}) {
        SCOPED_TRACE(both.nameOf(channel));
        tStatus waitStatus;
        bool timedOut = false;
        std::thread waiter([&] {
            channel->waitForTransferCount(1 << 20, qokova::BrigoDmaChannel::kNoTimeLimit, &timedOut,
                                          waitStatus);
        });
        if (channel == both.interrupt) {
            while (hostkal::waitingThreadCount() == 0) std::this_thread::yield();
        }
        channel->abort(-50405);
        waiter.join();
        EXPECT_EQ(waitStatus.getCode(), -50405);
        EXPECT_FALSE(timedOut);

        tStatus later;
        channel->waitForTransferCount(1, 0, &timedOut, later);
        EXPECT_EQ(later.getCode(), -50405);
        tStatus done;
        channel->waitForDone(0, done);
        EXPECT_EQ(done.getCode(), -50405);

        channel->clearAbort();
        tStatus cleared;
        channel->waitForTransferCount(1, 0, &timedOut, cleared);
        EXPECT_TRUE(cleared.isSuccess());
        EXPECT_TRUE(timedOut);
    }
}

// A done-wait without limit, of either variant, ends on an abort with its code.
TEST_F(Channels, AbortEndsADoneWait) {
    BothVariants both(*this);
    for (qokova::BrigoDmaChannel* channel : {both.interrupt, both.polling}) {
        SCOPED_TRACE(both.nameOf(channel));
        tStatus waitStatus;
        std::atomic<bool> entered{false};
        std::thread waiter([&] {
            entered.store(true);
            channel->waitForDone(qokova::BrigoDmaChannel::kNoTimeLimit, waitStatus);
        });
        if (channel == both.interrupt) {
            while (hostkal::waitingThreadCount() == 0) std::this_thread::yield();
        } else {
            while (!entered.load()) std::this_thread::yield();
        }
        channel->abort(-61999);
        waiter.join();
        EXPECT_EQ(waitStatus.getCode(), -61999);
        channel->clearAbort();
    }
}

TEST_F(Channels, FactoriesCreateByIndex) {
    EXPECT_EQ(channels->getChannelCount(), 8u);  // 1 << bits 20-23 of register 12
    tStatus status;
    auto* first = channels->createChannel(5, status);
    EXPECT_EQ(channels->createChannel(5, status), first);
    EXPECT_EQ(first->getBlock(), base() + bridge->channelBlockOffset(5));
    EXPECT_EQ(channels->createChannel(8, status), nullptr);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);

    // Words for channels without one, or beyond the table, are ignored.
    channels->handleDmaInterrupt(6, nb::kSourceDMA | nb::kStatusCountReached | 6);
    channels->handleDmaInterrupt(0x3FFF, nb::kSourceDMA | 0x3FFF);
    bridge->postWord(nb::kSourceDMA | nb::kStatusDone | 6);
    EXPECT_TRUE(card->interrupt().waitDelivered());

    // A callback registered on a channel sees its words.
    struct Recorder : qokova::IBoardDmaInterruptHandler {
        void handleDmaInterrupt(u32 channel, u32 word) override { seen.push_back({channel, word}); }
        std::vector<std::pair<u32, u32>> seen;
    } recorder;
    first->registerInterruptCallback(&recorder);
    bridge->postWord(nb::kSourceDMA | nb::kStatusDone | 5);
    EXPECT_TRUE(card->interrupt().waitDelivered());
    first->registerInterruptCallback(nullptr);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].first, 5u);
    channels->destroyChannel(first);
    channels->destroyChannel(nullptr);

    // The polling factory makes a new channel every time and checks no index.
    qokova::BrigoDmaChannelFactoryPolling polling(&bridgeRecord);
    tStatus pollingStatus;
    auto* a = polling.createChannel(1, pollingStatus);
    auto* b = polling.createChannel(1, pollingStatus);
    EXPECT_NE(a, b);
    polling.destroyChannel(a);
    polling.destroyChannel(b);
    polling.destroyChannel(nullptr);

    // Allocation failures.
    tStatus failing;
    hostkal::failAllocationAt(1);
    EXPECT_EQ(channels->createChannel(3, failing), nullptr);
    EXPECT_EQ(failing.getCode(), nQOAPALS100::kStatusMemoryFull);
    hostkal::clearAllocationFailures();
}

}  // namespace
