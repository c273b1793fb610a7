// A card gone from the bus answers all ones to every read. No FIFO start, acquire or stop of a client
// takes that for an answer: a start refuses (-52018), an acquire fails without a count beyond what
// moved, and a stop does not count as one (-63150, the ring stays pinned). Back on the bus, the FIFOs
// run again.
#include "tests/fpga/fifo/bus_gone_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace bus_gone {
namespace {

// A FIFO stopped before the card left: its start reads every handshake bit set, link ready included.
TEST_F(BusGone, AStartRefusesAndTheFifoHandsOutNothing) {
    auto& a = startA();
    if (HasFatalFailure()) return;
    ASSERT_EQ(fifoCall(a, kStopFifo, kOwner, kLoopbackRx), 0);
    leaveBus();
    EXPECT_EQ(fifoCall(a, kStartFifo, kOwner, kLoopbackRx), kHardwareCheckFailed);
    uint64_t acquired = 0;
    EXPECT_EQ(acquire(a, kOwner, kLoopbackRx, 1, 0, &acquired), kNotStarted);
    EXPECT_EQ(acquired, 0u);
    expectTheCardWorksOnceBack(a);
}

struct RegisterCase {
    const char* name;
    uint64_t offset;  // in BAR 0
};
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class OneRegisterGone : public BusGone, public ::testing::WithParamInterface<RegisterCase> {};

// One register of the start's handshakes reads all ones, the rest of the card answers: the start still
// refuses with -52018, and once the register answers again the FIFO starts and runs.
TEST_P(OneRegisterGone, AStartRefusesAndTheFifoHandsOutNothing) {
    auto& a = startA();
    if (HasFatalFailure()) return;
    ASSERT_EQ(fifoCall(a, kStopFifo, kOwner, kLoopbackRx), 0);
    hosthw::FaultRule rule;
    rule.space = hosthw::Space::kMemory;
    rule.bar = 0;
    rule.offsetBegin = GetParam().offset;
    rule.offsetEnd = GetParam().offset + 4;
    rule.write = false;
    card->injectFault(rule);
    EXPECT_EQ(fifoCall(a, kStartFifo, kOwner, kLoopbackRx), kHardwareCheckFailed);
    uint64_t acquired = 0;
    EXPECT_EQ(acquire(a, kOwner, kLoopbackRx, 1, 0, &acquired), kNotStarted);
    EXPECT_EQ(acquired, 0u);
    card->clearFaults();
    expectTheCardWorksOnceBack(a);
}

constexpr uint64_t kRxChannelBlock = 0x40000 + (uint64_t{kLoopbackRx} << 8);  // the bridge's default geometry

INSTANTIATE_TEST_SUITE_P(
    Handshakes, OneRegisterGone,
    ::testing::Values(
        RegisterCase{"FpgaFifoStatus", hosthw::fpga::HostFpga::kWindowOffset + hosthw::VirtualBasecard::kRxOffset + 4},
        RegisterCase{"ChannelOperationAfterReset", kRxChannelBlock + 88},
        RegisterCase{"ChannelStatusLinkReady", kRxChannelBlock + 96}),
    [](const ::testing::TestParamInfo<RegisterCase>& info) { return info.param.name; });

struct AcquireCase {
    const char* name;
    uint32_t fifo;
    uint64_t bytes;
    uint32_t timeout;
};
void PrintTo(const AcquireCase& c, std::ostream* os) { *os << c.name; }

class BusGoneAcquire : public BusGone, public ::testing::WithParamInterface<AcquireCase> {};

// The counts read as all ones: none of them is a count. The answer is never more than moved, nor (host
// to FPGA) more than the ring holds beyond what moved.
TEST_P(BusGoneAcquire, FailsAndAnswersNoBytesThatNeverCame) {
    auto& a = startA();
    if (HasFatalFailure()) return;
    leaveBus();
    const AcquireCase& c = GetParam();
    uint64_t acquired = 0;
    EXPECT_EQ(acquire(a, kOwner, c.fifo, c.bytes, c.timeout, &acquired), kHardwareCheckFailed);
    EXPECT_LE(acquired, c.fifo == kLoopbackTx ? kRing + kMoved : kMoved);
    expectTheCardWorksOnceBack(a);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BusGoneAcquire,
    ::testing::Values(AcquireCase{"ReceiveBeyondWhatCame", kLoopbackRx, kBusGoneMoved + 1, 0},
                      AcquireCase{"ReceiveWithinWhatCame", kLoopbackRx, 1, 0},
                      AcquireCase{"ReceiveAfterATimeOut", kLoopbackRx, kBusGoneMoved + 1, 1000},
                      AcquireCase{"TransmitTwiceTheRing", kLoopbackTx, 2 * kBusGoneRing, 0},
                      AcquireCase{"TransmitWithinTheRing", kLoopbackTx, 1, 0},
                      AcquireCase{"TransmitAfterATimeOut", kLoopbackTx, 2 * kBusGoneRing, 1000}),
    [](const ::testing::TestParamInfo<AcquireCase>& info) { return info.param.name; });

// A stop reads the channel as all ones: not stopped. The ring stays pinned under the channel, which
// may still write it, until a stop succeeds.
TEST_F(BusGone, AStopDoesNotCountAsAStop) {
    auto& a = startA();
    if (HasFatalFailure()) return;
    const uint64_t bus = bridge().channelDataAddress(kLoopbackRx);
    leaveBus();
    EXPECT_EQ(fifoCall(a, kStopFifo, kOwner, kLoopbackRx), kChannelDidNotStop);
    EXPECT_EQ(fifoCall(a, kUnlockFifoBuffer, kOwner, kLoopbackRx), kChannelDidNotStop);
    EXPECT_NE(hostkal::dma::resolve(bus, 1), nullptr) << "the ring went under a channel that may run";
    expectTheCardWorksOnceBack(a);
}

}  // namespace
}  // namespace bus_gone
}  // namespace fpgadevicetest
