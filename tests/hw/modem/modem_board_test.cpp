// The virtual modem board under its generated maps: power-on values, the settling counters of both
// banks, the monitor's temperature and power readings, the setup strobes and the calibration-flash
// engine (read, program, erase, stop, bus failure) with the medium hook a serial-flash model replaces.
#include <gtest/gtest.h>

#include <map>

#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/modem/modem_board.h"

namespace {

using nQOAPALS100::tStatus;
using hosthw::boards::BoardBus;
using hosthw::flash::FlashEngine;
using hosthw::modem::ModemBoard;

// Shared fixture: one BoardBus carries the modem board and an LO1 board together, and the three
// modem maps sit on that bus at bases 0x2000, 0x4000 and 0x6000, each with a 0x800 window.
class ModemBoardTest : public ::testing::Test {
  protected:
    ModemBoardTest() {
        bus.attach(&board);
        bus.attach(&lo1);
    }
    ~ModemBoardTest() override {
        bus.detach(&board);
        bus.detach(&lo1);
    }
    // index picks the element of an arrayed register, such as a counter timer, and is 0 for plain
    // registers; a nonzero status fails the test and prints the identifier in hex.
    u64 read(arm::tMapInterface& map, u32 id, u32 index = 0) {
        tStatus status;
        u64 value = 0;
        map.read(id, value, status, index);
        EXPECT_EQ(status.getCode(), 0) << std::hex << id;
        return value;
    }
    void write(arm::tMapInterface& map, u32 id, u64 value, u32 index = 0) {
        tStatus status;
        map.write(id, value, true, status, index);
        EXPECT_EQ(status.getCode(), 0) << std::hex << id;
    }

    ModemBoard board;
    hosthw::lo1::Lo1Board lo1;
    BoardBus bus;
    tStatus scratch;
    // The maps must be declared after bus and scratch: members are built in declaration order, and
    // each map takes the bus's address and a reference to scratch when it is constructed.
    nModemTransmitRegMap::tModemTransmitRegMap tx{&bus, scratch, 0x2000, 0, 0x800};
    nModemReceiveRegMap::tModemReceiveRegMap rx{&bus, scratch, 0x4000, 0, 0x800};
    nModemCommonRegMap::tModemCommonRegMap common{&bus, scratch, 0x6000, 0, 0x800};
};

// status is checked only once, after all three refreshes; the expected bus count is the three
// trees' read totals added, tx first, then rx, then common.
TEST_F(ModemBoardTest, PowerOnValuesAgreeWithTheShadowsAndEveryTreeRefreshes) {
    tStatus status;
    for (arm::tMapInterface* map : {static_cast<arm::tMapInterface*>(&tx), static_cast<arm::tMapInterface*>(&rx),
                                    static_cast<arm::tMapInterface*>(&common)}) {
        map->refreshRegMap(status);
    }
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.reads(), 161u + 158u + 116u);
    EXPECT_EQ(tx.IfTxLoWin.Switches.value, 0x11040401u);
    EXPECT_EQ(rx.IfRxLoWin.Attenuator.value, 0x3E3Eu);
    EXPECT_EQ(tx.IfTxLoMonitorWin.TemperatureLimits.value, 0x05A00550u);
    EXPECT_EQ(common.Lo2ComWin.Lo2OutputSetup.value, 0x3Eu);
    EXPECT_EQ(common.AlteraUfmWin.UfmControlReg.value, 0x0FFFFFFFu);
    EXPECT_EQ(common.CalFlashWin.FlashOpStatus.value, 0u);
}

// holdCounters(0) belongs to bank 1 (rx) and holdCounters(1) to bank 2 (tx). The count is written
// at element 3 and then armed and started with bit 3; while the bank is held, status and count
// read 0, and once it is released they read 1 and 4000.
TEST_F(ModemBoardTest, CounterBanksStartArmAndFinish) {
    auto& bank1 = rx.RxCounterWin;  // bank 1: the receive map
    auto& bank2 = tx.TxCounterWin;
    write(bank1, 0x00B31375, 4000, 3);
    write(bank1, 0x80F84D32, 1u << 3);  // arm timer 3 with the receive masks
    board.holdCounters(0, true);
    write(bank1, 0x80AE7D87, 1u << 3);
    EXPECT_EQ(read(bank1, 0x40741B45), 0u);  // armed and still counting
    EXPECT_EQ(read(bank1, 0x40BF88C7, 3), 0u);
    board.holdCounters(0, false);
    EXPECT_EQ(read(bank1, 0x40741B45), 1u);
    EXPECT_EQ(read(bank1, 0x40BF88C7, 3), 4000u);
    // bank 2: timer 33 through Start1, armed by the transmit masks
    write(bank2, 0x00B31375, 77, 33);
    write(bank2, 0x80E14AAA, 1u << 1);
    board.holdCounters(1, true);
    write(bank2, 0x806C16B9, 1u << 1);
    EXPECT_EQ(read(bank2, 0x40741B45), 0u);
    EXPECT_EQ(read(bank1, 0x40741B45), 1u);  // the other bank is not concerned
    board.holdCounters(1, false);
    EXPECT_EQ(read(bank2, 0x40BF88C7, 33), 77u);
    EXPECT_EQ(board.startedTimers(0), (std::vector<uint32_t>{3}));
    EXPECT_EQ(board.startedTimers(1), (std::vector<uint32_t>{33}));
    // An unarmed timer does not hold the bank's status.
    board.holdCounters(1, true);
    // Bit 5 was never armed in bank 2, so holding the bank leaves its status at 1.
    write(bank2, 0x80AE7D87, 1u << 5);
    EXPECT_EQ(read(bank2, 0x40741B45), 1u);
}

