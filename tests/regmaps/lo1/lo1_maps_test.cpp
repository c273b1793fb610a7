// The LO1 board's maps beyond their golden tests: the counts of every map and tree, the quirks of the
// single maps (two layouts, pulses, shared offsets, fixed codes, the bit 31 the timeout field keeps),
// the windows of the containers, the registration names of the whole LO1 tree through the board, and
// the removal of every name after a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regmaps/basecard/tessor_board.h"
#include "core/regmaps/lo1/clocking_regmap.h"
#include "core/regmaps/lo1/hmc703_regmap.h"
#include "core/regmaps/lo1/lmx2592_regmap.h"
#include "core/regmaps/lo1/lo1_com_regmap.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_setup_regmap.h"
#include "core/regmaps/lo1/lo1_synth_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/lo1/lock_mgmt_regmap.h"
#include "core/regmaps/lo1/mmwave_lo_quick_regmap.h"
#include "core/regmaps/lo1/mmwave_lo_regmap.h"
#include "core/regmaps/lo1/ref_setup_regmap.h"
#include "regmaps/map_counts.h"
#include "regmaps/maps_support.h"

namespace {

using namespace maps_test;

// Each row hands expectCounts a map on the shared recording bus together with two counts. The
// Common row in the next test pairs 130 with 143: 130 is the write count of the dirty whole-tree
// flush checked further down, and its comment gives 143 as the reads of a refresh. Maps not opened
// with kOpen get fixed windows sized to hold their registers.
TEST(Lo1Counts, EveryMapWritesAndReadsItsRegisters) {
    RecordingAccessor bus;
    tStatus s;
    nLo1SetupRegMap::tLo1SetupRegMapT<IIo> setup(&bus, 0, 0, kOpen);
    nMmWaveLoRegMap::tMmWaveLoRegMapT<IIo> mmWave(&bus, 0, 0, kOpen);
    nMmWaveLoQuickRegMap::tMmWaveLoQuickRegMapT<IIo> quick(&bus, 0, 0, kOpen);
    nLo1ComRegMap::tLo1ComRegMapT<IIo> com(&bus, 0, 0, kOpen);
    nShared::nLmx2592RegMap::tLmx2592RegMapT<IIo> lmx(&bus, 0, 0, 0x100);
    nLo1SynthRegMap::tLo1SynthRegMapT<IIo> synth(&bus, 0, 0, 0x200);
    nHmc703RegMap::tHmc703RegMapT<IIo> hmc(&bus, 0, 0, 0x54);
    nRefSetupRegMap::tRefSetupRegMapT<IIo> ref(&bus, 0, 0, 0x60);
    // The clocking map takes a status like the trees, because it builds the HMC703 and
    // reference-setup maps that the registration tests list as its children.
    nClockingRegMap::tClockingRegMapT<IIo> clocking(&bus, s, 0, 0, 0x100);
    nShared::nLockMgmtRegMap::tLockMgmtRegMapT<IIo> lock(&bus, 0, 0, 0x10);
    const Counts rows[] = {
        {"Lo1Setup", &setup, 5, 7}, {"MmWaveLo", &mmWave, 5, 7},  {"MmWaveLoQuick", &quick, 1, 0},
        {"Lo1Com", &com, 3, 2},     {"Lmx2592", &lmx, 43, 43},    {"Lo1Synth", &synth, 44, 45},
        {"Hmc703", &hmc, 16, 19},   {"RefSetup", &ref, 5, 5},     {"Clocking", &clocking, 21, 24},
        {"LockMgmt", &lock, 2, 4},
    };
    for (const Counts& row : rows) expectCounts(bus, row);
}

TEST(Lo1Counts, TreesInTheBoardWindowsAndTheLmxAndHmcTotals) {
    RecordingAccessor bus;
    tStatus s;
    // The three trees sit at bus bases 0x3000, 0x5000 and 0x7000, each with a 0x800-byte window.
    nLo1TransmitRegMap::tLo1TransmitRegMapT<IIo> tx(&bus, s, 0x3000, 0, 0x800);
    nLo1ReceiveRegMap::tLo1ReceiveRegMapT<IIo> rx(&bus, s, 0x5000, 0, 0x800);
    nLo1CommonRegMap::tLo1CommonRegMapT<IIo> common(&bus, s, 0x7000, 0, 0x800);
    // The common tree's refresh succeeds with 143 reads: the HMC703 window covers its last register.
    const Counts rows[] = {{"Tx", &tx, 10, 18}, {"Rx", &rx, 10, 18}, {"Common", &common, 130, 143}};
    for (const Counts& row : rows) expectCounts(bus, row);
    // With the common tree at 0x7000, the HMC703's last register lands at 0x71D0. It stays in the
    // window because the HMC703 is given exactly 0x54 bytes.
    EXPECT_EQ(common.ClockingWin.Hmc703Win.LockDetectTimerStatusReg.address, 0x71D0u);
    EXPECT_TRUE(common.ClockingWin.Hmc703Win.LockDetectTimerStatusReg.inWindow);
    EXPECT_EQ(common.ClockingWin.Hmc703Win.windowSize, 0x54u);

    using Lmx = nShared::nLmx2592RegMap::tLmx2592RegMap;
    using Hmc = nHmc703RegMap::tHmc703RegMap;
    // The LMX2592 counts 43 registers, as many as it writes and reads in the first test's rows.
    // The HMC703 counts 20, more than its 16 writes and 19 reads, so its whole-map passes skip
    // some registers.
    EXPECT_EQ(Lmx::kRegisterCount, 43u);
    EXPECT_EQ(Hmc::kRegisterCount, 20u);
    // Registrations equal accessor pointers: 6 + 6 + 13.
    EXPECT_EQ(nLo1TransmitRegMap::tLo1TransmitRegMap::kAccessorSlotCount, 6u);
    EXPECT_EQ(nLo1ReceiveRegMap::tLo1ReceiveRegMap::kAccessorSlotCount, 6u);
    EXPECT_EQ(nLo1CommonRegMap::tLo1CommonRegMap::kAccessorSlotCount, 13u);
}

// -- single maps ---------------------------------------------------------------------------------------

TEST(Lo1Com, SetFlushAndSelfClearingOfTheQuickRegister) {
    RecordingAccessor bus;
    nLo1ComRegMap::tLo1ComRegMapT<IIo> map(&bus, 0, 0, kOpen);
    // Reset value 3, the same reset the register description in reg_names_test shows for
    // Lo1ComSetup at offset 0.
    EXPECT_EQ(getOf(map, 0x800BDA07), 3u);
    EXPECT_EQ(getOf(map, 0x8C0BDA07), 3u);  // position bits of a whole identifier are ignored
    tStatus s;
    map.set(0x080BDA07, 2, s, 0);  // a "bit" takes bit 0 of the value
    EXPECT_EQ(getOf(map, 0x800BDA07), 3u);
    // Setting the whole register to the 3 it already holds leaves it clean, so a flush that is not
    // forced writes nothing. The forced flush of a field id below then writes the whole register:
    // 3 at offset 0.
    map.set(0x800BDA07, 3, s, 0);
    map.flushRegMap(false, s);
    EXPECT_TRUE(bus.log.empty());  // unchanged: clean
    map.flush(0x000BDA07, true, s, 0);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x0, 3}}));
    bus.log.clear();
    // The field 0x30179937 is Bits3_9 of the quick register at offset 0x8, so 0x7F goes out
    // shifted by three (0x7F << 3 = 0x3F8). Afterwards the shadow reads 0, because the quick
    // register clears itself once written.
    map.write(0x30179937, 0x7F, true, s, 0);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x8, 0x3F8}}));
    EXPECT_EQ(getOf(map, 0x80179937), 0u);
    // failWriteAt makes the recording bus fail the write to 0x8 with code -7, and that code lands
    // in the caller's status.
    bus.failWriteAt[0x8] = -7;
    tStatus failed;
    map.write(0x80179937, 0x3FF, false, failed, 0);
    EXPECT_EQ(failed.getCode(), -7);
    EXPECT_EQ(getOf(map, 0x80179937), 0x3FFu);  // kept, and still dirty
    bus.failWriteAt.clear();
    bus.log.clear();
    // With the failure removed, a flush that is not forced still finds the register dirty and
    // writes the kept 0x3FF.
    map.flushRegMap(false, s);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x8, 0x3FF}}));
    u64 value = 9;
    // A read of the quick register is refused with kStatusBadSize and zeroes the output, so 9
    // becomes 0.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.read(0x80179937, value, st, 0); }), kStatusBadSize);
    EXPECT_EQ(value, 0u);
    // A window of 0x8 leaves the quick register outside.
    nLo1ComRegMap::tLo1ComRegMapT<IIo> small(&bus, 0, 0, 0x8);
    bus.log.clear();
    // The quick register at 0x8 lies outside the 0x8-byte window, so its flush fails with
    // kStatusNotFound before any write.
    EXPECT_EQ(codeOf([&](tStatus& st) { small.flush(0x80179937, true, st, 0); }), kStatusNotFound);
    EXPECT_TRUE(bus.log.empty());
    // The forced whole-map flush still writes the two registers inside the window, at 0x0 and 0x4,
    // and reports kStatusNotFound for the one outside.
    EXPECT_EQ(codeOf([&](tStatus& st) { small.flushRegMap(true, st); }), kStatusNotFound);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x0, 0x4}));
}

