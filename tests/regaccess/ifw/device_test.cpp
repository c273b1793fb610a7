// The basecard builds the register port and discovers the context tree when it starts, on the
// complete virtual basecard through the harness; a failing port or directory leaves start working.
#include <gtest/gtest.h>

#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "core/regaccess/ifw/device_ifw.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"

namespace {

using hosthw::VirtualBasecard;
using nQOAPALS100::tStatus;

class DeviceIfw : public ::testing::Test {
  protected:
    // Each test starts from a fresh virtual card with the driver loaded into the harness; tests
    // change the card's models before plug, which starts the device.
    void SetUp() override {
        card = VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
    }
    // Plugging binds the driver to the card's function; the device pointer is cast to tPCIDevice
    // before it is cast to tTessorDevice.
    nVEXAK000::tTessorDevice* plug() {
        const auto plugged = harness.plug(card->function());
        EXPECT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        return static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    }
    // After unplug, the unload must report no problems and no live allocations, so a start that
    // failed partway must still have freed what it built.
    void unplugClean() {
        EXPECT_TRUE(harness.unplug(card->function()));
        const auto unload = harness.unload();
        EXPECT_TRUE(unload.clean()) << (unload.problems.empty() ? "" : unload.problems.front());
        EXPECT_EQ(unload.allocations.liveBlocks, 0u);
    }

    std::unique_ptr<VirtualBasecard> card;
    hostharness::Harness harness;
};

TEST_F(DeviceIfw, StartDiscoversTheTree) {
    auto* device = plug();
    ASSERT_NE(device, nullptr);
    qoifw::DeviceInstructionFramework* ifw = device->getInstructionFramework();
    ASSERT_NE(ifw, nullptr) << device->getInstructionFrameworkStatus().getCode();
    EXPECT_EQ(device->getDiscoveryStatus().getCode(), 0);
    ASSERT_NE(ifw->getSubsystemMap(), nullptr);
    // The virtual card's standard directory yields 27 contexts in the map.
    EXPECT_EQ(ifw->getSubsystemMap()->getContextCount(), 27u);
    tStatus status;
    // Root child 2401, then its child 108, both instance 0.
    const qoifw::ContextInterface* tdc = ifw->getRoot()->getChild(2401, 0, status)->getChild(108, 0, status);
    EXPECT_NE(tdc, nullptr);
    // Discovery leaves the directory's ready indication cleared.
    EXPECT_TRUE(card->ifwSpace().directory().readyCleared());
    unplugClean();
}

TEST_F(DeviceIfw, APortThatFailsItsChecksLeavesNoFrameworkButStartWorks) {
    auto options = card->registerPort().options();
    // A signature of 0 makes the port fail its construction checks with -52006; the framework is
    // dropped, but plug still binds.
    options.signature = 0;
    card->registerPort().setOptions(options);
    auto* device = plug();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getInstructionFramework(), nullptr);
    EXPECT_EQ(device->getInstructionFrameworkStatus().getCode(), -52006);
    unplugClean();
}

TEST_F(DeviceIfw, ADirectoryThatNeverGetsReadyLeavesThePortWithoutAMap) {
    auto directory = hosthw::ifw::standardDirectory();
    // The port is built, but the directory never reports ready, so discovery fails with
    // kStatusDirectoryNotReady and no subsystem map is kept.
    directory.neverReady = true;
    card->ifwSpace().setDirectory(directory);
    auto* device = plug();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->getInstructionFramework(), nullptr);
    EXPECT_EQ(device->getInstructionFramework()->getSubsystemMap(), nullptr);
    EXPECT_EQ(device->getDiscoveryStatus().getCode(), qoifw::kStatusDirectoryNotReady);
    unplugClean();
}

}  // namespace
