// The head containers on the virtual head boards: the bus traffic of whole-map flushes and refreshes,
// golden against the maps' descriptions and the members' places, and what the boards answer.
#include "head_maps.h"
#include "host/hw/heads/head_space.h"
#include "host/hw/lo1/board_bus.h"

namespace headmaps_test {
namespace {

using hosthw::boards::BoardBus;
using hosthw::boards::BusAccess;
using hosthw::heads::BravantBoard;
using hosthw::heads::KelvaraBoard;
using hosthw::heads::QuorvaleBoard;

// Every board and container below is placed from this base: Bravant at +0, Quorvale at +0x800 and
// the two Kelvara boards at +0xC00 and +0xE00.
constexpr u32 kHead = 0x10000;  // a Grovan head window on the board bus

// One member map as the tests expect it on the bus: its description records, how many there are,
// and where its offset 0 lands. The records are pointed to in the static description, not copied.
struct Member {
    const arm::desc::tRegisterDesc* registers;
    u32 count;
    u32 base;  // bus address of the member's offset 0
};

// The count comes from std::size of the description itself and the record pointer from its decay,
// so TDesc has to be a built-in array.
template <typename TDesc>
Member member(const TDesc& registers, u32 base) {
    return {registers, static_cast<u32>(std::size(registers)), base};
}

// Addresses a whole-map flush (written registers) or refresh (read registers) reaches, members in order,
// registers in record order.
std::vector<uint32_t> expectedAddresses(const std::vector<Member>& members, u32 access) {
    // Order matters: the result is compared to the bus log as a vector, so members must be listed
    // in the order the container walks them, not by address. A record carrying both access bits
    // appears in both the write list and the read list.
    std::vector<uint32_t> out;
    for (const Member& m : members) {
        for (u32 i = 0; i < m.count; ++i)
            if (m.registers[i].access & access) out.push_back(m.base + m.registers[i].offset);
    }
    return out;
}

// Keeps the log's order and drops accesses of the other direction. Paired with a size check on the
// whole log, it also shows that no access of the other kind happened.
std::vector<uint32_t> addresses(const std::vector<BusAccess>& log, bool writes) {
    std::vector<uint32_t> out;
    for (const BusAccess& a : log)
        if (a.write == writes) out.push_back(a.address);
    return out;
}

// Four board models share one bus, each answering at its own base. Members are built in
// declaration order, so the bus exists before the constructor attaches the boards. The single
// status runs through every call of a test and is checked near the end.
struct HeadBoards : testing::Test {
    BoardBus bus;
    BravantBoard bravant{kHead};
    QuorvaleBoard quorvale{kHead + 0x800};
    KelvaraBoard kelvara0{kHead + 0xC00};
    KelvaraBoard kelvara1{kHead + 0xE00};
    tStatus status;
    HeadBoards() {
        for (hosthw::boards::DaughterModel* board :
             std::initializer_list<hosthw::boards::DaughterModel*>{&bravant, &quorvale, &kelvara0, &kelvara1}) {
            bus.attach(board);
        }
    }
};

TEST_F(HeadBoards, BravantWholeMapTrafficFollowsTheMembersAndTheirRecords) {
    // The container covers 0x1000 bytes from kHead with start 0, so each member has its full
    // window and each record lands at member base plus record offset.
    Dio dio(&bus, status, kHead, 0, 0x1000);
    // Listed in the container's walking order. The aux interface at kHead comes last though its
    // address is lowest, and the accessory interface comes before the C3, C4 and accessory JTAG
    // maps embedded in it. Moving a row changes the expected vector and fails the test.
    const std::vector<Member> members = {
        member(nAccessoryInterfaceRegMap::description::kRegisters, kHead + 0x80),
        member(nAccessoryBusExpansionRegMap::description::kRegisters, kHead + 0xA0),
        member(nAccessoryBusExpansionRegMap::description::kRegisters, kHead + 0xC0),
        member(nJtagInterfaceRegMap::description::kRegisters, kHead + 0xE0),
        member(nJtagInterfaceRegMap::description::kRegisters, kHead + 0x100),
        member(nBravantAutoConfigRegMap::description::kRegisters, kHead + 0x140),
        member(nBravantControlRegMap::description::kRegisters, kHead + 0x2F0),
        member(nShared::nMemInterfaceRegMap::description::kRegisters, kHead + 0x300),
        member(nBoardControlRegMap::description::kRegisters, kHead + 0x400),
        member(nBusExpansionRegMap::description::kRegisters, kHead + 0x580),
        member(nFanMax6639RegMap::description::kRegisters, kHead + 0x700),
        member(nShared::nAuxInterfaceRegMap::description::kRegisters, kHead),
    };
    // A non-forced flush writes only dirty records, so without this marking the flush below would
    // issue nothing.
    dio.markDirtyRegMap();
    dio.flushRegMap(false, status);
    const auto flushed = bus.take();
    EXPECT_EQ(addresses(flushed, true), expectedAddresses(members, arm::desc::kAccessWrite));
    // 91 is the written total from the counts test's table. The whole log matching the write count
    // shows that the flush issued no reads.
    EXPECT_EQ(flushed.size(), 91u);
    dio.refreshRegMap(status);
    const auto refreshed = bus.take();
    EXPECT_EQ(addresses(refreshed, false), expectedAddresses(members, arm::desc::kAccessRead));
    // Likewise, 85 shows that the refresh issued no writes.
    EXPECT_EQ(refreshed.size(), 85u);
    EXPECT_EQ(status.getCode(), 0);
    // what the board answered
    EXPECT_EQ(dio.AuxInterfaceWin.SlaveSignature.getSlaveId(), 161u);
    EXPECT_EQ(dio.AuxInterfaceWin.SlaveRevision.value, BravantBoard::kRevision);
    EXPECT_EQ(dio.AuxInterfaceWin.SlaveOldestCompatRev.value, BravantBoard::kOldestCompatible);
    EXPECT_EQ(dio.FanMax6639Win.FanStatusReg.value, 1u);
    EXPECT_EQ(dio.AutoConfigWin.BravantTempSensorLimit.value, 0x5A005A00u);
    EXPECT_EQ(dio.AutoConfigWin.BravantFanPwmStatus.value, 0x3C3Cu);
}

TEST_F(HeadBoards, BravantPulsesReachTheBoardOnceAndCommandsStayLatched) {
    Dio dio(&bus, status, kHead, 0, 0x1000);
    // Bits 0, 4, 8 and 12 make 0x1111, the first value in the log below.
    dio.BravantControlWin.RegAccessSetup.setBit0(true).setBit4(true).setBit8(true).setBit12(true);
    dio.BravantControlWin.RegAccessSetup.flush(status, false);
    // 15 in bits 0-5 and 3 in bits 8-11 give 0x30F.
    dio.BoardControlWin.PwrRailAdjust1.setBits0_5(15).setBits8_11(3);
    dio.BoardControlWin.PwrRailAdjust1.flush(status, false);
    // Bits 0 and 8 give 0x101, written to 0x40C.
    dio.BoardControlWin.AdjustRailsSetup.setBit0(true).setBit8(true);
    dio.BoardControlWin.AdjustRailsSetup.flush(status, false);
    // Bits 13 and 12 give 0x3000 on the first flush.
    dio.BoardControlWin.C2BusExpWin.DaughterAuxSetup.setBit13(true).setBit12(true);
    dio.BoardControlWin.C2BusExpWin.DaughterAuxSetup.flush(status, false);
    // The forced flush writes 0x2000. Bit 12 was dropped from the record after the first write
    // while bit 13 stayed, so bit 12 reaches the board once and bit 13 is sent again.
    dio.BoardControlWin.C2BusExpWin.DaughterAuxSetup.flush(status, true);
    EXPECT_EQ(status.getCode(), 0);
    // Only writes, in call order. 0x2F0 is offset 0 of the control map, 0x414 and 0x40C sit in the
    // board control at 0x400, and 0x588 is offset 8 of the C2 expansion at 0x580.
    EXPECT_EQ(bus.log(), (std::vector<BusAccess>{{true, kHead + 0x2F0, 0x1111},
                                                 {true, kHead + 0x414, 0x30F},
                                                 {true, kHead + 0x40C, 0x101},
                                                 {true, kHead + 0x588, 0x3000},
                                                 {true, kHead + 0x588, 0x2000}}));
    // The board's log is keyed by offset from its own base, which is kHead here.
    EXPECT_EQ(bravant.writesTo(0x588), (std::vector<uint32_t>{0x3000, 0x2000}));
    // a read-write register reads back what was written; a latch reads the hardware state
    bravant.setState(0x40C, 0x100);
    dio.BoardControlWin.PwrRailAdjust1.refresh(status);
    dio.BoardControlWin.AdjustRailsStatus.refresh(status);
    // The read-write register echoes the 0x30F written to 0x414.
    EXPECT_EQ(dio.BoardControlWin.PwrRailAdjust1.value, 0x30Fu);
    EXPECT_EQ(dio.BoardControlWin.AdjustRailsStatus.value, 0x100u);
    // The setup record itself holds 0 after its flush, and refreshing the status did not touch it.
    EXPECT_EQ(dio.BoardControlWin.AdjustRailsSetup.value, 0u);
}

TEST_F(HeadBoards, QuorvaleForcedFlushWritesTheAttenuatorThreeTimes) {
    // A 0x400 window from kHead + 0x800 gives every member its full span.
    Quorvale q(&bus, status, kHead + 0x800, 0, 0x400);
    // The four 7-bit codes 1, 2, 3 and 4 at bits 0, 8, 16 and 24 give 0x04030201.
    q.BiasControlWin.DsaControl.setBits0_6(1).setBits8_14(2).setBits16_22(3).setBits24_30(4);
    // The Rx and Tx records are further views at the same address, kDsa. Each sets one code: 0x15
    // at bits 16-22 and 0x26 at bits 8-14.
    q.BiasControlWin.DsaControlRx.setBits16_22(0x15);
    q.BiasControlWin.DsaControlTx.setBits8_14(0x26);
    // Forced, so every written record goes out without marking. The three views at kDsa are
    // written in record order, hence three writes to one address.
    q.flushRegMap(true, status);
    const auto flushed = bus.take();
    // Again the aux comes last, though it sits at the container's base.
    const std::vector<Member> members = {
        member(nBiasAutoConfigRegMap::description::kRegisters, kHead + 0x900),
        member(nBiasControlRegMap::description::kRegisters, kHead + 0xB00),
        member(nShared::nAuxInterfaceRegMap::description::kRegisters, kHead + 0x800),
    };
    EXPECT_EQ(addresses(flushed, true), expectedAddresses(members, arm::desc::kAccessWrite));
    // 17 = 4 auto-configuration + 10 bias control + 3 aux writes, and no reads.
    EXPECT_EQ(flushed.size(), 17u);
    EXPECT_EQ(quorvale.writesTo(QuorvaleBoard::kDsa), (std::vector<uint32_t>{0x04030201, 0x00150000, 0x2600}));
    q.refreshRegMap(status);
    EXPECT_EQ(addresses(bus.take(), false), expectedAddresses(members, arm::desc::kAccessRead));
    EXPECT_EQ(status.getCode(), 0);
    // a zero code leaves its attenuator: the Rx and Tx views do not clobber each other
    EXPECT_EQ(q.BiasControlWin.DsaStatus.value, 0x04152601u);
    EXPECT_EQ(q.AuxInterfaceWin.SlaveSignature.getSlaveId(), 147u);
    EXPECT_EQ(q.AutoConfigWin.BiasBoardTempSensorLimit.value, 0x5AFBu);
    EXPECT_EQ(q.BiasControlWin.LoPathControl.value, 1u);
    EXPECT_EQ(q.BiasControlWin.RxPathControl.value, 0x01000169u);
    EXPECT_EQ(q.BiasControlWin.TxPathControl.value, 0xDF5u);
}

TEST_F(HeadBoards, KelvaraBoardsAnswerAtBothAccessoryPorts) {
    // Both ports run the same steps; port picks the board model and the container base.
    for (u32 port : {0u, 1u}) {
        SCOPED_TRACE(port);
        KelvaraBoard& board = port == 0 ? kelvara0 : kelvara1;
        const u32 base = kHead + (port == 0 ? 0xC00 : 0xE00);
        // Start 0 and size 0xFFFFFFFF. The Kelvara members have fixed windows, so these values do
        // not affect placement.
        Kelvara k(&bus, status, base, 0, 0xFFFFFFFF);
        k.markDirtyRegMap();
        // Setting bits 14 and up on top of 8197 (0x2005) shows which bits the board keeps:
        // 0xFFFFE005 is written and 0x2005 reads back.
        k.KelvaraBiasControlWin.SwitchControl.store(0xFFFFC000 | 8197);
        k.flushRegMap(false, status);
        const std::vector<Member> members = {
            member(nKelvaraBiasControlRegMap::description::kRegisters, base + 0x40),
            member(nShared::nMemInterfaceRegMap::description::kRegisters, base + 0x80),
            member(nAutoConfigRegMap::description::kRegisters, base + 0x100),
            member(nShared::nAuxInterfaceRegMap::description::kRegisters, base),
        };
        EXPECT_EQ(addresses(bus.take(), true), expectedAddresses(members, arm::desc::kAccessWrite));
        k.refreshRegMap(status);
        EXPECT_EQ(addresses(bus.take(), false), expectedAddresses(members, arm::desc::kAccessRead));
        // The status is shared by both ports, so a failure on port 0 also shows on port 1.
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(k.KelvaraBiasControlWin.SwitchControl.value, 8197u);  // the board keeps bits 13-0
        EXPECT_EQ(k.AuxInterfaceWin.SlaveSignature.getSlaveId(), 160u);
        EXPECT_EQ(k.AutoConfigWin.BiasBoardTempSensorLimit.value, 0x5A00u);
        // The board received the whole value; the cut to bits 13-0 happens only in what it
        // answers.
        EXPECT_EQ(board.writesTo(KelvaraBoard::kSwitchControl), (std::vector<uint32_t>{0xFFFFC000 | 8197}));
    }
}

// The memory interface drives the shared flash engine: a read starts with the identification word.
TEST_F(HeadBoards, MemoryInterfacesReachTheFlashEngines) {
    Dio dio(&bus, status, kHead, 0, 0x1000);
    // This container sits at kelvara0's base, so its memory interface reaches that board's flash
    // engine.
    Kelvara k(&bus, status, kHead + 0xC00, 0, 0xFFFFFFFF);
    for (MemInterface* mem : {&dio.MemInterfaceWin, &k.MemInterfaceWin}) {
        // Both writes are forced, so they go out whatever the dirty state.
        mem->FlashAddress.setAddress(0);
        mem->FlashAddress.flush(status, true);
        // Clearing the record first leaves only operation 0 and the start bit in the word that is
        // written.
        mem->FlashOpSetup.store(0);
        mem->FlashOpSetup.setOperation(0).setStart(true);
        mem->FlashOpSetup.flush(status, true);
        // Polls the bus until the engine reports not busy; a fatal status also ends the loop.
        while (mem->FlashOpStatus.readBusy(status) && status.isNotFatal()) {
        }
        // getActive takes no status and checks the value that the last readBusy fetched.
        EXPECT_TRUE(mem->FlashOpStatus.getActive());
        // Each readData is a bus read that advances through the flash: the first word is the
        // identification word, and the next is erased flash.
        EXPECT_EQ(mem->FlashReadData.readData(status), 0x20BA2010u);
        EXPECT_EQ(mem->FlashReadData.readData(status), 0xFFFFFFFFu);  // erased flash
        // Writing the word without the start bit ends the operation, which readActive then
        // confirms from the bus.
        mem->FlashOpSetup.store(0);
        mem->FlashOpSetup.flush(status, true);
        EXPECT_FALSE(mem->FlashOpStatus.readActive(status));
    }
    // Each engine saw exactly one started operation, operation 0, so each container reached only
    // its own board's engine.
    EXPECT_EQ(bravant.flashEngine().startedOps(), std::vector<uint32_t>{0});
    EXPECT_EQ(kelvara0.flashEngine().startedOps(), std::vector<uint32_t>{0});
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace
}  // namespace headmaps_test
