// Downloads through FPGA sessions on one thread while other clients reset the device, ask the stored
// statuses or suspend and resume it on others: the card comes out whole.
#include <atomic>
#include <thread>

#include "tests/fpga/session_download_fixture.h"

namespace fpgadevicetest {
namespace {

using namespace session_download;

// Downloads through a session replace the image's parts and rewrite the stored statuses while other
// clients' resets end the parts' waits and other calls ask the statuses, none of them under the device
// lock the download's call holds: they never reach one part at once (the thread sanitizer build checks
// it), and the card comes out whole.
TEST_F(SessionDownload, DownloadsBesideResetsLeaveTheCardWhole) {
    std::atomic<bool> done{false};
    std::thread downloader = downloadUntil(done);
    // A client asks the stored start statuses meanwhile, which the download rewrites.
    const hostharness::File asker = openVexak();
    std::thread asking([&] {
        while (!done.load()) {
            uint32_t in[2] = {0, 0};
            int32_t out = 0;
            harness.ioctl(asker, kCheckInitializationStatus, in, 8, &out, 4);
        }
    });
    const hostharness::File resetter = openVexak();
    int32_t in = 0, out = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(harness.ioctl(resetter, kResetDevice, &in, 4, &out, 4).code, 0);
        EXPECT_EQ(out, 0);
    }
    done.store(true);
    downloader.join();
    asking.join();
    ASSERT_EQ(harness.ioctl(resetter, kResetDevice, &in, 4, &out, 4).code, 0);
    EXPECT_EQ(out, 0);
    EXPECT_NE(device->getListMode(), nullptr);
    EXPECT_TRUE(device->getFpgaLoadStatus().isSuccess()) << device->getFpgaLoadStatus().getCode();
    EXPECT_EQ(vexakCall(openVexak(), kGetSubSystemVersion), 0);
}

// A suspension's end reads the load status and hands the routing resources back, both of which a
// session's download rewrites while the gate is paused around it: under the device lock, so the thread
// sanitizer build sees the two apart.
TEST_F(SessionDownload, DownloadsBesideSuspensionsLeaveTheCardWhole) {
    std::atomic<bool> done{false};
    std::thread downloader = downloadUntil(done);
    const nVEXAK000::nQOAPAL000::tEventDescriptor noSession{nullptr};
    for (int i = 0; i < 400; ++i) {
        nQOAPALS100::tStatus status;
        EXPECT_TRUE(device->changePnPState(noSession, nVEXAK000::nQOAPAL000::kPnPStateIOSuspended, 2, false, status));
        EXPECT_TRUE(device->changePnPState(noSession, nVEXAK000::nQOAPAL000::kPnPStateReady, 0, false, status));
    }
    done.store(true);
    downloader.join();
    EXPECT_TRUE(device->getFpgaLoadStatus().isSuccess()) << device->getFpgaLoadStatus().getCode();
    EXPECT_EQ(vexakCall(openVexak(), kGetSubSystemVersion), 0);
}

}  // namespace
}  // namespace fpgadevicetest