TEST(Lo1Setup, IrqRegHasTwoLayoutsAndReadOnlyRegistersRefuseTheirFieldsInRefresh) {
    RecordingAccessor bus;
    nLo1SetupRegMap::tLo1SetupRegMapT<IIo> map(&bus, 0, 0, kOpen);
    tStatus s;
    // Two fields, each set to 7, together leave 0x7000 in the whole register 0x80D66F77.
    map.set(0x0CD66F77, 7, s, 0);
    map.set(0x2CD66F77, 7, s, 0);
    EXPECT_EQ(getOf(map, 0x80D66F77), 0x7000u);
    // A field write in IrqReg's write layout sends 0x4 to offset 0x18, and the shadow of that
    // layout reads 0 afterwards.
    map.write(0x10601F96, 1, false, s, 0);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x18, 0x4}}));
    EXPECT_EQ(getOf(map, 0x80601F96), 0u);
    // With 0x33 on the bus, the write layout's field refuses the read, the read layout's field
    // returns 1, and the read layout's whole id returns 0x33. The set bits of 0x33 (0, 1, 4 and 5)
    // are exactly the read layout's fields checked below.
    bus.registers[0x18] = 0x33;
    u64 value = 0;
    EXPECT_EQ(codeOf([&](tStatus& st) { map.read(0x10601F96, value, st, 0); }), kStatusBadSize);
    map.read(0x40601F96, value, s, 0);
    EXPECT_EQ(value, 1u);
    map.read(0xC0601F96, value, s, 0);
    EXPECT_EQ(value, 0x33u);
    bus.log.clear();
    map.flush(0x40601F96, true, s, 0);  // reduces to the read layout's whole id: IrqReg
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x18}));
    // Lo1PowerStatus, which reg_names_test resolves to this id, refuses a set.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.set(0x80FAE88A, 1, st, 0); }), kStatusBadSize);
    // The register 0x80EA538D refuses a flush and a refresh of its field, yet a refresh of the
    // whole register succeeds.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.flush(0x80EA538D, true, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { map.refresh(0x40EA538D, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { map.refresh(0x80EA538D, st, 0); }), 0);
    i64 code = 0;
    // A read-layout field of Lo1PowerStatus has no format of its own. The write layout of IrqReg
    // is single bits 2, 3, 6 and 7, and its read layout is bits 0, 1, 4 and 5.
    formatOf(map, 0x40FAE88A, 64, &code);
    EXPECT_EQ(code, kStatusNotSupported);
    EXPECT_EQ(formatOf(map, 0x80601F96), singleBits({2, 3, 6, 7}));
    EXPECT_EQ(formatOf(map, 0xC0601F96), singleBits({0, 1, 4, 5}));
    // Eight entries are too few for this register's format, so it has more than eight fields.
    formatOf(map, 0x80D66F77, 8, &code);
    EXPECT_EQ(code, kStatusBufferTooSmall);
}

