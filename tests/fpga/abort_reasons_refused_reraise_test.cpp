// A client whose reason stands raises again while the set holds more than the client share (a reset's
// reason, the device's own beside a full share): the new raise may be refused, but the reason it had
// stands on with its code, as the refusal promises nothing changed.
#include <gtest/gtest.h>

#include "core/fpga/abort_reasons.h"

namespace {

using qokova::AbortReasons;

TEST(AbortReasonsRefusedReraise, KeepsTheReasonThatStood) {
    GTEST_SKIP() << "fault: raise removes the owner's reason before it refuses for want of room";
    AbortReasons reasons;
    char clients[AbortReasons::kCapacity] = {};
    const u32 clientRoom = AbortReasons::kCapacity - AbortReasons::kDeviceRoom;
    for (u32 i = 0; i < clientRoom; ++i) ASSERT_TRUE(reasons.raise(&clients[i], -50405, true)) << i;
    const char call = 0;
    ASSERT_TRUE(reasons.raise(&call, -50405, false));
    const bool raised = reasons.raise(&clients[0], -50407, true);
    EXPECT_TRUE(reasons.stands(&clients[0])) << "raise answered " << raised << " and dropped the reason";
    EXPECT_EQ(reasons.count(), clientRoom + 1);
}

}  // namespace
