// A call that changes what every client of the FPGA shares refuses, before its first act, whatever can
// be known to refuse it (a channel that may still run on any channel, the image's pages), and a call that
// fails after acting puts back exactly what it changed: the handler's state, the register set and IRQ
// offset, the session's signature, and the FIFOs it stopped.
#include <string>

#include "core/fpga/object/fpga_codes.h"
#include "tests/fpga/fifo/kept_ring_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step {
namespace {

using hostkal::dma::Operation;
constexpr int32_t kNotMapped = -52000;

// The board keeps C's receive ring (a device reset met its channel running); a client then configures,
// with its transmit FIFO, the image the FPGA holds. Neither a requested download nor the board image's
// reload programs under the kept ring; once its channel stops, both do.
class KeptRingRefusal : public kept_ring::KeptRing, public ::testing::WithParamInterface<bool> {};

TEST_P(KeptRingRefusal, NothingIsProgrammedUnderIt) {
    const bool reload = GetParam();
    auto& d = keepTheRingAndConfigureTheTransmitFifo();
    ASSERT_FALSE(HasFailure());
    const auto loaded = fpga->personality();
    ASSERT_TRUE(loaded.has_value());
    const auto download = [&] {
        if (!reload) return requestDownload(d, loaded->signature);
        tStatus status;  // no client reaches it: the device's shutdown handling does
        device->reloadFixedPersonality(status);
        return static_cast<int32_t>(status.getCode());
    };
    UserMemory txD(kRing);
    ASSERT_EQ(deploy(d, 0xD4, kLoopbackTx, txD, kRing), 0);
    ASSERT_EQ(fifoCall(d, kStartFifo, 0xD4, kLoopbackTx), 0);

    const uint64_t before = fpga->counters().starts;
    EXPECT_EQ(download(), kChannelDidNotStop);
    EXPECT_EQ(fpga->counters().starts, before)
        << "the FPGA was programmed under a kept ring's running channel";
    EXPECT_TRUE(ringPinned());
    EXPECT_TRUE(bridge().channelState(kLoopbackTx).running) << "a refused call stopped D's FIFO";
    EXPECT_EQ(acquire(d, 0xD4, kLoopbackTx, 512, 0), 0);

    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(download(), 0);
    EXPECT_GT(fpga->counters().starts, before);
    EXPECT_FALSE(ringPinned());
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, KeptRingRefusal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BoardImageReload" : "RequestedDownload");
                         });

// A refused configure leaves the session's signature as its last configure set it: B configured the
// image the FPGA holds and gave it back; its configure of another image is refused (a FIFO of C's that
// does not stop, or a ring the board keeps); once the channel stops, B's download of its own image
// checks against its own signature.
class RefusedConfigureSignature : public kept_ring::KeptRing, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedConfigureSignature, StaysTheLastConfiguredOne) {
    const bool keptRing = GetParam();
    if (keptRing) {
        EXPECT_EQ(resetDevice(*vexak_), kChannelDidNotStop);
        ASSERT_TRUE(ringPinned());
    }
    const auto loaded = fpga->personality();
    ASSERT_TRUE(loaded.has_value());
    const auto other = loaded->signature == kSignatureB ? kSignatureA : kSignatureB;
    auto& b = open();
    bool downloaded = true;
    // Its transmit FIFO only, the one record that names no channel the board keeps.
    ASSERT_EQ(configure(b, loaded->signature, &downloaded, 0xFFFFFFFF,
                        [](ConfigureIn& in) { in.fifoListSize = hosthw::VirtualBasecard::kFifoRecordSize; }),
              0);
    EXPECT_FALSE(downloaded);
    releasePersonality(b, 0, false);

    const uint64_t before = fpga->counters().starts;
    EXPECT_EQ(configure(b, other, &downloaded), kChannelDidNotStop);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(fpga->counters().starts, before);

    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(requestDownload(b, loaded->signature), 0) << "the refused configure's signature stayed";
    EXPECT_GT(fpga->counters().starts, before);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedConfigureSignature, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KeptRing" : "FifoThatDoesNotStop");
                         });

class FpgaStep : public StuckChannel {};

