// A Sulmar head on RF port 0 of the running virtual basecard with a second Sulmar cabled behind it: at
// the start the card's factory links the first head downstream, which opens its pass-through (its
// SlaveSetup written 0x100, 0x1100, 0x100), waits 500 ms and has the basecard link RF port 1, where the
// second head is found and brought up. Only where the head feature predicates are built in.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/features.h"
#include "host/kal/kal_control.h"
#include "tests/basecard/head_cable.h"

namespace {

using basecard_test::HeadCable;

constexpr uint64_t kMs = 1'000'000;

class SulmarPassThrough : public basecard_test::CabledCard {
  protected:
    void SetUp() override {
        if (!featureToggleZR1HeadsSupported()) GTEST_SKIP() << "the card refuses ZR1 heads in this build";
    }
};

TEST_F(SulmarPassThrough, TheHeadBehindTheFirstIsFoundThroughItsPassThrough) {
    plugWith("tessor", std::function<void(HeadCable&)>([](HeadCable& c) {
                 c.plugSulmar(0);
                 c.plugSulmarBehind();
             }));
    if (HasFatalFailure()) return;
    // The pass-through writes, in order, among the writes of the first head's slave setup.
    const std::vector<uint32_t> writes = cable_->fabric().headSetupWrites(0);
    const std::vector<uint32_t> passThrough = {0x100, 0x1100, 0x100};
    EXPECT_NE(std::search(writes.begin(), writes.end(), passThrough.begin(), passThrough.end()), writes.end());
    // The second head answered no earlier than 500 ms after the pass-through opened.
    const uint64_t opened = cable_->zr1()->passThroughOpenedAt();
    const uint64_t answered = cable_->zr1Behind()->firstAnsweredAt();
    ASSERT_NE(opened, 0u);
    ASSERT_NE(answered, 0u);
    EXPECT_GE(answered - opened, 500 * kMs);
    // Both heads are the factory's, on RF ports 0 and 1.
    auto& accessories = device->getAccessoryFactory()->getAccessories();
    ASSERT_EQ(accessories.size(), 2u);
    for (u8 port : {0, 1}) {
        EXPECT_EQ(accessories[port]->getIdentity().productCode, nVEXAK000::kSulmarProductCode);
        EXPECT_EQ(accessories[port]->getIdentity().port, port);
    }
    EXPECT_EQ(headCount(), 2u);
    nQOAPALS100::tStatus level;
    device->getDeviceLock().acquire();
    accessories[1]->ensureStateLevel(4, level);
    device->getDeviceLock().release();
    EXPECT_EQ(level.getCode(), 0);
}

}  // namespace
