// A release through the ioctls goes id by id and stops at the first id that names no policy: the ids
// before it are given back and stay so, the call answers not-found, and the ids after it stay held. So a
// client whose reservation cache names a head's resources still gives back the basecard's resources the
// cache names before them once the head is removed and its policies are gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/accessories/morvex/morvex_switch_primitive.h"
#include "core/basecard/device_reservation.h"
#include "host/kal/platform_control.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/reservation/ioctl/deploy_inside_call.h"
#include "tests/reservation/ioctl/reservation_ioctl_client.h"
#include "tools/vexak-sim/rf_client.h"

namespace release_e2e_test {
namespace {

using nVEXAK000::tMorvexRFInOutSwitchPrimitiveImpl;
using nVEXAK000::tTessorInterruptHandler;

constexpr int32_t kGeneral = -1074097800;  // the device's not-found
constexpr uint32_t kRxCross = 23, kAux0Dsa1 = 28;
constexpr uint32_t kUnknown = 99;
constexpr uint32_t kClientA = 11, kClientB = 12;

// The card with a Grovan head and a Morvex switch on its accessory port 0; two opens, A and B, each
// deploys to the two basecard resources, and A holds them.
class ReleaseE2E : public basecard_test::GrovanHeadCard {
  protected:
    void SetUp() override {
        plugHead(hosthw::heads::AutoHwMode::kRunning, {}, true);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(morvex(), nullptr);
        a_ = *harness.open("brannic_vexak");
        b_ = *harness.open("brannic_vexak");
        ASSERT_EQ(a().setDescriptorAndClientID("client A", kClientA).status, 0);
        ASSERT_EQ(b().setDescriptorAndClientID("client B", kClientB).status, 0);
        auto& p = device->getReservation()->policies();
        for (const auto& [file, id] : {std::pair{a_, kClientA}, std::pair{b_, kClientB}}) {
            ASSERT_EQ(reservationclient::deployInsideCall<unsigned>(*device, file, p.aux0Dsa1, id, 7), 0);
            ASSERT_EQ(reservationclient::deployInsideCall<unsigned>(*device, file, p.rxCrossSwitch, id, 1), 0);
        }
    }
    void TearDown() override {
        for (auto* f : {&a_, &b_})
            if (f->session != nullptr) harness.close(*f);
        GrovanHeadCard::TearDown();
    }
    reservationclient::Client a() { return reservationclient::Client(harness, a_); }
    reservationclient::Client b() { return reservationclient::Client(harness, b_); }
    // Whether A still holds the resource: B's reserve of it is refused naming A, or granted (and given
    // back at once).
    bool heldByA(uint32_t id) {
        const auto answer = b().reserve({id});
        if (answer.result.status == 0) {
            EXPECT_EQ(b().release({id}).status, 0);
            return false;
        }
        EXPECT_EQ(answer.errorInfo.clientId, kClientA);
        return true;
    }

    hostharness::File a_{}, b_{};
};

TEST_F(ReleaseE2E, AListWithAnUnknownIdInTheMiddleReleasesTheIdsBeforeIt) {
    struct Way {
        const char* name;
        std::function<int32_t(reservationclient::Client)> release;
    };
    const std::vector<uint32_t> ids = {kAux0Dsa1, kUnknown, kRxCross};
    const Way ways[] = {
        {"release", [&](reservationclient::Client c) { return c.release(ids).status; }},
        {"release the cache",
         [&](reservationclient::Client c) {
             EXPECT_EQ(c.setCache(ids).status, 0);
             return c.releaseCache().status;
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_EQ(a().reserve({kAux0Dsa1, kRxCross}).result.status, 0);
        EXPECT_EQ(way.release(a()), kGeneral);
        EXPECT_FALSE(heldByA(kAux0Dsa1));
        EXPECT_TRUE(heldByA(kRxCross));
        ASSERT_EQ(a().release({kRxCross}).status, 0);
        EXPECT_FALSE(heldByA(kRxCross));
    }
}

// The answer goes to the caller before the first release and is the call's last: not-found. Whichever
// copy to or from user space fails, the caller never holds a success for the call, and it holds
// not-found exactly when the ids before the unknown one were given back.
TEST_F(ReleaseE2E, EveryCopyThatFailsLeavesTheCallersAnswerTrue) {
    std::vector<uint32_t> ids = {kAux0Dsa1, kUnknown, kRxCross};
    hostkal::UserRange idsMemory(ids.data(), ids.size() * 4);
    nVEXAK000::nIoctl::tIn_reservation_release in{};
    in.count = static_cast<uint32_t>(ids.size());
    in.ids = reservationclient::userAddress(ids.data());
    ASSERT_EQ(a().reserve({kAux0Dsa1, kRxCross}).result.status, 0);
    bool reachedTheEnd = false;
    for (uint64_t nth = 1; nth <= 16 && !reachedTheEnd; ++nth) {
        SCOPED_TRACE(nth);
        if (!heldByA(kAux0Dsa1)) ASSERT_EQ(a().reserve({kAux0Dsa1}).result.status, 0);
        nVEXAK000::nIoctl::tOut_reservation_release out{};
        out.status = 1;  // no answer
        const uint64_t before = hostkal::userCopyCount();
        hostkal::failUserCopyAt(nth);
        harness.ioctl(a_, nVEXAK000::nIoctl::nCodes::reservation_release, &in, sizeof in, &out, sizeof out);
        hostkal::failUserCopyAt(0);
        reachedTheEnd = hostkal::userCopyCount() - before < nth;
        EXPECT_NE(out.status, 0);
        EXPECT_EQ(heldByA(kAux0Dsa1), out.status != kGeneral);
        EXPECT_TRUE(heldByA(kRxCross));
    }
    EXPECT_TRUE(reachedTheEnd);
}

// The head's removal unregisters its policies (the switch's among them) while A's cache still names
// them after the basecard's.
TEST_F(ReleaseE2E, ACacheNamingARemovedHeadsResourcesStillGivesBackTheBasecardsBeforeThem) {
    rfclient::Client rfA(harness, a_);
    uint32_t morvexPolicy = 0;
    ASSERT_TRUE(rfA.findPolicy("Morvex RF0Switch0", morvexPolicy).ok());
    const uint32_t uid =
        rfclient::uid(rfclient::kSwitchGroup, tMorvexRFInOutSwitchPrimitiveImpl::componentOf(2));
    ASSERT_TRUE(rfA.setReservableSwitch({4480, uid}, kClientA).ok());
    ASSERT_EQ(a().setCache({kAux0Dsa1, kRxCross, morvexPolicy}).status, 0);
    uint32_t allClean = 0;
    nVEXAK000::nIoctl::tReserveErrorInfo info{};
    ASSERT_EQ(a().reserveCache(allClean, info).status, 0);
    ASSERT_TRUE(heldByA(kAux0Dsa1));

    boardInterrupt(tTessorInterruptHandler::kAccessoryRemoved);
    ASSERT_EQ(morvex(), nullptr);
    uint32_t gone = 0;
    ASSERT_EQ(a().findPolicy("Morvex RF0Switch0", gone).status, kGeneral);

    EXPECT_EQ(a().releaseCache().status, kGeneral);
    EXPECT_FALSE(heldByA(kAux0Dsa1));
    EXPECT_FALSE(heldByA(kRxCross));
}

}  // namespace
}  // namespace release_e2e_test
