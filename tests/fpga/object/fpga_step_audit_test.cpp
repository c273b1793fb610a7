// Acts the step's audit moved behind the last refusal, each through the calls:
//  - the programming's own refusal (turning the loaded image's I/O port off, whose handshake times out
//    though the port answered the probe) comes before the step gives up its undos: nothing is
//    programmed, the logic is not aborted, the holder's host memory buffer serves on (in a configure its
//    manager is not destroyed), and the handler is on again at its block;
//  - the FPGA handler's disable and enable leave the board's own interrupt source as they found it: one
//    the board's handler masked after a fault stays masked across a configure's download.
#include <string>

#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_audit {
namespace {

constexpr uint32_t kHmbOffset = 0x10000;
constexpr uint32_t kLogicAbort = 4;

class PortHandshakeRefusal : public StepPaths {
  protected:
    void SetUp() override { plugCardWithHmb(kHmbOffset); }
    void TearDown() override {
        if (card != nullptr) card->clearFaults();
        StepPaths::TearDown();
    }
    // The configuration port's data register always shows the port on: a read of its setting answers,
    // but turning it off never completes.
    void keepThePortOn() {
        constexpr uint64_t kConfigData = 0x68C;
        hosthw::FaultRule rule;
        rule.space = hosthw::Space::kMemory;
        rule.bar = 0;
        rule.offsetBegin = kConfigData;
        rule.offsetEnd = kConfigData + 4;
        rule.write = false;
        rule.readValue = 0xF0;
        card->injectFault(rule);
    }
};

TEST_P(PortHandshakeRefusal, LeavesTheLogicTheBufferAndTheHandler) {
    auto& a = open();
    auto& b = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded, kHmbOffset), 0);
    int32_t code = 0;
    auto buffer = harness.map(a, 0x2000, 2 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    const uint64_t bus = block->descriptorAddress(0);
    if (GetParam() == StepPath::kConfigure) releasePersonality(a, 0, false);
    ASSERT_TRUE(personality->irqEnabled());
    const uint32_t irqOffset = device->getFpgaContext()->irqHandler.getEnableOffset();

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
    harness.unmap(*buffer);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, PortHandshakeRefusal,
                         ::testing::Values(StepPath::kRequestedDownload, StepPath::kConfigure,
                                           StepPath::kBoardImageReload),
                         stepPathName);

class BoardSourceMasked : public StuckChannel {};

TEST_F(BoardSourceMasked, StaysMaskedAcrossTheHandlersDisableAndEnable) {
    auto& a = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    ASSERT_TRUE(bridge().interruptEnables().board);
    // What the board's own handler does after a head's fault.
    tStatus masked;
    device->getFpgaContext()->board->getInterruptManager()->maskBoardSpecificInterrupt(masked);
    ASSERT_TRUE(masked.isSuccess());
    ASSERT_FALSE(bridge().interruptEnables().board);

    releasePersonality(a, 0, true);
    ASSERT_EQ(configure(a, kSignatureB, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_TRUE(bridge().interruptEnables().fpga);
    EXPECT_FALSE(bridge().interruptEnables().board) << "the handler's enable unmasked the board's source";
    expectCleanUnload();
}

}  // namespace
}  // namespace fpga_step_audit
}  // namespace fpgadevicetest
