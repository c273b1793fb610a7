// The accessory side of the board interrupt on the virtual basecard, with scripted accessories behind
// the factory: attach enumerates, remove drops, a head's own interrupt removes, relinks or shuts the
// card down, and the sessions' accessory notifiers hear of every change. Removal while an event is
// handled completes and leaves no accessory behind.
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

namespace {

using namespace factorytest;
using nVEXAK000::tTessorInterruptHandler;

constexpr u64 kGrovan = tAccessoryDescriptor::kTypeGrovanHead;
constexpr u64 kSwitch = tAccessoryDescriptor::kTypeMorvexSwitch;
constexpr uint32_t kPort = 91;

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

std::vector<int32_t> eventsOn(uint32_t port) {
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
        control.store(tTessorInterruptHandler::kAttachEnable | tTessorInterruptHandler::kRemoveEnable |
                      tTessorInterruptHandler::kHeadEnable);
        control.flush(status, true);
        ASSERT_EQ(status.getCode(), 0);

        // A head on RF port 0 with switches on both its accessory ports.
        FakeScript& head = FakeWorld::get().scripts[1];
        head.identity = identityOf(kGrovanProductCodeB, 0);
        head.serial = 100;
        head.downstream = {descriptorFor(2, kSwitch), descriptorFor(3, kSwitch)};
        FakeWorld::get().scripts[2].identity = identityOf(kSwitchProductCode, 0, kGrovanProductCodeB, 0);
        FakeWorld::get().scripts[3].identity = identityOf(kSwitchProductCode, 1, kGrovanProductCodeB, 0);
        links_.port0 = descriptorFor(1, kGrovan);

        factory_ = new (status, true) AccessoryDeviceFactory(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, &links_, &master_);
        ASSERT_NE(factory_, nullptr);
        factory_->setCreatorLookup(&fakeLookup);
        factory_->setLoadResources(&device->getListMode()->getSnoopingManager(), nullptr);
        device->getDeviceLock().acquire();
        device->setAccessoryFactory(factory_);
        device->getBoardSupport()->getInterruptHandler().attachAccessories(factory_, nullptr);
        notifier_.registerNotifier(device->getAccessoryNotifiers(), {1, kPort}, status);
        device->getDeviceLock().release();
        ASSERT_EQ(status.getCode(), 0);
    }
    void TearDown() override {
        if (card) {
            device->getDeviceLock().acquire();
            notifier_.unregisterNotifier();
            device->getBoardSupport()->getInterruptHandler().attachAccessories(nullptr, nullptr);
            device->setAccessoryFactory(nullptr);
            device->getDeviceLock().release();
        }
        // The accessories are the driver's memory: they go before the driver is unloaded.
        delete factory_;
        EXPECT_EQ(FakeWorld::get().live, 0);
        basecard_test::PluggedCard::TearDown();
    }
    // Raises the sources and waits until the handler has run (it holds the device lock throughout).
    void interrupt(uint32_t bits) {
        const size_t before = card->fixedLogic().treeReads(0x240);
        card->fixedLogic().raise(bits);
        ASSERT_TRUE(eventually([&] { return card->fixedLogic().treeReads(0x240) >= before + 2; }));
        device->getDeviceLock().acquire();
        device->getDeviceLock().release();
    }
    std::vector<u32> bases() {
        std::vector<u32> out;
        for (auto& a : factory_->getAccessories()) out.push_back(static_cast<FakeAccessory*>(a.get())->base());
        return out;
    }

    FakePortLinks links_;
    nVEXAK000::tTessorMasterDeviceImpl master_{&links_};
    AccessoryDeviceFactory* factory_ = nullptr;
    nVEXAK000::AccessoryNotifier notifier_;
};

TEST_F(AccessoryEvents, AttachEnumeratesAndRemoveDropsTellingTheListeners) {
    const u32 generation = device->getKovaGeneration();
    interrupt(tTessorInterruptHandler::kAccessoryAttached);
    EXPECT_EQ(bases(), (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(eventsOn(kPort), std::vector<int32_t>{1});
    EXPECT_EQ(device->getKovaGeneration(), generation);

    interrupt(tTessorInterruptHandler::kAccessoryRemoved);
    EXPECT_TRUE(bases().empty());
    EXPECT_EQ(FakeWorld::get().live, 0);
    EXPECT_EQ(eventsOn(kPort), std::vector<int32_t>{1});
    EXPECT_NE(device->getKovaGeneration(), generation);
    EXPECT_EQ(device->getStoredErrorCode(), 0);
}

TEST_F(AccessoryEvents, AHeadsInterruptRemovesRelinksOrShutsDown) {
    struct Row {
        const char* what;
        tAccessoryInterruptInfo info;
        std::vector<u32> after;
        std::vector<int32_t> events;
        i32 storedError;
    };
    const Row rows[] = {
        {"nothing to report", {}, {1, 2, 3}, {}, 0},
        {"lost", {1, 0, 0, 0, 0, 4}, {1, 2, 3}, {}, 0},
        {"switch on port 0 gone", {0, 0, 0, 0, 0, 2}, {1, 3}, {1}, 0},
        {"switch on port 0 back", {0, 0, 0, 0, 2, 0}, {1, 3, 2}, {1}, 0},
        {"fault", {0, 1, 0, 0, 0, 0}, {1, 3, 2}, {}, -63171},
    };
    interrupt(tTessorInterruptHandler::kAccessoryAttached);
    ASSERT_EQ(bases(), (std::vector<u32>{1, 2, 3}));
    eventsOn(kPort);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeWorld::get().scripts[1].interrupt = row.info;
        // A relink of port 0 finds only the switch there.
        FakeWorld::get().scripts[1].downstream = {descriptorFor(2, kSwitch)};
        interrupt(tTessorInterruptHandler::kHeadInterrupt);
        EXPECT_EQ(bases(), row.after);
        EXPECT_EQ(eventsOn(kPort), row.events);
        EXPECT_EQ(device->getStoredErrorCode(), row.storedError);
    }
}

TEST_F(AccessoryEvents, ALostHeadLinkDropsItsAccessories) {
    interrupt(tTessorInterruptHandler::kAccessoryAttached);
    ASSERT_EQ(bases(), (std::vector<u32>{1, 2, 3}));
    eventsOn(kPort);
    FakeWorld::get().scripts[1].levelError = -52018;  // the head no longer verifies
    card->fixedLogic().poke(0xA00C, (1u << 8) | (1u << 12));
    interrupt(tTessorInterruptHandler::kEndpointLinkEvent);
    EXPECT_TRUE(bases().empty());
    EXPECT_EQ(eventsOn(kPort), std::vector<int32_t>{1});
}

TEST_F(AccessoryEvents, RemovalWhileAnEventIsHandledCompletesAndLeavesNoAccessory) {
    card->fixedLogic().raise(tTessorInterruptHandler::kAccessoryAttached);
    eventually([&] { return device->getDeviceLock().getOwner() != nullptr; });
    EXPECT_TRUE(harness.unplug(card->function()));
    // The device is gone: what the event built goes with the factory, and then nothing is left.
    delete factory_;
    factory_ = nullptr;
    EXPECT_EQ(FakeWorld::get().live, 0);
    // The stop drained the listener (its session would close it).
    EXPECT_FALSE(notifier_.isLinked());
    notifier_.notifier().close();
    EXPECT_TRUE(harness.unload().clean());
    card.reset();
}

}  // namespace
