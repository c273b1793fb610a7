// A session reset or abort raises its abort (which wakes every wait and ends the whole-buffer transfers)
// only once its one early refusal has passed: done bits that do not answer. What it then does to the
// logic beyond the abort's flag ends with the abort when the call fails: B's receive FIFO in whole-buffer
// mode, which the call did not stop, is handed its ring again and runs on. What it stopped stays stopped
// and says so. A sends through the transmit FIFO (index 0), B receives in whole-buffer mode (index 1).
#include <string>

#include "tests/fpga/fifo/stuck_channel_fixture.h"
#include "tests/hw/reads_all_ones.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace failed_reset_side_effects {
namespace {

constexpr int32_t kHardwareCheckFailed = -52018;
constexpr uint32_t kSessionAbort = 0x4020830F;
constexpr uint64_t kOwnerA = 0xA1, kOwnerB = 0xB2;
constexpr uint32_t kWholeBuffer = 1;

class ResetSideEffects : public StuckChannel {
  protected:
    void TearDown() override {
        if (card != nullptr) card->clearFaults();
        StuckChannel::TearDown();
    }
    // A and B, each holding the loopback personality.
    void openPair() {
        a_ = &open();
        b_ = &open();
        bool downloaded = false;
        ASSERT_EQ(configure(*a_, kSignatureA, &downloaded), 0);
        ASSERT_EQ(configure(*b_, kSignatureA, &downloaded), 0);
    }
    // A's transmit FIFO in stream mode, B's receive FIFO in whole-buffer mode, and A's first kSent bytes
    // through both.
    void startPair() {
        openPair();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(deploy(*a_, kOwnerA, kLoopbackTx, txA_, kRing), 0);
        ASSERT_EQ(fifoCall(*a_, kStartFifo, kOwnerA, kLoopbackTx), 0);
        DeployIn in{kOwnerB, kLoopbackRx, 0, rxB_.address(), kRing, 0, 0, kWholeBuffer, 0, 0};
        StatusOnly out{};
        ASSERT_EQ(call(*b_, kDeployFifoSettings, in, out), 0);
        ASSERT_EQ(fifoCall(*b_, kStartFifo, kOwnerB, kLoopbackRx), 0);
        send(*a_, kOwnerA, txA_, 0, firstPattern);
        expectReceived(*b_, kOwnerB, rxB_, kSent, firstPattern);
    }
    int32_t resetOrAbort(bool reset) {
        int32_t in = 0;
        StatusOnly out{};
        return call(*a_, reset ? kReset : kSessionAbort, in, out);
    }

    hostharness::File* a_ = nullptr;
    hostharness::File* b_ = nullptr;
    UserMemory txA_{kRing}, rxB_{kRing};
};

// A's transmit channel does not stop: the call fails at it, before B's FIFO. A starts its FIFO again (a
// new stream) once the channel stops; B's whole-buffer transfer runs on and takes A's next bytes.
class WholeBufferBesideFailedCall : public ResetSideEffects, public ::testing::WithParamInterface<bool> {};

TEST_P(WholeBufferBesideFailedCall, RunsOnOnceTheCallHasFailed) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    keepFromStopping(kLoopbackTx, true);
    EXPECT_EQ(resetOrAbort(GetParam()), kChannelDidNotStop);
    keepFromStopping(kLoopbackTx, false);
    EXPECT_EQ(fifoCall(*a_, kStopFifo, kOwnerA, kLoopbackTx), 0);
    EXPECT_EQ(fifoCall(*a_, kStartFifo, kOwnerA, kLoopbackTx), 0);
    send(*a_, kOwnerA, txA_, 0, secondPattern);
    expectReceived(*b_, kOwnerB, rxB_, 2 * kSent, secondPattern);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, WholeBufferBesideFailedCall, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SessionReset" : "SessionAbort");
                         });

// The bridge's done bits read all ones from the read given on. The call reads them first before it
// raises anything, then before its stops, then once the FIFOs are stopped (the logic's reset or abort).
struct DoneBitsCase {
    const char* name;
    bool reset;
    uint64_t answered;  // reads of the done bits that answer before they read all ones
};
void PrintTo(const DoneBitsCase& c, std::ostream* os) {
    *os << c.name;
}

