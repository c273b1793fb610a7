// A configure that downloads while the card is gone from the bus: the programming engine's and the
// configuration port's handshake registers read all ones, which is no "ready" or "read done". The
// configure fails with -52018 and downloads nothing; once the card is back it downloads.
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace download_gone {
namespace {

constexpr int32_t kHardwareCheckFailed = -52018;
constexpr std::array<uint32_t, 4> kOtherSignature = {0xB1, 0xB2, 0xB3, 0xB4};

using DownloadGone = FpgaEndToEnd;

TEST_F(DownloadGone, AConfigureThatDownloadsFailsAndProgramsNothing) {
    auto& file = open();
    const uint64_t starts = fpga->counters().starts;
    virtualCard->leaveBus();
    bool downloaded = true;
    EXPECT_EQ(configure(file, kOtherSignature, &downloaded), kHardwareCheckFailed);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(fpga->counters().starts, starts);

    virtualCard->returnToBus();
    auto& again = open();
    EXPECT_EQ(configure(again, kOtherSignature, &downloaded), 0);
    EXPECT_TRUE(downloaded);
    EXPECT_EQ(closeAndUnload().clean(), true);
    card = nullptr;
}

}  // namespace
}  // namespace download_gone
}  // namespace fpgadevicetest
