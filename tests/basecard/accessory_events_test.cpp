// The accessory side of the board interrupt on the virtual basecard, with scripted accessories behind
// the factory: attach enumerates, remove drops, a head's own interrupt removes, relinks or shuts the
// card down, and the sessions' accessory notifiers hear of every change.
#include "tests/basecard/accessory_events_fixture.h"
#include "tests/basecard/rfplat_calls.h"
#include "tests/hw/reads_all_ones.h"

namespace {

using namespace basecard_test::accessory_events;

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

// A head whose check fails in a link event is dropped with what hangs off it, whether the card answers
// or left the bus; the card gone, the heads dropped are no heads absent, and the stored statuses the
// initialization check reads hold -52018 until a reset. The rows where the card answers come first: what
// a gone row stores stays there.
TEST_F(AccessoryEvents, ALinkEventWhoseHeadCheckFailsOnACardGoneLeavesTheStoredStatusesFailed) {
    struct Row {
        const char* what;
        u32 failing;  // the base of the head whose check fails
        bool answers;
        std::vector<u32> after;
        int32_t stored;
    };
    const Row rows[] = {
        {"head on port 0, card answers", 1, true, {}, 0},
        {"head on port 1, card answers", 4, true, {1, 2, 3}, 0},
        {"head on port 1, card gone", 4, false, {1, 2, 3}, -52018},
        {"head on port 0, card gone", 1, false, {}, -52018},
    };
    // A second head, passed through by the first to RF port 1.
    FakeWorld::get().scripts[1].downstream.push_back(descriptorFor(4, kGrovan));
    FakeWorld::get().scripts[4].identity = identityOf(kGrovanProductCodeB, 1);
    FakeWorld::get().scripts[4].serial = 101;
    card->fixedLogic().poke(0xA00C, (1u << 8) | (1u << 12));  // a head's link changed
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        links_.answers = true;
        interrupt(tTessorInterruptHandler::kAccessoryAttached);
        ASSERT_EQ(bases(), (std::vector<u32>{1, 2, 3, 4}));
        FakeWorld::get().scripts[row.failing].levelError = -52018;
        links_.answers = row.answers;
        interrupt(tTessorInterruptHandler::kEndpointLinkEvent);
        FakeWorld::get().scripts[row.failing].levelError = 0;
        EXPECT_EQ(bases(), row.after);
        basecard_test::expectInitializationStatuses(harness, row.stored);
    }
}

// The DIO endpoint's link status read as all ones (the card left the bus after the interrupt status
// answered) shows the head-link bit, but is no answer: the heads are not checked again and nothing is
// dropped. The event stays unacknowledged, so the card handles it once it answers.
TEST_F(AccessoryEvents, AHeadLinkStatusOfAllOnesDropsNothing) {
    interrupt(tTessorInterruptHandler::kAccessoryAttached);
    ASSERT_EQ(bases(), (std::vector<u32>{1, 2, 3}));
    eventsOn(kPort);
    FakeWorld::get().scripts[1].levelError = -52018;  // a check of the head would drop it
    card->fixedLogic().poke(0xA00C, 1u << 8);          // link up, no head-link event
    const uint64_t offset = hosthw::fpga::FixedLogic::kTreeOffset + 0xA00C;
    card->function().injectFault(hwtest::readsAllOnes(offset, 4, 1));
    card->fixedLogic().raise(tTessorInterruptHandler::kEndpointLinkEvent);
    ASSERT_TRUE(eventually([&] {
        for (const hosthw::Access& access : card->function().log().entries())
            if (access.bar == 0 && access.offset == offset && !access.write && access.failed) return true;
        return false;
    })) << "no interrupt";
    device->getDeviceLock().acquire();  // the handler holds it until its end
    device->getDeviceLock().release();
    EXPECT_EQ(bases(), (std::vector<u32>{1, 2, 3}));
    EXPECT_TRUE(eventsOn(kPort).empty());
    EXPECT_EQ(device->getStoredErrorCode(), 0);
}

}  // namespace