TEST(MmWaveLo, BitsTakeTheLowestBitAndTheQuickMapIsWriteOnly) {
    RecordingAccessor bus;
    nMmWaveLoRegMap::tMmWaveLoRegMapT<IIo> map(&bus, 0, 0, kOpen);
    // The whole register resets to 0x11 and the field 0x027F7F7B to 1440.
    EXPECT_EQ(getOf(map, 0x8055D82D), 0x11u);
    EXPECT_EQ(getOf(map, 0x027F7F7B), 1440u);
    tStatus s;
    // A bit field takes bit 0 of its value. Here 1 raises 0x8000 (0x11 becomes 0x8011) and 2
    // clears it again. Then 9 in the field 0x0455D82D raises 0x100, giving 0x111.
    map.set(0x3C55D82D, 1, s, 0);
    EXPECT_EQ(getOf(map, 0x8055D82D), 0x8011u);
    map.set(0x3C55D82D, 2, s, 0);
    map.set(0x0455D82D, 9, s, 0);
    EXPECT_EQ(getOf(map, 0x8055D82D), 0x111u);
    nMmWaveLoQuickRegMap::tMmWaveLoQuickRegMapT<IIo> quick(&bus, 0, 0, kOpen);
    // The quick map's fields pack into one word: 3 under mask 0x3 and 0x3F under mask 0xFC000
    // (0x3F << 14). The flush therefore writes 0xFC003 at 0x0, and the shadow reads 0 afterwards.
    quick.set(0x00694661, 3, s, 0);
    quick.set(0x1C694661, 0x3F, s, 0);
    quick.flush(0x00694661, false, s, 0);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x0, 0xFC003}}));
    EXPECT_EQ(getOf(quick, 0x80694661), 0u);
    EXPECT_EQ(formatOf(quick, 0x80694661),
              (Format{{1, 0x3}, {1, 0x1C}, {1, 0x60}, {1, 0x3F80}, {1, 0xFC000}}));
    // A window of size 0 holds no register. The whole-map flush reports kStatusNotFound, and the
    // set value 1 stays in the shadow.
    nMmWaveLoQuickRegMap::tMmWaveLoQuickRegMapT<IIo> closed(&bus, 0x100, 0, 0);
    closed.set(0x00694661, 1, s, 0);
    EXPECT_EQ(codeOf([&](tStatus& st) { closed.flushRegMap(false, st); }), kStatusNotFound);
    EXPECT_EQ(getOf(closed, 0x00694661), 1u);
}

