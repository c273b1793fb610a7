// The interrupt-control part: the pulse writes of board initialisation with and without the model
// flag, their repetition, the accessory pulse, and a register outside its window.
#include <gtest/gtest.h>

#include "core/primitives/bringup/tessor_irq_primitive.h"
#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"
#include "primitives/bringup/bringup_fixture.h"

namespace {

using bringuptest::BringupFixture;
using bringuptest::tStatus;
using hosthw::bringup::HostRegistersModel;
using nVEXAK000::tTessorIrqPrimitive;

// The bus log is cleared again after link setup, so writeSequence sees only the writes made by the
// primitive.
class IrqPrimitive : public BringupFixture {
  protected:
    void SetUp() override {
        BringupFixture::SetUp();
        tStatus status;
        links.initBoardAfterFPGALoad(status);  // the setup maps are reached through the links
        ASSERT_EQ(status.getCode(), 0);
        rig.bus.clearLog();
    }
    // Flattens the write log into address and value pairs, so a single vector comparison checks
    // both the order and the values.
    std::vector<uint32_t> writeSequence() {
        std::vector<uint32_t> out;
        for (const auto& a : rig.bus.log()) {
            if (a.write) {
                out.push_back(a.address);
                out.push_back(a.value);
            }
        }
        return out;
    }
    tStatus scratch;
    nVEXAK000::tTessorQuillonBusPrimitive links{&board, 0, scratch};
    // irq is built from the private map and the modem, IF and lo1 setup windows of the fixture's
    // map tree.
    tTessorIrqPrimitive irq{privateMap(), modemCommon().ModemSetupWin, board.ifCommon->IfSetupWin,
                            lo1Common().Lo1SetupWin};
};

TEST_F(IrqPrimitive, InitBoardPulsesEachBoardAndTheHostByTheModelFlag) {
    for (bool flag : {false, true}) {
        rig.bus.clearLog();
        tStatus status;
        irq.initBoard(flag, status);
        EXPECT_EQ(status.getCode(), 0);
        // The model flag changes only the last write, the control word at 0x244: 0x10001 with the
        // flag and 0x10111 without, the two differing in bits 4 and 8.
        const uint32_t control = flag ? 0x10001u : 0x10111u;
        EXPECT_EQ(writeSequence(), (std::vector<uint32_t>{0x631C, 0x2, 0x631C, 0x1, 0x6318, 0x40, 0x6318, 0x4,
                                                          0x6B18, 0x40, 0x6B18, 0x4, 0x244, control}))
            << flag;
    }
    // The strobes are counted across both loop iterations, since the modem's history is not
    // cleared between them.
    EXPECT_EQ(rig.modem.serialStrobes().size(), 4u);
}

TEST_F(IrqPrimitive, TwoCallsWriteTheSameSequence) {
    tStatus status;
    irq.initBoard(false, status);
    const auto first = writeSequence();
    rig.bus.clearLog();
    irq.initBoard(false, status);
    EXPECT_EQ(writeSequence(), first);
}

TEST_F(IrqPrimitive, AnAccessoryPulseSetsBit9AndKeepsTheOtherCachedBits) {
    // store sets only the cached value: the single write checked below shows it made no bus write
    // of its own.
    privateMap().IrqControl.store(0x4);  // a bit that does not clear itself
    tStatus status;
    irq.onAccessoryConnected(status);
    EXPECT_EQ(status.getCode(), 0);
    // The single write is the cached 0x4 with bit 9 (0x200) added.
    EXPECT_EQ(rig.registers.writesTo(HostRegistersModel::kIrqControl), (std::vector<uint32_t>{0x204}));
    // The cache keeps 0x4, so bit 9 is not carried into later writes.
    EXPECT_EQ(privateMap().IrqControl.value, 0x4u);
}

TEST_F(IrqPrimitive, ARegisterOutsideItsWindowStopsTheSequence) {
    // The IF setup map at 0x6B00 with size 0x10 cannot reach 0x6B18, so the sequence stops after
    // the modem's writes and before the host control word.
    nIfSetupRegMap::tIfSetupRegMap outside(&rig.bus, 0x6B00, 0, 0x10);
    tTessorIrqPrimitive narrow{privateMap(), modemCommon().ModemSetupWin, outside, lo1Common().Lo1SetupWin};
    tStatus status;
    narrow.initBoard(false, status);
    EXPECT_EQ(status.getCode(), -52006);
    EXPECT_TRUE(rig.registers.writesTo(HostRegistersModel::kIrqControl).empty());
    EXPECT_EQ(writeSequence().size(), 8u);  // the modem's four pulses only
}

TEST_F(IrqPrimitive, AnErrorOnEntryWritesNothing) {
    tStatus status;
    QO_SET_STATUS(status, -52003);
    // Both calls see the error already in status and leave the bus untouched.
    irq.initBoard(false, status);
    irq.onAccessoryConnected(status);
    EXPECT_TRUE(rig.bus.log().empty());
}

}  // namespace
