// The primitive interface: its default chains, the override detection the managers rely on, and the
// identifier order.
#include <gtest/gtest.h>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/i_primitive.h"

namespace {

using cbak::iPrimitive;
using nQOAPALS100::tStatus;
using Op = iPrimitive::Operation;

// Holds what the short form last received, plus how many times it ran.
struct Received {
    int calls = 0;
    u32 id = 0;
    u32 type = 0;
};

// Only the short message form is replaced. Calls to the richer forms reach it through the base
// class's default chain.
class ShortFormOnly final : public iPrimitive {
  public:
    using iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(const u32& id, const ConfigV1_MessageType& type, tStatus& status) override {
        if (status.isFatal()) return;
        // Counting calls shows that a single richer call arrives exactly once, not once per form
        // in the chain.
        ++seen.calls;
        seen.id = id;
        seen.type = type;
    }
    Received seen;
};

// Only the gains form without a client is replaced, so the form with a client must fall through to
// it.
class GainsWithoutClient final : public iPrimitive {
  public:
    using iPrimitive::ConfigV1_setGains;
    void ConfigV1_setGains(u32 instance, const ConfigV1ki::GainSetting* settings, u32 count,
                           tStatus& status) override {
        if (status.isFatal()) return;
        lastInstance = instance;
        last = *settings;
        lastCount = count;
    }
    // The value 99 is a sentinel that lets the test see that instance 0 actually arrived.
    u32 lastInstance = 99;
    u32 lastCount = 0;
    ConfigV1ki::GainSetting last{};
};

// Bare overrides nothing, so every call runs the interface's defaults.
class Bare final : public iPrimitive {};

TEST(PrimitiveInterface, ShortFormReceivesMessagesSentWithInstanceAndSession) {
    ShortFormOnly primitive;
    tStatus status;
    const ConfigV1ki::SessionInformation session{rfvrdreserve::ReservationClientID(7), 2};
    // Calls the form with instance and session. The default chain passes id 42 and type 6 on to
    // the short form and drops instance 1 and session client 7.
    primitive.ConfigV1_sendMessage(1, 42u, 6u, session, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(primitive.seen.calls, 1);
    EXPECT_EQ(primitive.seen.id, 42u);
    EXPECT_EQ(primitive.seen.type, 6u);
}

TEST(PrimitiveInterface, GainsWithClientReachTheFormWithoutClient) {
    GainsWithoutClient primitive;
    tStatus status;
    const ConfigV1ki::GainSetting setting{17, {1, 220, 0}};
    // Client 3 is dropped on the way. Value 17 and target {1,220,0} arrive, as the order {value,
    // target} of the initializer shows.
    primitive.ConfigV1_setGains(0, &setting, 1, rfvrdreserve::ReservationClientID(3), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(primitive.lastInstance, 0u);
    EXPECT_EQ(primitive.lastCount, 1u);
    EXPECT_EQ(primitive.last.value, 17u);
    EXPECT_EQ(primitive.last.target, (ConfigV1ki::ComponentUID{1, 220, 0}));
}

TEST(PrimitiveInterface, CheckStatusWithContextWithoutSupportClearsTheContextAndRefuses) {
    Bare primitive;
    tStatus status;
    ConfigV1ki::CheckStatusContext context{};
    context.flag = 1;
    context.value0 = 5;
    context.value1 = 6;
    i32 result = 77;
    // The default clears flag, value0 and value1, leaves result at 77 untouched, and reports
    // kPrimitiveNotSupported.
    primitive.ConfigV1_checkStatusWithContext(0, result, context, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotSupported);
    EXPECT_EQ(context.flag, 0);
    EXPECT_EQ(context.value0, 0u);
    EXPECT_EQ(context.value1, 0u);
    EXPECT_EQ(result, 77);
}

TEST(PrimitiveInterface, EveryDefaultRefusesAndNoneRunsOnAnErrorStatus) {
    Bare primitive;
    const ConfigV1ki::SwitchSetting sw{};
    const ConfigV1ki::GainSetting gain{};
    const ConfigV1ki::FilterSetting filter{};
    const ConfigV1ki::SettlingSetting settling{};
    const ConfigV1ki::CommonModeDACSetting dac{};
    const ConfigV1ki::ComponentUID uid{};
    const BasecardConfigV1ki::ReferenceClockSourceSettings source{};
    const rfvrdreserve::ReservationClientID client(1);
    i32 result = 0;
    u32 time = 0;
    ConfigV1ki::CheckStatusContext context{};
    const u32 id = 1;
    const u32 zero = 0;
    // Each call runs twice. A fresh status must end as kPrimitiveNotSupported, and a status
    // already at -1 must keep -1, so no default overwrites an earlier error.
    auto each = [&](auto&& call) {
        tStatus status;
        call(status);
        EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotSupported);
        tStatus failed;
        QO_SET_STATUS(failed, -1);
        call(failed);
        EXPECT_EQ(failed.getCode(), -1);
    };
    each([&](tStatus& s) { primitive.ConfigV1_sendMessage(id, zero, s); });
    // The three message forms are checked separately because each has its own default in the
    // chain.
    each([&](tStatus& s) { primitive.ConfigV1_sendMessage(0, id, zero, s); });
    each([&](tStatus& s) {
        primitive.ConfigV1_sendMessage(0, id, zero, ConfigV1ki::SessionInformation::none(), s);
    });
    each([&](tStatus& s) { primitive.ConfigV1_checkStatus(0, result, s); });
    each([&](tStatus& s) { primitive.ConfigV1_checkStatusWithContext(0, result, context, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setEnable(0, true, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setOutputEnable(0, true, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setSwitches(0, &sw, 1, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setReservableSwitches(0, &sw, 1, client, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setGains(0, &gain, 1, client, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setGains(0, &gain, 1, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setFilters(0, &filter, 1, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setReservableFilters(0, &filter, 1, client, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setCommonModeDACs(0, dac, s); });
    each([&](tStatus& s) { primitive.ConfigV1_setCommonModeAuxSetting(0, uid, nullptr, 0, s); });
    each([&](tStatus& s) { primitive.relockPll(s); });
    each([&](tStatus& s) { primitive.BasecardConfigV1_setAdcFullScale(nullptr, s); });
    each([&](tStatus& s) { primitive.BasecardConfigV1_setAdcInputBufferCurrents(nullptr, s); });
    each(
        [&](tStatus& s) { primitive.BasecardConfigV1_setReferenceClockOutputEnable(zero, client, true, s); });
    each([&](tStatus& s) { primitive.BasecardConfigV1_setReferenceClockSource(zero, client, &source, s); });
    each([&](tStatus& s) { primitive.BasecardConfigV1_getTimeSettled(zero, time, s); });
    each([&](tStatus& s) { primitive.setSettlingAfterIO(0, settling, s); });
}

// overrides(op) must be true only for the operation a class replaces. The short form counts as
// SendMessage, and the gains form without a client counts as SetGains.
TEST(PrimitiveInterface, OverrideDetectionSeesExactlyTheReplacedOperations) {
    const Bare bare;
    const ShortFormOnly shortForm;
    const GainsWithoutClient gains;
    for (u32 i = 0; i < iPrimitive::kOperationCount; ++i) {
        const auto op = static_cast<Op>(i);
        EXPECT_FALSE(bare.overrides(op)) << i;
        EXPECT_EQ(shortForm.overrides(op), op == Op::SendMessage) << i;
        EXPECT_EQ(gains.overrides(op), op == Op::SetGains) << i;
    }
    // An index equal to kOperationCount is out of range and must answer false, not read past the
    // table.
    EXPECT_FALSE(bare.overrides(static_cast<Op>(iPrimitive::kOperationCount)));
}

// A primitive that is also something else first: its interface part is not at the object's start.
struct Other : nQOAPALS100::tHeapObject {
    virtual ~Other() = default;
    virtual void unrelated() {}
};
// With Other listed first, a reference to the iPrimitive part is at a different address from the
// object itself.
class SecondBase final : public Other, public iPrimitive {
  public:
    // Only the settling operation is replaced, so exactly one operation should be detected through
    // the base reference.
    void setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting&, tStatus&) override {}
};

TEST(PrimitiveInterface, OverrideDetectionWorksThroughASecondaryBase) {
    const SecondBase object;
    const iPrimitive& primitive = object;
    EXPECT_TRUE(primitive.overrides(Op::SetSettlingAfterIO));
    EXPECT_FALSE(primitive.overrides(Op::SetGains));
}

TEST(ComponentIdentifier, OrdersByGroupThenComponentThenInstance) {
    const ConfigV1ki::ComponentUID ordered[] = {{1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {3, 0, 0}, {128, 0, 0}};
    // Checks each adjacent pair of the five entries for strict less-than, no reverse order, and
    // inequality.
    for (u32 i = 0; i + 1 < 5; ++i) {
        EXPECT_TRUE(ordered[i] < ordered[i + 1]) << i;
        EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
        EXPECT_FALSE(ordered[i] == ordered[i + 1]) << i;
    }
    // Unsigned compares: the high bits of a field are not a sign.
    EXPECT_TRUE((ConfigV1ki::ComponentUID{1, 0x7F, 0}) < (ConfigV1ki::ComponentUID{1, 0x80, 0}));
    // A group of 0x8000 must sort after 0x7FFF, which holds only if the field is compared
    // unsigned.
    EXPECT_TRUE((ConfigV1ki::ComponentUID{0x7FFF, 0, 0}) < (ConfigV1ki::ComponentUID{0x8000, 0, 0}));
}

TEST(ComponentIdentifier, GroupAndComponentZeroMeanNone) {
    // Only group and component decide isNone; the instance 5 does not matter.
    EXPECT_TRUE((ConfigV1ki::ComponentUID{0, 0, 5}).isNone());
    EXPECT_FALSE((ConfigV1ki::ComponentUID{0, 1, 0}).isNone());
    EXPECT_FALSE((ConfigV1ki::ComponentUID{1, 0, 0}).isNone());
}

TEST(SessionInformation, DirectionFollowsTheSubsystemInstance) {
    const rfvrdreserve::ReservationClientID client(9);
    // Instance 0 maps to direction 1 and instance 1 to direction 2; for instance 5 only the client
    // is checked.
    EXPECT_EQ(ConfigV1ki::SessionInformation::forInstance(client, 0).direction, 1u);
    EXPECT_EQ(ConfigV1ki::SessionInformation::forInstance(client, 1).direction, 2u);
    EXPECT_EQ(ConfigV1ki::SessionInformation::forInstance(client, 5).client, client);
    EXPECT_TRUE(ConfigV1ki::SessionInformation::none().client.isNull());
    EXPECT_EQ(ConfigV1ki::SessionInformation::none().direction, 0u);
}

}  // namespace
