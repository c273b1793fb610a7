// The board-specific interrupt on the virtual basecard: accessory attach and remove handled no earlier
// than 500 ms after the interrupt (virtual clock), the endpoint link event acknowledged on every
// endpoint, and a setup-board fault that shuts the FPGA resources down and leaves the source masked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/basecard/interrupt_handler.h"
#include "host/kal/clock_control.h"
#include "tests/basecard/basecard_fixture.h"

namespace board_interrupt_test {
namespace {

using hosthw::fpga::FixedLogic;
using nQOAPALS100::tStatus;
using nVEXAK000::tTessorInterruptHandler;

constexpr uint64_t kHalfSecondNs = 500ull * 1000 * 1000;

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

class BoardInterrupt : public basecard_test::PluggedCard {
  protected:
    void SetUp() override {
        plug();
        ASSERT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
        // The attach, remove and head sources on.
        auto& control = board()->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
        tStatus status;
        control.store(tTessorInterruptHandler::kAttachEnable | tTessorInterruptHandler::kRemoveEnable |
                      tTessorInterruptHandler::kHeadEnable);
        control.flush(status, true);
        ASSERT_EQ(status.getCode(), 0);
    }
    size_t controlWrites() { return card->fixedLogic().irqControlWrites().size(); }
    // The handler holds the device lock from before its first read until after it unmasks the source:
    // once seen running, taking the lock waits for its end.
    void waitForHandler() {
        device->getDeviceLock().acquire();
        device->getDeviceLock().release();
    }
};

TEST_F(BoardInterrupt, AttachAndRemoveAreHandledNoEarlierThanHalfASecondAfterTheInterrupt) {
    const u32 enables = 0x4440;
    struct Row {
        uint32_t bit;
        uint32_t first, second;
        bool newGeneration;
    };
    const Row rows[] = {
        {tTessorInterruptHandler::kAccessoryAttached, 1u << 9, 1u << 12, false},
        {tTessorInterruptHandler::kAccessoryRemoved, 1u << 8, 1u << 13, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bit);
        const size_t before = controlWrites();
        const u32 generation = device->getKovaGeneration();
        const uint64_t raisedAt = hostkal::virtualNow();
        card->fixedLogic().raise(row.bit);
        ASSERT_TRUE(eventually([&] { return controlWrites() >= before + 2; }));
        EXPECT_GE(hostkal::virtualNow() - raisedAt, kHalfSecondNs);
        const auto writes = card->fixedLogic().irqControlWrites();
        EXPECT_EQ(writes.at(before), enables | row.first);
        EXPECT_EQ(writes.at(before + 1), enables | row.second);
        EXPECT_TRUE(eventually([&] { return (card->fixedLogic().irqStatus() & row.bit) == 0; }));
        waitForHandler();
        EXPECT_EQ(device->getKovaGeneration() != generation, row.newGeneration);
    }
    EXPECT_EQ(device->getStoredErrorCode(), 0);
}

TEST_F(BoardInterrupt, LinkEventIsAcknowledgedOnEveryEndpoint) {
    // The bring-up at start links the daughter boards through the same registers.
    size_t before[4];
    for (int endpoint = 0; endpoint < 4; ++endpoint)
        before[endpoint] = card->fixedLogic().connAuxSetupWrites(endpoint).size();
    card->fixedLogic().raise(tTessorInterruptHandler::kEndpointLinkEvent);
    for (int endpoint = 0; endpoint < 4; ++endpoint) {
        SCOPED_TRACE(endpoint);
        EXPECT_TRUE(eventually(
            [&] { return card->fixedLogic().connAuxSetupWrites(endpoint).size() > before[endpoint]; }));
        const auto writes = card->fixedLogic().connAuxSetupWrites(endpoint);
        ASSERT_FALSE(writes.empty());
        EXPECT_NE(writes.back() & tTessorInterruptHandler::kLinkAck, 0u);
    }
    EXPECT_EQ(device->getStoredErrorCode(), 0);
}

TEST_F(BoardInterrupt, SetupBoardFaultShutsDownAndStaysMasked) {
    struct Row {
        const char* what;
        uint32_t modem, lo1;
        uint32_t ifValue;
        i32 code;
    };
    // Modem IrqReg tree 0x6318, IF 0x6B18, LO1 0x7398; bit 31 chains to the next board.
    const Row rows[] = {
        {"no fault, the chain ends at the modem", 0, 0, 0x11, 0},
        {"IF fault behind the modem", 0x80000000, 0, 0x1, -63171},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        card->fixedLogic().poke(0x6318, row.modem);
        card->fixedLogic().poke(0x7398, row.lo1);
        card->fixedLogic().setIfIrqReg(row.ifValue);
        const uint64_t reads = card->fixedLogic().treeReads(0x6318);
        card->fixedLogic().raise(tTessorInterruptHandler::kSetupBoardFault);
        ASSERT_TRUE(eventually([&] { return card->fixedLogic().treeReads(0x6318) > reads; }));
        waitForHandler();
        if (row.code == 0) {
            EXPECT_EQ(device->getStoredErrorCode(), 0);
            EXPECT_EQ(card->fixedLogic().treeReads(0x6B18), 0u);
        } else {
            EXPECT_TRUE(eventually([&] { return device->getStoredErrorCode() == row.code; }));
            // Every gated call now fails with the shutdown code.
            tStatus gated;
            device->checkDriverStatusLevel(2, gated);
            EXPECT_EQ(gated.getCode(), row.code);
        }
    }
}

}  // namespace
}  // namespace board_interrupt_test
