// A Morvex switch on accessory port 0 of a virtual Grovan head on the running virtual basecard: the
// card's own factory builds it at start, and the switch going and coming back through the head's
// interrupt leaves one snooper per map and context on each device.
#include <gtest/gtest.h>

#include "core/primitives/ifw/tb3ifw_resources.h"
#include "tests/basecard/grovan_head_fixture.h"

namespace {

using hosthw::heads::AutoHwMode;
using nQOAPALS100::tStatus;

class MorvexBehindGrovan : public basecard_test::GrovanHeadCard {
  protected:
    void SetUp() override {
        plugHead(AutoHwMode::kRunning, {}, true);
        ASSERT_EQ(headCount(), 1u);
        ASSERT_NE(morvex(), nullptr);
    }
    // The head's interrupt with the switch on accessory port 0 gone (false) or back (true).
    void switchEvent(bool back) {
        head().setIrqStatus(back ? (1u << 8) | (1u << 9) : (1u << 10) | (1u << 11), 0);
        headInterrupt();
        head().setIrqStatus(0, 0);
    }
};

TEST_F(MorvexBehindGrovan, TheFactoryBuildsTheSwitchAtStart) {
    nVEXAK000::tMorvexDevice* switchDevice = morvex();
    EXPECT_EQ(switchDevice->switchInstance(), 2);
    EXPECT_STREQ(switchDevice->registrationName(), "Quorvale0Kelvara0RegMap");
    for (i32 l = 1; l <= 4; ++l) EXPECT_EQ(level(2, l), 0) << "level " << l;
    EXPECT_EQ(selfTest(switchDevice->getIdentity()), 0);
    // Initialisation parks the switch.
    EXPECT_EQ(cable_->morvex()->position(), 0u);
    tStatus query;
    EXPECT_EQ(connectedDevices(query).size(), 3u);
}

// Each link registers every accessory's snooped maps again in the engines' sub-contexts (as the
// factory does): the head and the switch keep one snooper per context, also across the switch going
// and coming back.
TEST_F(MorvexBehindGrovan, ARelinkLeavesOneSnooperPerMap) {
    auto* resources = static_cast<tb3ifw::TB3IFWResources*>(device->getIFWResources().get());
    ASSERT_NE(resources, nullptr);
    tStatus found;
    const qoifw::ContextInterface* acquisition = resources->findAcqContext(found);
    const qoifw::ContextInterface* generation = resources->findGenContext(found);
    ASSERT_EQ(found.getCode(), 0);
    ASSERT_NE(acquisition, nullptr);
    ASSERT_NE(generation, nullptr);
    auto registerAll = [&] {
        tStatus status;
        device->getDeviceLock().acquire();
        for (auto& accessory : device->getAccessoryFactory()->getAccessories())
            accessory->registerSnoopedRegMaps(acquisition, generation, status);
        device->getDeviceLock().release();
        EXPECT_EQ(status.getCode(), 0);
    };
    registerAll();
    EXPECT_EQ(grovan()->snoopingHandleCount(), 2u);
    EXPECT_EQ(morvex()->snoopingHandleCount(), 2u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        switchEvent(false);
        ASSERT_EQ(morvex(), nullptr);
        registerAll();
        switchEvent(true);
        ASSERT_NE(morvex(), nullptr);
        registerAll();
        registerAll();
        EXPECT_EQ(grovan()->snoopingHandleCount(), 2u);
        EXPECT_EQ(morvex()->snoopingHandleCount(), 2u);
    }
}

}  // namespace
