// A requested download, and the device's reload of the board image, stop every DMA user before they
// program: a FIFO whose channel does not stop refuses them with nothing programmed, and what the stop had
// turned off (the host memory buffers) is on again, so the holder's buffer goes on serving the logic it
// still has.
#include <string>

#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace refused_download {
namespace {

constexpr uint32_t kHmbOffset = 0x10000;
constexpr uint64_t kOwner = 0xA1;
constexpr uint32_t kRx = kLoopbackRx;

// The parameter: the device's reload of the board image, else the holder's requested download.
class RefusedDownload : public StuckChannel, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override { plugCardWithHmb(kHmbOffset); }
};

TEST_P(RefusedDownload, AChannelThatDoesNotStopRefusesItAndTheBufferServesOn) {
    const bool reload = GetParam();
    auto& a = open();
    const auto download = [&] {
        if (!reload) return requestDownload(a, kSignatureA);
        tStatus status;  // no client reaches it: the device's shutdown handling does
        device->reloadFixedPersonality(status);
        return static_cast<int32_t>(status.getCode());
    };
    UserMemory tx(kRing), rx(kRing);
    ASSERT_EQ(startLoopback(a, kOwner, tx, rx, kRing, kHmbOffset), 0);
    int32_t code = 0;
    auto buffer = harness.map(a, 0x2000, 2 * kPage, 16, &code);
    ASSERT_TRUE(buffer.has_value()) << code;
    const uint64_t bus = block->descriptorAddress(0);
    keepFromStopping(kRx, true);

    const uint64_t before = fpga->counters().starts;
    EXPECT_EQ(download(), kChannelDidNotStop);
    EXPECT_EQ(fpga->counters().starts, before) << "the FPGA was programmed under a channel that still runs";
    expectBufferServes(*block, *buffer, false, bus);
    EXPECT_TRUE(writesInto(kRx, rx)) << "the ring's pages went while the channel runs";

    // Once the channel stops, the same download goes through.
    keepFromStopping(kRx, false);
    harness.unmap(*buffer);
    EXPECT_EQ(download(), 0);
    EXPECT_GT(fpga->counters().starts, before);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedDownload, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BoardImageReload" : "RequestedDownload");
                         });

}  // namespace
}  // namespace refused_download
}  // namespace fpgadevicetest
