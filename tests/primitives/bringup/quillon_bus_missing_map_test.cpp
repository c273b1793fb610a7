// Daughter-board links over a board set that lacks the map of one window: that board's link stops
// there with not-found (-52006), and the boards after it link as they would without that board.
#include <gtest/gtest.h>

#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"
#include "primitives/bringup/bringup_fixture.h"

namespace {

using bringuptest::BringupFixture;
using bringuptest::tStatus;
using hosthw::bringup::Board;
using hosthw::bringup::Endpoint;
using nVEXAK000::tTessorQuillonBusPrimitive;

class QuillonBusMissingMap : public BringupFixture {
  protected:
    // Takes one map out of the board set for the test; the set gets it back to destroy it.
    template <typename TMap>
    class tMapOut {
      public:
        explicit tMapOut(TMap*& slot) : slot_(slot), saved_(slot) { slot = nullptr; }
        ~tMapOut() { slot_ = saved_; }

      private:
        TMap*& slot_;
        TMap* saved_;
    };

    tStatus scratch;
    tTessorQuillonBusPrimitive part{&board, 0x7A11, scratch};
};

TEST_F(QuillonBusMissingMap, AModemWithoutItsReceiveMapFailsAndTheIfBoardLinksDirectly) {
    tMapOut out(board.modemReceive);
    tStatus status;
    part.initBoardAfterFPGALoad(status);
    EXPECT_EQ(status.getCode(), -52006);
    EXPECT_EQ(part.modemLinkStatus().getCode(), -52006);
    EXPECT_FALSE(part.modemLinked());
    for (Endpoint e : {Endpoint::kLo, Endpoint::kRx, Endpoint::kTx}) EXPECT_EQ(rig.fabric.route(e), 1u);
    EXPECT_EQ(part.ifLinkStatus().getCode(), 0);
    EXPECT_TRUE(part.ifLinked());
}

TEST_F(QuillonBusMissingMap, AnIfBoardWithoutItsTransmitMapFailsItsDirectLink) {
    rig.fabric.setBoardPresent(Board::kModem, false);
    tMapOut out(board.ifTransmit);
    tStatus status;
    part.initBoardAfterFPGALoad(status);
    EXPECT_EQ(part.modemLinkStatus().getCode(), -52018);
    EXPECT_EQ(part.ifLinkStatus().getCode(), -52006);
    EXPECT_FALSE(part.ifLinked());
    // With neither board linked the LO1 board takes route 2 of every endpoint.
    for (Endpoint e : {Endpoint::kLo, Endpoint::kRx, Endpoint::kTx}) EXPECT_EQ(rig.fabric.route(e), 2u);
}

}  // namespace
