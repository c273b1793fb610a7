// The running device's own accessory factory over the virtual basecard: a virtual Grovan head cabled
// to DIO aux port 0 is found when the card starts and answers the device queries, a card without a
// head starts clean, the model without accessory ports never looks, a reset finds the head again and a
// removal with the head up leaves nothing behind.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/basecard/tessor_primitive_manager.h"
#include "core/primitives/ifw/tb3ifw_resources.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/serial_flash.h"
#include "host/kal/platform_control.h"
#include "tests/basecard/basecard_fixture.h"
#include "tests/basecard/head_cable.h"

namespace {

using basecard_test::HeadCable;
using nVEXAK000::AccessoryDeviceFactory;
using nVEXAK000::nQOAPAL000::tUserBuffer;
using nQOAPALS100::tStatus;

class AccessoryBringUp : public basecard_test::PluggedCard {
  protected:
    // Plugs a card of the model, with a Grovan head cabled to DIO aux port 0 when asked.
    void plugWith(const char* model, bool head) {
        card = hosthw::VirtualBasecard::make(model);
        ASSERT_NE(card, nullptr);
        cable_ = std::make_unique<HeadCable>(&card->boards());
        if (head) cable_->plugGrovan(0);
        card->fpga().setNext(cable_.get());
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    }
    void unplugAll() {
        if (!card) return;
        EXPECT_TRUE(harness.unplug(card->function()));
        EXPECT_TRUE(harness.unload().clean());
        card->fpga().setNext(&card->boards());
        card.reset();
        cable_.reset();
        device = nullptr;
    }
    void TearDown() override { unplugAll(); }

    std::vector<rfplatki::FlashId> connectedDevices(tStatus& status) {
        device->getDeviceLock().acquire();
        const u32 count = device->getConnectedDevices(tUserBuffer(event_, nullptr, 0), status);
        std::vector<rfplatki::FlashId> ids(count);
        if (count != 0) {
            hostkal::UserRange user(ids.data(), ids.size() * sizeof ids[0]);
            device->getConnectedDevices(tUserBuffer(event_, ids.data(), ids.size() * sizeof ids[0]), status);
        }
        device->getDeviceLock().release();
        return ids;
    }
    u32 headCount() {
        u32 heads = 0;
        for (auto& accessory : device->getAccessoryFactory()->getAccessories())
            if (nVEXAK000::isHeadProductCode(accessory->getIdentity().productCode)) ++heads;
        return heads;
    }

    std::unique_ptr<HeadCable> cable_;
    nVEXAK000::nQOAPAL000::tEventDescriptor event_{};
};

TEST_F(AccessoryBringUp, StartBuildsTheFactoryAndFindsWhatIsCabled) {
    struct Row {
        const char* model;
        bool head;
        u32 heads;      // heads the factory holds after start
        u64 connected;  // the basecard and the heads that reach level 2
    };
    const Row rows[] = {
        {"tessor", true, 1, 2},
        {"tessor", false, 0, 1},
        // The model without accessory ports never looks, even with a head on the cable.
        {"varnel", true, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model) + (row.head ? " with a head" : " without heads"));
        plugWith(row.model, row.head);
        if (HasFatalFailure()) return;
        AccessoryDeviceFactory* factory = device->getAccessoryFactory();
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(device->getBoardSupport()->getInterruptHandler().getFactory(), factory);
        EXPECT_EQ(factory->getMasterDevice(), device->getPrimitiveManager()->getMasterDevice());
        EXPECT_EQ(headCount(), row.heads);
        EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
        EXPECT_EQ(device->getDaughtercardStatus().getCode(), 0);
        // A head's maps are registered for list-mode snooping through the image's instruction-framework
        // resources, which report into the load status: it is theirs with a head, clean without.
        const auto* resources = static_cast<const tb3ifw::TB3IFWResources*>(device->getIFWResources().get());
        ASSERT_NE(resources, nullptr);
        const i64 load = row.heads != 0 ? resources->status().getCode() : 0;
        EXPECT_EQ(device->getFpgaLoadStatus().getCode(), load);
        EXPECT_EQ(device->getBoardSupport()->isShutdownInterruptArmed(), load == 0);

        tStatus status;
        const auto ids = connectedDevices(status);
        EXPECT_EQ(status.getCode(), 0);
        ASSERT_EQ(ids.size(), row.connected);
        EXPECT_EQ(ids[0], device->getFlashId());
        if (row.heads != 0) EXPECT_EQ(ids[1], factory->getAccessories()[0]->getIdentity());
        unplugAll();
    }
}

TEST_F(AccessoryBringUp, AResetDropsTheHeadAndFindsItAgain) {
    plugWith("tessor", true);
    ASSERT_EQ(headCount(), 1u);
    const rfplatki::FlashId before = device->getAccessoryFactory()->getAccessories()[0]->getIdentity();
    tStatus status;
    device->resetDevice(status);
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_EQ(headCount(), 1u);
    EXPECT_EQ(device->getAccessoryFactory()->getAccessories()[0]->getIdentity(), before);
    EXPECT_EQ(device->getDaughtercardStatus().getCode(), 0);
}

TEST_F(AccessoryBringUp, RemovalWithTheHeadUpLeavesNothing) {
    plugWith("tessor", true);
    ASSERT_EQ(headCount(), 1u);
    tStatus status;
    ASSERT_EQ(connectedDevices(status).size(), 2u);
    // The unload below reports every allocation of the driver still held.
    unplugAll();
}

}  // namespace