// The temperature reads in 1/16-degree steps as a 13-bit two's-complement value: 40.0 gives 640
// (0x280), and -55.0 gives -880, which is 8192 - 880 = 7312 (0x1C90). The true argument sets the
// flag read at 0x42EEAE99.
TEST_F(ModemBoardTest, MonitorSetupAndRequests) {
    board.setTemperature(1, 40.0);
    EXPECT_EQ(read(rx.IfRxLoMonitorWin, 0x40EEAE99), 0x280u);
    board.setTemperature(0, -55.0, true);
    EXPECT_EQ(read(tx.IfTxLoMonitorWin, 0x40EEAE99), 0x1C90u);
    EXPECT_EQ(read(tx.IfTxLoMonitorWin, 0x42EEAE99), 1u);
    board.setPowerReading(0, 1, 0x1234);
    EXPECT_EQ(read(tx.IfTxLoMonitorWin, 0x4072C129), 0x1234u);
    board.setRevision(3);
    // The revision reads back inverted in the low four bits, so the test complements the value
    // before masking it.
    EXPECT_EQ(~read(common.ModemSetupWin, 0x40E22631) & 0xFu, 3u);
    // The LO board's initialisation strobes.
    write(common.ModemSetupWin, 0x207957A9, 1);
    write(common.ModemSetupWin, 0x007957A9, 1);
    write(common.ModemSetupWin, 0x18601F96, 1);
    write(common.ModemSetupWin, 0x10601F96, 1);
    EXPECT_EQ(board.serialStrobes(), (std::vector<uint32_t>{0x2, 0x1}));
    EXPECT_EQ(board.irqStrobes(), (std::vector<uint32_t>{0x40, 0x4}));
    board.injectIrq(0x80000001);
    EXPECT_EQ(read(common.ModemSetupWin, 0x7E601F96), 1u);
    write(common.Lo2ComWin, 0x80A236D9, 0x1FF);
    write(tx.IfTxLoWin, 0x80BB3014, 0x7FFFFC);
    EXPECT_EQ(board.writesTo(ModemBoard::kQuickLo2Com), (std::vector<uint32_t>{0x1FF}));
    EXPECT_EQ(board.writesTo(0x2208), (std::vector<uint32_t>{0x7FFFFC}));
    write(common.Lo2A_SynthWin.Lmx2592Win, 0x802728BA, 0x55);
    EXPECT_EQ(read(common.Lo2A_SynthWin.Lmx2592Win, 0x802728BA), 0x55u);
    EXPECT_EQ(board.lmx(0, 36), 0x55u);
}

// The flash engine through the memory-interface map, as the calibration-flash code drives it.
class FlashEngineTest : public ModemBoardTest {
  protected:
    nMemInterfaceRegMap::tMemInterfaceRegMap& mem() { return common.CalFlashWin; }
    void start(u32 op) {
        // The operation starts only when kStart is ORed into the op code; writing 0 to the same
        // register stops the engine.
        write(mem(), 0x80DF7DA8, FlashEngine::kStart | op);
    }
    void waitReady() {
        // Polls at most ten status reads; ready means kActive is set and kBusy is clear.
        for (int i = 0; i < 10; ++i) {
            const u64 status = read(mem(), 0x8060BC41);
            if ((status & FlashEngine::kActive) && !(status & FlashEngine::kBusy)) return;
        }
        FAIL() << "engine never ready";
    }
};

