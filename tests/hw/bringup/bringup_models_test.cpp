// The virtual bring-up hardware on its own: the fabric's link rules (training and the slave's enable,
// reachability and what an unlinked board answers, a reset dropping what it reached), the supplies'
// read-back and stuck bits, the limiter's grants and closes.
#include <gtest/gtest.h>

#include "host/hw/bringup/bringup_rig.h"

namespace {

using hosthw::bringup::Board;
using hosthw::bringup::BringupRig;
using hosthw::bringup::Endpoint;
using hosthw::bringup::Kind;
using hosthw::bringup::Supply;
using nQOAPALS100::tStatus;

constexpr uint32_t kLoMaster = 0x7800 + 0x0C;
constexpr uint32_t kModemCommonAux = 0x6000;
constexpr uint32_t kIfCommonAux = 0x6800;

class Models : public ::testing::Test {
  protected:
    uint32_t read(uint32_t address) {
        tStatus status;
        const uint32_t value = rig.bus.read32(address, status);
        EXPECT_EQ(status.getCode(), 0);
        return value;
    }
    void write(uint32_t address, uint32_t value) {
        tStatus status;
        rig.bus.write32(address, value, status);
        EXPECT_EQ(status.getCode(), 0);
    }
    // The link-up writes on the Lo master with the slave at aux.
    void linkLo(uint32_t aux) {
        write(kLoMaster, 0x3000);
        write(kLoMaster, 0x0);
        write(kLoMaster, 0x1);
        write(kLoMaster, 0x105);
        write(aux + 0x10, 0x1);
        read(kLoMaster);
        write(kLoMaster, 0x1);
    }
    BringupRig rig;
};

TEST_F(Models, AnUnlinkedBoardReadsAllOnesAndDropsWrites) {
    EXPECT_EQ(read(kModemCommonAux), 0xFFFFFFFFu);
    EXPECT_EQ(read(0x6300), 0xFFFFFFFFu);
    write(0x6300, 0x1);
    EXPECT_EQ(rig.power.value(Board::kModem, Supply::kConversion), 0u);
}

TEST_F(Models, TheLinkComesUpOnlyWhileTrainingWithTheRoutedSlaveEnabled) {
    write(kLoMaster, 0x1);
    write(kModemCommonAux + 0x10, 0x1);  // not training: the enable is dropped
    EXPECT_EQ(read(kLoMaster) & 0x100, 0u);
    linkLo(kModemCommonAux);
    EXPECT_TRUE(rig.fabric.linked(Endpoint::kLo));
    EXPECT_EQ(read(kModemCommonAux) >> 16, 119u);
    EXPECT_EQ(read(kModemCommonAux + 0x4), 0x19042315u);
    // Only the common window: the receive window goes through the Rx master.
    EXPECT_EQ(read(0x4000), 0xFFFFFFFFu);
}

TEST_F(Models, ABoardBehindAnOpenDownstreamPortIsReachedAndAResetDropsIt) {
    linkLo(kModemCommonAux);
    write(kModemCommonAux + 0x10, 0x1000);
    write(kModemCommonAux + 0x10, 0x0);
    write(kIfCommonAux + 0x10, 0x10);
    write(kIfCommonAux + 0x10, 0x0);
    EXPECT_EQ(read(kIfCommonAux), 0xFFFFFFFFu);
    write(kModemCommonAux + 0x10, 0x100);
    write(kIfCommonAux + 0x10, 0x1);
    EXPECT_EQ(read(kIfCommonAux) >> 16, 120u);
    write(kLoMaster, 0x3000);
    EXPECT_FALSE(rig.fabric.reachable(Board::kIf, Kind::kCommon));
    EXPECT_FALSE(rig.fabric.reachable(Board::kModem, Kind::kCommon));
}

TEST_F(Models, AnAbsentBoardNeverLinksAndTheLo1CountsItsAttempts) {
    rig.fabric.setBoardPresent(Board::kModem, false);
    linkLo(kModemCommonAux);
    EXPECT_FALSE(rig.fabric.linked(Endpoint::kLo));
    rig.fabric.setLo1AnswersFromAttempt(2);
    write(0x7800, 0x200);  // route the Lo master to the LO1 board
    linkLo(0x7000);
    EXPECT_FALSE(rig.fabric.linked(Endpoint::kLo));
    linkLo(0x7000);
    EXPECT_TRUE(rig.fabric.linked(Endpoint::kLo));
    EXPECT_EQ(rig.fabric.lo1Attempts(), 2u);
}

TEST_F(Models, SuppliesReadBackWhatWasWrittenButTheirStuckBits) {
    linkLo(kModemCommonAux);
    write(0x6304, 0x3C00);
    EXPECT_EQ(read(0x6304), 0x3C00u);
    rig.power.setStuckAtZero(Board::kModem, Supply::kRegulation, 0x1000);
    EXPECT_EQ(read(0x6304), 0x2C00u);
    rig.power.setReadsAllOnes(Board::kModem, true);
    EXPECT_EQ(read(0x6304), 0xFFFFFFFFu);
    write(0x204, 0x1100);
    EXPECT_TRUE(rig.power.railsOn());
}

TEST_F(Models, TheLimiterGrantsARepeatedRequestAndClosesWithNothingHeld) {
    constexpr uint32_t kRequest = 0xC004;
    constexpr uint32_t kClose = 0xC000;
    EXPECT_EQ(read(kClose) & 1, 1u);  // nothing held: done
    rig.limiter.setGrantAfterReads(2);
    EXPECT_EQ(read(kRequest) & 1, 0u);
    EXPECT_EQ(read(kRequest) & 1, 0u);
    EXPECT_EQ(read(kRequest) & 1, 1u);
    EXPECT_EQ(read(kRequest) & 1, 1u);  // held: granted again
    EXPECT_TRUE(rig.limiter.held());
    EXPECT_EQ(read(kClose) & 1, 1u);
    EXPECT_FALSE(rig.limiter.held());
    rig.limiter.setFaultBits(1u << 31);
    EXPECT_EQ(read(kClose), 0x80000001u);
}

}  // namespace
