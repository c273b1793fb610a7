// A client's FIFO whose DMA channel does not stop: the virtual bridge drops the channel's stop and reset
// writes (and can hide its link-ready bit), so the driver's stop times out (-63150) while the channel
// goes on writing the ring. The fixture tells where the channel writes next and whether those pages are
// still pinned.
#pragma once

#include <initializer_list>

#include "core/platform/driver/device_core.h"
#include "host/kal/dma_control.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {

class StuckChannel : public FpgaEndToEnd {
  protected:
    // Members: the FPGA tests' files share translation units, where these names are taken.
    static constexpr uint32_t kUnlockFifoBuffer = 0x40208328;
    static constexpr uint32_t kStopFifo = 0x4020832A;
    static constexpr uint32_t kUnreserveFifo = 0x4020832D;
    static constexpr int32_t kChannelDidNotStop = -63150;
    static constexpr int32_t kFifoReserved = -63082;
    static constexpr uint64_t kRing = 4 * kPage;

    void TearDown() override {
        // Whatever a test left, the channels stop so that nothing runs over memory the test frees.
        if (virtualCard != nullptr) {
            for (unsigned channel : {kLoopbackTx, kLoopbackRx}) {
                bridge().setStopIgnored(channel, false);
                bridge().setLinkReadyHidden(channel, false);
            }
        }
        FpgaEndToEnd::TearDown();
    }

    hosthw::bridge::Bridge& bridge() { return virtualCard->bridge(); }
    void keepFromStopping(unsigned channel, bool keep) { bridge().setStopIgnored(channel, keep); }

    // The host memory where the channel writes next, when it runs and the page there is still pinned
    // (a live page list holds it); null otherwise.
    uint8_t* nextWrite(unsigned channel) {
        const uint64_t bus = bridge().channelDataAddress(channel);
        return bus != 0 ? hostkal::dma::resolve(bus, 1) : nullptr;
    }
    bool writesInto(unsigned channel, const UserMemory& memory) {
        const uint8_t* at = nextWrite(channel);
        return at != nullptr && at >= memory.data() && at < memory.data() + memory.size();
    }
    // The receive FIFO of owner over ring, started, with the loopback's data landed in it once.
    void startReceiving(const hostharness::File& file, uint64_t owner, const UserMemory& tx, const UserMemory& rx) {
        ASSERT_EQ(startLoopback(file, owner, tx, rx, kRing), 0);
        expectLoopback(file, owner, tx, rx);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(writesInto(kLoopbackRx, rx));
    }
    // The loopback runs through owner's pair once, and both FIFOs then stop cleanly.
    void expectLoopbackAndStop(const hostharness::File& file, uint64_t owner, const UserMemory& tx,
                               const UserMemory& rx) {
        expectLoopback(file, owner, tx, rx);
        EXPECT_EQ(fifoCall(file, kStopFifo, owner, kLoopbackRx), 0);
        EXPECT_EQ(fifoCall(file, kStopFifo, owner, kLoopbackTx), 0);
    }
    // The device core takes the device through these states in turn (a sleep in mode 2).
    void passThrough(std::initializer_list<uint32_t> states) {
        const nVEXAK000::nQOAPAL000::tEventDescriptor noSession{nullptr};
        for (uint32_t state : states) {
            tStatus status;
            const uint32_t mode = state == nVEXAK000::nQOAPAL000::kPnPStateSleep ? 2 : 0;
            ASSERT_TRUE(device->changePnPState(noSession, state, mode, false, status)) << state;
            ASSERT_EQ(status.getCode(), 0);
        }
    }
    // Two clients that hold no personality beside a holder: C runs the receive FIFO over ringBesideC_, D
    // the transmit FIFO over ringBesideD_, the loopback personality configured by holder (who keeps it).
    static constexpr uint64_t kOwnerC = 0xC3, kOwnerD = 0xD4;
    void startBesideHolder(const hostharness::File& holder, const hostharness::File& c,
                           const hostharness::File& d) {
        bool downloaded = false;
        ASSERT_EQ(configure(holder, kSignatureA, &downloaded), 0);
        ASSERT_EQ(deploy(c, kOwnerC, kLoopbackRx, ringBesideC_, kRing), 0);
        ASSERT_EQ(fifoCall(c, kStartFifo, kOwnerC, kLoopbackRx), 0);
        ASSERT_EQ(deploy(d, kOwnerD, kLoopbackTx, ringBesideD_, kRing), 0);
        ASSERT_EQ(fifoCall(d, kStartFifo, kOwnerD, kLoopbackTx), 0);
    }
    UserMemory ringBesideC_{kRing}, ringBesideD_{kRing};

