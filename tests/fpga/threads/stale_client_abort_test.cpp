// A client's abort across a head removal that makes its session stale: the abort it raised before stands
// for the clients that open after, until its close ends it; an abortWaits of a stale session is refused
// and raises nothing. The removal comes through the driver's interrupt thread.
#include <memory>

#include "core/basecard/interrupt_handler.h"
#include "core/basecard/tessor_regmap_support.h"
#include "tests/basecard/head_cable.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/abort_halves.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace stale_client_abort {
namespace {

using nVEXAK000::tTessorInterruptHandler;

constexpr int32_t kStale = static_cast<int32_t>(0xBFFA9179u);
constexpr uint64_t kOwner = 0xA1;
constexpr uint64_t kRing = 4 * kPage;

class StaleClientAbort : public AbortHalves<FpgaEndToEnd> {
  protected:
    // The card with a Grovan head on DIO aux port 0.
    void SetUp() override {
        plugCard([&](hosthw::VirtualBasecard& made) {
            cable_ = std::make_unique<basecard_test::HeadCable>(&made.boards());
            cable_->plugGrovan(0).setAccessoryPresent(0, false);
            made.fpga().setNext(cable_.get());
        });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(device->getAccessoryFactory(), nullptr);
        ASSERT_FALSE(device->getAccessoryFactory()->getAccessories().empty()) << "the head did not come up";
    }
    void TearDown() override {
        const auto report = closeAndUnload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        if (virtualCard) virtualCard->fpga().setNext(&virtualCard->boards());
        virtualCard.reset();
        cable_.reset();
    }

    // The card's removal interrupt, as the driver's interrupt thread takes it: every FPGA session
    // opened before is stale; the context stays.
    void removeHeads() {
        const uint32_t generation = device->getKovaGeneration();
        auto& control = device->getRegMapSupport()->getBoard()->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
        nQOAPALS100::tStatus status;
        control.store(tTessorInterruptHandler::kAttachEnable | tTessorInterruptHandler::kRemoveEnable |
                      tTessorInterruptHandler::kHeadEnable);
        control.flush(status, true);
        ASSERT_EQ(status.getCode(), 0);
        virtualCard->fixedLogic().raise(tTessorInterruptHandler::kAccessoryRemoved);
        ASSERT_TRUE(basecard_test::eventually([&] { return device->getKovaGeneration() != generation; }))
            << "the removal was not taken";
        ASSERT_TRUE(device->hasFpgaContext());
    }

    std::pair<bool, bool> standing(const hostharness::File& checker) { return halvesStanding(checker, kOwner, kRing); }

    std::unique_ptr<basecard_test::HeadCable> cable_;
    UserMemory tx_{kRing}, rx_{kRing};
};

TEST_F(StaleClientAbort, StandsForTheNextClientsUntilTheStaleClientCloses) {
    auto& stale = open();
    auto& neverRaised = open();
    ASSERT_EQ(abortWaits(stale), 0);
    removeHeads();
    if (HasFatalFailure()) return;
    EXPECT_EQ(abortWaits(stale), kStale);
    EXPECT_EQ(abortWaits(neverRaised), kStale);
    auto& next = open();
    ASSERT_EQ(startLoopback(next, kOwner, tx_, rx_, kRing), 0);
    auto [irq, fifo] = standing(next);
    EXPECT_TRUE(irq) << "the stale client's abort lost its IRQ half";
    EXPECT_TRUE(fifo) << "the stale client's abort lost its FIFO half";
    harness.close(stale);
    std::tie(irq, fifo) = standing(next);
    EXPECT_FALSE(irq || fifo) << "the stale client's close left its abort, or the refused one raised one";
}

}  // namespace
}  // namespace stale_client_abort
}  // namespace fpgadevicetest
