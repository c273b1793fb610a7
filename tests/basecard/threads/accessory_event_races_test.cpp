// A device reset or a removal while the board interrupt's handler takes up an accessory event (it holds
// the device lock for half a second of virtual time): the reset rebuilds the tree only under that lock,
// both finish, and the card comes back clean with its interrupt armed; the removal completes and leaves
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/basecard/basecard_fixture.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::tTessorInterruptHandler;

class DuringAnAccessoryEvent : public basecard_test::PluggedCard {
  protected:
    void SetUp() override {
        plug();
        auto& control = board()->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
        tStatus status;
        control.store(tTessorInterruptHandler::kAttachEnable | tTessorInterruptHandler::kRemoveEnable |
                      tTessorInterruptHandler::kHeadEnable);
        control.flush(status, true);
        ASSERT_EQ(status.getCode(), 0);
    }
};

TEST_F(DuringAnAccessoryEvent, AResetWaitsForTheHandlerAndBothFinish) {
    for (const uint32_t event : {tTessorInterruptHandler::kAccessoryAttached, tTessorInterruptHandler::kAccessoryRemoved}) {
        SCOPED_TRACE(event);
        // The reset starts on a client thread while the handler thread takes up the event.
        card->fixedLogic().raise(event);
        tStatus status;
        std::thread resetting([&] { device->resetDevice(status); });
        resetting.join();
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(device->getFpgaLoadStatus().getCode(), 0);
        EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
        EXPECT_EQ(device->getGate(), nVEXAK000::nQOAPAL000::kGateOpen);
        EXPECT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
        EXPECT_NE(device->getInstructionFramework(), nullptr);
    }
}

TEST_F(DuringAnAccessoryEvent, ARemovalCompletesAndLeavesNothing) {
    card->fixedLogic().raise(tTessorInterruptHandler::kAccessoryAttached);
    // The handler is running once it holds the lock; remove then.
    for (int i = 0; i < 2000 && device->getDeviceLock().getOwner() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(harness.unplug(card->function()));
    EXPECT_TRUE(harness.unload().clean());
    card.reset();
}

}  // namespace
