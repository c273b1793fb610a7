// The accessory listener list: registration once, events in list order, mute, and the drain that tells
// every listener 0 even while muted.
#include <gtest/gtest.h>

#include <cstring>

#include "core/basecard/tessor_device.h"
#include "host/kal/platform_control.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::AccessoryNotifier;
using nVEXAK000::tAccessoryNotifierList;

// The 4-byte events a port received (data messages only), in order (the event sits after the cookie and count words).
std::vector<int32_t> eventsOn(uint32_t port) {
    std::vector<int32_t> events;
    for (const auto& n : hostkal::takeNotifications(port)) {
        if (n.type != nVEXAK000::nQOAPAL000::tIONotifier::kTypeData) continue;  // the close message
        int32_t event;
        std::memcpy(&event, n.message.data() + 12, 4);
        events.push_back(event);
    }
    return events;
}

TEST(AccessoryNotifiers, RegisterOnceNotifyInOrderMuteAndDrain) {
    tAccessoryNotifierList list;
    AccessoryNotifier a, b;
    tStatus status;
    a.registerNotifier(list, {1, 71}, status);
    b.registerNotifier(list, {2, 72}, status);
    ASSERT_EQ(status.getCode(), 0);
    tStatus again;
    a.registerNotifier(list, {1, 71}, again);
    EXPECT_EQ(again.getCode(), AccessoryNotifier::kStatusAlreadyActive);

    tStatus sent;
    list.notifyAll(1, sent);
    EXPECT_EQ(sent.getCode(), 0);
    EXPECT_EQ(eventsOn(71), std::vector<int32_t>{1});
    EXPECT_EQ(eventsOn(72), std::vector<int32_t>{1});

    list.mute();
    list.notifyAll(2, sent);
    EXPECT_TRUE(eventsOn(71).empty());
    EXPECT_TRUE(eventsOn(72).empty());

    // Unregistered: no more events; a second unregister reports it was not active.
    EXPECT_TRUE(b.unregisterNotifier());
    EXPECT_FALSE(b.unregisterNotifier());
    list.drain();
    EXPECT_EQ(eventsOn(71), std::vector<int32_t>{0});
    EXPECT_TRUE(eventsOn(72).empty());
    EXPECT_FALSE(a.isLinked());
    list.unmute();
    list.notifyAll(3, sent);
    EXPECT_TRUE(eventsOn(71).empty());
    a.notifier().close();
}

}  // namespace
