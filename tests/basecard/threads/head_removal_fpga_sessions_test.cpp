// A head removal raised by the card makes every open FPGA session stale but keeps the FPGA context its
// client works in: the stale client's close still ends its own endless waits, and what it held (its
// personality, its FIFO reservation, its host-memory-buffer mappings) is given back, so that the next
// client can configure another personality, deploy that FIFO and map those buffers. A real-time
// watchdog turns a hang into a failure.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/basecard/interrupt_handler.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/ioctl/ioctl_codes.h"
#include "host/kal/dma_control.h"
#include "host/kal/sync_control.h"
#include "tests/basecard/head_cable.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/e2e_fixture.h"

namespace head_removal_fpga_sessions_test {
namespace {

using namespace fpgadevicetest;
using nVEXAK000::tTessorInterruptHandler;

constexpr auto kWatchdog = std::chrono::seconds(30);  // real time; every step here takes milliseconds
constexpr int32_t kStale = static_cast<int32_t>(0xBFFA9179u);
constexpr int32_t kClosing = -52009;
constexpr uint64_t kOwner = 41;
constexpr uint32_t kTx = kLoopbackTx;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint64_t kRing = 4 * kPage;
constexpr uint32_t kHmbOffset = hosthw::VirtualBasecard::kHmbOffset;
constexpr uint16_t kFirstBuffer = 0x2000;   // kind 2, index 0
constexpr uint16_t kSecondBuffer = 0x2FFF;  // kind 2, the second buffer

class HeadRemovalFpgaSessions : public FpgaEndToEnd {
  protected:
    // The card with a host-memory-buffer block and a Grovan head on DIO aux port 0.
    void SetUp() override {
        plugCard([&](hosthw::VirtualBasecard& made) {
            hmb_ = std::make_unique<hosthw::fpga::HmbBlock>(made.fpga(), kHmbOffset, 2);
            hostkal::dma::setLayout(hostkal::dma::Layout::kContiguous);  // a buffer is one block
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
        hmb_.reset();
        hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
        if (virtualCard) virtualCard->fpga().setNext(&virtualCard->boards());
        virtualCard.reset();
        cable_.reset();
    }

    // The client with the personality (its host memory buffer at kHmbOffset) and both FIFOs deployed.
    void configureWithFifos(const hostharness::File& client) {
        bool downloaded = false;
        ASSERT_EQ(FpgaEndToEnd::configure(client, kSignatureA, &downloaded, kHmbOffset), 0);
        ASSERT_EQ(deploy(client, kOwner, kTx, tx_, kRing), 0);
        ASSERT_EQ(deploy(client, kOwner, kRx, rx_, kRing), 0);
        ASSERT_EQ(fifoCall(client, kStartFifo, kOwner, kRx), 0);
    }

    // The card's removal interrupt with its enables set, as the driver's interrupt thread takes it:
    // the heads go, and every FPGA session opened before is stale.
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
        EXPECT_TRUE(device->hasFpgaContext());
    }

    int32_t isSessionValid(const hostharness::File& client) {
        StatusOnly in{0};
        U32Status out{};
        return call(client, nVEXAK000::nIoctl::nCodes::qokova_isSessionValid, in, out);
    }

    std::unique_ptr<hosthw::fpga::HmbBlock> hmb_;
    std::unique_ptr<basecard_test::HeadCable> cable_;
    UserMemory tx_{kRing}, rx_{kRing};
};

TEST_F(HeadRemovalFpgaSessions, AStaleClientsCloseEndsItsOwnEndlessWaits) {
    auto& stale = open();
    configureWithFifos(stale);
    ASSERT_FALSE(HasFatalFailure());
    auto irq = std::async(std::launch::async, [&] { return runStuckWait(stale, StuckWait::kIrq, kOwner, kTx, kRx, kRing); });
    auto data = std::async(std::launch::async, [&] { return runStuckWait(stale, StuckWait::kFifoRead, kOwner, kTx, kRx, kRing); });
    while (hostkal::clientWaitingThreadCount() < 2) std::this_thread::yield();

    removeHeads();
    EXPECT_EQ(isSessionValid(stale), kStale);

    auto closed = std::async(std::launch::async, [&] { harness.closeDuringCalls(stale); });
    const bool ended = irq.wait_for(kWatchdog) == std::future_status::ready &&
                       data.wait_for(kWatchdog) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the close did not end its client's own waits";
    if (!ended) {  // so that the test fails instead of hanging
        nQOAPALS100::tStatus scratch;
        device->getFpgaContext()->abortAllWaits(-50405, scratch);
    }
    EXPECT_EQ(irq.get(), ended ? kClosing : -50405);
    EXPECT_EQ(data.get(), ended ? kClosing : -50405);
    closed.get();
    files.pop_front();  // closed above
}

TEST_F(HeadRemovalFpgaSessions, AStaleClientGivesBackWhatItHeld) {
    auto& stale = open();
    configureWithFifos(stale);
    ASSERT_FALSE(HasFatalFailure());
    int32_t code = 0;
    auto first = harness.map(stale, kFirstBuffer, 2 * kPage, 16, &code);
    ASSERT_TRUE(first.has_value()) << code;
    auto second = harness.map(stale, kSecondBuffer, kPage, 16, &code);
    ASSERT_TRUE(second.has_value()) << code;

    removeHeads();
    // Opened while the stale session lives, so that it cannot take over the stale one's place.
    auto& next = open();
    // Its calls answer that it is stale; its mappings and its close give back what it held.
    EXPECT_EQ(isSessionValid(stale), kStale);
    harness.unmap(*first);
    harness.unmap(*second);
    harness.close(stale);

    // The next client: the same personality, the FIFO the stale client had reserved, both buffers.
    bool downloaded = false;
    ASSERT_EQ(FpgaEndToEnd::configure(next, kSignatureA, &downloaded, kHmbOffset), 0);
    EXPECT_EQ(deploy(next, kOwner, kTx, tx_, kRing), 0) << "the FIFO stayed reserved";
    auto bigger = harness.map(next, kFirstBuffer, 4 * kPage, 16, &code);
    EXPECT_TRUE(bigger.has_value()) << "the first buffer stayed mapped: " << code;
    auto again = harness.map(next, kSecondBuffer, kPage, 16, &code);
    EXPECT_TRUE(again.has_value()) << "the second buffer stayed mapped: " << code;
    if (bigger) harness.unmap(*bigger);
    if (again) harness.unmap(*again);
    releasePersonality(next, 0, false);

    // Another personality: refused while a personality is counted as configured.
    auto& other = open();
    EXPECT_EQ(FpgaEndToEnd::configure(other, kSignatureB, &downloaded), 0) << "the personality stayed counted";
}

// What a stale client gives back is only its own: once the keeper of the personality has closed, the
// next client downloads another one and maps the first buffer anew; the stale client's later unmap and
// close leave that buffer to its new client.
TEST_F(HeadRemovalFpgaSessions, AStaleClientsUnmapLeavesTheNextClientsBuffer) {
    auto& keeper = open();
    auto& stale = open();
    bool downloaded = false;
    ASSERT_EQ(FpgaEndToEnd::configure(keeper, kSignatureA, &downloaded, kHmbOffset), 0);
    int32_t code = 0;
    auto old = harness.map(stale, kFirstBuffer, kPage, 16, &code);
    ASSERT_TRUE(old.has_value()) << code;

    removeHeads();
    auto& next = open();
    harness.close(keeper);
    ASSERT_EQ(FpgaEndToEnd::configure(next, kSignatureB, &downloaded, kHmbOffset), 0);
    ASSERT_TRUE(downloaded);
    auto mine = harness.map(next, kFirstBuffer, 2 * kPage, 16, &code);
    ASSERT_TRUE(mine.has_value()) << code;
    const uint64_t bus = hmb_->descriptorAddress(0);

    harness.unmap(*old);
    harness.close(stale);
    expectBufferServes(*hmb_, *mine, false, bus);
    harness.unmap(*mine);
}

}  // namespace
}  // namespace head_removal_fpga_sessions_test
