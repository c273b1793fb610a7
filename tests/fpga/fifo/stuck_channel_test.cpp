// A FIFO whose DMA channel does not stop: the stop reached its logic side (disabled and reset it) all the
// same, so the FIFO is stopped for its holder, whoever's call stopped it (the holder's stop, another
// client's abortWaits, a suspension's drain): an acquire or a release answers that it is stopped, while
// the ring's pages stay pinned under the channel. Its start, unlock and new settings try the stop again and
// answer the failure, and so does a reset. A hand-over (unreserve, release of the personality, close)
// keeps the FIFO from every client until a stop of it succeeds. The channel that runs on keeps writing its
// holder's pages and never another client's. A start that fails after its channel started, and whose
// clean-up stop fails too, leaves the FIFO stopped likewise with its ring.
#include "tests/fpga/download_record.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace stuck_channel {
namespace {

constexpr uint64_t kOwnerA = 0xA1, kOwnerB = 0xB2;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint8_t kFill = 0x5A;

enum class StopBy { kHoldersStop, kAnotherClientsAbortWaits, kDrain };
struct StopByRow {
    const char* name;
    StopBy by;
    uint32_t fifo;  // the one whose channel does not stop
};

TEST_F(StuckChannel, AStopThatDoesNotReachTheChannelIsAStopForTheHolder) {
    const StopByRow rows[] = {
        {"the holder's stop, receive", StopBy::kHoldersStop, kRx},
        {"the holder's stop, transmit", StopBy::kHoldersStop, kLoopbackTx},
        {"another client's abortWaits, receive", StopBy::kAnotherClientsAbortWaits, kRx},
        {"another client's abortWaits, transmit", StopBy::kAnotherClientsAbortWaits, kLoopbackTx},
        {"a suspension's drain, receive", StopBy::kDrain, kRx},
        {"a suspension's drain, transmit", StopBy::kDrain, kLoopbackTx},
    };
    for (const StopByRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto& a = open();
        auto& b = open();
        UserMemory txA(kRing), rxA(kRing), other(kRing);
        startReceiving(a, kOwnerA, txA, rxA);
        if (HasFatalFailure()) return;
        bool downloaded = false;
        ASSERT_EQ(configure(b, kSignatureA, &downloaded), 0);
        const uint32_t peer = row.fifo == kRx ? kLoopbackTx : kRx;
        const UserMemory& ring = row.fifo == kRx ? rxA : txA;
        keepFromStopping(row.fifo, true);

        int32_t in = 0;
        StatusOnly out{};
        switch (row.by) {
            case StopBy::kHoldersStop:
                EXPECT_EQ(fifoCall(a, kStopFifo, kOwnerA, row.fifo), kChannelDidNotStop);
                break;
            case StopBy::kAnotherClientsAbortWaits:
                EXPECT_EQ(call(b, kAbortWaits, in, out), kChannelDidNotStop);
                break;
            case StopBy::kDrain:
                passThrough(
                    {nVEXAK000::nQOAPAL000::kPnPStateIOSuspended, nVEXAK000::nQOAPAL000::kPnPStateReady});
                if (HasFatalFailure()) return;
                break;
        }
        expectHaltedAndSaid(a, kOwnerA, row.fifo, ring);
        EXPECT_EQ(fifoCall(a, kStartFifo, kOwnerA, row.fifo), kChannelDidNotStop);
        EXPECT_EQ(fifoCall(a, kUnlockFifoBuffer, kOwnerA, row.fifo), kChannelDidNotStop);
        EXPECT_EQ(deploy(a, kOwnerA, row.fifo, other, kRing), kChannelDidNotStop);
        expectHaltedAndSaid(a, kOwnerA, row.fifo, ring);
        // B's reset is refused at its check while the channel runs, before it stops anything: the FIFO
        // stays as it was, and the peer the holder's own stop left running runs on and answers as running.
        EXPECT_EQ(call(b, kReset, in, out), kChannelDidNotStop);
        expectHaltedAndSaid(a, kOwnerA, row.fifo, ring);
        if (row.by == StopBy::kHoldersStop) {
            EXPECT_TRUE(bridge().channelState(peer).running) << "the refused reset stopped FIFO " << peer;
            EXPECT_EQ(acquire(a, kOwnerA, peer, 512, 0), 0) << "FIFO " << peer;
        } else {
            expectStoppedAndSaid(a, kOwnerA, peer);
        }

        // Once the channel stops, B's reset goes through (and ends the abort); A starts both FIFOs again
        // over its rings, a new stream.
        keepFromStopping(row.fifo, false);
        EXPECT_EQ(call(b, kReset, in, out), 0);
        EXPECT_FALSE(bridge().channelState(row.fifo).running);
        std::memset(rxA.data(), 0, kRing);
        EXPECT_EQ(fifoCall(a, kStartFifo, kOwnerA, kRx), 0);
        EXPECT_EQ(fifoCall(a, kStartFifo, kOwnerA, kLoopbackTx), 0);
        expectLoopbackAndStop(a, kOwnerA, txA, rxA);
        expectCleanUnload();
        plugCard();
        if (HasFatalFailure()) return;
    }
}

// The holder's download whose configuration port never finishes: its FIFOs' channels stopped, and
// the FIFOs stay its own, stopped, with their rings.
TEST_F(StuckChannel, ADownloadThatNeverFinishesLeavesTheHoldersFifosStoppedWithTheirRings) {
    auto& a = open();
    UserMemory txA(kRing), rxA(kRing);
    startReceiving(a, kOwnerA, txA, rxA);
    if (HasFatalFailure()) return;
    hosthw::fpga::Options options;
    options.neverFinish = true;
    fpga->setOptions(options);
    const auto image = hosthw::VirtualBasecard::deployment(kSignatureA).bitfile;
    UserMemory bitfile(image.size());
    std::memcpy(bitfile.data(), image.data(), image.size());
    DownloadIn in{bitfile.address(), static_cast<uint32_t>(image.size()), 0};
    StatusOnly out{};
    EXPECT_NE(call(a, kDownloadToFpga, in, out), 0);
    qokova::FpgaFifoManager& fifos = device->getFpgaContext()->fpga.getFifoManager();
    for (uint32_t fifo : {kLoopbackTx, kRx}) {
        SCOPED_TRACE(fifo);
        EXPECT_FALSE(bridge().channelState(fifo).running);
        EXPECT_EQ(fifos.peekFifo(fifo)->getState(), qokova::FpgaFifo::kBufferSet);
        EXPECT_NE(fifos.peekFifo(fifo)->getLockedBuffer(), nullptr);
        EXPECT_EQ(fifoCall(a, kUnlockFifoBuffer, kOwnerA, fifo), 0);
    }
    fpga->setOptions(hosthw::fpga::Options{});
    expectCleanUnload();
}

// A's hand-over meets the channel that does not stop; B (configured too) then asks for the FIFO, and
// what stops the channel at last frees A's ring.
enum class HandOver { kUnreserve, kReleasePersonality, kClose };
enum class Ending { kHoldersSessionReset, kDeviceReset, kUnload };
struct HandOverRow {
    const char* name;
    HandOver handOver;
    Ending ending;
};

TEST_F(StuckChannel, AHandOverThatDoesNotStopKeepsTheFifoFromEveryClient) {
    const HandOverRow rows[] = {
        {"unreserve, then a session reset", HandOver::kUnreserve, Ending::kHoldersSessionReset},
        {"release of the personality, then a device reset", HandOver::kReleasePersonality,
         Ending::kDeviceReset},
        {"close, then the unload", HandOver::kClose, Ending::kUnload},
    };
    for (const HandOverRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto& vexak = openVexak();
        auto& a = open();
        auto& b = open();
        UserMemory txA(kRing), rxA(kRing), txB(kRing), rxB(kRing);
        std::memset(rxB.data(), kFill, kRing);
        bool downloaded = false;
        startReceiving(a, kOwnerA, txA, rxA);
        if (HasFatalFailure()) return;
        ASSERT_EQ(configure(b, kSignatureA, &downloaded), 0);
        keepFromStopping(kRx, true);

        switch (row.handOver) {
            case HandOver::kUnreserve:
                EXPECT_EQ(fifoCall(a, kUnreserveFifo, kOwnerA, kRx), kChannelDidNotStop);
                break;
            case HandOver::kReleasePersonality:
                releasePersonality(a, kOwnerA, false);
                break;
            case HandOver::kClose:
                harness.close(a);
                break;
        }
        EXPECT_TRUE(writesInto(kRx, rxA)) << "A's ring went while the channel runs";
        // No call of B reaches the FIFO: neither B's ring nor B's stop and start.
        EXPECT_EQ(deploy(b, kOwnerB, kRx, rxB, kRing), kFifoReserved);
        EXPECT_EQ(fifoCall(b, kStopFifo, kOwnerB, kRx), kFifoReserved);
        EXPECT_EQ(fifoCall(b, kStartFifo, kOwnerB, kRx), kFifoReserved);
        // B's own loopback data (through the transmit FIFO, given back by A) lands nowhere of B's.
        if (row.handOver == HandOver::kClose) {
            ASSERT_EQ(deploy(b, kOwnerB, kLoopbackTx, txB, kRing), 0);
            ASSERT_EQ(fifoCall(b, kStartFifo, kOwnerB, kLoopbackTx), 0);
            ReleaseIn release{kOwnerB, kLoopbackTx, 0, 1024, 0, 0};
            StatusOnly out{};
            EXPECT_EQ(call(b, kReleaseFifoBytes, release, out), 0);
        }
        EXPECT_TRUE(untouched(rxB, kFill)) << "the channel wrote into B's memory";
        EXPECT_FALSE(writesInto(kRx, rxB));

        keepFromStopping(kRx, false);
        const uint64_t bus = bridge().channelDataAddress(kRx);
        ASSERT_NE(bus, 0u);
        switch (row.ending) {
            case Ending::kHoldersSessionReset: {
                int32_t in = 0;
                StatusOnly out{};
                EXPECT_EQ(call(b, kReset, in, out), 0);
                // Free again, and B's now.
                EXPECT_EQ(deploy(b, kOwnerB, kRx, rxB, kRing), 0);
                EXPECT_EQ(fifoCall(b, kUnlockFifoBuffer, kOwnerB, kRx), 0);
                break;
            }
            case Ending::kDeviceReset:
                EXPECT_EQ(resetDevice(vexak), 0);
                break;
            case Ending::kUnload:
                break;
        }
        if (row.ending != Ending::kUnload) {
            EXPECT_FALSE(bridge().channelState(kRx).running);
            EXPECT_EQ(hostkal::dma::resolve(bus, 1), nullptr) << "A's ring is still pinned";
        }
        expectCleanUnload();
        plugCard();
        if (HasFatalFailure()) return;
    }
}

// The start fails after the channel was started (its link-ready bit never shows). A clean-up stop that
// works leaves the FIFO with its buffer, as before; one that fails leaves it stopped for its holder with
// its ring, so that neither an unlock nor new settings give the pages back under the channel.
struct FailedStartRow {
    const char* name;
    uint32_t fifo;
    bool stopFails;
    bool newSettings;  // the follow-up: new settings, else an unlock
};

TEST_F(StuckChannel, AStartWhoseCleanUpStopFailsLeavesTheFifoStoppedWithItsRing) {
    const FailedStartRow rows[] = {
        {"receive, clean-up stop works, unlock", kRx, false, false},
        {"receive, clean-up stop fails, unlock", kRx, true, false},
        {"receive, clean-up stop fails, new settings", kRx, true, true},
        {"transmit, clean-up stop fails, unlock", kLoopbackTx, true, false},
        {"transmit, clean-up stop fails, new settings", kLoopbackTx, true, true},
    };
    for (const FailedStartRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto& a = open();
        UserMemory ring(kRing), other(kRing);
        bool downloaded = false;
        ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
        ASSERT_EQ(deploy(a, kOwnerA, row.fifo, ring, kRing), 0);
        bridge().setLinkReadyHidden(row.fifo, true);
        keepFromStopping(row.fifo, row.stopFails);

        EXPECT_EQ(fifoCall(a, kStartFifo, kOwnerA, row.fifo), kChannelDidNotStop);
        EXPECT_EQ(bridge().channelState(row.fifo).running, row.stopFails);
        const int32_t followUp = row.newSettings ? deploy(a, kOwnerA, row.fifo, other, kRing)
                                                 : fifoCall(a, kUnlockFifoBuffer, kOwnerA, row.fifo);
        if (row.stopFails) {
            EXPECT_EQ(followUp, kChannelDidNotStop);
            expectHaltedAndSaid(a, kOwnerA, row.fifo, ring);
            bridge().setLinkReadyHidden(row.fifo, false);
            keepFromStopping(row.fifo, false);
            EXPECT_EQ(fifoCall(a, kStopFifo, kOwnerA, row.fifo), 0);
            EXPECT_EQ(fifoCall(a, kUnlockFifoBuffer, kOwnerA, row.fifo), 0);
        } else {
            EXPECT_EQ(followUp, 0);
        }
        EXPECT_FALSE(bridge().channelState(row.fifo).running);
        expectCleanUnload();
        plugCard();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace stuck_channel
}  // namespace fpgadevicetest
