// A channel whose reset does not take keeps the count of whoever ran it before. A FIFO start checks the
// reset took (the channel reads stopped with a transfer count of 0): otherwise it answers -63150 and the
// FIFO hands out nothing, so the next client is never answered bytes that never landed in its ring.
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace reset_not_taken {
namespace {

using nVEXAK000::nQOAPAL000::kPnPStateNotStarted;
using nVEXAK000::nQOAPAL000::kPnPStateReady;

constexpr uint64_t kOwnerA = 0xA1;
constexpr uint64_t kOwnerD = 0xD4;
constexpr int32_t kNotStarted = -52010;
constexpr uint8_t kFill = 0x5A;

struct ChannelCase {
    const char* name;
    uint32_t fifo;
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class ResetNotTaken : public StuckChannel, public ::testing::WithParamInterface<ChannelCase> {
  protected:
    // A moves 3000 bytes through its pair and stops it cleanly; the device stops and starts. The channels
    // read stopped, each with its count of 3000 still there.
    void runAThenRestart() {
        auto& a = open();
        UserMemory tx(kRing), rx(kRing);
        startReceiving(a, kOwnerA, tx, rx);
        if (HasFatalFailure()) return;
        ASSERT_EQ(fifoCall(a, kStopFifo, kOwnerA, kLoopbackRx), 0);
        ASSERT_EQ(fifoCall(a, kStopFifo, kOwnerA, kLoopbackTx), 0);
        passThrough({kPnPStateNotStarted, kPnPStateReady});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(device->hasFpgaContext());
        ASSERT_TRUE(bridge().channelState(GetParam().fifo).stopped);
        ASSERT_EQ(bridge().channelState(GetParam().fifo).transferCount, 3000u);
    }
};

TEST_P(ResetNotTaken, AStartRefusesAChannelThatKeptItsCountAndTheFifoHandsOutNothing) {
    runAThenRestart();
    if (HasFatalFailure()) return;
    const uint32_t fifo = GetParam().fifo;
    keepFromStopping(fifo, true);  // the channel drops its resets from now on

    auto& d = open();
    UserMemory txD(kRing), rxD(kRing);
    std::memset(rxD.data(), kFill, kRing);
    bool downloaded = false;
    ASSERT_EQ(configure(d, kSignatureA, &downloaded), 0);
    ASSERT_EQ(deploy(d, kOwnerD, kLoopbackTx, txD, kRing), 0);
    ASSERT_EQ(deploy(d, kOwnerD, kLoopbackRx, rxD, kRing), 0);
    EXPECT_EQ(fifoCall(d, kStartFifo, kOwnerD, fifo), kChannelDidNotStop);
    uint64_t acquired = 0;
    EXPECT_EQ(acquire(d, kOwnerD, fifo, 1, 0, &acquired), kNotStarted);
    EXPECT_EQ(acquired, 0u);
    EXPECT_TRUE(untouched(rxD, kFill));
    EXPECT_FALSE(bridge().channelState(fifo).running);

    // The reset takes again: D's pair runs over its own rings.
    keepFromStopping(fifo, false);
    ASSERT_EQ(fifoCall(d, kStartFifo, kOwnerD, kLoopbackRx), 0);
    ASSERT_EQ(fifoCall(d, kStartFifo, kOwnerD, kLoopbackTx), 0);
    expectLoopbackAndStop(d, kOwnerD, txD, rxD);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Channels, ResetNotTaken,
                         ::testing::Values(ChannelCase{"Receive", kLoopbackRx}, ChannelCase{"Transmit", kLoopbackTx}),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

}  // namespace
}  // namespace reset_not_taken
}  // namespace fpgadevicetest
