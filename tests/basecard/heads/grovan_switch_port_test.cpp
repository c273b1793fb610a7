// A Morvex switch on accessory port 0 of a Grovan head on the running virtual basecard whose port fails
// at the start: with AutoHW not running its link-enable supply never comes on, with AutoHW running its
// power group stays off. The switch is the one that fails (it never joins the accessories); the head's
// state levels and self-test answer as they do for a head whose switch came up.
#include <gtest/gtest.h>

#include "tests/basecard/grovan_head_fixture.h"

namespace grovan_switch_port_test {
namespace {

using hosthw::heads::AutoHwMode;
using hosthw::heads::GrovanHead;

constexpr i64 kBadSize = nQOAPALS100::kStatusBadSize;

class GrovanSwitchPort : public basecard_test::GrovanHeadCard {};

TEST_F(GrovanSwitchPort, AFailingSwitchPortLeavesTheHeadClean) {
    struct Case {
        const char* name;
        AutoHwMode mode;
        u32 stuck;          // accessory rail bits (status positions) that never come on
        const char* line;   // what the port's failure prints
        i64 selfTest;       // the head's own answer, as with a healthy switch
    };
    const Case cases[] = {
        {"AutoHW not running, the link enable never comes on", AutoHwMode::kNotRunning, 1u << 1,
         "No AutoHW: failed to power on Acc0 link enable.", -1074097801},
        {"AutoHW running, the power group stays off", AutoHwMode::kRunning, 0xC,
         "AutoHW is running but Acc0 was not powered on.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostkal::clearPrintedLines();
        plugHead(c.mode, [&](GrovanHead& h) { h.setAccRailsStuck(c.stuck); }, true);
        if (HasFatalFailure()) return;
        ASSERT_NE(grovan(), nullptr);
        EXPECT_EQ(morvex(), nullptr);
        EXPECT_EQ(device->getAccessoryFactory()->getAccessories().size(), 1u);
        bool printed = false;
        for (const auto& line : hostkal::printedLines()) printed |= line.find(c.line) != std::string::npos;
        EXPECT_TRUE(printed) << c.line;
        for (i32 l = 0; l <= 4; ++l) EXPECT_EQ(level(0, l), 0) << "level " << l;
        EXPECT_EQ(level(0, 5), kBadSize);
        EXPECT_EQ(selfTest(grovan()->getIdentity()), c.selfTest);
        unplugAll();
    }
}

}  // namespace
}  // namespace grovan_switch_port_test
