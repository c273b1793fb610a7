// A ring kept over a sleep and wake has no board left to stop its channel: after a wake no board is built
// until the next start. The removal stops the channel once more through the bridge itself and frees
// the ring once the channel stops; a ring whose channel still runs stays pinned (and is reported leaked).
#include "core/basecard/board_support.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace kept_ring_removal {
namespace {

using nVEXAK000::nQOAPAL000::kPnPStateReady;
using nVEXAK000::nQOAPAL000::kPnPStateSleep;

constexpr uint64_t kOwnerA = 0xA1;
constexpr uint32_t kRx = kLoopbackRx;

class KeptRingRemoval : public StuckChannel {
  protected:
    // A's receive channel does not stop; the device sleeps and wakes with it running.
    void keepARingOverASleep() {
        auto& a = open();
        startReceiving(a, kOwnerA, txA, rxA);
        if (HasFatalFailure()) return;
        keepFromStopping(kRx, true);
        ringA = bridge().channelDataAddress(kRx);
        passThrough({kPnPStateSleep, kPnPStateReady});
        if (HasFatalFailure()) return;
        ASSERT_EQ(device->getBoardSupport(), nullptr) << "a board was built before the next start";
        ASSERT_EQ(device->getKeptRings().getCount(), 1u);
        ASSERT_TRUE(pinned(ringA));
    }
    bool pinned(uint64_t bus) { return hostkal::dma::resolve(bus, 1) != nullptr; }

    UserMemory txA{kRing}, rxA{kRing};
    uint64_t ringA = 0;
};

TEST_F(KeptRingRemoval, TheUnplugStopsTheChannelThroughTheBridgeAndFreesTheRing) {
    keepARingOverASleep();
    if (HasFatalFailure()) return;
    keepFromStopping(kRx, false);  // the channel can be stopped now, but no board exists to stop it
    expectCleanUnload();
    EXPECT_FALSE(pinned(ringA));
    EXPECT_FALSE(bridge().channelState(kRx).running);
}

// The removal's stop is a stop like any other: a channel that reads all ones is not known stopped, and
// its ring stays where the channel may write it. The device's end tries once more.
TEST_F(KeptRingRemoval, TheUnplugOfACardGoneFromTheBusKeepsTheRing) {
    keepARingOverASleep();
    if (HasFatalFailure()) return;
    keepFromStopping(kRx, false);
    virtualCard->leaveBus();
    removeDevice();
    EXPECT_TRUE(pinned(ringA)) << "the ring went under a channel not known stopped";
    EXPECT_EQ(device->getKeptRings().getCount(), 1u);
    virtualCard->returnToBus();
    expectCleanUnload();
    EXPECT_FALSE(pinned(ringA));
}

}  // namespace
}  // namespace kept_ring_removal
}  // namespace fpgadevicetest
