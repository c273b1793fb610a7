// The room of the abort set while a reset or abort runs: with every client slot taken by the clients'
// aborts and the call's own reason standing beside them, a client that calls abortWaits again must keep
// the abort it already has, both halves, whatever its new raise answers.
#include <future>
#include <vector>

#include "tests/fpga/abort_halves.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace abort_room_beside_failing_reset {
namespace {

constexpr uint64_t kOwnerA = 0xA1, kOwnerB = 0xB2;
// The clients' share of the set: its 32 slots less the two kept for the device's own reasons.
constexpr int kClientRoom = 30;

// A holds the receive FIFO, whose channel does not stop; B holds the transmit FIFO. B and 29 other
// clients have called abortWaits: every client slot is taken. Their stops came while the channel still
// stopped and A started its FIFO again: a FIFO an earlier stop left halted would refuse the reset at its
// check, before its own reason is raised.
class AbortRoomBesideFailingReset : public AbortHalves<StuckChannel> {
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
        ASSERT_EQ(abortWaits(*b_), 0);
        for (int i = 1; i < kClientRoom; ++i) {
            others_.push_back(&open());
            ASSERT_EQ(abortWaits(*others_.back()), 0);
        }
        ASSERT_EQ(fifoCall(*a_, kStartFifo, kOwnerA, kLoopbackRx), 0);
        keepFromStopping(kLoopbackRx, true);
    }

    std::pair<bool, bool> halvesStanding() { return AbortHalves::halvesStanding(*b_, kOwnerB, kRing); }

    static constexpr int kCaller = 1;
    hostharness::File* a_ = nullptr;
    hostharness::File* b_ = nullptr;
    std::vector<hostharness::File*> others_;
    UserMemory rxA_{kRing}, txB_{kRing};
};

// A's reset is held once it has raised its own reason (it has let go of the abort set's mutex); B calls
// abortWaits again meanwhile. The set is full for clients, but B's abort stands already, so its raise
// replaces its own: both halves stand once A's reset has failed.
TEST_F(AbortRoomBesideFailingReset, AClientsSecondAbortWaitsKeepsItsFirst) {
    auto* context = device->getFpgaContext();
    void* abortSet = Interleaving::firstMutexOf([&] { context->aborts.stands(nullptr); });
    ASSERT_NE(abortSet, nullptr);
    {
        const auto [irq, fifo] = halvesStanding();
        ASSERT_TRUE(irq && fifo) << "B's abort did not stand before the reset";
    }
    Interleaving steps({{kCaller, abortSet, false}});
    auto reset = std::async(std::launch::async, [&] {
        Interleaving::playRole(kCaller);
        StatusOnly in{0}, out{};
        return call(*a_, kReset, in, out);
    });
    mustHappen(steps.await(0), "the reset never raised its reason");
    const int32_t again = abortWaits(*b_);
    steps.let(0);
    EXPECT_EQ(reset.get(), kChannelDidNotStop);
    // Raised again (the stop of A's channel answers): never refused for want of room.
    EXPECT_EQ(again, kChannelDidNotStop);
    // The other clients' aborts answer the same code: they end with their closes, and B's alone shows.
    for (hostharness::File* other : others_) harness.close(*other);
    const auto [irq, fifo] = halvesStanding();
    EXPECT_TRUE(irq) << "B's abort lost its IRQ half (its second abortWaits answered " << again << ")";
    EXPECT_TRUE(fifo) << "B's abort lost its FIFO half (its second abortWaits answered " << again << ")";

    // Nothing stays held: the channel stops, and a reset that succeeds ends every abort.
    keepFromStopping(kLoopbackRx, false);
    StatusOnly in{0}, out{};
    EXPECT_EQ(call(*a_, kReset, in, out), 0);
}

}  // namespace
}  // namespace abort_room_beside_failing_reset
}  // namespace fpgadevicetest
