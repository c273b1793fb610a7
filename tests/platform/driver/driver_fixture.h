// A virtual basecard with its bridge identity, the harness that plays the kernel module, and the
// records of the identity ioctls, for the end-to-end tests of the driver entry and the ioctl path.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_records.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_driver.h"
#include "host/bds/bds_control.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"

namespace drivertest {

namespace k = nQOKALCodes;

constexpr uint32_t kGetSerialNumber = 0x00204200;
constexpr uint32_t kGetModuleRev = 0x00204201;
constexpr uint32_t kCheckInitializationStatus = 0x00204209;
constexpr uint32_t kGetSerialNumberPrefix = 0x00204214;
constexpr uint32_t kArmRead = 0x00208101;
constexpr uint32_t kCreateNotifier = 0x4010FF00;
constexpr uint32_t kDestroyNotifier = 0xFF01;
constexpr uint32_t kNotifierOwn = 0x80000000;
constexpr uint32_t kNotifierAccessory = 144;
constexpr int32_t kStaleSession = -1074097799;
constexpr int32_t kFirmwareUpdate = -1074097852;

// The identity queries' input record, as the driver's ioctl table defines it.
using FlashIdRecord = nVEXAK000::nIoctl::tFlashId;
using IdentityIn = nVEXAK000::nIoctl::tIn_rfplat_getSerialNumber;
// Generic shapes of the other small records these tests send.
struct U64Out {
    uint64_t value;
    int32_t status;
    uint32_t pad;
};
struct U32In {
    uint32_t value;
    int32_t status;
};
struct U32Out {
    uint32_t value;
    int32_t status;
};
struct NotifierRecord {
    uint64_t cookie;
    uint32_t port;
    uint32_t type;
};

class DriverTest : public ::testing::Test {
  protected:
    // A complete virtual card (bridge, host FPGA, board tree and bring-up models): a card whose bridge
    // cannot be brought up fails the start and is never bound. Its identity window is the one the
    // tests change.
    DriverTest()
        : complete(hosthw::VirtualBasecard::make("tessor")), card(&complete->function()), bridge(*complete->identity()) {}

    void load() { ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0); }

    void loadAndPlug() {
        load();
        const auto plugged = harness.plug(*card);
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    }
    void loadAndPlugComplete() { loadAndPlug(); }

    hostharness::File open(const std::string& name = "brannic_vexak") {
        int32_t code = 0;
        auto file = harness.open(name, 0, &code);
        EXPECT_TRUE(file.has_value()) << code;
        return file.value_or(hostharness::File{});
    }

    IdentityIn basecardIdentity() const {
        IdentityIn in{};
        in.flashId.productCode = card->identity().subsystemID;
        in.flashId.flag = 1;
        in.flashId.upstreamProductCode = card->identity().subsystemID;
        return in;
    }

    // One identity query; the output record comes back in out.
    hostharness::IoctlResult serialNumber(const hostharness::File& file, U64Out& out,
                                          int32_t callerStatus = 0) {
        IdentityIn in = basecardIdentity();
        in.status = callerStatus;
        return harness.ioctl(file, kGetSerialNumber, &in, sizeof in, &out, sizeof out);
    }

    int32_t createNotifier(const hostharness::File& file, uint64_t cookie, uint32_t port, uint32_t type) {
        NotifierRecord record{cookie, port, type};
        hostkal::UserRange range(&record, sizeof record);
        return harness.ioctlRaw(file, kCreateNotifier, reinterpret_cast<uint64_t>(&record));
    }

    // Everything the driver took is given back at unload.
    void expectCleanUnload() {
        const auto report = harness.unload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        EXPECT_EQ(report.blocksSinceLoad, 0u);
    }

    std::unique_ptr<hosthw::VirtualBasecard> complete;  // outlives the harness, which unplugs it
    hosthw::BasecardFunction* card;
    hosthw::BridgeIdentityModel& bridge;
    hostharness::Harness harness;
    nVEXAK000::tTessorDevice* device = nullptr;
};

}  // namespace drivertest
