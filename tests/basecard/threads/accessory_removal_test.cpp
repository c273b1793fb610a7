// Removal while the device's accessories are in use: while the board interrupt's handler takes up an
// accessory event, and while a query walks the accessories. The removal completes, the stop destroys
// the factory the device held with what the event built, and nothing is left.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/basecard/accessory_events_fixture.h"
#include "tests/basecard/accessory_queries_fixture.h"

namespace accessory_removal_test {
namespace {

using basecard_test::accessory_events::AccessoryEvents;
using basecard_test::accessory_queries::AccessoryQueries;
using basecard_test::accessory_events::eventually;
using factorytest::FakeWorld;
using nQOAPALS100::tStatus;
using nVEXAK000::tTessorInterruptHandler;

TEST_F(AccessoryEvents, RemovalWhileAnEventIsHandledCompletesAndLeavesNoAccessory) {
    card->fixedLogic().raise(tTessorInterruptHandler::kAccessoryAttached);
    eventually([&] { return device->getDeviceLock().getOwner() != nullptr; });
    EXPECT_TRUE(harness.unplug(card->function()));
    // The device is gone: its stop shut down and destroyed the factory it held, with what the event
    // built; the card's own factory was out of its reach.
    factory_ = nullptr;
    delete own_;
    own_ = nullptr;
    EXPECT_EQ(FakeWorld::get().live, 0);
    // The stop drained the listener (its session would close it).
    EXPECT_FALSE(notifier_.isLinked());
    notifier_.notifier().close();
    EXPECT_TRUE(harness.unload().clean());
    card.reset();
}

TEST_F(AccessoryQueries, RemovalWhileAQueryWalksTheAccessoriesCompletes) {
    std::atomic<bool> entered{false}, gate{false};
    FakeWorld::get().scripts[3].entered = &entered;
    FakeWorld::get().scripts[3].gate = &gate;
    std::atomic<u32> count{0};
    std::thread query([&] {
        device->getDeviceLock().acquire();
        tStatus status;
        count = device->getConnectedDevices(buffer(nullptr, 0), status);
        device->getDeviceLock().release();
    });
    while (!entered.load()) std::this_thread::yield();
    std::atomic<bool> unplugged{false};
    std::thread removal([&] { unplugged = harness.unplug(card->function()); });
    // The removal waits for the walk, which ends once the accessory answers.
    gate = true;
    query.join();
    removal.join();
    EXPECT_TRUE(unplugged.load());
    EXPECT_EQ(count.load(), 3u);
    // The stop shut down and destroyed the factory the device held; the card's own was out of its reach.
    factory_ = nullptr;
    delete own_;
    own_ = nullptr;
    device = nullptr;
    EXPECT_EQ(FakeWorld::get().live, 0);
    EXPECT_TRUE(harness.unload().clean());
    card.reset();
}

}  // namespace
}  // namespace accessory_removal_test
