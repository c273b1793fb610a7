// A board image programmed through an FPGA session, as user space does it (configure with a bitfile,
// or a download over the configured personality): the device drops what lived in the old image and
// builds it again over the new one, as at a reset; the sessions of "brannic_vexak" opened before it go
// stale; a download that fails leaves nothing of the old image and its failure in the stored statuses.
#include <atomic>
#include <cstring>
#include <thread>

#include "core/basecard/tessor_device.h"
#include "tests/fpga/download_record.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

constexpr uint32_t kGetPowerConsumption = 0x00204208;  // level 2
constexpr uint32_t kGetSubSystemVersion = 0x0020420A;  // level 4
constexpr uint32_t kCheckInitializationStatus = 0x00204209;
constexpr int32_t kStale = -1074097799;

// What the image's parts show on the bus during one programming: the register port reset and probed,
// the directory read, the accessory bus enumerated.
struct Traffic {
    uint64_t portResets = 0, accessoryBus = 0;
    bool directoryRead = false;  // the directory the new image published was read and acknowledged
};

class SessionDownload : public FpgaEndToEnd {
  protected:
    enum class Way { kConfigure, kDownload };

    // A status of a "brannic_vexak" call at the given code (levels 2 and 4 take these records).
    int32_t vexakCall(const hostharness::File& file, uint32_t code) {
        uint8_t in[16] = {}, out[8] = {};
        const uint32_t inSize = code == kGetSubSystemVersion ? 16 : 4;
        const auto result = harness.ioctl(file, code, in, inSize, out, 8);
        if (result.code != 0) return result.code;
        int32_t status;
        std::memcpy(&status, out + 4, 4);
        return status;
    }
    hostharness::File openVexak() {
        auto file = harness.open("brannic_vexak");
        EXPECT_TRUE(file.has_value());
        vexak.push_back(file.value_or(hostharness::File{}));
        return vexak.back();
    }
    void TearDown() override {
        for (auto& file : vexak) harness.close(file);
        FpgaEndToEnd::TearDown();
    }

    // A client that programs the two images in turn through its sessions until done.
    std::thread downloadUntil(const std::atomic<bool>& done) {
        return std::thread([this, &done] {
            for (int i = 0; !done.load(); ++i) {
                auto file = harness.open("brannic_atomickovaddkwqt");
                if (!file) continue;
                bool downloaded = false;
                const int32_t status = configure(*file, i % 2 == 0 ? kSignatureB : kSignatureA, &downloaded);
                // A reset while the call is inside makes its session stale.
                EXPECT_TRUE(status == 0 || status == kStale) << status;
                harness.close(*file);
            }
        });
    }

    // Programs the loopback image one way; the call's status and the traffic it made.
    int32_t program(Way way, Traffic& traffic) {
        // The personality of an earlier programming is given back first.
        for (auto& held : files) harness.close(held);
        files.clear();
        auto& file = open();
        bool downloaded = false;
        if (way == Way::kDownload) EXPECT_EQ(configure(file, kSignatureA, &downloaded), 0);
        if (failNext) {
            hosthw::fpga::Options options;
            options.neverFinish = true;
            fpga->setOptions(options);
        }
        const uint64_t resets = virtualCard->registerPort().counters().resets;
        virtualCard->log().clear();
        int32_t status;
        if (way == Way::kConfigure) {
            status = configure(file, kSignatureA, &downloaded);
        } else {
            const auto image = hosthw::VirtualBasecard::deployment(kSignatureA).bitfile;
            UserMemory bitfile(image.size());
            std::memcpy(bitfile.data(), image.data(), image.size());
            DownloadIn in{bitfile.address(), static_cast<uint32_t>(image.size()), 0};
            StatusOnly out{};
            status = call(file, kDownloadToFpga, in, out);
        }
        traffic.portResets = virtualCard->registerPort().counters().resets - resets;
        {
            std::lock_guard<std::mutex> guard(virtualCard->ifwSpace().lock());
            traffic.directoryRead = virtualCard->ifwSpace().directory().readyCleared();
        }
        for (const hosthw::Access& a : virtualCard->log().entries())
            if (a.space == hosthw::Space::kMemory && a.offset >= 0xA8000 && a.offset < 0xAA000) ++traffic.accessoryBus;
        return status;
    }

    bool failNext = false;
    std::vector<hostharness::File> vexak;
};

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