class DoneBitsGone : public ResetSideEffects, public ::testing::WithParamInterface<DoneBitsCase> {};

TEST_P(DoneBitsGone, TheCallLeavesEachFifoRunningOrStoppedAndSaidToBe) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    hosthw::FaultRule rule = hwtest::readsAllOnes(hosthw::fpga::HostFpga::kDoneBits);
    rule.skip = GetParam().answered;
    card->injectFault(rule);
    virtualCard->rx().takeControlWrites();
    EXPECT_EQ(resetOrAbort(GetParam().reset), kHardwareCheckFailed);
    card->clearFaults();
    const auto controls = virtualCard->rx().takeControlWrites();
    if (GetParam().answered == 0)
        EXPECT_TRUE(controls.empty())
            << "the refused call wrote control " << controls.front() << " to B's FIFO";

    if (GetParam().answered < 2) {
        // Nothing was stopped: both run on, with their counts, and no byte goes twice.
        send(*a_, kOwnerA, txA_, kSent, secondPattern);
        expectReceived(*b_, kOwnerB, rxB_, 2 * kSent, secondPattern);
    } else {
        expectStoppedAndSaid(*a_, kOwnerA, kLoopbackTx);
        expectStoppedAndSaid(*b_, kOwnerB, kLoopbackRx);
    }
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, DoneBitsGone,
                         ::testing::Values(DoneBitsCase{"ResetRefusedFirst", true, 0},
                                           DoneBitsCase{"ResetAfterItsRaise", true, 1},
                                           DoneBitsCase{"ResetAfterItsStops", true, 2},
                                           DoneBitsCase{"AbortRefusedFirst", false, 0},
                                           DoneBitsCase{"AbortAfterItsRaise", false, 1},
                                           DoneBitsCase{"AbortAfterItsStops", false, 2}),
                         [](const ::testing::TestParamInfo<DoneBitsCase>& info) {
                             return std::string(info.param.name);
                         });

// The transmit direction: B fills its transmit ring in whole-buffer mode (index 0, the logic owns the ring
// from then on) and A receives. A's call raises its abort, which ends B's transfer, then fails at done
// bits that stop answering before anything is stopped. B's FIFO was not stopped, so the logic owns its
// ring again and takes from it; B's FIFO answers as a running one.
class WholeBufferTransmitBesideFailedCall : public ResetSideEffects,
                                            public ::testing::WithParamInterface<bool> {};

TEST_P(WholeBufferTransmitBesideFailedCall, IsHandedItsRingAgain) {
    openPair();
    ASSERT_FALSE(HasFatalFailure());
    UserMemory txB{kRing}, rxA{kRing};
    DeployIn in{kOwnerB, kLoopbackTx, 0, txB.address(), kRing, 0, 0, kWholeBuffer, 0, 0};
    StatusOnly out{};
    ASSERT_EQ(call(*b_, kDeployFifoSettings, in, out), 0);
    ASSERT_EQ(fifoCall(*b_, kStartFifo, kOwnerB, kLoopbackTx), 0);
    ASSERT_EQ(deploy(*a_, kOwnerA, kLoopbackRx, rxA, kRing), 0);
    ASSERT_EQ(fifoCall(*a_, kStartFifo, kOwnerA, kLoopbackRx), 0);
    for (uint64_t i = 0; i < kRing; ++i) txB.data()[i] = firstPattern(i);
    ReleaseIn release{kOwnerB, kLoopbackTx, 0, kRing, 0, 0};
    ASSERT_EQ(call(*b_, kReleaseFifoBytes, release, out), 0);
    ASSERT_TRUE(virtualCard->tx().state().wholeBuffer);

    hosthw::FaultRule rule = hwtest::readsAllOnes(hosthw::fpga::HostFpga::kDoneBits);
    rule.skip = 1;
    card->injectFault(rule);
    virtualCard->tx().takeControlWrites();
    EXPECT_EQ(resetOrAbort(GetParam()), kHardwareCheckFailed);
    card->clearFaults();
    const auto controls = virtualCard->tx().takeControlWrites();
    ASSERT_FALSE(controls.empty()) << "the call's abort did not reach B's transfer";
    EXPECT_EQ(controls.front(), 0x200u);
    EXPECT_EQ(controls.back(), 0x400u) << "B's ring was not handed over again";
    EXPECT_TRUE(virtualCard->tx().state().wholeBuffer);
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running);
    uint64_t space = 0;
    EXPECT_EQ(acquire(*b_, kOwnerB, kLoopbackTx, 512, 0, &space), 0);
    // The logic takes B's ring on: A's receive FIFO gets the first bytes of it.
    uint64_t received = 0;
    ASSERT_EQ(acquire(*a_, kOwnerA, kLoopbackRx, kSent, 1000, &received), 0);
    EXPECT_GE(received, kSent);
    EXPECT_EQ(rxA.data()[0], firstPattern(0));
    EXPECT_EQ(fifoCall(*b_, kStopFifo, kOwnerB, kLoopbackTx), 0);
    EXPECT_EQ(fifoCall(*a_, kStopFifo, kOwnerA, kLoopbackRx), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, WholeBufferTransmitBesideFailedCall, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SessionReset" : "SessionAbort");
                         });

