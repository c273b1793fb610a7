// A board image programmed through an FPGA session, as user space does it (configure with a bitfile,
// or a download over the configured personality): the device drops what lived in the old image and
// builds it again over the new one, as at a reset; the sessions of "brannic_vexak" opened before it go
// stale; a download that fails leaves nothing of the old image and its failure in the stored statuses
// (downloads beside resets and suspensions: threads/session_download_test).
#include "tests/fpga/session_download_fixture.h"

namespace fpgadevicetest {
namespace {

using namespace session_download;

TEST_F(SessionDownload, TheImagesPartsAreRebuiltOverTheNewImage) {
    for (Way way : {Way::kConfigure, Way::kDownload}) {
        SCOPED_TRACE(way == Way::kConfigure ? "configure" : "download");
        const hostharness::File before = openVexak();
        ASSERT_EQ(vexakCall(before, kGetPowerConsumption), 0);
        Traffic traffic;
        ASSERT_EQ(program(way, traffic), 0);
        EXPECT_GT(traffic.portResets, 0u);
        EXPECT_TRUE(traffic.directoryRead);
        EXPECT_GT(traffic.accessoryBus, 0u);
        EXPECT_TRUE(device->getFpgaLoadStatus().isSuccess()) << device->getFpgaLoadStatus().getCode();
        EXPECT_TRUE(device->getBasecardStatus().isSuccess());
        EXPECT_TRUE(device->getDaughtercardStatus().isSuccess());
        EXPECT_NE(device->getInstructionFramework(), nullptr);
        EXPECT_NE(device->getListMode(), nullptr);
        EXPECT_TRUE(device->getIFWResources());
        EXPECT_NE(device->getRoutingResources(), nullptr);
        // The session opened before the programming is stale; one opened after it runs at level 4.
        EXPECT_EQ(vexakCall(before, kGetPowerConsumption), kStale);
        EXPECT_EQ(vexakCall(openVexak(), kGetSubSystemVersion), 0);
    }
}

TEST_F(SessionDownload, AFailedDownloadLeavesNothingOfTheOldImageAndRefusesLevelFour) {
    for (Way way : {Way::kConfigure, Way::kDownload}) {
        SCOPED_TRACE(way == Way::kConfigure ? "configure" : "download");
        closeAndUnload();
        plugCard();
        failNext = true;
        const hostharness::File before = openVexak();
        Traffic traffic;
        const int32_t failed = program(way, traffic);
        ASSERT_NE(failed, 0);
        const int32_t stored = static_cast<int32_t>(device->getFpgaLoadStatus().getCode());
        EXPECT_LT(stored, 0);
        EXPECT_EQ(device->getBasecardStatus().getCode(), stored);
        EXPECT_EQ(device->getDaughtercardStatus().getCode(), stored);
        // Nothing was built over the failed image, and nothing of the old one is left.
        EXPECT_EQ(traffic.portResets, 0u);
        EXPECT_EQ(traffic.accessoryBus, 0u);
        EXPECT_EQ(device->getInstructionFramework(), nullptr);
        EXPECT_EQ(device->getListMode(), nullptr);
        EXPECT_FALSE(device->getIFWResources());
        EXPECT_EQ(device->getRoutingResources(), nullptr);
        EXPECT_EQ(device->getIfwRoutingResources(), nullptr);
        // No call at level 2 to 4 runs over it, the stale session's included.
        EXPECT_NE(vexakCall(before, kGetSubSystemVersion), 0);
        const hostharness::File after = openVexak();
        EXPECT_EQ(vexakCall(after, kGetPowerConsumption), stored);
        EXPECT_EQ(vexakCall(after, kGetSubSystemVersion), stored);
        for (auto& file : vexak) harness.close(file);
        vexak.clear();
    }
}

}  // namespace
}  // namespace fpgadevicetest
