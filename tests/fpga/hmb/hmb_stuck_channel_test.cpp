// A call that stops every DMA of the personality first (a reset, a requested download, the last
// holder's release with a reset) and then meets a channel that does not stop: it answers the failure,
// and the host memory buffers its stop turned off serve their process again once it has returned.
#include <cstring>

#include "host/hw/fpga/hmb_block.h"
#include "host/kal/dma_control.h"
#include "tests/fpga/download_record.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace hmb_stuck_channel {
namespace {

constexpr uint32_t kHmbOffset = 0x10000;
constexpr uint16_t kFirstBuffer = 0x2000;  // kind 2, index 0
constexpr uint64_t kOwner = 0xA1;

class HmbBesideStuckChannel : public StuckChannel {
  protected:
    void SetUp() override {
        plugCard([&](hosthw::VirtualBasecard& made) {
            block_ = std::make_unique<hosthw::fpga::HmbBlock>(made.fpga(), kHmbOffset, 2, 0x00141404, 0x8000);
            hostkal::dma::setLayout(hostkal::dma::Layout::kContiguous);
        });
    }
    // The block goes after the unload and before the card it sits on.
    void TearDown() override {
        for (unsigned channel : {kLoopbackTx, kLoopbackRx}) keepFromStopping(channel, false);
        closeAndUnload();
        block_.reset();
        virtualCard.reset();
        hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
    }

    std::unique_ptr<hosthw::fpga::HmbBlock> block_;
};

enum class Caller { kReset, kDownload, kLastReleaseWithReset };
struct Row {
    const char* name;
    Caller caller;
};

TEST_F(HmbBesideStuckChannel, TheBuffersServeAgainAfterACallThatFailedOnTheChannel) {
    const Row rows[] = {
        {"the holder's reset", Caller::kReset},
        {"the holder's requested download", Caller::kDownload},
        {"the last holder's release with a reset", Caller::kLastReleaseWithReset},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& a = open();
        bool downloaded = false;
        ASSERT_EQ(configure(a, kSignatureA, &downloaded, kHmbOffset), 0);
        int32_t code = 0;
        auto buffer = harness.map(a, kFirstBuffer, 4 * kPage, 16, &code);
        ASSERT_TRUE(buffer.has_value()) << code;
        const uint64_t bus = block_->descriptorAddress(0);
        UserMemory rx(kRing);
        ASSERT_EQ(deploy(a, kOwner, kLoopbackRx, rx, kRing), 0);
        ASSERT_EQ(fifoCall(a, kStartFifo, kOwner, kLoopbackRx), 0);
        keepFromStopping(kLoopbackRx, true);

        switch (row.caller) {
            case Caller::kReset: {
                int32_t in = 0;
                StatusOnly out{};
                EXPECT_EQ(call(a, kReset, in, out), kChannelDidNotStop);
                break;
            }
            case Caller::kDownload: {
                const auto image = hosthw::VirtualBasecard::deployment(kSignatureA).bitfile;
                UserMemory bitfile(image.size());
                std::memcpy(bitfile.data(), image.data(), image.size());
                DownloadIn in{bitfile.address(), static_cast<uint32_t>(image.size()), 0};
                StatusOnly out{};
                EXPECT_EQ(call(a, kDownloadToFpga, in, out), kChannelDidNotStop);
                break;
            }
            case Caller::kLastReleaseWithReset:
                releasePersonality(a, kOwner, true);
                break;
        }
        EXPECT_TRUE(writesInto(kLoopbackRx, rx)) << "the ring went while the channel runs";
        expectBufferServes(*block_, *buffer, false, bus);

        keepFromStopping(kLoopbackRx, false);
        harness.unmap(*buffer);
        const hostharness::UnloadReport report = closeAndUnload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        block_.reset();
        SetUp();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace hmb_stuck_channel
}  // namespace fpgadevicetest
