// A board fault's shutdown, on the driver's interrupt and shutdown threads, ends the context while a
// channel that does not stop still runs: the ring outlives it, kept by the board, until a device reset
// finds the channel stopped.
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/fifo/kept_ring_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace kept_ring {
namespace {

TEST_F(KeptRing, TheRingOfAContextEndedByAShutdownIsKeptUntilItsChannelStops) {
    raiseBoardFault();
    ASSERT_TRUE(basecard_test::eventually([&] { return device->getStoredErrorCode() == kBoardFaultCode; }));
    device->awaitBoardShutdowns();
    ASSERT_FALSE(device->hasFpgaContext());
    EXPECT_TRUE(writesInto(kRx, ringC_)) << "C's ring went while the channel runs";
    EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
    EXPECT_TRUE(ringPinned());
    keepFromStopping(kRx, false);
    EXPECT_EQ(resetDevice(*vexak_), 0);
    EXPECT_FALSE(bridge().channelState(kRx).running);
    EXPECT_FALSE(ringPinned());
    expectCleanUnload();
}

}  // namespace
}  // namespace kept_ring
}  // namespace fpgadevicetest
