// The set of an abort's reasons: the reason raised last decides the code; each owner ends only its own;
// a client's reason finds no room once only the device's room is left, and the device's own always do.
#include <gtest/gtest.h>

#include "core/fpga/abort_reasons.h"

namespace {

using qokova::AbortReasons;

TEST(AbortReasons, TheLastRaisedDecidesAndEachOwnerEndsOnlyItsOwn) {
    AbortReasons reasons;
    const char b = 0, c = 0, call = 0;
    EXPECT_EQ(reasons.code(), 0);
    ASSERT_TRUE(reasons.raise(&b, -50405, true));
    ASSERT_TRUE(reasons.raise(&call, -61999, false));
    EXPECT_EQ(reasons.code(), -61999);
    ASSERT_TRUE(reasons.raise(&c, 0, true));
    EXPECT_EQ(reasons.code(), -52023) << "a reason without a code answers the plain abort";
    // A raise again by an owner makes its reason the last, with its new code, still once.
    ASSERT_TRUE(reasons.raise(&b, -50406, true));
    EXPECT_EQ(reasons.code(), -50406);
    EXPECT_EQ(reasons.count(), 3u);

    reasons.end(&b);
    EXPECT_FALSE(reasons.stands(&b));
    EXPECT_TRUE(reasons.stands(&c));
    EXPECT_EQ(reasons.code(), -52023);
    reasons.end(&call);
    reasons.end(&call);  // nothing of its own stands any more
    EXPECT_TRUE(reasons.stands(&c));
    EXPECT_EQ(reasons.code(), -52023);
    reasons.endAll();
    EXPECT_EQ(reasons.code(), 0);
    EXPECT_FALSE(reasons.stands(&c));
}

TEST(AbortReasons, AClientFindsNoRoomWhereTheDeviceStillDoes) {
    AbortReasons reasons;
    char clients[AbortReasons::kCapacity] = {};
    const u32 clientRoom = AbortReasons::kCapacity - AbortReasons::kDeviceRoom;
    for (u32 i = 0; i < clientRoom; ++i) ASSERT_TRUE(reasons.raise(&clients[i], -50405, true)) << i;
    EXPECT_FALSE(reasons.raise(&clients[clientRoom], -50405, true));
    EXPECT_FALSE(reasons.stands(&clients[clientRoom]));
    EXPECT_EQ(reasons.count(), clientRoom) << "a refused raise changed the set";
    // One that stands already raises again.
    EXPECT_TRUE(reasons.raise(&clients[0], -50407, true));
    EXPECT_EQ(reasons.code(), -50407);
    const char call = 0;
    EXPECT_TRUE(reasons.raise(&call, -50405, false));
    EXPECT_TRUE(reasons.raise(&qokova::kDeviceAbortOwner, -50405, false));
    EXPECT_EQ(reasons.count(), AbortReasons::kCapacity);
}

// The clients have their 30 slots whoever raised first: a reset in flight and the device's own reason,
// raised before them, take none of those; the 31st client is refused with the two device slots taken.
TEST(AbortReasons, TheDevicesReasonsRaisedFirstTakeNoneOfTheClientsRoom) {
    AbortReasons reasons;
    const char call = 0;
    ASSERT_TRUE(reasons.raise(&call, -50405, false));
    ASSERT_TRUE(reasons.raise(&qokova::kDeviceAbortOwner, -50405, false));
    char clients[AbortReasons::kCapacity] = {};
    const u32 clientRoom = AbortReasons::kCapacity - AbortReasons::kDeviceRoom;
    for (u32 i = 0; i < clientRoom; ++i) ASSERT_TRUE(reasons.raise(&clients[i], -50405, true)) << i;
    EXPECT_EQ(reasons.count(), AbortReasons::kCapacity);
    EXPECT_FALSE(reasons.raise(&clients[clientRoom], -50405, true));
    // With only the clients' reasons ending, room comes back for a client.
    reasons.end(&clients[0]);
    EXPECT_TRUE(reasons.raise(&clients[clientRoom], -50405, true));
}

// A client whose reason stands raises again while the set holds more than the client share (a reset's
// reason beside a full share): its raise replaces its own slot, so it is taken, and nothing is dropped.
TEST(AbortReasons, AClientWhoseReasonStandsRaisesAgainBesideAFullShare) {
    AbortReasons reasons;
    char clients[AbortReasons::kCapacity] = {};
    const u32 clientRoom = AbortReasons::kCapacity - AbortReasons::kDeviceRoom;
    for (u32 i = 0; i < clientRoom; ++i) ASSERT_TRUE(reasons.raise(&clients[i], -50405, true)) << i;
    const char call = 0;
    ASSERT_TRUE(reasons.raise(&call, -50405, false));
    EXPECT_TRUE(reasons.raise(&clients[0], -50407, true));
    EXPECT_TRUE(reasons.stands(&clients[0]));
    EXPECT_EQ(reasons.code(), -50407);
    EXPECT_EQ(reasons.count(), clientRoom + 1);
}

}  // namespace
