// A session reset or abort that a channel which does not stop fails: it answers the failure, its own
// abort ends the waits parked across it, and once it has returned nothing of it stands but the stops it
// made: another client's FIFO it stopped stays stopped and says so. That client's IRQ and FIFO waits
// (once it starts its FIFO again) park again and time out, as after a reset that succeeded; they never
// answer the reset's abort from a call that is over. The same holds for a reset that fails at a ring the
// board kept from an ended context. A client's own abort that stood before stands on. An unplug still ends a
// parked wait.
#include <chrono>
#include <future>
#include <thread>

#include "core/fpga/object/fpga_codes.h"
#include "core/platform/driver/device_core.h"
#include "host/kal/sync_control.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/fifo/kept_ring_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace reset_beside_stuck_channel {
namespace {

constexpr int32_t kAbortedByReset = qokova::kStatusWaitsAbortedByReset;
constexpr int32_t kRemoved = -52022;                  // the device no longer accepts I/O
constexpr uint32_t kShort = 20;                       // ms, on the virtual clock
constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; a hang becomes a failure
constexpr uint64_t kOwnerA = 0xA1, kOwnerB = 0xB2;

enum class Call { kReset, kAbort };

// The waits of a client that holds the transmit FIFO (owner), beside a client's reset or abort.
template <typename Base>
class WaitsBesideReset : public Base {
  protected:
    int32_t resetOrAbort(const hostharness::File& file, Call which) {
        int32_t in = 0;
        StatusOnly out{};
        return this->call(file, which == Call::kReset ? kReset : kSessionAbort, in, out);
    }

    // An IRQ wait of file without a time-out, on a thread of its own, parked once this returns: its node
    // in the mask, and its thread asleep (a count taken before then would let the next wait's look count
    // this thread).
    std::future<int32_t> parkIrqWait(const hostharness::File& file) {
        const size_t already = hostkal::clientWaitingThreadCount();
        auto ends = std::async(std::launch::async, [this, &file] {
            int32_t status = 0;
            bool timedOut = false;
            this->waitOnIrqs(file, 0x1, 0xFFFFFFFF, &timedOut, &status);
            return status;
        });
        EXPECT_TRUE(basecard_test::eventually([&] {
            return this->personality->irqMask() == 0x1 && hostkal::clientWaitingThreadCount() > already;
        })) << "not parked";
        return ends;
    }
    // A wait of file for more ring space than its transmit FIFO has, without a time-out, parked once
    // this returns (waiting threads before it: already).
    std::future<int32_t> parkFifoWait(const hostharness::File& file, uint64_t owner, size_t already) {
        auto ends = std::async(std::launch::async, [this, &file, owner] {
            return this->acquire(file, owner, kLoopbackTx, 2 * StuckChannel::kRing, 0xFFFFFFFF);
        });
        EXPECT_TRUE(basecard_test::eventually([&] { return hostkal::clientWaitingThreadCount() > already; }))
            << "not parked";
        return ends;
    }
    // The wait's status; one that has not ended within the watchdog is ended by a removal, and fails
    // the test.
    int32_t endOf(std::future<int32_t>& wait, const char* what) {
        if (wait.wait_for(kWatchdog) != std::future_status::ready) {
            ADD_FAILURE() << what;
            this->removeDevice();
        }
        return wait.get();
    }

    // After the call has returned, file's waits park and time out: an IRQ wait, and a wait of its
    // transmit FIFO. A call that ran stopped that FIFO, whether it succeeded or failed (a stop is not
    // undone), and its client starts it again (stopped); one refused at its check left it running.
    void expectWaitsTimeOut(const hostharness::File& file, uint64_t owner, bool stopped = true) {
        int32_t status = -1;
        bool timedOut = false;
        this->waitOnIrqs(file, 0x1, kShort, &timedOut, &status);
        EXPECT_EQ(status, 0) << "an IRQ wait answered the call's abort";
        EXPECT_TRUE(timedOut);

        if (stopped) ASSERT_EQ(this->fifoCall(file, kStartFifo, owner, kLoopbackTx), 0);
        AcquireIn in{owner, kLoopbackTx, 0, 2 * StuckChannel::kRing, kShort, 0};
        AcquireOut out{};
        EXPECT_EQ(this->call(file, kAcquireFifoBytes, in, out), 0) << "a FIFO wait answered the call's abort";
        EXPECT_EQ(out.flag, 1) << "the FIFO wait did not time out";
    }

