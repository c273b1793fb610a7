// A ring kept when the device leaves the started state with a channel that does not stop, and the removal
// comes before any start builds a board again: asleep (no wake), or stopped. The removal stops the
// channel through the bridge and frees the ring once it stops.
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace kept_ring_removal_states {
namespace {

using nVEXAK000::nQOAPAL000::kPnPStateNotStarted;
using nVEXAK000::nQOAPAL000::kPnPStateSleep;

struct StateCase {
    const char* name;
    uint32_t state;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class KeptRingRemovalStates : public StuckChannel, public ::testing::WithParamInterface<StateCase> {};

TEST_P(KeptRingRemovalStates, TheUnplugStopsTheChannelAndFreesTheRing) {
    auto& a = open();
    UserMemory tx(kRing), rx(kRing);
    startReceiving(a, 0xA1, tx, rx);
    if (HasFatalFailure()) return;
    keepFromStopping(kLoopbackRx, true);
    const uint64_t ring = bridge().channelDataAddress(kLoopbackRx);
    passThrough({GetParam().state});
    if (HasFatalFailure()) return;
    ASSERT_EQ(device->getBoardSupport(), nullptr);
    ASSERT_EQ(device->getKeptRings().getCount(), 1u);
    keepFromStopping(kLoopbackRx, false);
    expectCleanUnload();
    EXPECT_EQ(hostkal::dma::resolve(ring, 1), nullptr);
    EXPECT_FALSE(bridge().channelState(kLoopbackRx).running);
}

INSTANTIATE_TEST_SUITE_P(States, KeptRingRemovalStates,
                         ::testing::Values(StateCase{"Asleep", kPnPStateSleep}, StateCase{"Stopped", kPnPStateNotStarted}),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kept_ring_removal_states
}  // namespace fpgadevicetest
