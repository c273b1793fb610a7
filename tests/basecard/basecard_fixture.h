// A plugged virtual basecard of the Tessor model, its device and the board support.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/accessories/factory/accessory_factory.h"
#include "core/basecard/board_support.h"
#include "core/basecard/interrupt_handler.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"

namespace basecard_test {

class PluggedCard : public ::testing::Test {
  protected:
    // prepare changes the card's models before the driver sees it.
    void plug(const char* model = "tessor", const std::function<void(hosthw::VirtualBasecard&)>& prepare = {}) {
        card = hosthw::VirtualBasecard::make(model);
        ASSERT_NE(card, nullptr);
        if (prepare) prepare(*card);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        ASSERT_NE(device->getBoardSupport(), nullptr) << device->getFpgaContextStatus().getCode();
        ASSERT_NE(device->getRegMapSupport(), nullptr);
    }
    void TearDown() override {
        if (card) {
            EXPECT_TRUE(harness.unplug(card->function()));
            EXPECT_TRUE(harness.unload().clean());
        }
    }
    nTessorBoard::tTessorBoard* board() { return device->getRegMapSupport()->getBoard(); }
    // Takes the device's own accessory factory out of its and the interrupt handler's reach, so that a
    // test can put a scripted one in its place; the device destroys whichever it holds at stop.
    nVEXAK000::AccessoryDeviceFactory* takeOwnFactory() {
        device->getDeviceLock().acquire();
        nVEXAK000::AccessoryDeviceFactory* own = device->getAccessoryFactory();
        device->setAccessoryFactory(nullptr);
        device->getBoardSupport()->getInterruptHandler().attachAccessories(nullptr, nullptr);
        device->getDeviceLock().release();
        return own;
    }
    void restoreOwnFactory(nVEXAK000::AccessoryDeviceFactory* own) {
        device->getDeviceLock().acquire();
        device->setAccessoryFactory(own);
        device->getBoardSupport()->getInterruptHandler().attachAccessories(own, device->getCompositeManager());
        device->getDeviceLock().release();
    }

    hostharness::Harness harness;
    std::unique_ptr<hosthw::VirtualBasecard> card;
    nVEXAK000::tTessorDevice* device = nullptr;
};

}  // namespace basecard_test
