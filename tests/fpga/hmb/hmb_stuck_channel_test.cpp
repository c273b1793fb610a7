// A call that stops every DMA of the personality first (a reset, a requested download, the last
// holder's release with a reset) and then meets a channel that does not stop: it answers the failure,
// and the host memory buffers its stop turned off serve their process again once it has returned.
#include <cstring>

#include "tests/fpga/download_record.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"
#include "tests/fpga/hmb/hmb_block_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace hmb_stuck_channel {
namespace {

constexpr uint64_t kOwner = 0xA1;

class HmbBesideStuckChannel : public WithHmbBlock<StuckChannel> {
  protected:
    void TearDown() override {
        for (unsigned channel : {kLoopbackTx, kLoopbackRx}) keepFromStopping(channel, false);
        expectCleanUnloadWithBlock();
    }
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
        const uint64_t bus = block->descriptorAddress(0);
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
        expectBufferServes(*block, *buffer, false, bus);

        keepFromStopping(kLoopbackRx, false);
        harness.unmap(*buffer);
        expectCleanUnloadWithBlock();
        SetUp();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace hmb_stuck_channel
}  // namespace fpgadevicetest