TEST(Lmx2592, RegisterZeroPulseLayoutsAndTheLastRegister) {
    RecordingAccessor bus;
    nShared::nLmx2592RegMap::tLmx2592RegMapT<IIo> map(&bus, 0, 0, 0x100);
    tStatus s;
    map.set(0x00AF70BF, 2, s, 0);  // flag
    map.set(0x0034495C, 2, s, 0);  // Register61 bit 0: a bit
    // Register1.Bits0_2 keeps three bits, so 0x1F reads back as 7. The flag took 2 as 1 and the
    // bit took 2 as 0.
    map.set(0x00A84029, 0x1F, s, 0);
    EXPECT_EQ(getOf(map, 0x80AF70BF), 1u);
    EXPECT_EQ(getOf(map, 0x8034495C), 0u);
    EXPECT_EQ(getOf(map, 0x80A84029), 7u);
    // 0xBFAF70BF still names the whole of Register0 and reads 1. 0x3FAF70BF is refused and zeroes
    // the value.
    EXPECT_EQ(getOf(map, 0xBFAF70BF), 1u);
    u64 value = 5;
    EXPECT_EQ(codeOf([&](tStatus& st) { map.get(0x3FAF70BF, value, st, 0); }), kStatusBadSize);
    // Reading Register0.Bit1 is refused too, and neither refusal touched the bus.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.read(0x20AF70BF, value, st, 0); }), kStatusBadSize);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(bus.log.empty());
    // The forced write of Register0.Bit1 sends the shadow's 1 plus bit 1, that is 0x3, to offset
    // 0, and the pulse bit reads back 0 afterwards.
    map.write(0x20AF70BF, 1, true, s, 0);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x0, 0x3}}));
    EXPECT_EQ(getOf(map, 0x20AF70BF), 0u);
    // A field id yields its register's whole write-layout format, which has nine entries. The read
    // layout 0xC0AF70BF has eight.
    EXPECT_EQ(formatOf(map, 0x28AF70BF), (Format{{0, 0x1}, {0, 0x2}, {0, 0x4}, {0, 0x8}, {0, 0x10}, {1, 0x60},
                                                 {1, 0x180}, {0, 0x200}, {0, 0x2000}}));
    EXPECT_EQ(formatOf(map, 0xC0AF70BF).size(), 8u);
    i64 code = 0;
    // Register1 has no read layout, so its read-layout format is kStatusNotSupported.
    formatOf(map, 0xC0A84029, 64, &code);
    EXPECT_EQ(code, kStatusNotSupported);
    EXPECT_EQ(map.Register64.address, 0xFCu);
    // A window of 0xFC ends just before Register64. A forced flush therefore writes the other 42
    // registers and reports kStatusNotFound.
    nShared::nLmx2592RegMap::tLmx2592RegMapT<IIo> shorter(&bus, 0, 0, 0xFC);
    bus.log.clear();
    EXPECT_EQ(codeOf([&](tStatus& st) { shorter.flushRegMap(true, st); }), kStatusNotFound);
    EXPECT_EQ(bus.writes().size(), 42u);
    // The window offset 0x10 is subtracted before the base 0x400 is added. Register4 lands on
    // 0x400, so it sits at map offset 0x10, and Register2 below it falls outside the window.
    nShared::nLmx2592RegMap::tLmx2592RegMapT<IIo> shifted(&bus, 0x400, 0x10, 0x100);
    EXPECT_FALSE(shifted.Register2.inWindow);
    EXPECT_EQ(shifted.Register4.address, 0x400u);
}

