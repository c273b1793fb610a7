// A configure that answers 0 leaves the IRQ handler on at the block its register set names, the flag that
// takes the programmed image as it is (which skips the signature and the FIFO set-up) included: a wait
// without limit parked for an IRQ of the image is woken when the image raises it. Each row leaves the
// handler in another state before B's configure:
//   - moved block: A gave image A back without a reset (handler on at A's block, W's wait parked on it);
//     B names an IRQ block of the same image elsewhere, so the handler is turned off at A's block;
//   - after a reset: A's last release reset the logic (handler off); B names the same block;
//   - download: a download that failed left the FPGA unprogrammed, so B's configure programs image A.
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include "tests/fpga/download_record.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace configure_leaves_irqs_on {
namespace {

constexpr uint32_t kIrq = 0x4;
constexpr uint32_t kTakeProgrammed = 0x2000000;
constexpr uint64_t kSecondBlock = 0x9000;         // inside the window, outside every other block of image A
constexpr auto kHeard = std::chrono::seconds(5);  // real time

enum class Before { kMovedBlock, kAfterReset, kDownload };

std::string beforeName(const ::testing::TestParamInfo<Before>& info) {
    switch (info.param) {
        case Before::kMovedBlock:
            return "MovedBlock";
        case Before::kAfterReset:
            return "AfterReset";
        case Before::kDownload:
            return "Download";
    }
    return "";
}

class ConfigureLeavesIrqsOn : public StuckChannel, public ::testing::WithParamInterface<Before> {
  protected:
    // A's image fails to program: the FPGA is left unprogrammed.
    int32_t downloadCorruptImage(const hostharness::File& file) {
        auto image = hosthw::VirtualBasecard::deployment(kSignatureA).bitfile;
        image[image.size() / 2] ^= 0x10;
        UserMemory bitfile(image.size());
        std::memcpy(bitfile.data(), image.data(), image.size());
        DownloadIn in{bitfile.address(), static_cast<uint32_t>(image.size()), 0};
        StatusOnly out{};
        return call(file, kDownloadToFpga, in, out);
    }
};

TEST_P(ConfigureLeavesIrqsOn, AWaitOfTheImageIsWokenByItsIrq) {
    auto& a = open();
    auto& b = open();
    auto& w = open();
    // A second IRQ block of image A, which B's register set names in the first row.
    PersonalityBlock second(*fpga, kSecondBlock, kSignatureA);
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    PersonalityBlock* raiser = personality;
    uint32_t irqBlock = hosthw::VirtualBasecard::kRegisters.irq;
    std::future<WaitEnd> wait;
    switch (GetParam()) {
        case Before::kMovedBlock:
            releasePersonality(a, 0, false);
            ASSERT_TRUE(personality->irqEnabled());
            wait = parkIrqWait(w, kIrq, kIrq);
            raiser = &second;
            irqBlock = static_cast<uint32_t>(kSecondBlock + PersonalityBlock::kIrq);
            break;
        case Before::kAfterReset:
            releasePersonality(a, 0, true);
            ASSERT_FALSE(personality->irqEnabled());
            break;
        case Before::kDownload:
            ASSERT_LT(downloadCorruptImage(a), 0);
            releasePersonality(a, 0, false);
            ASSERT_FALSE(fpga->programmed());
            break;
    }

    downloaded = false;
    EXPECT_EQ(configure(b, kSignatureA, &downloaded, 0xFFFFFFFF,
                        [&](ConfigureIn& in) {
                            auto* common = reinterpret_cast<uint32_t*>(in.personality);
                            common[2] = irqBlock;
                            common[6] = kTakeProgrammed;
                        }),
              0);
    EXPECT_EQ(downloaded, GetParam() == Before::kDownload);
    EXPECT_TRUE(raiser->irqEnabled()) << "the configure answered 0 and left the handler off";
    EXPECT_EQ(device->getFpgaContext()->irqHandler.getEnableOffset(), irqBlock);
    if (!wait.valid()) wait = parkIrqWait(w, kIrq, kIrq);

    raiser->raise(kIrq);
    const bool heard = wait.wait_for(kHeard) == std::future_status::ready;
    EXPECT_TRUE(heard) << "the image's IRQ woke nobody";
    if (!heard) {
        StatusOnly in{0}, out{};
        EXPECT_EQ(call(w, kAbortWaits, in, out), 0);
    }
    const WaitEnd end = endOfIrqWait(wait, "the wait did not end");
    if (heard) {
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.asserted, kIrq);
    }
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigureLeavesIrqsOn,
                         ::testing::Values(Before::kMovedBlock, Before::kAfterReset, Before::kDownload),
                         beforeName);

}  // namespace
}  // namespace configure_leaves_irqs_on
}  // namespace fpgadevicetest
