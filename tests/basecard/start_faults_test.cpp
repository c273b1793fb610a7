// Start on a virtual basecard whose hardware fails one bring-up step at a time: start still succeeds,
// the failure is stored where no level admits calls over a card that did not come up (the load status
// for everything that runs after the image is programmed), the gate opens so clients can ask why, the
// shutdown interrupt stays unarmed, and unplug and unload leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/bringup/board_tree_models.h"
#include "host/hw/virtual_basecard.h"

namespace start_faults_test {
namespace {

using nVEXAK000::tTessorDevice;
namespace pal = nVEXAK000::nQOAPAL000;

constexpr uint32_t kGetSubSystemVersion = 0x0020420A;  // level 4
constexpr uint32_t kGetModuleRev = 0x00204201;         // level 1

struct Fault {
    const char* name;
    std::function<void(hosthw::VirtualBasecard&)> inject;
};

int32_t statusOf(hostharness::Harness& harness, const hostharness::File& file, uint32_t code, uint32_t inSize,
                 uint32_t outSize) {
    uint8_t in[16] = {}, out[16] = {};
    const auto result = harness.ioctl(file, code, in, inSize, out, outSize);
    if (result.code != 0) return result.code;
    int32_t status;
    std::memcpy(&status, out + outSize - 4, 4);
    return status;
}

TEST(StartFaults, EachFailingStepIsStoredAndTheCardStaysReachable) {
    using hosthw::bringup::Sensor;
    const Fault faults[] = {
        {"image never ready", [](hosthw::VirtualBasecard& c) {
             hosthw::fpga::Options never;
             never.neverReady = true;
             c.fpga().setOptions(never);
         }},
        {"reference PLL never locks", [](hosthw::VirtualBasecard& c) { c.boards().lo1().setRefPllNeverLocks(true); }},
        {"a temperature monitor reads too hot",
         [](hosthw::VirtualBasecard& c) {
             c.boards().monitors().setReading(Sensor::kReceiveIf, hosthw::bringup::TemperatureMonitors::raw(150.0));
         }},
        {"a temperature sensor is bad",
         [](hosthw::VirtualBasecard& c) {
             c.boards().monitors().setAllReadings(hosthw::bringup::TemperatureMonitors::raw(40.0, true));
         }},
        {"limiter never grants", [](hosthw::VirtualBasecard& c) { c.boards().limiter().setNeverGrant(true); }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        hostharness::Harness harness;
        auto card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        fault.inject(*card);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound);
        auto& device = *static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device));

        EXPECT_EQ(device.getGate(), pal::kGateOpen);
        EXPECT_EQ(device.getFlashStatus().getCode(), 0);
        EXPECT_TRUE(device.getFpgaLoadStatus().isFatal());
        EXPECT_FALSE(device.getBoardSupport()->isShutdownInterruptArmed());

        auto file = harness.open("brannic_vexak");
        ASSERT_TRUE(file);
        // Level 1 still answers; level 4 is refused with the stored load status.
        EXPECT_NE(statusOf(harness, *file, kGetModuleRev, 8, 8), device.getFpgaLoadStatus().getCode());
        EXPECT_EQ(statusOf(harness, *file, kGetSubSystemVersion, 16, 8), device.getFpgaLoadStatus().getCode());
        harness.close(*file);

        EXPECT_TRUE(harness.unplug(card->function()));
        const auto report = harness.unload();
        for (const auto& problem : report.problems) ADD_FAILURE() << problem;
    }
}

}  // namespace
}  // namespace start_faults_test