    // The channels stop at last; file's next wait parks, and an unplug ends it.
    void expectUnplugEndsAWait(const hostharness::File& file) {
        for (unsigned channel : {kLoopbackTx, kLoopbackRx}) this->keepFromStopping(channel, false);
        auto wait = parkIrqWait(file);
        EXPECT_TRUE(this->harness.unplug(*this->card));
        EXPECT_EQ(endOf(wait, "the unplug did not end the wait"), kRemoved);
        this->card = nullptr;
        this->expectCleanUnload();
    }

    // The session's abort (of its FIFOs and the logic).
    static constexpr uint32_t kSessionAbort = 0x4020830F;
};

// A holds the receive FIFO, whose channel does not stop; B holds the transmit FIFO and waits.
class ResetBesideStuckChannel : public WaitsBesideReset<StuckChannel>,
                                public ::testing::WithParamInterface<Call> {
  protected:
    void SetUp() override {
        StuckChannel::SetUp();
        if (HasFatalFailure()) return;
        a_ = &open();
        b_ = &open();
        bool downloaded = false;
        ASSERT_EQ(configure(*a_, kSignatureA, &downloaded), 0);
        ASSERT_EQ(configure(*b_, kSignatureA, &downloaded), 0);
        ASSERT_EQ(deploy(*a_, kOwnerA, kLoopbackRx, rxA_, kRing), 0);
        ASSERT_EQ(fifoCall(*a_, kStartFifo, kOwnerA, kLoopbackRx), 0);
        ASSERT_EQ(deploy(*b_, kOwnerB, kLoopbackTx, txB_, kRing), 0);
        ASSERT_EQ(fifoCall(*b_, kStartFifo, kOwnerB, kLoopbackTx), 0);
        keepFromStopping(kLoopbackRx, true);
    }

    hostharness::File* a_ = nullptr;
    hostharness::File* b_ = nullptr;
    UserMemory rxA_{kRing}, txB_{kRing};
};

TEST_P(ResetBesideStuckChannel, OtherClientsWaitsParkAndTimeOutOnceTheCallHasReturned) {
    auto irq = parkIrqWait(*b_);
    auto fifo = parkFifoWait(*b_, kOwnerB, hostkal::clientWaitingThreadCount());
    EXPECT_EQ(resetOrAbort(*a_, GetParam()), kChannelDidNotStop);
    EXPECT_EQ(endOf(irq, "the call did not end the IRQ wait"), kAbortedByReset);
    EXPECT_EQ(endOf(fifo, "the call did not end the FIFO wait"), kAbortedByReset);
    EXPECT_TRUE(writesInto(kLoopbackRx, rxA_)) << "A's ring went while the channel runs";

    expectStoppedAndSaid(*b_, kOwnerB, kLoopbackTx);
    expectWaitsTimeOut(*b_, kOwnerB);
    // A later call is refused at its check while A's halted FIFO's channel runs: it raises and stops
    // nothing, so B's FIFO runs on and B's waits time out.
    EXPECT_EQ(resetOrAbort(*b_, GetParam()), kChannelDidNotStop);
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running) << "the refused call stopped B's FIFO";
    expectWaitsTimeOut(*b_, kOwnerB, false);
    expectUnplugEndsAWait(*b_);
}

INSTANTIATE_TEST_SUITE_P(Calls, ResetBesideStuckChannel, ::testing::Values(Call::kReset, Call::kAbort),
                         [](const ::testing::TestParamInfo<Call>& info) {
                             return std::string(info.param == Call::kReset ? "Reset" : "Abort");
                         });

// A client's own abortWaits is no abort of the reset's: it stands across a reset that fails, and ends
// with one that succeeds.
class ClientAbortBesideStuckChannel : public ResetBesideStuckChannel {};

TEST_F(ClientAbortBesideStuckChannel, StandsAcrossAFailedResetAndEndsWithOneThatSucceeds) {
    StatusOnly in{0}, out{};
    EXPECT_EQ(call(*b_, kAbortWaits, in, out), kChannelDidNotStop);
    EXPECT_EQ(resetOrAbort(*a_, Call::kReset), kChannelDidNotStop);
    int32_t status = 0;
    bool timedOut = true;
    waitOnIrqs(*b_, 0x1, kShort, &timedOut, &status);
    EXPECT_EQ(status, kAbortedByReset) << "the failed reset ended B's own abort";
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(fifoCall(*b_, kStartFifo, kOwnerB, kLoopbackTx), 0);
    EXPECT_EQ(acquire(*b_, kOwnerB, kLoopbackTx, 2 * kRing, kShort), kAbortedByReset);

    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(resetOrAbort(*a_, Call::kReset), 0);
    expectWaitsTimeOut(*b_, kOwnerB);
    expectUnplugEndsAWait(*b_);
}

