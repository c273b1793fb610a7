// The board's interrupt status read as all ones (a card gone from the bus; the register has seven
// fields) is no board fault, link event or accessory change: the handler acts on none of them, shuts
// nothing down and drops no accessory, and the card works on once back.
#include <gtest/gtest.h>

#include "core/basecard/board_support.h"
#include "core/basecard/interrupt_handler.h"
#include "tests/basecard/basecard_fixture.h"

namespace {

class BoardInterruptGone : public basecard_test::PluggedCard {
  protected:
    void SetUp() override { plug(); }
    void TearDown() override {
        if (card) card->returnToBus();
        PluggedCard::TearDown();
    }
};

// The handler runs as the interrupt thread runs it, once the card left the bus.
TEST_F(BoardInterruptGone, TheHandlerActsOnNothingAndShutsNothingDown) {
    const u32 generation = device->getKovaGeneration();
    const size_t accessories = device->getAccessoryFactory()->getAccessories().size();
    card->leaveBus();
    device->getBoardSupport()->getInterruptHandler().handle();
    card->returnToBus();
    EXPECT_EQ(device->getStoredErrorCode(), 0);
    EXPECT_EQ(device->getKovaGeneration(), generation);
    EXPECT_EQ(device->getAccessoryFactory()->getAccessories().size(), accessories);
}

}  // namespace