    // A FIFO a call stopped stays stopped and says so: its channel is off, and an acquire or a release
    // answers that it is not started (-52010), with no count from the stopped ring.
    void expectStoppedAndSaid(const hostharness::File& file, uint64_t owner, uint32_t fifo) {
        EXPECT_FALSE(bridge().channelState(fifo).running) << "FIFO " << fifo << " runs on";
        expectSaidStopped(file, owner, fifo);
    }
    // A stop that reached the FIFO's logic side but not its channel is a stop for its client all the
    // same: the FIFO says it is stopped, while the channel runs on over the ring, whose pages stay pinned.
    void expectHaltedAndSaid(const hostharness::File& file, uint64_t owner, uint32_t fifo, const UserMemory& ring) {
        EXPECT_TRUE(bridge().channelState(fifo).running) << "FIFO " << fifo << "'s channel stopped after all";
        EXPECT_TRUE(writesInto(fifo, ring)) << "FIFO " << fifo << "'s ring went while its channel runs";
        expectSaidStopped(file, owner, fifo);
    }
    void expectSaidStopped(const hostharness::File& file, uint64_t owner, uint32_t fifo) {
        constexpr int32_t notStarted = -52010;
        uint64_t acquired = 1;
        EXPECT_EQ(acquire(file, owner, fifo, 512, 0, &acquired), notStarted) << "FIFO " << fifo;
        EXPECT_EQ(acquired, 0u);
        ReleaseIn release{owner, fifo, 0, 512, 0, 0};
        StatusOnly out{};
        EXPECT_EQ(call(file, kReleaseFifoBytes, release, out), notStarted) << "FIFO " << fifo;
    }

    // Patterns of a stream's bytes.
    static uint8_t firstPattern(uint64_t i) { return static_cast<uint8_t>(i * 7 + 3); }
    static uint8_t secondPattern(uint64_t i) { return static_cast<uint8_t>(i * 13 + 101); }
    static constexpr uint64_t kSent = 3000;
    // owner writes kSent bytes of pattern into its transmit ring at offset and releases them.
    void send(const hostharness::File& file, uint64_t owner, const UserMemory& ring, uint64_t offset,
              uint8_t (*pattern)(uint64_t)) {
        uint64_t space = 0;
        ASSERT_EQ(acquire(file, owner, kLoopbackTx, offset + kSent, 1000, &space), 0);
        for (uint64_t i = 0; i < kSent; ++i) ring.data()[(offset + i) % ring.size()] = pattern(i);
        ReleaseIn release{owner, kLoopbackTx, 0, kSent, 0, 0};
        StatusOnly out{};
        ASSERT_EQ(call(file, kReleaseFifoBytes, release, out), 0);
    }
    // owner's receive ring holds the last kSent bytes of pattern once its cumulative count reaches total.
    void expectReceived(const hostharness::File& file, uint64_t owner, const UserMemory& ring, uint64_t total,
                        uint8_t (*pattern)(uint64_t)) {
        uint64_t acquired = 0;
        AcquireIn in{owner, kLoopbackRx, 0, total, 1000, 0};
        AcquireOut out{};
        ASSERT_EQ(call(file, kAcquireFifoBytes, in, out), 0);
        ASSERT_EQ(out.flag, 0) << "the receive FIFO stalled at " << out.acquired;
        acquired = out.acquired;
        ASSERT_GE(acquired, total);
        uint64_t same = 0;
        for (uint64_t i = 0; i < kSent; ++i)
            same += ring.data()[(total - kSent + i) % ring.size()] == pattern(i) ? 1 : 0;
        EXPECT_EQ(same, kSent) << "of the bytes the logic took, only these were the ones sent";
    }

    // The writes the card logged to the enable register of the personality's IRQ block.
    size_t irqEnableWrites() {
        const uint64_t enable = hosthw::fpga::HostFpga::kWindowOffset + hosthw::VirtualBasecard::kRegisters.irq +
                                hosthw::fpga::PersonalityBlock::kIrqEnable - hosthw::fpga::PersonalityBlock::kIrq;
        size_t writes = 0;
        for (const hosthw::Access& access : card->log().take())
            if (access.bar == 0 && access.offset == enable && access.write) ++writes;
        return writes;
    }

    static bool untouched(const UserMemory& memory, uint8_t fill) {
        for (uint64_t i = 0; i < memory.size(); ++i) {
            if (memory.data()[i] != fill) return false;
        }
        return true;
    }
    void expectCleanUnload() {
        const hostharness::UnloadReport report = closeAndUnload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        card = nullptr;
    }
};

}  // namespace fpgadevicetest