TEST(Hmc703, SharedOffsetZeroFlagsAndTheReadOnlyFields) {
    RecordingAccessor bus;
    nHmc703RegMap::tHmc703RegMapT<IIo> map(&bus, 0, 0, 0x54);
    // The field 0x60F76439 reads 0x97370 out of the whole value 0x12E6E0, which is the same value
    // shifted right by one.
    EXPECT_EQ(getOf(map, 0x60F76439), 0x97370u);
    EXPECT_EQ(getOf(map, 0x80F76439), 0x12E6E0u);
    EXPECT_EQ(getOf(map, 0x209ABB13), 0x654321u);
    tStatus s;
    // Setting 0x12345 into 0x20DD7DED leaves 0x468A, which is 0x2345 shifted left by one, so only
    // the low part of the value is kept.
    map.set(0x20DD7DED, 0x12345, s, 0);
    EXPECT_EQ(getOf(map, 0x80DD7DED), 0x468Au);
    // The flag 0x18097FA9 can be set but not read. The non-forced flush of its register writes
    // 0x40 at offset 0x0, and the shadow keeps 0x40.
    map.set(0x18097FA9, 1, s, 0);
    u64 value = 0;
    EXPECT_EQ(codeOf([&](tStatus& st) { map.read(0x18097FA9, value, st, 0); }), kStatusBadSize);
    map.flush(0x80097FA9, false, s, 0);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x0, 0x40}}));
    EXPECT_EQ(getOf(map, 0x80097FA9), 0x40u);  // not self-clearing
    // Offset 0x0 also holds the register 0x80F76439. Refreshing it reads 0x1234 into its own
    // shadow and leaves the flag register's 0x40 untouched.
    bus.registers[0x0] = 0x1234;
    map.refresh(0x80F76439, s, 0);
    EXPECT_EQ(getOf(map, 0x80F76439), 0x1234u);
    EXPECT_EQ(getOf(map, 0x80097FA9), 0x40u);
    // The field 0x503AC873 refuses a refresh, but a read fetches offset 0x48 and returns 1 from
    // 0x4.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.refresh(0x503AC873, st, 0); }), kStatusBadSize);
    bus.registers[0x48] = 0x4;
    map.read(0x503AC873, value, s, 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(formatOf(map, 0x8041089C),
              (Format{{1, 0xFE}, {1, 0x7F00}, {1, 0x3F8000}, {0, 0x400000}, {0, 0x800000}, {0, 0x1000000}}));
    EXPECT_EQ(s.getCode(), 0);
}

