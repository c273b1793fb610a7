// A client's close beside another client's reset or abort that fails on a channel that does not stop:
// the close ends its own abort only, the failed call its own only. A third client's abort, raised
// before, stands on, both halves; once it closes, nothing of the others is left.
#include <chrono>
#include <future>
#include <thread>

#include "tests/fpga/abort_halves.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace close_beside_failing_reset {
namespace {

constexpr uint64_t kOwnerA = 0xA1, kOwnerD = 0xD4;
constexpr uint32_t kSessionAbort = 0x4020830F;
constexpr auto kWatchdog = std::chrono::seconds(30);

// A holds the receive FIFO, whose channel does not stop; D holds the transmit FIFO and shows what
// stands; C's abort stands throughout.
class CloseBesideFailingReset : public AbortHalves<StuckChannel> {
  protected:
    void SetUp() override {
        StuckChannel::SetUp();
        if (HasFatalFailure()) return;
        a_ = &open();
        c_ = &open();
        d_ = &open();
        bool downloaded = false;
        ASSERT_EQ(configure(*a_, kSignatureA, &downloaded), 0);
        ASSERT_EQ(deploy(*a_, kOwnerA, kLoopbackRx, rxA_, kRing), 0);
        ASSERT_EQ(fifoCall(*a_, kStartFifo, kOwnerA, kLoopbackRx), 0);
        ASSERT_EQ(deploy(*d_, kOwnerD, kLoopbackTx, txD_, kRing), 0);
        ASSERT_EQ(fifoCall(*d_, kStartFifo, kOwnerD, kLoopbackTx), 0);
        keepFromStopping(kLoopbackRx, true);
        ASSERT_EQ(abortWaits(*c_), kChannelDidNotStop);
    }

    int32_t plainCall(const hostharness::File& file, uint32_t code) {
        StatusOnly in{0}, out{};
        return call(file, code, in, out);
    }
    template <typename T>
    T endOf(std::future<T>& done, const char* what) {
        if (done.wait_for(kWatchdog) != std::future_status::ready) {
            ADD_FAILURE() << what;
            removeDevice();
        }
        return done.get();
    }
    std::pair<bool, bool> standing() { return halvesStanding(*d_, kOwnerD, kRing); }
    // C's abort stands; once C closes, nothing does.
    void expectOnlyCsAbortLeft() {
        auto [irq, fifo] = standing();
        EXPECT_TRUE(irq) << "C's abort lost its IRQ half";
        EXPECT_TRUE(fifo) << "C's abort lost its FIFO half";
        harness.close(*c_);
        std::tie(irq, fifo) = standing();
        EXPECT_FALSE(irq) << "an IRQ half stands that no owner holds";
        EXPECT_FALSE(fifo) << "a FIFO half stands that no owner holds";
    }

    static constexpr int kCaller = 1;
    hostharness::File* a_ = nullptr;
    hostharness::File* c_ = nullptr;
    hostharness::File* d_ = nullptr;
    UserMemory rxA_{kRing}, txD_{kRing};
};

// B raises its abort and closes while A's call is held at its writer step (its own abort raised).
TEST_F(CloseBesideFailingReset, InAForcedOrder) {
    auto* context = device->getFpgaContext();
    void* writer = Interleaving::firstMutexOf([&] {
        context->lock.acquireWrite();
        context->lock.releaseWrite();
    });
    ASSERT_NE(writer, nullptr);
    for (uint32_t code : {kReset, kSessionAbort}) {
        SCOPED_TRACE(code == kReset ? "reset" : "abort");
        auto& b = open();
        ASSERT_EQ(abortWaits(b), kChannelDidNotStop);
        Interleaving steps({{kCaller, writer, true}});
        auto failing = std::async(std::launch::async, [&] {
            Interleaving::playRole(kCaller);
            return plainCall(*a_, code);
        });
        mustHappen(steps.await(0), "the call never took the writer lock");
        auto closed = std::async(std::launch::async, [&] { harness.close(b); });
        // The close ends B's abort at once; what it gives back then waits for the writer side.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        steps.let(0);
        EXPECT_EQ(endOf(failing, "the call did not end"), kChannelDidNotStop);
        endOf(closed, "the close did not end");
        const auto [irq, fifo] = standing();
        EXPECT_TRUE(irq && fifo) << "C's abort did not stand after B's close beside the failed call";
    }
    expectOnlyCsAbortLeft();
}

// No forced order: each round B raises and closes while A's call runs and fails.
TEST_F(CloseBesideFailingReset, InARace) {
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        auto& b = open();
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        auto failing = std::async(std::launch::async, [&] {
            started.wait();
            return plainCall(*a_, round % 2 == 0 ? kReset : kSessionAbort);
        });
        auto closing = std::async(std::launch::async, [&] {
            started.wait();
            const int32_t raised = abortWaits(b);
            harness.close(b);
            return raised;
        });
        go.set_value();
        EXPECT_EQ(endOf(failing, "the call did not end"), kChannelDidNotStop);
        EXPECT_EQ(endOf(closing, "B's abortWaits and close did not end"), kChannelDidNotStop);
        if (HasFatalFailure()) return;
    }
    expectOnlyCsAbortLeft();
}

}  // namespace
}  // namespace close_beside_failing_reset
}  // namespace fpgadevicetest