// C's abortWaits ends B's whole-buffer transfer (0x200) and stops the FIFOs; B starts its FIFO again, and
// the ring is handed over anew (0x400: by the start of a receive FIFO, by the release that fills a transmit
// one). When C's abort ends (C closes), that hand-over stands already: the ring is not handed over a second
// time, and the stream runs on.
class WholeBufferAfterTheAbortsEnd : public ResetSideEffects, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(WholeBufferAfterTheAbortsEnd, IsHandedOverOncePerStart) {
    const uint32_t whole = GetParam();
    const uint32_t stream = whole == kLoopbackRx ? kLoopbackTx : kLoopbackRx;
    hosthw::fifo::FifoBlock& block = whole == kLoopbackRx ? virtualCard->rx() : virtualCard->tx();
    openPair();
    ASSERT_FALSE(HasFatalFailure());
    auto& c = open();
    UserMemory wholeRing{kRing}, streamRing{kRing};
    DeployIn in{kOwnerB, whole, 0, wholeRing.address(), kRing, 0, 0, kWholeBuffer, 0, 0};
    StatusOnly out{};
    ASSERT_EQ(call(*b_, kDeployFifoSettings, in, out), 0);
    ASSERT_EQ(deploy(*a_, kOwnerA, stream, streamRing, kRing), 0);
    // B's FIFO and A's, the receive one first as a loopback starts.
    const auto startBoth = [&] {
        for (uint32_t fifo : {kLoopbackRx, kLoopbackTx}) {
            ASSERT_EQ(fifo == whole ? fifoCall(*b_, kStartFifo, kOwnerB, fifo) : fifoCall(*a_, kStartFifo, kOwnerA, fifo),
                      0);
        }
    };
    startBoth();
    ASSERT_FALSE(HasFatalFailure());

    int32_t none = 0;
    ASSERT_EQ(call(c, kAbortWaits, none, out), 0);
    EXPECT_FALSE(bridge().channelState(whole).running);
    block.takeControlWrites();
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    if (whole == kLoopbackTx) {
        for (uint64_t i = 0; i < kRing; ++i) wholeRing.data()[i] = secondPattern(i);
        ReleaseIn release{kOwnerB, kLoopbackTx, 0, kRing, 0, 0};
        ASSERT_EQ(call(*b_, kReleaseFifoBytes, release, out), 0);
    }
    const auto handedOver = block.takeControlWrites();
    ASSERT_FALSE(handedOver.empty());
    EXPECT_EQ(handedOver.back(), 0x400u) << "the start did not hand the ring over";

