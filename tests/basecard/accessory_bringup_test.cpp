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
#include "tests/basecard/head_cable.h"

namespace {

using nVEXAK000::AccessoryDeviceFactory;
using nQOAPALS100::tStatus;

using AccessoryBringUp = basecard_test::CabledCard;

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
        // A head's maps are registered for list-mode snooping in the engines' sub-contexts: the load
        // status stays clean with a head as without one.
        const auto* resources = static_cast<const tb3ifw::TB3IFWResources*>(device->getIFWResources().get());
        ASSERT_NE(resources, nullptr);
        EXPECT_EQ(resources->status().getCode(), 0);
        EXPECT_EQ(device->getFpgaLoadStatus().getCode(), 0);
        EXPECT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());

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
