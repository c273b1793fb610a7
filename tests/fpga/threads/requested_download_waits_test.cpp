// A download a client asks for replaces the image under the waits parked on it: they end as a
// configure's download ends them, with the code of a replaced context, and the new logic's IRQs never
// answer them. Client A configures image A, waits for IRQ 2 without a time-out and gives its personality
// back without a reset (its IRQ handler stays on); then a client asks for image B: B, which never held
// anything; A itself; or C, which holds the only personality left. Only C's own wait, parked before the
// download, goes on over the new image and hears it. Through the session calls and through the ioctls;
// and the device's reload of the board image ends A's wait the same way. Afterwards a wait parked on the
// new image ends at the device's removal.
#include <future>
#include <string>

#include "core/fpga/object/fpga_codes.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace requested_download_waits {
namespace {

constexpr int32_t kImageReplaced = qokova::kStatusSessionInvalidatedByReset;
constexpr int32_t kRemoved = -52022;  // the device no longer accepts I/O
constexpr uint32_t kOldIrq = 0x4;     // A's wait, parked on the old image
constexpr uint32_t kHolderIrq = 0x1;  // C's own wait
constexpr uint32_t kNextIrq = 0x2;    // A's wait on the new image

enum class Downloader { kNeverHeld, kWaiterItself, kOnlyHolder, kBoardImageReload };

std::string nameOf(const ::testing::TestParamInfo<Downloader>& info) {
    switch (info.param) {
        case Downloader::kNeverHeld: return "NeverHeld";
        case Downloader::kWaiterItself: return "WaiterItself";
        case Downloader::kOnlyHolder: return "OnlyHolder";
        case Downloader::kBoardImageReload: return "BoardImageReload";
    }
    return "";
}

const auto kDownloaders =
    ::testing::Values(Downloader::kNeverHeld, Downloader::kWaiterItself, Downloader::kOnlyHolder);

// What the download leaves, whichever way it was asked for: A's old wait ended and unheard by the new
// logic, the only holder's own wait listening (its IRQ unmasked on the new logic) and hearing it.
template <typename Fixture>
void expectOldWaitEndedAndOwnHeard(Fixture& test, std::future<WaitEnd>& old, std::future<WaitEnd>* own) {
    EXPECT_TRUE(test.personality->irqEnabled());
    EXPECT_EQ(test.personality->irqMask(), own != nullptr ? kHolderIrq : 0u)
        << "the new image listens for the old image's wait";
    test.personality->raise(kOldIrq);  // the new logic's IRQ 2
    const WaitEnd end = test.endOf(old, "the old image's wait did not end");
    EXPECT_EQ(end.status, kImageReplaced);
    EXPECT_EQ(end.asserted, 0u) << "the new logic's IRQ answered a wait of the old image";
    if (own == nullptr) return;
    test.personality->raise(kHolderIrq);
    const WaitEnd heard = test.endOf(*own, "the only holder's own wait did not hear the new image");
    EXPECT_EQ(heard.status, 0);
    EXPECT_EQ(heard.asserted, kHolderIrq);
}

class RequestedDownloadWaits : public DeviceContextFixture, public ::testing::WithParamInterface<Downloader> {
  public:
    // A wait of session for irqs without a time-out, on a thread of its own, parked once the block's
    // mask reads mask.
    std::future<WaitEnd> parkWait(qokova::Session& session, uint32_t irqs, uint32_t mask) {
        return parkIrqWait(*personality, mask, [&session, irqs] {
            WaitEnd end{};
            tStatus status;
            bool timedOut = false;
            end.asserted = session.waitOnIrqs(irqs, 0xFFFFFFFF, &timedOut, status);
            end.status = status.getCode();
            return end;
        });
    }
    WaitEnd endOf(std::future<WaitEnd>& wait, const char* what) {
        return endOfIrqWait(wait, what, [this] { context->irqHandler.abortWaits(kRemoved); });
    }
    using DeviceContextFixture::personality;
};

TEST_P(RequestedDownloadWaits, TheOldImagesWaitsEndButTheOnlyHoldersOwn) {
    const Downloader downloader = GetParam();
    const bool holder = downloader == Downloader::kOnlyHolder;
    Bitfile imageA(kSignatureA), imageB(kSignatureB);
    qokova::Session a(context.get()), b(context.get()), c(context.get());
    bool downloaded = false;
    ASSERT_EQ(configure(a, imageA, kSignatureA, &downloaded), 0);
    ASSERT_TRUE(downloaded);
    if (holder) ASSERT_EQ(configure(c, imageA, kSignatureA, &downloaded), 0);

    auto old = parkWait(a, kOldIrq, kOldIrq);
    a.releasePersonality(nullptr, false);
    ASSERT_TRUE(context->irqHandler.isEnabled());
    std::future<WaitEnd> own;
    if (holder) own = parkWait(c, kHolderIrq, kOldIrq | kHolderIrq);

    qokova::Session& downloading = holder ? c : downloader == Downloader::kWaiterItself ? a : b;
    const uint64_t before = fpga->counters().starts;
    tStatus status;
    downloading.downloadToFpga(imageB.pages(), status);
    // The caller's signature (or none) is not image B's: the check after the programming answers it.
    EXPECT_EQ(status.getCode(), qokova::kStatusSignatureMismatch);
    EXPECT_GT(fpga->counters().starts, before);
    expectOldWaitEndedAndOwnHeard(*this, old, holder ? &own : nullptr);
    tStatus ack;
    context->irqHandler.acknowledgeIrqs(kOldIrq | kHolderIrq, ack);

    // A goes on: its next wait parks on the new image, and the removal's drain of the context ends it.
    auto next = parkWait(a, kNextIrq, kNextIrq);
    tStatus drained;
    context->beginDrain(kRemoved, drained);
    EXPECT_EQ(endOf(next, "the removal did not end the wait").status, kRemoved);
}

INSTANTIATE_TEST_SUITE_P(Table, RequestedDownloadWaits, kDownloaders, nameOf);

class RequestedDownloadWaitsEndToEnd : public FpgaEndToEnd, public ::testing::WithParamInterface<Downloader> {
  public:
    std::future<WaitEnd> parkWait(const hostharness::File& file, uint32_t irqs, uint32_t mask) {
        return parkIrqWait(file, irqs, mask);
    }
    WaitEnd endOf(std::future<WaitEnd>& wait, const char* what) { return endOfIrqWait(wait, what); }
    using FpgaEndToEnd::personality;
};

TEST_P(RequestedDownloadWaitsEndToEnd, TheOldImagesWaitsEndButTheOnlyHoldersOwn) {
    const Downloader downloader = GetParam();
    const bool holder = downloader == Downloader::kOnlyHolder;
    auto& a = open();
    auto& other = open();  // B, or C
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    ASSERT_TRUE(downloaded);
    if (holder) ASSERT_EQ(configure(other, kSignatureA, &downloaded), 0);

    auto old = parkWait(a, kOldIrq, kOldIrq);
    releasePersonality(a, 0, false);
    std::future<WaitEnd> own;
    if (holder) own = parkWait(other, kHolderIrq, kOldIrq | kHolderIrq);

    const hostharness::File& downloading = downloader == Downloader::kWaiterItself ? a : other;
    const uint64_t before = fpga->counters().starts;
    if (downloader == Downloader::kBoardImageReload) {
        tStatus status;  // no client reaches it: the device's shutdown handling does
        device->reloadFixedPersonality(status);
        EXPECT_EQ(status.getCode(), 0);
    } else {
        EXPECT_EQ(requestDownload(downloading, kSignatureB), qokova::kStatusSignatureMismatch);
    }
    EXPECT_GT(fpga->counters().starts, before);
    expectOldWaitEndedAndOwnHeard(*this, old, holder ? &own : nullptr);
    tStatus ack;  // no ioctl acknowledges
    device->getFpgaContext()->irqHandler.acknowledgeIrqs(kOldIrq | kHolderIrq, ack);

    // A goes on: its next wait parks on the new image, and an unplug ends it.
    auto next = parkWait(a, kNextIrq, kNextIrq);
    EXPECT_TRUE(harness.unplug(*card));
    EXPECT_EQ(endOf(next, "the unplug did not end the wait").status, kRemoved);

    for (auto& file : files) harness.close(file);
    files.clear();
    const auto report = harness.unload();
    EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
}

INSTANTIATE_TEST_SUITE_P(Table, RequestedDownloadWaitsEndToEnd,
                         ::testing::Values(Downloader::kNeverHeld, Downloader::kWaiterItself,
                                           Downloader::kOnlyHolder, Downloader::kBoardImageReload),
                         nameOf);

}  // namespace
}  // namespace requested_download_waits
}  // namespace fpgadevicetest