    harness.close(c);
    const auto controls = block.takeControlWrites();
    EXPECT_TRUE(controls.empty()) << "the abort's end wrote control " << controls.front() << " to B's FIFO";
    if (whole == kLoopbackRx) {
        send(*a_, kOwnerA, streamRing, 0, secondPattern);
        expectReceived(*b_, kOwnerB, wholeRing, kSent, secondPattern);
    } else {
        expectReceived(*a_, kOwnerA, streamRing, kSent, secondPattern);
    }
    EXPECT_EQ(fifoCall(*a_, kStopFifo, kOwnerA, stream), 0);
    EXPECT_EQ(fifoCall(*b_, kStopFifo, kOwnerB, whole), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, WholeBufferAfterTheAbortsEnd, ::testing::Values(kLoopbackRx, kLoopbackTx),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == kLoopbackRx ? "Receive" : "Transmit");
                         });

// C gave its receive FIFO back while the channel ran on (its stop answered -63150): a refusal every reset
// and abort can know before its first act. A's reset, abort or last release with a reset is refused then
// with nothing done: no abort raised, D's transmit FIFO (table index 0, before C's) not stopped, D's
// stream going on with its counts.
enum class Refused { kSessionReset, kSessionAbort, kReleaseWithReset };

class GivenBackStuckChannel : public StuckChannel, public ::testing::WithParamInterface<Refused> {};

TEST_P(GivenBackStuckChannel, RefusesTheCallBeforeItStopsAnything) {
    auto& a = open();
    auto& c = open();
    auto& d = open();
    startBesideHolder(a, c, d);
    ASSERT_FALSE(HasFatalFailure());
    send(d, kOwnerD, ringBesideD_, 0, firstPattern);
    ASSERT_FALSE(HasFatalFailure());
    uint64_t before = 0;
    ASSERT_EQ(acquire(d, kOwnerD, kLoopbackTx, 512, 0, &before), 0);
    keepFromStopping(kLoopbackRx, true);
    ASSERT_EQ(fifoCall(c, kUnreserveFifo, kOwnerC, kLoopbackRx), kChannelDidNotStop);
    virtualCard->tx().takeControlWrites();

    int32_t in = 0;
    StatusOnly out{};
    switch (GetParam()) {
        case Refused::kSessionReset:
            EXPECT_EQ(call(a, kReset, in, out), kChannelDidNotStop);
            break;
        case Refused::kSessionAbort:
            EXPECT_EQ(call(a, kSessionAbort, in, out), kChannelDidNotStop);
            break;
        case Refused::kReleaseWithReset:
            releasePersonality(a, 0, true);
            break;
    }
    const auto controls = virtualCard->tx().takeControlWrites();
    EXPECT_TRUE(controls.empty()) << "the refused call wrote control " << controls.front() << " to D's FIFO";
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running) << "the refused call stopped D's FIFO";
    uint64_t after = 0;
    EXPECT_EQ(acquire(d, kOwnerD, kLoopbackTx, 512, 0, &after), 0);
    EXPECT_GE(after, before);

    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, GivenBackStuckChannel,
                         ::testing::Values(Refused::kSessionReset, Refused::kSessionAbort,
                                           Refused::kReleaseWithReset),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             switch (info.param) {
                                 case Refused::kSessionReset:
                                     return std::string("SessionReset");
                                 case Refused::kSessionAbort:
                                     return std::string("SessionAbort");
                                 case Refused::kReleaseWithReset:
                                     return std::string("ReleaseWithReset");
                             }
                             return std::string();
                         });

// The last release with a reset whose done bits read all ones from the first read: the reset is refused
// before the handler is touched (no write to its enable register), and it stays on.
TEST_F(ResetSideEffects, AReleaseWithAResetRefusedAtTheDoneBitsLeavesTheHandlerUntouched) {
    auto& a = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    ASSERT_TRUE(personality->irqEnabled());
    card->injectFault(hwtest::readsAllOnes(hosthw::fpga::HostFpga::kDoneBits));
    card->log().clear();
    releasePersonality(a, 0, true);
    card->clearFaults();
    const size_t enableWrites = irqEnableWrites();
    EXPECT_EQ(enableWrites, 0u) << "the refused reset turned the handler off and on";
    EXPECT_TRUE(personality->irqEnabled());
    expectCleanUnload();
}

}  // namespace
}  // namespace failed_reset_side_effects
}  // namespace fpgadevicetest
