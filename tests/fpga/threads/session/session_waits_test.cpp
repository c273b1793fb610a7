// FPGA sessions over the device context, with waits on threads of their own: IRQ waits woken one by one,
// aborted from another thread or ended by a reset, and a wait that a context rebuild ends.
#include <thread>

#include "core/platform/codes/platform_codes.h"
#include "host/kal/clock_control.h"
#include "tests/fpga/device_context_fixture.h"

namespace fpgadevicetest {
namespace {

using hosthw::fpga::PersonalityBlock;
using qokova::Session;

using SessionTest = DeviceContextFixture;

TEST_F(SessionTest, IrqWaitWakesOnlyTheMatchingWaiter) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, bitfile, kSignatureA, &downloaded), 0);

    u32 first = 0xFF, second = 0xFF;
    tStatus s1, s2;
    bool t1 = false, t2 = false;
    std::thread w1([&] { first = a.waitOnIrqs(0x1, 0xFFFFFFFF, &t1, s1); });
    std::thread w2([&] { second = a.waitOnIrqs(0x6, 0xFFFFFFFF, &t2, s2); });
    while (personality->irqMask() != 0x7) std::this_thread::yield();
    personality->raise(0x4);
    w2.join();
    EXPECT_EQ(second, 0x4u);
    EXPECT_TRUE(s2.isSuccess());
    while (personality->irqMask() != 0x1) std::this_thread::yield();
    tStatus ack;
    a.acknowledgeIrqs(0x4, ack);
    personality->raise(0x1);
    w1.join();
    EXPECT_EQ(first, 0x1u);
    EXPECT_TRUE(s1.isSuccess());

    // Polling sees the asserted bits without a node.
    tStatus poll;
    bool timedOut = false;
    EXPECT_EQ(a.waitOnIrqs(0x3, 0, &timedOut, poll), 0x1u);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(a.waitOnIrqs(0x2, 0, &timedOut, poll), 0u);
    EXPECT_TRUE(timedOut);
}

TEST_F(SessionTest, AbortWaitsFromAnotherThreadAndResetEndsWaits) {
    Bitfile bitfile(kSignatureA);
    Session a(context.get()), b(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, bitfile, kSignatureA, &downloaded), 0);

    tStatus waitStatus;
    bool timedOut = false;
    std::thread waiter([&] { a.waitOnIrqs(0x1, 0xFFFFFFFF, &timedOut, waitStatus); });
    while (personality->irqMask() != 0x1) std::this_thread::yield();
    tStatus resetStatus;
    b.reset(resetStatus);
    waiter.join();
    EXPECT_EQ(waitStatus.getCode(), qokova::kStatusWaitsAbortedByReset);
    EXPECT_TRUE(resetStatus.isSuccess()) << resetStatus.getCode();
    EXPECT_FALSE(context->irqHandler.isAborted());

    tStatus abortStatus;
    std::thread waiter2([&] { a.waitOnIrqs(0x2, 0xFFFFFFFF, &timedOut, abortStatus); });
    while (personality->irqMask() != 0x2) std::this_thread::yield();
    tStatus s;
    b.abortWaits(-61999, s);
    waiter2.join();
    EXPECT_EQ(abortStatus.getCode(), -61999);
    tStatus later;
    a.waitOnIrqs(0x2, 10, &timedOut, later);
    EXPECT_EQ(later.getCode(), -61999);
}

// A rebuild poisons the sessions of the old context and frees it while one of them still sleeps in an IRQ
// wait: the wait ends with the rebuild's code before the context goes, the stale session answers its
// poison code (a pending -52022 gives way to it) and touches nothing of the freed context, and the new
// context starts with no personality over the logic that is still loaded.
TEST_F(SessionTest, ContextRebuildEndsWaitsAndStartsAfresh) {
    Bitfile bitfile(kSignatureA);
    auto stale = std::make_unique<Session>(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(*stale, bitfile, kSignatureA, &downloaded), 0);
    ASSERT_TRUE(downloaded);
    tStatus waitStatus;
    std::thread waiter([&] {
        bool timedOut = false;
        stale->waitOnIrqs(0x1, 0xFFFFFFFF, &timedOut, waitStatus);
    });
    while (personality->irqMask() != 0x1) std::this_thread::yield();

    // As the device marks a session whose context it replaces: stale, and nothing of that context left.
    stale->setPoisonCode(qokova::kStatusSessionInvalidatedByReset);
    stale->forgetContext();
    buildContext();  // the old context is freed here
    waiter.join();
    EXPECT_EQ(waitStatus.getCode(), qokova::kStatusSessionInvalidatedByReset);

    tStatus pending;
    QO_SET_STATUS(pending, nQOAPALS100::kStatusNotAcceptingIO);
    EXPECT_FALSE(stale->isSessionValid(pending));
    EXPECT_EQ(pending.getCode(), qokova::kStatusSessionInvalidatedByReset);
    tStatus read;
    EXPECT_EQ(stale->read32(0x4000, read), 0xFFFFFFFFu);
    EXPECT_EQ(read.getCode(), qokova::kStatusSessionInvalidatedByReset);

    EXPECT_EQ(context->personalityCount, 0);
    Session fresh(context.get());
    ASSERT_EQ(configure(fresh, bitfile, kSignatureA, &downloaded), 0);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(context->personalityCount, 1);
    stale.reset();
    EXPECT_EQ(context->personalityCount, 1);
}

}  // namespace
}  // namespace fpgadevicetest
