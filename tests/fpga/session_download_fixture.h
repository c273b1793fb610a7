// A board image programmed through an FPGA session, as user space does it (configure with a bitfile,
// or a download over the configured personality), and the traffic one programming makes on the bus.
#pragma once

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "tests/fpga/download_record.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest::session_download {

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

}  // namespace fpgadevicetest::session_download
