// The virtual basecard with scripted accessories behind the factory in place of its own, a session's
// accessory notifier registered, and the attach, remove and head interrupt sources on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "accessories/factory/fake_accessory.h"
#include "core/basecard/board_support.h"
#include "core/basecard/interrupt_handler.h"
#include "core/regaccess/listmode/device_listmode.h"
#include "host/kal/platform_control.h"
#include "tests/basecard/basecard_fixture.h"

namespace basecard_test::accessory_events {

using namespace factorytest;
using nVEXAK000::tTessorInterruptHandler;

inline constexpr u64 kGrovan = tAccessoryDescriptor::kTypeGrovanHead;
inline constexpr u64 kSwitch = tAccessoryDescriptor::kTypeMorvexSwitch;
// The port the session's notifier is registered on (with cookie 1) in SetUp; the tests read the
// events that arrive there through eventsOn.
inline constexpr uint32_t kPort = 91;

// Polls up to 2000 times with 2 ms sleeps, about 4 s in all, then checks once more so that a
// condition met during the last sleep still counts.
inline bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Takes the port's notifications, so each call drains them and the next call sees only newer
// events; messages that are not data are skipped.
inline std::vector<int32_t> eventsOn(uint32_t port) {
    std::vector<int32_t> events;
    for (const auto& n : hostkal::takeNotifications(port)) {
        if (n.type != nVEXAK000::nQOAPAL000::tIONotifier::kTypeData) continue;
        int32_t event;
        std::memcpy(&event, n.message.data() + 12, 4);
        events.push_back(event);
    }
    return events;
}

class AccessoryEvents : public basecard_test::PluggedCard {
  protected:
    void SetUp() override {
        FakeWorld::get().reset();
        plug();
        ASSERT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
        ASSERT_NE(device->getListMode(), nullptr);
        auto& control = board()->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
        tStatus status;
        // Turns on the attach, remove and head sources in the card's interrupt control and flushes
        // the write, so the sources are on before any test raises an interrupt.
        control.store(tTessorInterruptHandler::kAttachEnable | tTessorInterruptHandler::kRemoveEnable |
                      tTessorInterruptHandler::kHeadEnable);
        control.flush(status, true);
        ASSERT_EQ(status.getCode(), 0);

        // A head on RF port 0 with switches on both its accessory ports.
        FakeScript& head = FakeWorld::get().scripts[1];
        // The head sits at base 1; the switches at bases 2 and 3 name the head's product code as
        // their parent, on its accessory ports 0 and 1.
        head.identity = identityOf(kGrovanProductCodeB, 0);
        head.serial = 100;
        head.downstream = {descriptorFor(2, kSwitch), descriptorFor(3, kSwitch)};
        FakeWorld::get().scripts[2].identity = identityOf(kSwitchProductCode, 0, kGrovanProductCodeB, 0);
        FakeWorld::get().scripts[3].identity = identityOf(kSwitchProductCode, 1, kGrovanProductCodeB, 0);
        // The port links report the head on RF port 0, which is where enumeration starts.
        links_.port0 = descriptorFor(1, kGrovan);

        // The device's own factory is taken out here and put back in TearDown, so the device never
        // ends up holding the scripted one.
        own_ = takeOwnFactory();
        factory_ = new (status, true) AccessoryDeviceFactory(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, &links_, &master_);
        ASSERT_NE(factory_, nullptr);
        factory_->setCreatorLookup(&fakeLookup);
        factory_->setLoadResources(&device->getListMode()->getSnoopingManager(), nullptr);
        // The swap and the notifier registration happen under the device lock, which the interrupt
        // handler holds while it runs.
        device->getDeviceLock().acquire();
        device->setAccessoryFactory(factory_);
        device->getBoardSupport()->getInterruptHandler().attachAccessories(factory_, nullptr);
        notifier_.registerNotifier(device->getAccessoryNotifiers(), {1, kPort}, status);
        device->getDeviceLock().release();
        ASSERT_EQ(status.getCode(), 0);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, and only while a card is still plugged.
        if (card) {
            device->getDeviceLock().acquire();
            notifier_.unregisterNotifier();
            device->getBoardSupport()->getInterruptHandler().attachAccessories(nullptr, nullptr);
            device->setAccessoryFactory(nullptr);
            device->getDeviceLock().release();
            restoreOwnFactory(own_);
        }
        // The accessories are the driver's memory: they go before the driver is unloaded.
        delete factory_;
        // Zero live fakes means deleting the factory destroyed every accessory it had enumerated.
        EXPECT_EQ(FakeWorld::get().live, 0);
        basecard_test::PluggedCard::TearDown();
    }
    // Raises the sources and waits until the handler has run (it holds the device lock throughout).
    void interrupt(uint32_t bits) {
        // The handler is known to have run once tree register 0x240 has been read at least twice
        // more than before the raise.
        const size_t before = card->fixedLogic().treeReads(0x240);
        card->fixedLogic().raise(bits);
        ASSERT_TRUE(eventually([&] { return card->fixedLogic().treeReads(0x240) >= before + 2; }));
        // Acquiring the lock waits out the rest of the handler, because the handler holds the lock
        // until it ends.
        device->getDeviceLock().acquire();
        device->getDeviceLock().release();
    }
    // The base of each accessory, in the factory's order; for example, enumeration of the SetUp
    // script gives {1, 2, 3}.
    std::vector<u32> bases() {
        std::vector<u32> out;
        for (auto& a : factory_->getAccessories()) out.push_back(static_cast<FakeAccessory*>(a.get())->base());
        return out;
    }

    FakePortLinks links_;
    nVEXAK000::tTessorMasterDeviceImpl master_{&links_};
    AccessoryDeviceFactory* factory_ = nullptr;
    AccessoryDeviceFactory* own_ = nullptr;
    nVEXAK000::AccessoryNotifier notifier_;
};

}  // namespace basecard_test::accessory_events
