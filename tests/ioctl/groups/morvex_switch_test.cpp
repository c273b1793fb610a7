// A Morvex switch behind a Grovan head, driven end to end as user space drives it: the head links its
// DIO aux port, the running device's factory builds the switch behind it, and clients of "brannic_vexak"
// find the switch's policy by its descriptor, reserve it, commit a position and wait until the engine
// settled; the virtual board then holds the position. While one client holds the switch another's
// reservation is refused with the holder named; once released the other gets it.
#include <gtest/gtest.h>

#include <string>

#include "core/accessories/morvex/morvex_switch_primitive.h"
#include "core/reservation/suggested_policies.h"
#include "tests/basecard/head_cable.h"
#include "tools/vexak-sim/rf_client.h"

namespace {

using nVEXAK000::tMorvexRFInOutSwitchPrimitiveImpl;
using rfclient::Client;

class MorvexThroughTheIoctls : public basecard_test::CabledCard {
  protected:
    // Waits until the acquisition engine settled; fails the test when it does not.
    void settle(Client& client) {
        bool inKernel = false;
        int polls = 0;
        const ioctlclient::Result r = client.settle(0, inKernel, polls);
        EXPECT_EQ(r.ioctl, 0);
        EXPECT_EQ(r.status, 0) << (inKernel ? "waited in the kernel" : std::to_string(polls) + " poll(s)");
    }
};

TEST_F(MorvexThroughTheIoctls, AClientReservesCommitsAndSettlesTheSwitchWhileAnotherIsRefused) {
    // The Grovan links the basecard's DIO aux port 0 (the one the start looks behind); the Morvex hangs
    // on one of its accessory ports, the other left empty.
    struct Row {
        int switchPort;
        const char* policy;
    };
    const Row rows[] = {{0, "Morvex RF0Switch0"}, {1, "Morvex RF0Switch1"}};
    constexpr uint32_t kFirst = 4480, kSecond = 529;
    constexpr uint32_t kTarget = tMorvexRFInOutSwitchPrimitiveImpl::kTargetId;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.policy);
        plugWith("tessor", [&](basecard_test::HeadCable& c) {
            c.plugGrovan(0).setAccessoryPresent(1 - row.switchPort, false);
            c.plugMorvex(row.switchPort);
        });
        ASSERT_EQ(device->getFpgaLoadStatus().getCode(), 0);
        // The factory built the head and the one switch behind the port it hangs on.
        {
            nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
            auto& held = device->getAccessoryFactory()->getAccessories();
            ASSERT_EQ(held.size(), 2u);
            EXPECT_EQ(held[1]->getIdentity().port, static_cast<uint32_t>(row.switchPort));
            EXPECT_EQ(held[1]->getIdentity().upstreamProductCode, held[0]->getIdentity().productCode);
        }
        const auto instance = static_cast<uint8_t>(2 + row.switchPort);
        const uint32_t uid = rfclient::uid(rfclient::kSwitchGroup, tMorvexRFInOutSwitchPrimitiveImpl::componentOf(instance));
        hostharness::File fileA = *harness.open("brannic_vexak");
        hostharness::File fileB = *harness.open("brannic_vexak");
        Client a(harness, fileA), b(harness, fileB);
        ASSERT_TRUE(a.name("client A", 41).ok());
        ASSERT_TRUE(b.name("client B", 42).ok());
        uint32_t policy = 0, policyB = 0;
        ASSERT_TRUE(a.findPolicy(row.policy, policy).ok());
        ASSERT_TRUE(b.findPolicy(row.policy, policyB).ok());
        EXPECT_EQ(policyB, policy);
        EXPECT_NE(cable_->morvex()->position(), kFirst);

        // A demands a position, reserves and commits; the board holds it once the engine settled.
        ASSERT_TRUE(a.setReservableSwitch({kFirst, uid}, 41).ok());
        ASSERT_TRUE(a.reserve(policy).ok());
        ASSERT_TRUE(a.commit(kTarget).ok());
        settle(a);
        EXPECT_EQ(cable_->morvex()->position(), kFirst);

        // B wants another position of the switch A holds: refused, A named as the holder.
        ASSERT_TRUE(b.setReservableSwitch({kSecond, uid}, 42).ok());
        uint32_t holder = 0;
        const ioctlclient::Result refused = b.reserve(policy, &holder);
        EXPECT_EQ(refused.ioctl, 0);
        EXPECT_EQ(refused.status, nVEXAK000::kSuggestedConflictCode);
        EXPECT_EQ(holder, 41u);
        // What B demanded does not reach the switch while A holds it, not even through A's next commit.
        ASSERT_TRUE(a.commit(kTarget).ok());
        settle(a);
        EXPECT_EQ(cable_->morvex()->position(), kFirst);

        // Released by A, the switch is B's to reserve and set.
        ASSERT_TRUE(a.release(policy).ok());
        ASSERT_TRUE(b.reserve(policy).ok());
        ASSERT_TRUE(b.commit(kTarget).ok());
        settle(b);
        EXPECT_EQ(cable_->morvex()->position(), kSecond);
        EXPECT_TRUE(b.release(policy).ok());

        harness.close(fileA);
        harness.close(fileB);
        unplugAll();
    }
}

}  // namespace
