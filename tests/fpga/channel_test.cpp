// DMA channels over the virtual bridge: waits of both variants timing out on the virtual clock,
// host-memory errors, the factories (waits woken or aborted from another thread:
// threads/channel_waits_test).
#include <gtest/gtest.h>

#include "fpga/channel_fixture.h"

namespace {

using namespace channeltest;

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