// A's personality is given back without a reset, so its IRQ handler stays on. B's configure of another
// image with a host memory buffer fails as its image's pages are mapped: nothing is programmed and
// nothing of the loaded personality changed.
TEST_F(FpgaStep, AConfigureWhoseImageIsNotMappedLeavesTheHandlerAndTheRegisters) {
    auto& a = open();
    auto& b = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    releasePersonality(a, 0, false);
    ASSERT_TRUE(personality->irqEnabled());
    auto* context = device->getFpgaContext();
    const auto registers = context->fpga.getCommonRegisterSet();
    const uint32_t irqOffset = context->irqHandler.getEnableOffset();

    const uint64_t before = fpga->counters().starts;
    hostkal::dma::failAt(Operation::kMapToKernel, 1);
    EXPECT_EQ(configure(b, kSignatureB, &downloaded, 0x10000), kNotMapped);
    hostkal::dma::clearFailures();
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(fpga->counters().starts, before);
    EXPECT_TRUE(personality->irqEnabled()) << "the refused configure left the handler off";
    const auto after = context->fpga.getCommonRegisterSet();
    EXPECT_EQ(after.controlRegister, registers.controlRegister);
    EXPECT_EQ(after.resetRegister, registers.resetRegister);
    EXPECT_EQ(after.signatureRegister, registers.signatureRegister);
    EXPECT_EQ(after.hmbRegister, registers.hmbRegister) << "the refused request's register set stayed";
    EXPECT_EQ(context->irqHandler.getEnableOffset(), irqOffset);

    int32_t status = 0;
    bool timedOut = false;
    waitOnIrqs(a, 0x1, 10, &timedOut, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(timedOut);
    expectCleanUnload();
}

// A runs a loopback whose receive channel does not stop and asks for a download: refused with nothing
// programmed; the transmit FIFO the call stopped on its way stays stopped and says so.
TEST_F(FpgaStep, ADownloadRefusedAtAChannelThatDoesNotStopLeavesWhatItStoppedStopped) {
    auto& a = open();
    constexpr uint64_t kOwner = 0xA1;
    UserMemory tx(kRing), rx(kRing);
    ASSERT_EQ(startLoopback(a, kOwner, tx, rx, kRing), 0);
    keepFromStopping(kLoopbackRx, true);

    const uint64_t before = fpga->counters().starts;
    EXPECT_EQ(requestDownload(a, kSignatureA), kChannelDidNotStop);
    EXPECT_EQ(fpga->counters().starts, before);
    expectStoppedAndSaid(a, kOwner, kLoopbackTx);

    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(fifoCall(a, kStopFifo, kOwner, kLoopbackRx), 0);
    expectCleanUnload();
}

// The last release with a reset, whose DMA stop meets C's receive channel that does not stop: the reset
// fails (the release answers nothing), the IRQ handler is as it was, and D's transmit FIFO, stopped on
// the way, stays stopped and says so.
TEST_F(FpgaStep, AFailedResetOfTheLastReleaseLeavesTheHandlerAndTheStopsItMade) {
    auto& a = open();
    auto& c = open();
    auto& d = open();
    startBesideHolder(a, c, d);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(personality->irqEnabled());
    keepFromStopping(kLoopbackRx, true);

    releasePersonality(a, 0, true);
    EXPECT_TRUE(personality->irqEnabled()) << "the failed reset left the handler off";
    expectStoppedAndSaid(d, kOwnerD, kLoopbackTx);

    keepFromStopping(kLoopbackRx, false);
    EXPECT_EQ(fifoCall(c, kStopFifo, kOwnerC, kLoopbackRx), 0);
    expectCleanUnload();
}

// The board image's reload whose image cannot be had (its pages not allocated, not mapped to unpack it,
// not mapped to program it) is refused before anything changes: the holder's buffer serves on.
struct ImageFault {
    const char* name;
    Operation operation;
    uint64_t nth;
};

class ReloadImageFault : public StuckChannel, public ::testing::WithParamInterface<ImageFault> {
  protected:
    void SetUp() override { plugCardWithHmb(0x10000); }
};

TEST_P(ReloadImageFault, RefusesItBeforeAnythingChanges) {
    auto& a = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded, 0x10000), 0);
    int32_t code = 0;
    auto buffer = harness.map(a, 0x2000, 2 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    const uint64_t bus = block->descriptorAddress(0);
    const bool enabled = personality->irqEnabled();

    const uint64_t before = fpga->counters().starts;
    hostkal::dma::failAt(GetParam().operation, GetParam().nth);
    tStatus status;  // no client reaches it: the device's shutdown handling does
    device->reloadFixedPersonality(status);
    hostkal::dma::clearFailures();
    EXPECT_EQ(status.getCode(), kNotMapped);
    EXPECT_EQ(fpga->counters().starts, before);
    expectBufferServes(*block, *buffer, false, bus);
    EXPECT_EQ(personality->irqEnabled(), enabled);
    harness.unmap(*buffer);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, ReloadImageFault,
                         ::testing::Values(ImageFault{"PagesNotAllocated", Operation::kPageListAllocation, 1},
                                           ImageFault{"NotMappedToUnpack", Operation::kMapToKernel, 1},
                                           ImageFault{"NotMappedToProgram", Operation::kMapToKernel, 2}),
                         [](const ::testing::TestParamInfo<ImageFault>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace fpga_step
}  // namespace fpgadevicetest