// A client's abortWaits that comes while another client's reset or abort runs and then fails: the failed
// call ends its own abort only, so B's stands, both halves, until a call succeeds. B's short waits answer
// the abort's code instead of timing out.
class ClientAbortBesideFailingCall : public ResetBesideStuckChannel {
  protected:
    int32_t abortWaits(const hostharness::File& file) {
        StatusOnly in{0}, out{};
        return call(file, kAbortWaits, in, out);
    }
    // Whether each half of B's abort stands: a short IRQ wait, and a short acquire of its transmit FIFO,
    // answer the abort's code. The FIFO is started unless it runs: B's abortWaits or A's failing call
    // stopped it, and a stop is not undone.
    std::pair<bool, bool> halvesStanding() {
        int32_t status = 0;
        bool timedOut = false;
        waitOnIrqs(*b_, 0x1, kShort, &timedOut, &status);
        const bool irq = status == kAbortedByReset && !timedOut;
        EXPECT_TRUE(status == kAbortedByReset || (status == 0 && timedOut)) << status;
        const int32_t started = fifoCall(*b_, kStartFifo, kOwnerB, kLoopbackTx);
        EXPECT_TRUE(started == 0 || started == kFifoRuns) << started;
        const int32_t acquired = acquire(*b_, kOwnerB, kLoopbackTx, 2 * kRing, kShort);
        EXPECT_TRUE(acquired == kAbortedByReset || acquired == 0) << acquired;
        return {irq, acquired == kAbortedByReset};
    }
    // A reset that succeeds ends every abort; A's receive channel runs again and does not stop.
    void endEveryAbort() {
        keepFromStopping(kLoopbackRx, false);
        ASSERT_EQ(resetOrAbort(*a_, Call::kReset), 0);
        const auto [irq, fifo] = halvesStanding();
        EXPECT_FALSE(irq || fifo) << "a reset that succeeded left an abort";
        ASSERT_EQ(fifoCall(*a_, kStartFifo, kOwnerA, kLoopbackRx), 0);
        keepFromStopping(kLoopbackRx, true);
    }
    wqtkova::AtomicKovaDeviceContext* context() { return device->getFpgaContext(); }

    static constexpr int32_t kFifoRuns = -61252;  // a start of a FIFO that runs
    static constexpr int kCaller = 1;             // A's reset or abort
    static constexpr int kAborter = 2;            // B's abortWaits
};

