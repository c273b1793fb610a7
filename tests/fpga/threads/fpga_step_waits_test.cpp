// A call refused before its first act ends no wait and stops nothing: a requested download whose image's
// pages cannot be mapped leaves the holder's host memory buffer serving and another client's IRQ wait on
// the unchanged image parked; a configure refused at a FIFO given back while its channel still ran leaves
// another client's transmit FIFO running with its acquire parked.
#include <chrono>
#include <future>
#include <thread>

#include "host/kal/sync_control.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_waits {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr auto kStillParked = std::chrono::milliseconds(50);
constexpr int32_t kNotMapped = -52000;
constexpr int32_t kFifoStopped = -52023;
constexpr uint32_t kHmbOffset = 0x10000;
constexpr uint32_t kIrq = 0x4;

class StepRefusalWaits : public StuckChannel {};

class StepRefusalBuffer : public StuckChannel {
  protected:
    void SetUp() override { plugCardWithHmb(kHmbOffset); }
};

TEST_F(StepRefusalBuffer, ADownloadWhoseImageIsNotMappedKeepsTheBufferOnAndTheWaitsParked) {
    auto& a = open();
    auto& w = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded, kHmbOffset), 0);
    int32_t code = 0;
    auto buffer = harness.map(a, 0x2000, 2 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    const uint64_t bus = block->descriptorAddress(0);
    auto wait = parkIrqWait(w, kIrq, kIrq);

    const uint64_t before = fpga->counters().starts;
    hostkal::dma::failAt(hostkal::dma::Operation::kMapToKernel, 1);
    EXPECT_EQ(requestDownload(a, kSignatureB), kNotMapped);
    hostkal::dma::clearFailures();
    EXPECT_EQ(fpga->counters().starts, before);
    expectBufferServes(*block, *buffer, false, bus);
    EXPECT_EQ(wait.wait_for(kStillParked), std::future_status::timeout)
        << "the refused download ended the wait";
    personality->raise(kIrq);
    const WaitEnd end = endOfIrqWait(wait, "the wait did not hear the unchanged image");
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.asserted, kIrq);
    tStatus ack;  // no ioctl acknowledges
    device->getFpgaContext()->irqHandler.acknowledgeIrqs(kIrq, ack);
    harness.unmap(*buffer);
    expectCleanUnload();
}

// C gives its running receive FIFO back while the channel does not stop; D, who holds no personality,
// runs the transmit FIFO with an acquire parked; B's configure of another image is refused.
TEST_F(StepRefusalWaits, AConfigureRefusedAtAStuckFifoLeavesAnotherClientsFifoRunning) {
    auto& a = open();
    auto& b = open();
    auto& c = open();
    auto& d = open();
    startBesideHolder(a, c, d);
    ASSERT_FALSE(HasFatalFailure());
    releasePersonality(a, 0, false);
    keepFromStopping(kLoopbackRx, true);
    EXPECT_EQ(fifoCall(c, kUnreserveFifo, kOwnerC, kLoopbackRx), kChannelDidNotStop);

    std::promise<int32_t> result;
    auto ended = result.get_future();
    std::thread waiter([&] { result.set_value(acquire(d, kOwnerD, kLoopbackTx, 2 * kRing, 0xFFFFFFFF)); });
    while (hostkal::clientWaitingThreadCount() < 1) std::this_thread::yield();

    const uint64_t before = fpga->counters().starts;
    bool downloaded = true;
    EXPECT_EQ(configure(b, kSignatureB, &downloaded), kChannelDidNotStop);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(fpga->counters().starts, before);
    EXPECT_EQ(ended.wait_for(kStillParked), std::future_status::timeout)
        << "the refused configure ended D's wait";
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running) << "the refused configure stopped D's FIFO";

    // D's own stop ends its wait.
    EXPECT_EQ(fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx), 0);
    const bool finished = ended.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the wait did not end";
    if (!finished) removeDevice();
    waiter.join();
    if (!finished) return;
    EXPECT_EQ(ended.get(), kFifoStopped);
    keepFromStopping(kLoopbackRx, false);
    expectCleanUnload();
}

}  // namespace
}  // namespace fpga_step_waits
}  // namespace fpgadevicetest
