// A device reset while the board interrupt's handler takes up an accessory event (it holds the device
// lock for half a second of virtual time): the reset rebuilds the tree only under that lock, both
// finish, and the card comes back clean with its interrupt armed.
#include <gtest/gtest.h>

#include <thread>

#include "tests/basecard/basecard_fixture.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::tTessorInterruptHandler;

class ResetDuringEvent : public basecard_test::PluggedCard {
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

TEST_F(ResetDuringEvent, TheResetWaitsForTheHandlerAndBothFinish) {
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

}  // namespace