// Two orders: B's abortWaits whole while A's call holds the writer lock with its own abort raised (the
// waits ended), and B's abortWaits begun before A's call, held once its FIFO half stands, let go once
// A's call has gone as far as it can beside it. Either way A's call met A's FIFO running at its check
// (one an earlier stop left halted would refuse it before it raised anything) and fails at its stop.
TEST_F(ClientAbortBesideFailingCall, InAForcedOrderStandsAfterTheCallFailed) {
    enum class Order { kWhileTheCallRuns, kAcrossTheCallsStart };
    struct Row {
        const char* name;
        Call call;
        Order order;
    };
    const Row rows[] = {
        {"reset, abortWaits while it runs", Call::kReset, Order::kWhileTheCallRuns},
        {"abort, abortWaits while it runs", Call::kAbort, Order::kWhileTheCallRuns},
        {"reset, abortWaits across its start", Call::kReset, Order::kAcrossTheCallsStart},
        {"abort, abortWaits across its start", Call::kAbort, Order::kAcrossTheCallsStart},
    };
    void* manager = Interleaving::firstMutexOf([&] { context()->fpga.getFifoManager().getTableSize(); });
    // Let go of once the call's own reason is raised.
    void* abortSet = Interleaving::firstMutexOf([&] { context()->aborts.stands(nullptr); });
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(abortSet, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto runCall = [&] {
            Interleaving::playRole(kCaller);
            return resetOrAbort(*a_, row.call);
        };
        if (row.order == Order::kWhileTheCallRuns) {
            Interleaving steps({{kCaller, abortSet, false}});
            auto call = std::async(std::launch::async, runCall);
            mustHappen(steps.await(0), "the call never raised its abort");
            EXPECT_EQ(abortWaits(*b_), kChannelDidNotStop);
            steps.let(0);
            EXPECT_EQ(endOf(call, "the call did not end"), kChannelDidNotStop);
        } else {
            Interleaving steps({{kAborter, manager, false}, {kCaller, abortSet, false}});
            auto aborter = std::async(std::launch::async, [&] {
                Interleaving::playRole(kAborter);
                return abortWaits(*b_);
            });
            mustHappen(steps.await(0), "abortWaits never raised its FIFO half");
            auto call = std::async(std::launch::async, runCall);
            // The call goes on to raise its abort, or waits for what the held abortWaits holds.
            const auto deadline = std::chrono::steady_clock::now() + kInterleavingWatchdog;
            while (!steps.reached(1) && !steps.blocksAnother(0)) {
                mustHappen(std::chrono::steady_clock::now() < deadline,
                           "the call neither went on nor waited");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            steps.let(0);
            EXPECT_EQ(endOf(aborter, "abortWaits did not end"), kChannelDidNotStop);
            mustHappen(steps.await(1), "the call never raised its abort");
            steps.let(1);
            EXPECT_EQ(endOf(call, "the call did not end"), kChannelDidNotStop);
        }
        const auto [irq, fifo] = halvesStanding();
        EXPECT_TRUE(irq) << "the failed call ended the IRQ half of B's abort";
        EXPECT_TRUE(fifo) << "the failed call ended the FIFO half of B's abort";
        endEveryAbort();
        if (HasFatalFailure()) return;
    }
    expectUnplugEndsAWait(*b_);
}

// No forced order: A's call and B's abortWaits start together, round after round; B's abort must stand
// after every round, both halves.
TEST_F(ClientAbortBesideFailingCall, InARaceStandsAfterEveryRound) {
    constexpr int kRounds = 30;
    int irqLost = 0, fifoLost = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Call which = round % 2 == 0 ? Call::kReset : Call::kAbort;
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        auto call = std::async(std::launch::async, [&] {
            started.wait();
            return resetOrAbort(*a_, which);
        });
        auto aborter = std::async(std::launch::async, [&] {
            started.wait();
            return abortWaits(*b_);
        });
        go.set_value();
        EXPECT_EQ(endOf(call, "the call did not end"), kChannelDidNotStop);
        EXPECT_EQ(endOf(aborter, "abortWaits did not end"), kChannelDidNotStop);
        const auto [irq, fifo] = halvesStanding();
        irqLost += irq ? 0 : 1;
        fifoLost += fifo ? 0 : 1;
        endEveryAbort();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(irqLost, 0) << "B's abort lost its IRQ half in " << irqLost << " of " << kRounds << " rounds";
    EXPECT_EQ(fifoLost, 0) << "B's abort lost its FIFO half in " << fifoLost << " of " << kRounds
                           << " rounds";
    expectUnplugEndsAWait(*b_);
}

// A suspension that closes the gate (modes 0 and 1; a pause ends nothing) drains the context: its stop
// of A's FIFO fails too, and it sets no abort, so after the resume B's waits park and time out as before.
class SuspensionBesideStuckChannel : public ResetBesideStuckChannel {};

TEST_F(SuspensionBesideStuckChannel, LeavesNoAbortBehindItsResume) {
    using namespace nVEXAK000::nQOAPAL000;
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        for (u32 target : {kPnPStateIOSuspended, kPnPStateReady}) {
            tStatus status;
            ASSERT_TRUE(device->changePnPState(tEventDescriptor{nullptr}, target,
                                               target == kPnPStateReady ? 0 : mode, false, status));
            ASSERT_EQ(status.getCode(), 0);
        }
        EXPECT_TRUE(writesInto(kLoopbackRx, rxA_)) << "A's ring went while the channel runs";
        expectWaitsTimeOut(*b_, kOwnerB);
    }
    expectUnplugEndsAWait(*b_);
}

// The board keeps the receive ring of an ended context; on the new one D holds the transmit FIFO and
// waits. A reset by E fails at the kept ring, which still runs.
class KeptRingBesideReset : public WaitsBesideReset<kept_ring::KeptRing> {};

TEST_F(KeptRingBesideReset, AResetThatFailsAtAKeptRingLeavesOtherClientsWaitsWorking) {
    auto& d = keepTheRingAndConfigureTheTransmitFifo();
    if (HasFailure()) return;
    auto& e = open();
    UserMemory txD(kRing);
    ASSERT_EQ(deploy(d, 0xD4, kLoopbackTx, txD, kRing), 0);
    ASSERT_EQ(fifoCall(d, kStartFifo, 0xD4, kLoopbackTx), 0);

    auto irq = parkIrqWait(d);
    EXPECT_EQ(resetOrAbort(e, Call::kReset), kChannelDidNotStop);
    EXPECT_EQ(endOf(irq, "the reset did not end the IRQ wait"), kAbortedByReset);
    EXPECT_TRUE(ringPinned());
    expectWaitsTimeOut(d, 0xD4);
    expectUnplugEndsAWait(d);
}

}  // namespace
}  // namespace reset_beside_stuck_channel
}  // namespace fpgadevicetest