TEST_F(FlashEngineTest, ProgramReadEraseAndStop) {
    write(mem(), 0x80DF72B3, 0x10000);
    start(FlashEngine::kWriteEnable);
    waitReady();
    EXPECT_TRUE(board.flashEngine().writeEnabled());
    write(mem(), 0x80DF72B3, 0x10000);
    start(FlashEngine::kProgram);
    waitReady();
    for (u32 word : {0x11223344u, 0x11223344u, 0xFFFF00FFu}) write(mem(), 0x800271FB, word);
    // Three words from 0x10000 leave the address at 0x10000 + 3 * 4 = 0x1000C.
    EXPECT_EQ(read(mem(), 0x80DF72B3), 0x1000Cu);  // advanced by 4 per word
    write(mem(), 0x80DF7DA8, 0);                     // stop
    EXPECT_EQ(read(mem(), 0x8060BC41) & 0xB0u, 0u);
    // The word 0x11223344 stores its low byte 0x44 at the lowest address.
    EXPECT_EQ(board.flashEngine().medium().readByte(0x10000), 0x44u);

    write(mem(), 0x80DF72B3, 0x10004);
    start(FlashEngine::kRead);
    waitReady();
    // A read returns kIdentification first and then the words from the start address: 0x10004 and
    // 0x10008 hold the second and third programmed words, and 0x1000C, never programmed, reads all
    // ones.
    EXPECT_EQ(read(mem(), 0x80C96468), FlashEngine::kIdentification);
    EXPECT_EQ(read(mem(), 0x80C96468), 0x11223344u);
    EXPECT_EQ(read(mem(), 0x80C96468), 0xFFFF00FFu);
    EXPECT_EQ(read(mem(), 0x80C96468), 0xFFFFFFFFu);
    write(mem(), 0x80DF7DA8, 0);

    // Programming only clears bits; an erase of the sector sets them again.
    write(mem(), 0x80DF72B3, 0x10000);
    start(FlashEngine::kProgram);
    waitReady();
    write(mem(), 0x800271FB, 0xFFFFFFFF);
    // Programming ANDs into the medium, so writing all ones leaves 0x44 unchanged.
    EXPECT_EQ(board.flashEngine().medium().readByte(0x10000), 0x44u);
    write(mem(), 0x80DF7DA8, 0);
    // The address 0x1FFF0 lies in the same sector as 0x10000, so this erase returns that byte to
    // 0xFF.
    write(mem(), 0x80DF72B3, 0x1FFF0);
    start(FlashEngine::kErase);
    waitReady();
    EXPECT_EQ(board.flashEngine().medium().readByte(0x10000), 0xFFu);
    EXPECT_EQ(board.flashEngine().startedOps(),
              (std::vector<uint32_t>{FlashEngine::kWriteEnable, FlashEngine::kProgram, FlashEngine::kRead,
                                     FlashEngine::kProgram, FlashEngine::kErase}));
}

TEST_F(FlashEngineTest, IdleAccessesAreToleratedAndADirtyFlushStartsNothing) {
    tStatus status;
    // Every register is marked dirty, so the flush also writes the engine's control register;
    // startedOps staying empty shows that a flushed control value starts no operation.
    common.markDirtyRegMap();
    common.flushRegMap(false, status);
    common.refreshRegMap(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(board.flashEngine().startedOps().empty());
    board.flashEngine().setBusFailure(true);
    // With a bus failure set, the status reads exactly kBusFailure and no other bits.
    EXPECT_EQ(read(mem(), 0x8060BC41), FlashEngine::kBusFailure);
}

// A stand-in for the serial-flash model: the engine works on whatever medium is plugged in.
class RecordingMedium final : public hosthw::flash::FlashMedium {
  public:
    std::map<uint64_t, uint8_t> bytes;
    std::vector<uint64_t> erased;
    // The medium holds 1 MiB, so the address 0x200000 later in the test lies beyond it.
    uint64_t size() const override { return 1 << 20; }
    // A byte never programmed reads 0xFF, like erased flash.
    uint8_t readByte(uint64_t address) override { return bytes.count(address) ? bytes[address] : 0xFF; }
    void programByte(uint64_t address, uint8_t value) override { bytes[address] = readByte(address) & value; }
    // Records only the start of the sector and leaves bytes unchanged.
    void eraseSector(uint64_t start) override { erased.push_back(start); }
};

TEST_F(FlashEngineTest, AMediumPlugsIntoTheEngine) {
    RecordingMedium medium;
    board.flashEngine().setMedium(&medium);
    write(mem(), 0x80DF72B3, 0x20);
    start(FlashEngine::kProgram);
    waitReady();
    write(mem(), 0x800271FB, 0xA5A5A5A5);
    write(mem(), 0x80DF7DA8, 0);
    EXPECT_EQ(medium.bytes[0x20], 0xA5u);
    write(mem(), 0x80DF72B3, 0x12345);
    start(FlashEngine::kErase);
    // Erasing at 0x12345 records the sector start 0x10000: the engine passes the address rounded
    // down to its sector, and the record is already there without waitReady.
    EXPECT_EQ(medium.erased, (std::vector<uint64_t>{0x10000}));
    // Beyond the medium the engine reports an error.
    write(mem(), 0x80DF72B3, 0x200000);
    start(FlashEngine::kErase);
    waitReady();
    EXPECT_NE(read(mem(), 0x8060BC41) & FlashEngine::kError, 0u);
    // medium is a local that is destroyed when the test body returns, before the fixture's board,
    // so the engine must stop pointing at it first.
    board.flashEngine().setMedium(nullptr);
}

}  // namespace
