// The channel operations that read the control register and write it back changed (setControl,
// configureTransfer): a card that leaves the bus at that read and is back before the write gets nothing
// built from the all ones it answered. The operation writes nothing, answers false and keeps its cache; a
// later call on the card that answers writes as ever.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bridge_fixture.h"
#include "hw/leave_until_write.h"

namespace control_gone_test {
namespace {

using namespace bridgetest;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;

constexpr unsigned kChannel = 2;
constexpr uint32_t kResetControl = 2;  // what reset leaves in the register

struct Site {
    const char* name;
    std::function<bool(tBRIGODMAChannel&)> call;
    uint32_t written;  // the control word the call writes on a card that answers, after reset
};

const std::vector<Site>& sites() {
    static const std::vector<Site> table = {
        {"setControl", [](tBRIGODMAChannel& c) { return c.setControl(nb::kControlInterruptOnDoneOrError); },
         (kResetControl & 0xF0FF4FFF) | nb::kControlInterruptOnDoneOrError},
        {"configureTransfer",
         [](tBRIGODMAChannel& c) { return c.configureTransfer(0xC40000, 0x48, 0x32, 0x52, 0x40); },
         (kResetControl & 0xFF00F7FF) | 0xC40000},
    };
    return table;
}

class ControlGone : public BridgeFixture {};

TEST_F(ControlGone, AControlWordOfAllOnesIsNotWrittenBack) {
    for (const Site& site : sites()) {
        SCOPED_TRACE(site.name);
        tStatus status;
        tBRIGODMAChannel channel(&bar0, hosthw::BasecardFunction::kBar0Size, kChannel, status);
        ASSERT_TRUE(status.isSuccess());
        const uint64_t block = bridge->channelBlockOffset(kChannel);
        const uint64_t word32 = card->bar0().load64(block + nb::kChannelWord32);
        const uint64_t word40 = card->bar0().load64(block + nb::kChannelWord40);
        card->log().clear();
        {
            hwtest::LeaveUntilWrite cut(*card, block + nb::kChannelControl, 1,
                                        [this](bool gone) { bridge->setGone(gone); });
            EXPECT_FALSE(site.call(channel));
            EXPECT_TRUE(cut.progress().left);
        }
        bridge->setGone(false);
        // Nothing reached the block: no control word, no transfer word.
        for (const hosthw::Access& a : takeChannelAccesses(kChannel)) EXPECT_FALSE(a.write) << a.offset;
        EXPECT_EQ(bridge->channelState(kChannel).control, kResetControl);
        EXPECT_EQ(card->bar0().load64(block + nb::kChannelWord32), word32);
        EXPECT_EQ(card->bar0().load64(block + nb::kChannelWord40), word40);
        EXPECT_EQ(channel.getCachedControl(), 0u);

        // On the card that answers the same call writes what it always did.
        EXPECT_TRUE(site.call(channel));
        EXPECT_EQ(bridge->channelState(kChannel).control, site.written);
    }
}

// The status confirms the control word only when it reads all ones: a card that answers sees the read and
// the write alone.
TEST_F(ControlGone, ACardThatAnswersSeesTheReadAndTheWriteAlone) {
    for (const Site& site : sites()) {
        SCOPED_TRACE(site.name);
        tStatus status;
        tBRIGODMAChannel channel(&bar0, hosthw::BasecardFunction::kBar0Size, kChannel, status);
        ASSERT_TRUE(status.isSuccess());
        card->log().clear();
        ASSERT_TRUE(site.call(channel));
        std::vector<hosthw::Access> control;
        for (const hosthw::Access& a : takeChannelAccesses(kChannel))
            if (a.offset == nb::kChannelControl || a.offset == nb::kChannelStatus) control.push_back(a);
        ASSERT_EQ(control.size(), 2u);
        EXPECT_FALSE(control[0].write);
        EXPECT_TRUE(control[1].write);
        EXPECT_EQ(control[1].offset, nb::kChannelControl);
    }
}

}  // namespace
}  // namespace control_gone_test
