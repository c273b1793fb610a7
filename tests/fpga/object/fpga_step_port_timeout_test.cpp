// A replacement of the image that fails before its first programming write (the configuration port does
// not answer as the loaded image's I/O port is turned off) programs nothing: the client beside it (D,
// who runs the transmit FIFO) and the holder's host memory buffer must serve on, as after a call refused
// before it acted. A port that answers the probe but whose handshake then times out is the programming's
// own refusal, which comes before the step gives up its undos: nothing is programmed, the logic is not
// aborted, the holder's buffer serves on (in a configure its manager is not destroyed), the handler is
// on again at its block and the port as it was found.
#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_port_timeout {
namespace {

constexpr uint32_t kHmbOffset = 0x10000;
constexpr uint64_t kOwnerD = 0xD4;

constexpr uint32_t kLogicAbort = 4;

class PortTimeoutBeforeProgramming : public StepPaths {
  protected:
    void SetUp() override { plugCardWithHmb(kHmbOffset); }
    void TearDown() override {
        if (card != nullptr) card->clearFaults();
        StepPaths::TearDown();
    }
    // holder configures the loopback personality with a host memory buffer and maps it; the buffer's bus
    // address in bus.
    std::optional<hostharness::Mapping> holdBuffer(const hostharness::File& holder, uint64_t& bus) {
        bool downloaded = false;
        EXPECT_EQ(configure(holder, kSignatureA, &downloaded, kHmbOffset), 0);
        int32_t code = 0;
        auto buffer = harness.map(holder, 0x2000, 2 * kPage, 16, &code);
        EXPECT_TRUE(buffer.has_value()) << code;
        bus = block->descriptorAddress(0);
        return buffer;
    }
};

TEST_P(PortTimeoutBeforeProgramming, LeavesAnotherClientsFifoAndTheBufferServing) {
    auto& a = open();
    auto& d = open();
    uint64_t bus = 0;
    auto buffer = holdBuffer(a, bus);
    ASSERT_TRUE(buffer.has_value());
    int32_t code = 0;
    UserMemory txD(kRing);
    ASSERT_EQ(deploy(d, kOwnerD, kLoopbackTx, txD, kRing), 0);
    ASSERT_EQ(fifoCall(d, kStartFifo, kOwnerD, kLoopbackTx), 0);
    if (GetParam() == StepPath::kConfigure) releasePersonality(a, 0, false);

    failTheConfigurationPort();
    const uint64_t before = fpga->counters().starts;
    code = runStepPath(a, a, kHmbOffset);
    card->clearFaults();
    EXPECT_LT(code, 0);
    EXPECT_EQ(fpga->counters().starts, before) << "the call programmed (answered " << code << ")";
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running)
        << "the call that programmed nothing (answered " << code << ") stopped D's FIFO";
    EXPECT_EQ(acquire(d, kOwnerD, kLoopbackTx, 512, 0), 0);
    // A configure's download gives the buffers of a personality no one holds up even when it succeeds.
    if (GetParam() != StepPath::kConfigure) expectBufferServes(*block, *buffer, false, bus);

    fifoCall(d, kStopFifo, kOwnerD, kLoopbackTx);
    harness.unmap(*buffer);
    expectCleanUnload();
}

TEST_P(PortTimeoutBeforeProgramming, AHandshakeThatTimesOutAfterTheProbeLeavesTheLogicTheBufferAndTheHandler) {
    auto& a = open();
    auto& b = open();
    uint64_t bus = 0;
    auto buffer = holdBuffer(a, bus);
    ASSERT_TRUE(buffer.has_value());
    if (GetParam() == StepPath::kConfigure) releasePersonality(a, 0, false);
    ASSERT_TRUE(personality->irqEnabled());
    const uint32_t irqOffset = device->getFpgaContext()->irqHandler.getEnableOffset();
    // The port's setting and target words as found (not the ones its enable writes): the undo puts them
    // back.
    constexpr uint32_t kFoundSetting = 0x35, kFoundTarget = 0x00100200;
    card->bar0().store(qokova::nVyx3::kIoPort2Setting, 4, kFoundSetting);
    card->bar0().store(qokova::nVyx3::kIoPort2TargetWord, 4, kFoundTarget);

    keepThePortOn();
    const size_t controls = personality->controlWrites().size();
    const uint64_t before = fpga->counters().starts;
    EXPECT_EQ(runStepPath(a, b, kHmbOffset), kChannelDidNotStop);
    card->clearFaults();
    EXPECT_EQ(fpga->counters().starts, before);
    const std::vector<uint32_t> written = personality->controlWrites();
    for (size_t i = controls; i < written.size(); ++i)
        EXPECT_NE(written[i], kLogicAbort) << "the refused programming aborted the logic";
    expectBufferServes(*block, *buffer, false, bus);
    EXPECT_TRUE(personality->irqEnabled());
    EXPECT_EQ(device->getFpgaContext()->irqHandler.getEnableOffset(), irqOffset);
    EXPECT_TRUE(virtualCard->configPorts().ports().ioPort2Enabled());
    EXPECT_EQ(card->bar0().load(qokova::nVyx3::kIoPort2Setting, 4), kFoundSetting);
    EXPECT_EQ(card->bar0().load(qokova::nVyx3::kIoPort2TargetWord, 4), kFoundTarget);
    harness.unmap(*buffer);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, PortTimeoutBeforeProgramming,
                         replacingPaths(), stepPathName);

}  // namespace
}  // namespace fpga_step_port_timeout
}  // namespace fpgadevicetest
