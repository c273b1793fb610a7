// The one rule for a value of all ones: any other value is an answer without a further read; all ones
// is one only while the device's presence says it answers; a register with bits no field uses (no
// presence given) refuses it at once. A refused read leaves the register's cache as it was.
#include <gtest/gtest.h>

#include "core/platform/presence.h"
#include "tests/platform/fake_presence.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::deviceAnswered;
using nVEXAK000::refreshAnswered;

constexpr i64 kHardwareCheckFailed = -52018;

// A cached register whose next read answers `next`.
struct Register {
    void refresh(tStatus& status) {
        if (status.isNotFatal()) value = next;
    }
    u32 value = 0x15;
    u32 next = 0;
};

TEST(Presence, AllOnesIsAnAnswerOnlyWhileTheDeviceAnswers) {
    struct Row {
        u32 value;
        bool given;  // a presence to ask
        bool there;
        bool answered;
        int asked;
    } const rows[] = {
        {0, true, false, true, 0},           {0xFFFFFFFE, true, false, true, 0},
        {0xFFFFFFFF, true, true, true, 1},   {0xFFFFFFFF, true, false, false, 1},
        {0xFFFFFFFF, false, true, false, 0}, {0x7FFFFFFF, false, false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.value << " given " << row.given << " there " << row.there);
        presencetest::FakePresence presence;
        presence.there = row.there;
        tStatus status;
        EXPECT_EQ(deviceAnswered(row.value, row.given ? &presence : nullptr, status), row.answered);
        EXPECT_EQ(status.getCode(), row.answered ? 0 : kHardwareCheckFailed);
        EXPECT_EQ(presence.asked.load(), row.asked);
    }
}

TEST(Presence, AnEarlierErrorIsNoAnswerAndAsksNothing) {
    presencetest::FakePresence presence;
    tStatus status;
    QO_SET_STATUS(status, -52005);
    EXPECT_FALSE(deviceAnswered(0xFFFFFFFF, &presence, status));
    EXPECT_EQ(status.getCode(), -52005);
    EXPECT_EQ(presence.asked.load(), 0);
}

TEST(Presence, ARefusedReadLeavesTheCacheAsItWas) {
    Register reg;
    reg.next = 0xFFFFFFFF;
    tStatus status;
    EXPECT_FALSE(refreshAnswered(reg, nullptr, status));
    EXPECT_EQ(status.getCode(), kHardwareCheckFailed);
    EXPECT_EQ(reg.value, 0x15u);

    presencetest::FakePresence presence;
    status.clear();
    EXPECT_TRUE(refreshAnswered(reg, &presence, status));
    EXPECT_EQ(reg.value, 0xFFFFFFFFu);
    reg.next = 0x40;
    EXPECT_TRUE(refreshAnswered(reg, nullptr, status));
    EXPECT_EQ(reg.value, 0x40u);
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace
