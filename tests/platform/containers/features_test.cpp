/*
 * Checks that each feature predicate returns what its compile-time VEXAK_FEATURE switch says, and
 * that checkBoardId passes on equal ids, reports a hardware-check failure on differing ids, and
 * leaves an already failed status as it was.
 */
#include <gtest/gtest.h>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/features.h"

using nQOAPALS100::tStatus;

// Each predicate follows its build switch; in the default build every one is false.
TEST(Features, PredicatesFollowTheirBuildSwitch) {
    // Each row pairs a name for the failure message with a predicate and the value its build
    // switch expects.
    const struct {
        const char* name;
        bool (*predicate)();
        bool switchedOn;
    } cases[] = {
        {"ZR1B_USES_ZR1_HARDWARE", featureToggleZR1BUsesZR1Hardware,
         VEXAK_FEATURE_ZR1B_USES_ZR1_HARDWARE != 0},
        {"ZR1_HEADS_SUPPORTED", featureToggleZR1HeadsSupported, VEXAK_FEATURE_ZR1_HEADS_SUPPORTED != 0},
        {"ZR1_LINK_LO_BIAS", featureToggleZR1LinkLoBias, VEXAK_FEATURE_ZR1_LINK_LO_BIAS != 0},
        {"ZR1_LINK_DUAL_BIAS", featureToggleZR1LinkDualBias, VEXAK_FEATURE_ZR1_LINK_DUAL_BIAS != 0},
        {"ZR1_LINK_L2_BIAS", featureToggleZR1LinkL2Bias, VEXAK_FEATURE_ZR1_LINK_L2_BIAS != 0},
        {"ZR1_LINK_FEM", featureToggleZR1LinkFem, VEXAK_FEATURE_ZR1_LINK_FEM != 0},
        {"ZR1_POWER_ON_DISABLED", featureToggleZR1PowerOnDisabled, VEXAK_FEATURE_ZR1_POWER_ON_DISABLED != 0},
        {"ZR1_BIAS_AMPLIFIERS", featureToggleZR1BiasAmplifiers, VEXAK_FEATURE_ZR1_BIAS_AMPLIFIERS != 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.predicate(), c.switchedOn) << c.name;
}

TEST(Features, CheckBoardId) {
    tStatus same;
    checkBoardId(179, 179, same);
    EXPECT_EQ(same.getCode(), 0);
    tStatus differ;
    // 180 and 185 differ, so kStatusHardwareCheckFailed is set.
    checkBoardId(180, 185, differ);
    EXPECT_EQ(differ.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    tStatus held;
    QO_SET_STATUS(held, -52003);
    // The ids differ, yet the earlier -52003 is kept rather than overwritten.
    checkBoardId(1, 2, held);
    EXPECT_EQ(held.getCode(), -52003);
}
