// The registry and dispatcher every board manager embeds.
#include <gtest/gtest.h>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/primitive_manager_common.h"
#include "tests/primitives/framework/fake_primitives.h"

namespace manager_common_test {
namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::PrimitiveManagerCommon;
using primtest::Journal;
using primtest::PlainPrimitive;
using primtest::RichPrimitive;
using Entries = PrimitiveManagerCommon::ListenerEntries;
using Entry = cbak::iPrimitive::PrimitiveListenerData;
using Strings = std::vector<std::string>;

// Client 8 is the last number in every journaled message, for example "a:message(1,7,5,8)".
const ConfigV1ki::SessionInformation kSession{rfvrdreserve::ReservationClientID(8), 1};
// Client 3 shows as "c3" in the journaled rich settings.
const rfvrdreserve::ReservationClientID kClient(3);

// Errors from push_back go into a local status that is discarded; the tests assert only on
// addPrimitive's result.
Entries entries(std::initializer_list<Entry> list) {
    Entries out;
    tStatus status;
    for (const Entry& e : list) out.push_back(e, status);
    return out;
}

// The registry is built with a nullptr manager. Primitives a and b record the rich forms and p
// records the plain forms, all into one journal.
class Registry : public ::testing::Test {
  protected:
    void add(cbak::iPrimitive* p, std::initializer_list<Entry> list, i64 expected = 0) {
        tStatus status;
        registry.addPrimitive(p, entries(list), status);
        EXPECT_EQ(status.getCode(), expected);
    }
    // Returns the final status code. The ids may be empty, which gives a count of 0 and a data
    // pointer that is never read.
    i64 send(u32 kind, u32 instance, std::vector<u32> ids, ConfigV1_MessageType type = 1) {
        tStatus status;
        const u32 count = static_cast<u32>(ids.size());
        registry.sendMessage(kind, instance, ids.data(), count, type, kSession, status);
        return status.getCode();
    }
    Journal journal;
    PrimitiveManagerCommon registry{nullptr};
    RichPrimitive a{"a", &journal};
    RichPrimitive b{"b", &journal};
    PlainPrimitive plain{"p", &journal};
};

// Entries are {identifier, kind, instance, id}, and kind 0 registers no listener.
TEST_F(Registry, RegistersIdentifiersOnceAndRefusesASecondOwner) {
    add(&a, {{{1, 2, 0}, 0, 0, 0}, {{1, 3, 0}, 0, 0, 0}});
    add(&a, {{{1, 2, 0}, 0, 0, 0}, {{1, 3, 0}, 0, 0, 0}});  // again: nothing changes, nothing reported
    EXPECT_EQ(registry.getComponentUIDs().size(), 2u);
    // b's list fails at {1,2,0}, which a owns, so {1,4,0} before it is added and {1,5,0} after it
    // never is.
    add(&b, {{{1, 4, 0}, 0, 0, 0}, {{1, 2, 0}, 0, 0, 0}, {{1, 5, 0}, 0, 0, 0}}, cbak::kPrimitiveDuplicate);
    tStatus status;
    // One status is shared by the three lookups; only the third, for the missing {1,5,0}, sets
    // kPrimitiveNotFound.
    EXPECT_EQ(registry.getPrimitive({1, 2, 0}, status), &a);
    EXPECT_EQ(registry.getPrimitive({1, 4, 0}, status), &b);  // entries before the failure stay
    EXPECT_EQ(registry.getPrimitive({1, 5, 0}, status), nullptr);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    ASSERT_EQ(registry.getComponentUIDs().size(), 3u);
    // The identifier list keeps registration order, so {1,4,0} from b is third, after a's two.
    EXPECT_EQ(registry.getComponentUIDs()[2], (ConfigV1ki::ComponentUID{1, 4, 0}));
}

TEST_F(Registry, RefusesANullPrimitiveAndListenerInstancesAboveOne) {
    add(nullptr, {{{1, 2, 0}, 0, 0, 0}}, cbak::kPrimitiveMissing);
    // An instance above 1 for kinds 2 and 3 is refused with kPrimitiveDuplicate, the same code
    // used for a second owner.
    add(&a, {{{0, 0, 0}, 2, 2, 7}}, cbak::kPrimitiveDuplicate);
    add(&a, {{{0, 0, 0}, 3, 0xFFFFFFFF, 7}}, cbak::kPrimitiveDuplicate);
    EXPECT_TRUE(registry.getComponentUIDs().empty());
}

TEST_F(Registry, AnEmptyIdentifierWithAKindIsAPureMessageRegistration) {
    // The identifier {0,0,9} is none, since group and component are both 0, so only the listener
    // for kind 3, instance 1, id 7 is stored.
    add(&a, {{{0, 0, 9}, 3, 1, 7}});
    EXPECT_TRUE(registry.getComponentUIDs().empty());
    EXPECT_EQ(send(3, 1, {7}, 5), 0);
    EXPECT_EQ(journal.calls, Strings{"a:message(1,7,5,8)"});
    journal.calls.clear();
    EXPECT_EQ(send(3, 0, {7}), 0);  // the other instance has no listener
    EXPECT_EQ(send(2, 1, {7}), 0);  // nor the other group
    EXPECT_TRUE(journal.calls.empty());
}

// b's repeat registration is ignored, and so is a's second entry for the same (2,0,4). The two
// listeners are called in the order b, then a.
TEST_F(Registry, ListenersAreKeptOnceInRegistrationOrder) {
    add(&b, {{{0, 0, 0}, 2, 0, 4}});
    add(&a, {{{1, 1, 0}, 2, 0, 4}, {{1, 2, 0}, 2, 0, 4}});
    add(&b, {{{0, 0, 0}, 2, 0, 4}});
    EXPECT_EQ(registry.listenersOf(2, 0, 4).size(), 2u);
    EXPECT_EQ(send(2, 0, {4}), 0);
    EXPECT_EQ(journal.calls, (Strings{"b:message(0,4,1,8)", "a:message(0,4,1,8)"}));
}

// Kind 1 goes to the broadcast listeners, with the ids in the outer loop. So ids {4,9} to a and b
// give a4, b4, a9, b9, with instance 7 passed on.
TEST_F(Registry, BasecardMessagesReachEveryBroadcastListenerOncePerId) {
    tStatus status;
    registry.addBroadcastListener(&a, status);
    registry.addBroadcastListener(&b, status);
    EXPECT_EQ(send(1, 7, {4, 9}, 2), 0);
    EXPECT_EQ(journal.calls, (Strings{"a:message(7,4,2,8)", "b:message(7,4,2,8)", "a:message(7,9,2,8)",
                                      "b:message(7,9,2,8)"}));
}

TEST_F(Registry, MessagesReachTheRichestFormEachListenerImplements) {
    primtest::InstanceFormPrimitive middle(&journal);
    struct Nothing : cbak::iPrimitive {
    } none;
    // Registration order a, middle, plain fixes the delivery order. Each listener gets the richest
    // form it implements: full, instance form, or short.
    add(&a, {{{0, 0, 0}, 2, 1, 3}});
    add(&middle, {{{0, 0, 0}, 2, 1, 3}});
    add(&plain, {{{0, 0, 0}, 2, 1, 3}});
    EXPECT_EQ(send(2, 1, {3}, 6), 0);
    EXPECT_EQ(journal.calls, (Strings{"a:message(1,3,6,8)", "instance-form(1,3)", "p:short(3,6)"}));
    // none implements no message form, so it refuses with kPrimitiveNotSupported. That refusal
    // stops the message after the three earlier listeners of the first id.
    add(&none, {{{0, 0, 0}, 2, 1, 3}});
    journal.calls.clear();
    EXPECT_EQ(send(2, 1, {3, 3}), cbak::kPrimitiveNotSupported);
    // The listeners of the first id all ran; the second id was not delivered.
    EXPECT_EQ(journal.calls.size(), 3u);
}

TEST_F(Registry, MessageArgumentsOutsideTheirRangeAreRefusedBeforeAnyDelivery) {
    add(&a, {{{0, 0, 0}, 2, 1, 3}});
    struct Case {
        u32 kind;
        u32 instance;
        i64 code;
    } cases[] = {{2, 2, cbak::kPrimitiveDuplicate},          {3, 2, cbak::kPrimitiveDuplicate},
                 {2, 0xFFFFFFFF, cbak::kPrimitiveDuplicate}, {0, 0, cbak::kPrimitiveNotFound},
                 {4, 1, cbak::kPrimitiveNotFound},           {1, 0xFFFFFFFF, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(send(c.kind, c.instance, {3}), c.code) << c.kind << "/" << c.instance;
    EXPECT_TRUE(journal.calls.empty());
    EXPECT_EQ(send(2, 1, {}), 0);    // count 0: nothing happens
    EXPECT_EQ(send(2, 1, {99}), 0);  // no listener element: finishes without error
}

TEST_F(Registry, ANullBroadcastListenerEndsTheWholeMessage) {
    tStatus status;
    registry.addBroadcastListener(&a, status);
    registry.addBroadcastListener(nullptr, status);
    registry.addBroadcastListener(&b, status);
    // a gets id 1; the null entry then ends the message with kPrimitiveDuplicate, so b and id 2
    // are never reached.
    EXPECT_EQ(send(1, 0, {1, 2}), cbak::kPrimitiveDuplicate);
    EXPECT_EQ(journal.calls, Strings{"a:message(0,1,1,8)"});
}

TEST_F(Registry, SettingsAreDeliveredOneAtATimeToTheRichestForm) {
    // Each setting is looked up by its target and sent alone, hence n1 every time. The order
    // follows the array, so switches [128.2.0, 128.1.0] give p first and then a.
    add(&a, {{{1, 1, 0}, 0, 0, 0}, {{128, 1, 0}, 0, 0, 0}, {{3, 1, 0}, 0, 0, 0}});
    add(&plain, {{{1, 2, 0}, 0, 0, 0}, {{128, 2, 0}, 0, 0, 0}, {{3, 2, 0}, 0, 0, 0}});
    const ConfigV1ki::GainSetting gains[] = {{10, {1, 1, 0}}, {20, {1, 2, 0}}};
    const ConfigV1ki::SwitchSetting switches[] = {{1, {128, 2, 0}}, {2, {128, 1, 0}}};
    const ConfigV1ki::FilterSetting filters[] = {{5, 77, {3, 1, 0}}, {6, 78, {3, 2, 0}}};
    tStatus status;
    registry.setGains(gains, 2, kClient, status);
    // p has no reservable switch form, so the setting with a client falls back to its plain switch
    // form, as gains with a client fall back to plaingain.
    registry.setReservableSwitches(switches, 2, kClient, status);
    registry.setReservableFilters(filters, 2, kClient, status);
    registry.setFilters(&filters[1], 1, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(journal.calls, (Strings{"a:gain(1.1.0=10,n1,c3)", "p:plaingain(1.2.0)", "p:switch(128.2.0)",
                                      "a:rswitch(128.1.0=2,n1,c3)", "a:rfilter(3.1.0=5,n1,c3)",
                                      "p:filter(3.2.0)", "p:filter(3.2.0)"}));
    // The plain forms are not implemented by a: -52002.
    tStatus plainSwitch;
    // There is no fallback the other way: a plain switch setting does not reach a's reservable
    // form.
    registry.setSwitches(&switches[1], 1, plainSwitch);
    EXPECT_EQ(plainSwitch.getCode(), cbak::kPrimitiveNotSupported);
}

TEST_F(Registry, AListStopsAtItsFirstUnknownTargetOrFailingPrimitive) {
    add(&a, {{{1, 1, 0}, 0, 0, 0}, {{1, 3, 0}, 0, 0, 0}});
    const ConfigV1ki::GainSetting gains[] = {{1, {1, 1, 0}}, {2, {1, 2, 0}}, {3, {1, 3, 0}}};
    tStatus status;
    // The target 1.2.0 is unregistered, so the list stops there with kPrimitiveNotFound and 1.3.0
    // is never delivered.
    registry.setGains(gains, 3, kClient, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    EXPECT_EQ(journal.calls, Strings{"a:gain(1.1.0=1,n1,c3)"});
    journal.calls.clear();
    a.failWith = -52018;
    const ConfigV1ki::GainSetting twoForA[] = {{1, {1, 1, 0}}, {3, {1, 3, 0}}};
    tStatus failing;
    // a journals the first gain and then fails with -52018, so the second gain, also for a, is
    // never sent.
    registry.setGains(twoForA, 2, kClient, failing);
    EXPECT_EQ(failing.getCode(), -52018);
    EXPECT_EQ(journal.calls.size(), 1u);
    tStatus null;
    // A null settings pointer with a nonzero count is refused as kPrimitiveMissing.
    registry.setFilters(nullptr, 1, null);
    EXPECT_EQ(null.getCode(), cbak::kPrimitiveMissing);
}

TEST_F(Registry, RemovingAPrimitiveTakesAllItsRegistrations) {
    add(&a, {{{1, 1, 0}, 2, 0, 4}, {{1, 2, 0}, 3, 1, 5}});
    add(&b, {{{1, 3, 0}, 2, 0, 4}});
    tStatus status;
    registry.addBroadcastListener(&a, status);
    // Removal drops a's identifiers, its listener entries and its broadcast entry. b's listener
    // for (2,0,4) survives.
    registry.removePrimitive(&a);
    ASSERT_EQ(registry.getComponentUIDs().size(), 1u);
    EXPECT_EQ(registry.getComponentUIDs()[0], (ConfigV1ki::ComponentUID{1, 3, 0}));
    EXPECT_EQ(registry.listenersOf(2, 0, 4).size(), 1u);
    EXPECT_TRUE(registry.listenersOf(3, 1, 5).empty());
    EXPECT_TRUE(registry.listenersOf(1, 0, 0).empty());
    add(&a, {{{1, 1, 0}, 0, 0, 0}});  // its identifiers are free again
}

TEST_F(Registry, FixedAnswers) {
    i32 value = 5;
    tStatus status;
    // getStatusValue zeroes the value and refuses with kPrimitiveNotSupported.
    registry.getStatusValue(value, status);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotSupported);
    // All three fixed members answer kPrimitiveNotFound for the same arguments (1, 2, nullptr).
    for (auto op : {&PrimitiveManagerCommon::notFoundA, &PrimitiveManagerCommon::notFoundB,
                    &PrimitiveManagerCommon::notFoundC}) {
        tStatus s;
        (registry.*op)(1, 2, nullptr, s);
        EXPECT_EQ(s.getCode(), cbak::kPrimitiveNotFound);
    }
}

TEST_F(Registry, NothingRunsOnAnErrorStatus) {
    tStatus failed;
    QO_SET_STATUS(failed, -7);
    // With the status already at -7, neither registration takes effect, and the code is left as it
    // was.
    registry.addPrimitive(&a, entries({{{1, 1, 0}, 2, 0, 4}}), failed);
    registry.addBroadcastListener(&a, failed);
    EXPECT_TRUE(registry.getComponentUIDs().empty());
    EXPECT_TRUE(registry.listenersOf(1, 0, 0).empty());
    EXPECT_EQ(failed.getCode(), -7);
}

}  // namespace
}  // namespace manager_common_test
