// A channel that did not stop outlives the board that knew it: after the device core stops and starts
// the device (or puts it to sleep and wakes it first), the new board gives the channel's index to no
// FIFO while the channel runs, keeps the old ring pinned until a stop succeeds, and frees it then.
#include "core/basecard/board_support.h"
#include "core/platform/driver/device_core.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace restarted_device {
namespace {

using nVEXAK000::nQOAPAL000::kPnPStateNotStarted;
using nVEXAK000::nQOAPAL000::kPnPStateReady;
using nVEXAK000::nQOAPAL000::kPnPStateSleep;

constexpr uint64_t kOwnerA = 0xA1;
constexpr uint64_t kOwnerD = 0xD4;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint8_t kFill = 0x5A;
const nVEXAK000::nQOAPAL000::tEventDescriptor kNoSession{nullptr};

enum class Cycle { kStopStart, kSleepWakeStopStart };

struct CycleCase {
    const char* name;
    Cycle cycle;
};
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class RestartedDevice : public StuckChannel, public ::testing::WithParamInterface<CycleCase> {
  protected:
    void cycleDevice(Cycle cycle) {
        tStatus status;
        if (cycle == Cycle::kSleepWakeStopStart) {
            ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateSleep, 2, false, status));
            ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateReady, 0, false, status));
        }
        ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateNotStarted, 0, false, status));
        ASSERT_TRUE(device->changePnPState(kNoSession, kPnPStateReady, 0, false, status));
        ASSERT_EQ(status.getCode(), 0);
        ASSERT_TRUE(device->hasFpgaContext());
    }
    bool pinned(uint64_t bus) { return hostkal::dma::resolve(bus, 1) != nullptr; }
    // Rings the device keeps for channels that did not stop: the new board's, and those it has not
    // taken back from the boards before it.
    uint64_t ringsKept() {
        auto* board = static_cast<qokova::BoardFifoFactoryBrigo*>(device->getBoardSupport()->getBoardFifoFactory());
        return device->getKeptRings().getCount() + board->getRetiredCount();
    }
    // A's receive FIFO runs over rxA, its channel then does not stop, and the device goes round the cycle.
    void startAThenCycle() {
        auto& a = open();
        startReceiving(a, kOwnerA, txA, rxA);
        if (HasFatalFailure()) return;
        keepFromStopping(kRx, true);
        ringA = bridge().channelDataAddress(kRx);
        cycleDevice(GetParam().cycle);
    }

    UserMemory txA{kRing}, rxA{kRing};
    uint64_t ringA = 0;  // where the channel wrote A's ring
};

TEST_P(RestartedDevice, AChannelThatNeverStoppedGoesToNoNewClientUntilItStops) {
    startAThenCycle();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(writesInto(kRx, rxA)) << "A's ring went while the channel runs";
    EXPECT_EQ(ringsKept(), 1u);

    // D is refused the channel, or gets a FIFO that answers only what landed in its own ring.
    auto& d = open();
    UserMemory txD(kRing), rxD(kRing);
    std::memset(rxD.data(), kFill, kRing);
    const int32_t started = startLoopback(d, kOwnerD, txD, rxD, kRing);
    if (started == 0) {
        uint64_t acquired = 0;
        const int32_t status = acquire(d, kOwnerD, kRx, 1, 0, &acquired);
        EXPECT_FALSE(status == 0 && acquired != 0 && untouched(rxD, kFill))
            << "D was answered " << acquired << " bytes that never landed in its ring";
    } else {
        EXPECT_EQ(started, kChannelDidNotStop);
    }
    EXPECT_TRUE(writesInto(kRx, rxA)) << "A's ring went while the channel runs";

    // The channel stops at last: D's configure frees the old ring and builds the FIFO on the channel.
    keepFromStopping(kRx, false);
    ASSERT_EQ(startLoopback(d, kOwnerD, txD, rxD, kRing), 0);
    EXPECT_FALSE(pinned(ringA));
    EXPECT_EQ(ringsKept(), 0u);
    expectLoopback(d, kOwnerD, txD, rxD);
    EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kRx), 0);
    EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
    expectCleanUnload();
}

// The channel stops while no FIFO is built on it: the next board end (the unplug's stop) frees the ring.
TEST_P(RestartedDevice, ARingKeptOverTheRestartGoesAtTheNextBoardsEndOnceItsChannelStopped) {
    startAThenCycle();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pinned(ringA));
    keepFromStopping(kRx, false);
    expectCleanUnload();
    EXPECT_FALSE(pinned(ringA));
}

INSTANTIATE_TEST_SUITE_P(Cycles, RestartedDevice,
                         ::testing::Values(CycleCase{"StopStart", Cycle::kStopStart},
                                           CycleCase{"SleepWakeStopStart", Cycle::kSleepWakeStopStart}),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace restarted_device
}  // namespace fpgadevicetest
