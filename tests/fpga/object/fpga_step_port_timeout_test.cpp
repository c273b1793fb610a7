// A replacement of the image that fails before its first programming write (the configuration port does
// not answer as the loaded image's I/O port is turned off) programs nothing: the client beside it (D,
// who runs the transmit FIFO) and the holder's host memory buffer must serve on, as after a call refused
// before it acted.
#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_port_timeout {
namespace {

constexpr uint32_t kHmbOffset = 0x10000;
constexpr uint64_t kOwnerD = 0xD4;

class PortTimeoutBeforeProgramming : public StepPaths {
  protected:
    void SetUp() override { plugCardWithHmb(kHmbOffset); }
};

TEST_P(PortTimeoutBeforeProgramming, LeavesAnotherClientsFifoAndTheBufferServing) {
    auto& a = open();
    auto& d = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded, kHmbOffset), 0);
    int32_t code = 0;
    auto buffer = harness.map(a, 0x2000, 2 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    const uint64_t bus = block->descriptorAddress(0);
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

INSTANTIATE_TEST_SUITE_P(Table, PortTimeoutBeforeProgramming,
                         ::testing::Values(StepPath::kRequestedDownload, StepPath::kConfigure,
                                           StepPath::kBoardImageReload),
                         stepPathName);

}  // namespace
}  // namespace fpga_step_port_timeout
}  // namespace fpgadevicetest
