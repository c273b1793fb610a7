// DMA channels over the virtual bridge: transfer-count and done waits of both variants woken by the
// channel's interrupt, or ended by an abort from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fpga/channel_fixture.h"

namespace {

using namespace channeltest;

// The first wait finds its target already met and must return without writing any register. The
// second wait must block until the producer's second write of 1000 lifts the count from 2000 to
// 3000, which passes the target of 2500.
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
    // 1500 is at most the 2000 already allowed, so the zero time limit still yields the current
    // count rather than a time-out.
    EXPECT_EQ(channel->waitForTransferCount(1500, 0, &timedOut, status), 2000u);
    EXPECT_FALSE(timedOut);
    // Reads may appear in the bus log, but any write would fail here.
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
    // After the interrupt-driven wait returns, the channel's notification mode must be back at 0.
    EXPECT_EQ(static_cast<qokova::BrigoDmaChannelInterrupt*>(channel)->getNotificationMode(), 0u);
    channels->destroyChannel(channel);
}

// An abort stands until it is cleared. It ends the running wait with its code, and also ends later
// zero-limit waits of either kind. After clearAbort, a one-byte wait with no time limit succeeds
// but times out, because nothing was fed.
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
        // Only the interrupt variant parks in a counted wait. The polling variant may be aborted
        // before its thread enters, and the standing abort still ends that wait.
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
        // entered shows only that the thread started, not that it is inside waitForDone; the
        // standing abort covers that gap.
        if (channel == both.interrupt) {
            while (hostkal::waitingThreadCount() == 0) std::this_thread::yield();
        } else {
            while (!entered.load()) std::this_thread::yield();
        }
        channel->abort(-61999);
        waiter.join();
        EXPECT_EQ(waitStatus.getCode(), -61999);
        // Clearing leaves the channel without a standing abort for the fixture's teardown.
        channel->clearAbort();
    }
}

}  // namespace