TEST(RefSetupAndLockMgmt, FixedCodesAndTheTimeoutBitThatStays) {
    RecordingAccessor bus;
    nRefSetupRegMap::tRefSetupRegMapT<IIo> ref(&bus, 0, 0, 0x60);
    EXPECT_EQ(getOf(ref, 0x04C5F508), 1u);
    tStatus s;
    // Setting 9 into the field 0x3223D04B leaves the whole register at 0x80000.
    ref.set(0x3223D04B, 9, s, 0);
    EXPECT_EQ(getOf(ref, 0x8023D04B), 0x80000u);
    u64 value = 0;
    // That field refuses a read, and the register 0x80056BA6 refuses a write.
    EXPECT_EQ(codeOf([&](tStatus& st) { ref.read(0x0023D04B, value, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { ref.write(0x80056BA6, 1, true, st, 0); }), kStatusBadSize);
    // After markDirtyRegMap, a non-forced flush writes five offsets in ascending order, matching
    // the RefSetup row's 5.
    ref.markDirtyRegMap();
    bus.log.clear();
    ref.flushRegMap(false, s);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x30, 0x40, 0x44, 0x50, 0x54}));

    nShared::nLockMgmtRegMap::tLockMgmtRegMapT<IIo> lock(&bus, 0, 0, 0x10);
    // The timeout register resets to 1000.
    EXPECT_EQ(getOf(lock, 0x806D9A3A), 1000u);
    // The field 0x006D9A3A covers bits 0 to 30 (format 0x7FFFFFFF), so setting it to all ones
    // keeps whatever bit 31 the whole register holds. The result is 0xFFFFFFFF after bit 31 was
    // set and 0x7FFFFFFF after it was cleared.
    lock.set(0x806D9A3A, 0x80000000, s, 0);
    lock.set(0x006D9A3A, 0xFFFFFFFF, s, 0);
    EXPECT_EQ(getOf(lock, 0x806D9A3A), 0xFFFFFFFFu);
    lock.set(0x806D9A3A, 0, s, 0);
    lock.set(0x006D9A3A, 0xFFFFFFFF, s, 0);
    EXPECT_EQ(getOf(lock, 0x806D9A3A), 0x7FFFFFFFu);
    // Read-layout ids refuse set and refresh, yet a flush of 0x4044F6E7 returns 0.
    EXPECT_EQ(codeOf([&](tStatus& st) { lock.set(0x4044F6E7, 1, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { lock.refresh(0x400B7A3E, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { lock.flush(0x4044F6E7, true, st, 0); }), 0);
    EXPECT_EQ(formatOf(lock, 0xC044F6E7), singleBits({0, 1, 2}));
    EXPECT_EQ(formatOf(lock, 0x800B7A3E), (Format{{3, 0x7FFFFFFF}, {0, 0x80000000}}));
    // With only bit 31 set on the bus, the field 0x7E0B7A3E reads 1.
    bus.registers[0x8] = 0x80000000;
    lock.read(0x7E0B7A3E, value, s, 0);
    EXPECT_EQ(value, 1u);
    // The window starts at map offset 0x8 and spans 0x8 bytes. A forced flush writes nothing and
    // fails. The refresh reads two registers and still reports kStatusNotFound.
    nShared::nLockMgmtRegMap::tLockMgmtRegMapT<IIo> upper(&bus, 0, 0x8, 0x8);
    bus.log.clear();
    EXPECT_EQ(codeOf([&](tStatus& st) { upper.flushRegMap(true, st); }), kStatusNotFound);
    EXPECT_TRUE(bus.writes().empty());
    EXPECT_EQ(codeOf([&](tStatus& st) { upper.refreshRegMap(st); }), kStatusNotFound);
    EXPECT_EQ(bus.reads().size(), 2u);
}

// -- containers ----------------------------------------------------------------------------------------

TEST(Lo1Containers, RefuseEveryIdentifierAndGiveMembersTheirWindows) {
    RecordingAccessor bus;
    tStatus s;
    // A 0x290-byte window reaches only part of the tree: MmWave0_LoWin and Lo1ComWin get 0x10
    // bytes each, while MmWave1_LoWin and Lo1A_SynthWin get none.
    nLo1CommonRegMap::tLo1CommonRegMapT<IIo> common(&bus, s, 0x7000, 0, 0x290);
    EXPECT_EQ(common.MmWave0_LoWin.windowSize, 0x10u);
    EXPECT_EQ(common.MmWave1_LoWin.windowSize, 0u);
    EXPECT_EQ(common.Lo1A_SynthWin.windowSize, 0u);
    EXPECT_EQ(common.Lo1ComWin.windowSize, 0x10u);
    u64 value = 7;
    // A container has no registers of its own. Get is refused and zeroes the value, and the format
    // is kStatusNotSupported.
    EXPECT_EQ(codeOf([&](tStatus& st) { common.get(0x800BDA07, value, st, 0); }), kStatusBadSize);
    EXPECT_EQ(value, 0u);
    i64 code = 0;
    formatOf(common, 0x800BDA07, 64, &code);
    EXPECT_EQ(code, kStatusNotSupported);

    // At 0x500 the Lo1A synthesizer and its LMX2592 get 0x100 bytes each. The synthesizer's own
    // register at map offset 0x104 (read at 0x7504 below, once placed at 0x7400) stays outside, so
    // its refresh returns kStatusNotFound.
    nLo1CommonRegMap::tLo1CommonRegMapT<IIo> half(&bus, s, 0x7000, 0, 0x500);
    EXPECT_EQ(half.Lo1A_SynthWin.windowSize, 0x100u);
    EXPECT_EQ(half.Lo1A_SynthWin.Lmx2592Win.windowSize, 0x100u);
    EXPECT_EQ(codeOf([&](tStatus& st) { half.Lo1A_SynthWin.refresh(0x805EF8F6, st, 0); }), kStatusNotFound);
    // At 0x400 the Lo1B synthesizer's LMX2592 gets nothing, while Lo1SetupWin still gets 0x20
    // bytes.
    nLo1CommonRegMap::tLo1CommonRegMapT<IIo> quarter(&bus, s, 0x7000, 0, 0x400);
    EXPECT_EQ(quarter.Lo1SetupWin.windowSize, 0x20u);
    EXPECT_EQ(quarter.Lo1B_SynthWin.Lmx2592Win.windowSize, 0u);

    // The synthesizer map serves its own two registers only.
    auto& synth = common.Lo1A_SynthWin;
    // Placed by hand at bus 0x7400 with a 0x200-byte window, the synthesizer has its own registers
    // at 0x7500 and 0x7504 inside the window.
    synth.place(arm::tWindow{0x7400, 0, 0x200});
    EXPECT_EQ(getOf(synth, 0x809B2347), 0u);
    // Setting 5 into the field 0x089B2347 leaves 0x10 in LoSynthControl and marks it dirty.
    synth.set(0x089B2347, 5, s, 0);
    EXPECT_EQ(getOf(synth, 0x809B2347), 0x10u);
    EXPECT_TRUE(synth.LoSynthControl.dirty);
    // Read-layout ids and the LMX2592's Register0 id are refused here.
    EXPECT_EQ(codeOf([&](tStatus& st) { synth.set(0x405EF8F6, 1, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { synth.refresh(0x405EF8F6, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { synth.get(0x80AF70BF, value, st, 0); }), kStatusBadSize);
    bus.log.clear();
    // The refresh reads only 0x7504.
    synth.refresh(0x805EF8F6, s, 0);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0x7504}));
    // The dirty flush makes 44 writes: its own register at 0x7500 first, then the chip's 43,
    // ending with Register64 at 0x7400 + 0xFC.
    synth.markDirtyRegMap();
    bus.log.clear();
    synth.flushRegMap(false, s);
    ASSERT_EQ(bus.writes().size(), 44u);
    EXPECT_EQ(bus.writes().front().offset, 0x7500u);  // its own register before the chip's
    EXPECT_EQ(bus.writes().back().offset, 0x74FCu);
    EXPECT_EQ(s.getCode(), 0);
}

TEST(Lo1Containers, CommonFlushOrderClockingFirstSlaveInterfaceLast) {
    RecordingAccessor bus;
    tStatus s;
    // With the full 0x800 window, the dirty flush makes the 130 writes of the Common row.
    nLo1CommonRegMap::tLo1CommonRegMapT<IIo> common(&bus, s, 0x7000, 0, 0x800);
    common.markDirtyRegMap();
    common.flushRegMap(false, s);
    const auto writes = bus.writeOffsets();
    ASSERT_EQ(writes.size(), 130u);
    EXPECT_EQ(writes.front(), 0x7180u);                 // HMC703 first
    // Index 16 follows the 16 HMC703 writes from the counts test.
    EXPECT_EQ(writes[16], 0x7130u);                     // then the reference setup
    EXPECT_EQ(writes[writes.size() - 3], 0x700Cu);      // the slave interface last
    // The snooper's walk reaches every accessor pointer of the tree.
    RecordingAccessor other;
    u32 visited = 0;
    // The walk sets each accessor pointer to other and counts 13, the tree's kAccessorSlotCount.
    common.forEachAccessorSlot([&](IIo*& slot) {
        slot = &other;
        ++visited;
    });
    EXPECT_EQ(visited, 13u);
    bus.log.clear();
    // A forced flush now sends all 130 writes to other and none to bus.
    common.flushRegMap(true, s);
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(other.writes().size(), 130u);
}

// -- registration ---------------------------------------------------------------------------------------

const std::vector<std::string> kLo1Names = {
    "Lo1_Lo1TransmitRegMap",
    "Lo1_Lo1TransmitRegMap_MmWave0_LoQuickWin_MmWaveLoQuickRegMap",
    "Lo1_Lo1TransmitRegMap_Lo1A_LockMgmt_LockMgmtRegMap",
    "Lo1_Lo1TransmitRegMap_Lo1B_LockMgmt_LockMgmtRegMap",
    "Lo1_Lo1TransmitRegMap_ExtRefLockMgmt_LockMgmtRegMap",
    "Lo1_Lo1TransmitRegMap_AuxInterfaceWin_AuxInterfaceRegMap",
    "Lo1_Lo1ReceiveRegMap",
    "Lo1_Lo1ReceiveRegMap_MmWave1_LoQuickWin_MmWaveLoQuickRegMap",
    "Lo1_Lo1ReceiveRegMap_Lo1A_LockMgmt_LockMgmtRegMap",
    "Lo1_Lo1ReceiveRegMap_Lo1B_LockMgmt_LockMgmtRegMap",
    "Lo1_Lo1ReceiveRegMap_ExtRefLockMgmt_LockMgmtRegMap",
    "Lo1_Lo1ReceiveRegMap_AuxInterfaceWin_AuxInterfaceRegMap",
    "Lo1_Lo1CommonRegMap",
    "Lo1_Lo1CommonRegMap_ClockingWin_ClockingRegMap",
    "Lo1_Lo1CommonRegMap_ClockingWin_ClockingRegMap_Hmc703Win_Hmc703RegMap",
    "Lo1_Lo1CommonRegMap_ClockingWin_ClockingRegMap_RefSetupWin_RefSetupRegMap",
    "Lo1_Lo1CommonRegMap_Lo1ComWin_Lo1ComRegMap",
    "Lo1_Lo1CommonRegMap_MmWave0_LoWin_MmWaveLoRegMap",
    "Lo1_Lo1CommonRegMap_MmWave1_LoWin_MmWaveLoRegMap",
    "Lo1_Lo1CommonRegMap_Lo1SetupWin_Lo1SetupRegMap",
    "Lo1_Lo1CommonRegMap_Lo1A_SynthWin_Lo1SynthRegMap",
    "Lo1_Lo1CommonRegMap_Lo1A_SynthWin_Lo1SynthRegMap_Lmx2592Win_Lmx2592RegMap",
    "Lo1_Lo1CommonRegMap_Lo1B_SynthWin_Lo1SynthRegMap",
    "Lo1_Lo1CommonRegMap_Lo1B_SynthWin_Lo1SynthRegMap_Lmx2592Win_Lmx2592RegMap",
    "Lo1_Lo1CommonRegMap_AuxInterfaceWin_AuxInterfaceRegMap",
};

// Keeps the registered names that start with "Lo1_". The comparison with kLo1Names depends on
// their order being kept.
std::vector<std::string> lo1Part(const std::vector<std::string>& names) {
    return namesStartingWith(names, {"Lo1_"});
}

TEST(Lo1Registration, TheBoardBuildsAndNamesTheWholeLo1Tree) {
    RecordingAccessor bus;
    tStatus status;
    // The board builds the whole tree on one bus. lo1Common is also the host map's Lo1Slot, and
    // the Lo1B LMX2592's Register1 lands at 0x7604.
    nTessorBoard::tTessorBoard board(&bus, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_NE(board.lo1Common, nullptr);
    EXPECT_EQ(board.hostMap->LoConfigEndpointWin.Lo1Slot, board.lo1Common);
    auto& common = *static_cast<nLo1CommonRegMap::tLo1CommonRegMap*>(board.lo1Common);
    EXPECT_EQ(common.Lo1B_SynthWin.Lmx2592Win.Register1.address, 0x7604u);
    NameRegistry registry;
    board.addToDispatcher(registry, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(lo1Part(registry.added), kLo1Names);
    // Four names exceed 63 characters and are still added and removed in full.
    size_t longer = 0;
    for (const auto& n : kLo1Names) longer += n.size() > 63;
    EXPECT_EQ(longer, 4u);  // both LMX2592 names, the HMC703 and the reference setup names
    // Removal visits the same names in the same order as adding, and leaves the registry empty.
    board.removeFromDispatcher(registry, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(lo1Part(registry.removed), kLo1Names);
    EXPECT_TRUE(registry.names.empty());
}

TEST(Lo1Registration, SkipSelfAndNullNames) {
    RecordingAccessor bus;
    tStatus s;
    nLo1TransmitRegMap::tLo1TransmitRegMapT<IIo> tx(&bus, s, 0x3000, 0, 0x800);
    NameRegistry registry;
    // With a null name and the last argument true, the transmit tree adds only its five children's
    // names. These start with its default name Lo1TransmitRegMap and carry no Lo1_ prefix.
    tx.addToDispatcher(registry, s, nullptr, true);
    ASSERT_EQ(registry.added.size(), 5u);
    EXPECT_EQ(registry.added.front(), "Lo1TransmitRegMap_MmWave0_LoQuickWin_MmWaveLoQuickRegMap");
    nClockingRegMap::tClockingRegMapT<IIo> clocking(&bus, s, 0x7100, 0, 0x100);
    NameRegistry names;
    // With false, the clocking map adds its own default name first, then its two children's names.
    clocking.addToDispatcher(names, s, nullptr, false);
    EXPECT_EQ(names.added, (std::vector<std::string>{"ClockingRegMap", "ClockingRegMap_Hmc703Win_Hmc703RegMap",
                                                     "ClockingRegMap_RefSetupWin_RefSetupRegMap"}));
}

// A registry whose removal of one name fails: every later name is still removed.
class FailingRegistry final : public arm::IMapRegistry {
  public:
    // Adds go straight to a NameRegistry. Removing the one name held in failing fails with -52000
    // and leaves that name registered.
    NameRegistry inner;
    std::string failing;
    void add(const char* name, arm::tMapInterface& map, tStatus& status) override { inner.add(name, map, status); }
    void remove(const char* name, tStatus& status) override {
        if (status.isFatal()) return;  // as the arm_append_name path would: nothing on an error status
        if (failing == name) {
            QO_SET_STATUS(status, -52000);
            return;
        }
        inner.remove(name, status);
    }
};

TEST(Lo1Registration, EveryNameIsRemovedOnAFreshStatusWhateverCameBefore) {
    RecordingAccessor bus;
    tStatus s;
    nLo1CommonRegMap::tLo1CommonRegMapT<IIo> common(&bus, s, 0x7000, 0, 0x800);
    FailingRegistry registry;
    // Registers the tree's 13 names under an explicit prefix.
    common.addToDispatcher(registry, s, "Lo1_Lo1CommonRegMap", false);
    ASSERT_EQ(registry.inner.names.size(), 13u);
    registry.failing = "Lo1_Lo1CommonRegMap_ClockingWin_ClockingRegMap";
    tStatus removal;
    QO_SET_STATUS(removal, -1);  // an error already in the caller's status does not stop removal
    // Every name but the failing one is removed, the clocking map's two children included. The
    // caller's status keeps its -1 rather than taking -52000.
    common.removeFromDispatcher(registry, removal, "Lo1_Lo1CommonRegMap", false);
    EXPECT_EQ(removal.getCode(), -1);
    EXPECT_EQ(registry.inner.names, (std::vector<std::string>{registry.failing}));
}

}  // namespace
