// What is particular to each head map: shared offsets, pulses, truncation, the fan mirrors' two whole ids,
// the four views of the attenuator register, flush and refresh by any identifier of a register where the
// map takes them, typed readers and the extra writers of shared register types.
#include "head_maps.h"

namespace headmaps_test {
namespace {

// Bundles a recording bus with a map of type TMap built over it at base offset 0 with a window of
// 0x1000, so bus offsets in the log equal register offsets and every register below 0x1000 lies
// inside the window.
template <typename TMap>
struct MapOn {
    // Declared before map on purpose: members are built in declaration order, so the bus already
    // exists when the map's initializer takes its address.
    RecordingAccessor bus;
    TMap map{&bus, 0, 0, 0x1000};
};

// Runs one operation on a fresh status and returns only its code, so an error left by an earlier
// call cannot hide or fake the result being checked.
i64 code(const std::function<void(tStatus&)>& op) {
    tStatus status;
    op(status);
    return status.getCode();
}

// The setup and status registers sit at the same bus offset 0 but are distinct registers, each
// with its own cache.
TEST(BravantControlMaps, SharedOffsetsKeepSeparateCaches) {
    MapOn<BravantControl> m;
    tStatus status;
    // A forced write of the setup register goes to offset 0 and leaves 0x1111 in the setup cache.
    m.map.write(0x80F3CB2F, 0x1111, true, status, 0);
    // The value the bus now returns differs from what was written, so the checks below can tell
    // which cache each value came from.
    m.bus.registers[0x0] = 0x10001;  // the hardware state at the shared address
    // Refreshing the status register reads offset 0 into the status cache only; the setup cache is
    // not touched and still holds 0x1111.
    m.map.refresh(0x80D78674, status, 0);
    EXPECT_EQ(m.map.RegAccessSetup.value, 0x1111u);
    EXPECT_EQ(m.map.RegAccessStatus.value, 0x10001u);
    // Exactly one write and one read reach the bus, both 32 bits wide at offset 0.
    EXPECT_EQ(m.bus.log, (std::vector<regaccess_test::Access>{{'W', 32, 0x0, 0x1111}, {'R', 32, 0x0, 0x10001}}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST(AccessoryMaps, SetTruncatesAndPulsesLeaveTheCache) {
    MapOn<AccessoryBusExpansion> m;
    tStatus status;
    // Until set is called the register holds 0; the field setters only change the cache and write
    // nothing.
    m.map.set(0x00299540, 2, status, 0);  // bit 0 takes any non-zero value as 1
    m.map.set(0x08299540, 8, status, 0);  // bits 4-6: one above the width stores 0
    // 0x1 is the bit 0 from the first set; the second set left bits 4-6 at zero, so the value 8
    // put nothing there.
    EXPECT_EQ(m.map.AccessoryAuxSetup.value, 0x1u);
    // A whole-register set stores 0x3000 and marks the register dirty; the unforced flush that
    // follows writes it because it is dirty.
    m.map.set(0x80299540, 0x3000, status, 0);
    m.map.flush(0x80299540, false, status, 0);
    EXPECT_EQ(m.bus.writes().back().value, 0x3000u);
    // The bus saw 0x3000 but the cache keeps 0x2000: bit 12 is a pulse, cleared from the cache
    // after the write (0x3000 & ~0x1000 = 0x2000).
    EXPECT_EQ(m.map.AccessoryAuxSetup.value, 0x2000u);
    EXPECT_FALSE(m.map.AccessoryAuxSetup.dirty);
    EXPECT_EQ(status.getCode(), 0);
    // a clean register is written only when forced, with its cached value
    m.bus.log.clear();
    // An unforced flush of a clean register sends nothing to the bus.
    m.map.flush(0x80299540, false, status, 0);
    EXPECT_TRUE(m.bus.log.empty());
    // A forced flush sends the register anyway, with the 0x2000 left after the pulse bit was
    // cleared.
    m.map.flush(0x80299540, true, status, 0);
    EXPECT_EQ(m.bus.writes().size(), 1u);
}

// Flush and refresh take any identifier of a register of the right direction, fields of read registers
// included; the other operations keep their directions.
TEST(AccessoryMaps, FlushAndRefreshTakeAnyIdentifierOfTheRegister) {
    // In AccessoryInterface, 0x...AD1F81 names the status register and 0x...D9C6FD names the setup
    // register; the high byte selects the view or field.
    MapOn<AccessoryInterface> m;
    u64 value = 0;
    EXPECT_EQ(code([&](tStatus& s) { m.map.refresh(0x44AD1F81, s, 0); }), 0);  // status field (bit 30 set)
    // The status register's whole id, with 0x80 in the top byte, is accepted by refresh just like
    // its field id.
    EXPECT_EQ(code([&](tStatus& s) { m.map.refresh(0x80AD1F81, s, 0); }), 0);
    EXPECT_EQ(code([&](tStatus& s) { m.map.flush(0x0CD9C6FD, true, s, 0); }), 0);  // setup field
    // Refresh takes only identifiers of read registers, so a field of the setup register is
    // refused.
    EXPECT_EQ(code([&](tStatus& s) { m.map.refresh(0x0CD9C6FD, s, 0); }), kUnknownId);
    // Flush takes only identifiers of write registers, so a field of the status register is
    // refused.
    EXPECT_EQ(code([&](tStatus& s) { m.map.flush(0x44AD1F81, true, s, 0); }), kUnknownId);
    // The setup register's whole id is refused by read, which keeps its direction, even though
    // flush took a field of the same register.
    EXPECT_EQ(code([&](tStatus& s) { m.map.read(0x80D9C6FD, value, s, 0); }), kUnknownId);
    EXPECT_EQ(code([&](tStatus& s) { m.map.refresh(0x80D9C6FD, s, 0); }), kUnknownId);
    // Get answers from the cache, so the same whole id that read refused succeeds here.
    EXPECT_EQ(code([&](tStatus& s) { m.map.get(0x80D9C6FD, value, s, 0); }), 0);
    // the embedded maps' identifiers are not routed by the parent
    EXPECT_EQ(code([&](tStatus& s) { m.map.get(0x80299540, value, s, 0); }), kUnknownId);
    // and the read-layout whole id of a read register is unknown to getRegisterFormat
    u32 count = 8;
    arm::FieldType types[8];
    u64 masks[8];
    // Format lookups report kUnknownRegister, not the kUnknownId the other operations return.
    EXPECT_EQ(code([&](tStatus& s) { m.map.getRegisterFormat(0xC0AD1F81, count, types, masks, s); }),
              kUnknownRegister);
    // Only the two accepted refreshes reached the bus, both at the status register's offset 0; the
    // refused calls made no access.
    EXPECT_EQ(m.bus.readOffsets(), (std::vector<uint32_t>{0x0, 0x0}));
}

// The aux status register of AccessoryBusExpansion has six fields, and getRegisterFormat needs a
// count of at least six to fill them.
TEST(AccessoryMaps, FormatOfTheAuxStatusNeedsRoomForSixFields) {
    MapOn<AccessoryBusExpansion> m;
    arm::FieldType types[6];
    u64 masks[6] = {};
    // One slot short of the six fields the register has.
    u32 count = 5;
    // The short buffer is refused with this code before anything is written out.
    EXPECT_EQ(code([&](tStatus& s) { m.map.getRegisterFormat(0x80DF20E3, count, types, masks, s); }), -52019);
    // The masks were zeroed beforehand, so this shows that the refused call wrote no mask.
    EXPECT_EQ(masks[0], 0u);
    count = 6;
    EXPECT_EQ(code([&](tStatus& s) { m.map.getRegisterFormat(0x80DF20E3, count, types, masks, s); }), 0);
    // The masks come in ascending bit order, bits 8, 12, 14, 16, 17 and 18, one bit each.
    EXPECT_EQ(std::vector<u64>(masks, masks + 6),
              (std::vector<u64>{0x100, 0x1000, 0x4000, 0x10000, 0x20000, 0x40000}));
    // Each of the six single-bit fields is reported with type 0.
    for (auto t : types) EXPECT_EQ(static_cast<u32>(t), 0u);
}

// A map at base 0x1080 with window size 0 leaves every register outside, and the three embedded
// maps get windows of size 0 as well.
TEST(AccessoryMaps, AnEmptyWindowEmptiesTheEmbeddedMaps) {
    RecordingAccessor bus;
    AccessoryInterface map(&bus, 0x1080, 0, 0);
    for (const arm::tWindow& w : {map.C3BusExpWin.window(), map.C4BusExpWin.window(),
                                  map.AccJtagInterfaceWin.window()}) {
        EXPECT_EQ(w.windowSize, 0u);
    }
    tStatus status;
    // Every register is marked dirty, yet all of them lie outside the empty window, so the flush
    // reports kOutsideWindow and writes nothing.
    map.markDirtyRegMap();
    map.flushRegMap(true, status);
    EXPECT_EQ(status.getCode(), kOutsideWindow);
    EXPECT_EQ(code([&](tStatus& s) { map.refreshRegMap(s); }), kOutsideWindow);
    // Neither the flush nor the refresh made any bus access.
    EXPECT_TRUE(bus.log.empty());
}

// BoardControl: a pulse register, field truncation, bit-range setters, typed writers that clear
// bits, a self-clearing mailbox, and an embedded BusExpansion whose identifiers the parent does
// not route.
TEST(BoardControlMap, FieldsPulsesAndTheEmbeddedMaster) {
    MapOn<BoardControl> m;
    tStatus status;
    // 9 is a sentinel, so a 0 afterwards shows that get overwrote it.
    u64 value = 9;
    m.map.write(0x80F24B3B, 0x101, false, status, 0);
    m.map.get(0x00F24B3B, value, status, 0);
    // After the unforced write of 0x101 the field reads 0 from the cache: its bits are cleared
    // once the write has been sent.
    EXPECT_EQ(value, 0u);
    // The register is write-only, so read refuses its whole id.
    EXPECT_EQ(code([&](tStatus& s) { m.map.read(0x80F24B3B, value, s, 0); }), kUnknownId);
    m.map.set(0x0855B29D, 2, status, 0);  // Led0Override
    m.map.set(0x0055B29D, 5, status, 0);  // Led0State keeps two bits
    // 0x11 is the override bit at 0x10, set by any non-zero value, plus 5 & 0x3 = 1 kept by the
    // two-bit state field.
    EXPECT_EQ(m.map.LedOverrideSetup.value, 0x11u);
    m.map.PwrRailAdjust0.setBits0_5(0x4B);
    // The bits 0-5 setter keeps only six bits: 0x4B & 0x3F = 0x0B = 11.
    EXPECT_EQ(m.map.PwrRailAdjust0.value, 11u);
    // Neither the 0x80 form nor the 0x40 form of this identifier names a register this map serves.
    EXPECT_EQ(code([&](tStatus& s) { m.map.set(0x80C6E873, 1, s, 0); }), kUnknownId);
    EXPECT_EQ(code([&](tStatus& s) { m.map.set(0x40C6E873, 1, s, 0); }), kUnknownId);
    // 0x80AB4D97 is the BusExpansion register written below; through the parent it is unknown
    // because the embedded map's ids are not routed.
    EXPECT_EQ(code([&](tStatus& s) { m.map.get(0x80AB4D97, value, s, 0); }), kUnknownId);
    EXPECT_EQ(status.getCode(), 0);
    // the alarm setup writers set their bit, write once and clear 0x13 in the cache
    m.bus.log.clear();
    // Bit 0 is set in the cache only; the typed writer then adds its own bit and sends both in a
    // single write.
    m.map.ErrorAlarm1Setup.setBit0(true);
    m.map.ErrorAlarm1Setup.writeClearErrorAlarm(true, status);
    m.map.ErrorAlarm2Setup.writeErrorAlarmOverride(true, status);
    m.map.ErrorAlarm0Setup.writeDisableErrorAlarm(true, status);
    EXPECT_EQ(m.bus.log, (std::vector<regaccess_test::Access>{
                             {'W', 32, 0x44, 0x11}, {'W', 32, 0x48, 0x100}, {'W', 32, 0x40, 0x2}}));
    // Clearing 0x13 from each value sent: 0x11 & ~0x13 = 0 and 0x2 & ~0x13 = 0, while 0x100 lies
    // outside 0x13 and stays.
    EXPECT_EQ(m.map.ErrorAlarm1Setup.value, 0u);
    EXPECT_EQ(m.map.ErrorAlarm2Setup.value, 0x100u);
    EXPECT_EQ(m.map.ErrorAlarm0Setup.value, 0u);
    // the mailbox's bits all clear after a write; a forced flush sends the cleared value
    m.map.MonitorChMailbox.setBit8(true).setRequestCh3(true);
    // The first flush writes the dirty mailbox and clears all of its bits in the cache.
    m.map.MonitorChMailbox.flush(status, false);
    m.bus.log.clear();
    // After that the mailbox is clean and the cache is 0, so an unforced flush has nothing to
    // send.
    m.map.MonitorChMailbox.flush(status, false);
    EXPECT_TRUE(m.bus.log.empty());
    // A forced flush still writes, sending the cleared value 0.
    m.map.MonitorChMailbox.flush(status, true);
    EXPECT_EQ(m.bus.writes()[0].value, 0u);
    EXPECT_EQ(status.getCode(), 0);
}

// At base 0x400 with a 0x200 window, only registers below 0x600 can be written; the others make
// the whole flush report kOutsideWindow.
TEST(BoardControlMap, AWindowOf0x200LeavesTheUpperRegistersOutsideButNotTheMaster) {
    RecordingAccessor bus;
    BoardControl map(&bus, 0x400, 0, 0x200);
    tStatus status;
    map.flushRegMap(true, status);
    EXPECT_EQ(status.getCode(), kOutsideWindow);
    // The writes carry on past the refused registers; 0x588 and 0x58C match the offsets a
    // BusExpansion at base 0x580 uses, as the narrow map below shows.
    EXPECT_EQ(bus.writeOffsets(), (std::vector<uint32_t>{0x400, 0x408, 0x40C, 0x410, 0x414, 0x418, 0x440, 0x444,
                                                         0x448, 0x44C, 0x480, 0x500, 0x510, 0x588, 0x58C}));
}

TEST(BusExpansionMaps, PulsesTruncationAndDirections) {
    MapOn<BusExpansion> m;
    tStatus status;
    u64 value = 0;
    // An unforced write to the whole register sends 0x3000; bit 12 is a pulse, so the cache keeps
    // 0x2000.
    m.map.write(0x80AB4D97, 0x3000, false, status, 0);
    m.map.get(0x80AB4D97, value, status, 0);
    EXPECT_EQ(value, 0x2000u);
    // A field of the same register reads 0 from the cache after that write.
    m.map.get(0x0CAB4D97, value, status, 0);
    EXPECT_EQ(value, 0u);
    m.map.set(0x08AB4D97, 9, status, 0);
    m.map.set(0x3EAB4D97, 4, status, 0);
    // 0x80002010 is the 0x2000 left after the write, plus 0x10 from the first field set and bit 31
    // from the second, which ends up set even though 4 has bit 0 clear.
    EXPECT_EQ(m.map.DaughterAuxSetup.value, 0x80002010u);
    // DaughterAuxSetup is write-only, so read refuses its whole id.
    EXPECT_EQ(code([&](tStatus& s) { m.map.read(0x80AB4D97, value, s, 0); }), kUnknownId);
    EXPECT_EQ(code([&](tStatus& s) { m.map.write(0x80DA11D9, 1, true, s, 0); }), kUnknownId);
    EXPECT_EQ(code([&](tStatus& s) { m.map.write(0x4470E54C, 1, true, s, 0); }), kUnknownId);
    EXPECT_EQ(status.getCode(), 0);
    RecordingAccessor bus;
    // Base 0x580 with a 0xC window covers offsets 0x580 to 0x58B.
    BusExpansion narrow(&bus, 0x580, 0, 0xC);
    EXPECT_EQ(code([&](tStatus& s) { narrow.flushRegMap(true, s); }), kOutsideWindow);
    // Only 0x588 lies inside the window; 0x58C, which the BoardControl flush above did write,
    // falls outside here and is what makes the flush report kOutsideWindow.
    EXPECT_EQ(bus.writeOffsets(), std::vector<uint32_t>{0x588});
    MapOn<JtagInterface> jtag;
    jtag.map.refreshRegMap(status);
    // Refreshing JtagInterface reads its three cached readable registers, in offset order.
    EXPECT_EQ(jtag.bus.readOffsets(), (std::vector<uint32_t>{0x0, 0x4, 0x8}));
}

TEST(MemInterfaceMap, TheSharedFlashLayoutUnderTheHeadsNames) {
    MapOn<MemInterface> m;
    tStatus status;
    m.map.set(0x04DF7DA8, 2, status, 0);  // bit 8 keeps bit 0 of the value
    // 2 has bit 0 clear, so the bit 8 field stores 0.
    EXPECT_EQ(m.map.FlashOpSetup.value, 0u);
    m.map.set(0x08DF7DA8, 2, status, 0);  // Start
    m.map.FlashOpSetup.setOperation(9);
    // 0x11 is Start at 0x10 plus the 1 that the Operation field keeps of 9.
    EXPECT_EQ(m.map.FlashOpSetup.value, 0x11u);
    EXPECT_EQ(m.map.FlashOpSetup.getStart(), true);
    m.bus.registers[0x0] = 0x90;
    // readBusy takes its result from the word at offset 0 on the bus, 0x90; the getters after it
    // only look at the cache.
    EXPECT_TRUE(m.map.FlashOpStatus.readBusy(status));
    EXPECT_TRUE(m.map.FlashOpStatus.getActive());
    EXPECT_FALSE(m.map.FlashOpStatus.getError());
    // The address and data setters only change their caches, and the status code stays 0.
    m.map.FlashAddress.setAddress(0x2C0000);
    m.map.FlashWriteData.setData(0x12345678);
    m.bus.registers[0x8] = 0x20BA2010;
    // readData returns the word the bus holds at offset 8.
    EXPECT_EQ(m.map.FlashReadData.readData(status), 0x20BA2010u);
    EXPECT_EQ(status.getCode(), 0);
    // identifiers as the head tables give them
    EXPECT_EQ(m.map.FlashOpSetup.value, 0x11u);
    u64 value = 0;
    // Each of these ids, whole ids and fields of both layouts, is served by get.
    for (u32 id : {0x80DF7DA8u, 0x8060BC41u, 0x80DF72B3u, 0x80C96468u, 0x800271FBu, 0x00DF7DA8u, 0x4860BC41u,
                   0x7860BC41u, 0x4460BC41u, 0x00DF72B3u, 0x40C96468u, 0x000271FBu}) {
        EXPECT_EQ(code([&](tStatus& s) { m.map.get(id, value, s, 0); }), 0) << std::hex << id;
    }
    // A field of the status register cannot be written.
    EXPECT_EQ(code([&](tStatus& s) { m.map.write(0x4860BC41, 1, true, s, 0); }), kUnknownId);
    // The whole id 0x800271FB is refused by read although get took it above: the register is
    // write-only.
    EXPECT_EQ(code([&](tStatus& s) { m.map.read(0x800271FB, value, s, 0); }), kUnknownId);
}

TEST(AutoConfigMap, TruncationPulsesResetsAndTypedReaders) {
    MapOn<BravantAutoConfig> m;
    tStatus status;
    // The field keeps only its low bits, so 0x80 stores 0 and 0x85 stores 5; the 0x3C00 above the
    // field is the register's initial value and set leaves it as it is.
    m.map.set(0x00ECF9A0, 0x80, status, 0);
    EXPECT_EQ(m.map.BravantFanPwm.value, 0x3C00u);
    m.map.set(0x00ECF9A0, 0x85, status, 0);
    EXPECT_EQ(m.map.BravantFanPwm.value, 0x3C05u);
    m.map.write(0x806A5454, 0x131, false, status, 0);
    // The write sends 0x131 but leaves only 0x20 in the cache; the other set bits are cleared
    // after the write.
    EXPECT_EQ(m.map.ClearSensorError.value, 0x20u);
    m.bus.log.clear();
    // reinitialize puts every cache back to its initial value; the forced flush then writes each
    // writable register in offset order, with the values listed below.
    m.map.reinitialize();
    m.map.flushRegMap(true, status);
    std::vector<std::pair<uint32_t, uint64_t>> writes;
    for (const auto& a : m.bus.writes()) writes.push_back({a.offset, a.value});
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint64_t>>{{0x00, 0},
                                                                  {0x0C, 0},
                                                                  {0x10, 0x5A005A00},
                                                                  {0x14, 0},
                                                                  {0x18, 0x3C3C},
                                                                  {0x1C, 0x2710003C},
                                                                  {0x20, 0xFA0},
                                                                  {0x24, 0},
                                                                  {0x30, 0},
                                                                  {0x34, 0},
                                                                  {0x3C, 0},
                                                                  {0x40, 0}}));
    // typed readers poll the bus; on an error status or outside the window they give the cached field
    m.bus.registers[0x0] = 1u << 25 | 1u << 2;
    // Bits 25 and 2 of the word on the bus answer the first two readers as true, and the third
    // reads a clear bit.
    EXPECT_TRUE(m.map.AutoConfigStatus.readAutoHwValid(status));
    EXPECT_TRUE(m.map.AutoConfigStatus.readBravantPowerUpStatus(status));
    EXPECT_FALSE(m.map.AutoConfigStatus.readDisableAutoHwFsmStatus(status));
    EXPECT_EQ(status.getCode(), 0);
    m.bus.registers[0x0] = 0;
    m.bus.log.clear();
    tStatus failed;
    // The status already carries an error before the call.
    QO_SET_STATUS(failed, -52018);
    // With a failed status the reader makes no access and returns the cached field, which still
    // has the bit from the earlier poll although the bus now holds 0.
    EXPECT_TRUE(m.map.AutoConfigStatus.readAutoHwValid(failed));
    EXPECT_TRUE(m.bus.log.empty());
    RecordingAccessor bus;
    tStatus outside;
    // A window of size 0 leaves AutoConfigStatus outside.
    BravantAutoConfig empty(&bus, 0x140, 0, 0);
    // The cache is set by hand, since no poll can reach the register.
    empty.AutoConfigStatus.value = 1u << 6;
    // Outside the window the reader returns the cached bit 6 and records kOutsideWindow on the
    // status.
    EXPECT_TRUE(empty.AutoConfigStatus.readBiasBoardPowerUpStatus(outside));
    EXPECT_EQ(outside.getCode(), kOutsideWindow);
    EXPECT_TRUE(bus.log.empty());
}

TEST(FanMap, MirrorsAnswerToTwoWholeIdsAndClearTheRequestBit) {
    MapOn<FanMax6639> m;
    tStatus status;
    u64 value = 0;
    // Before any access, the cached value of this register is 1.
    m.map.get(0x8094B211, value, status, 0);
    EXPECT_EQ(value, 1u);
    m.map.write(0x80D910EF, 0x13C, false, status, 0);  // FanChipReg26, read-write
    EXPECT_EQ(m.bus.writes().back().offset, 0x98u);
    EXPECT_EQ(m.bus.writes().back().value, 0x13Cu);
    // The bus saw the full 0x13C at 0x98, but the cache keeps 0x3C: bit 8, the request bit, is
    // cleared after the write.
    EXPECT_EQ(m.map.FanChipReg26.value, 0x3Cu);
    m.map.write(0x808C1126, 0x1FF, false, status, 0);  // FanChipReg03, write only
    // On this write-only register bit 8 is not cleared, so the whole 0x1FF stays in the cache.
    EXPECT_EQ(m.map.FanChipReg03.value, 0x1FFu);
    m.map.set(0x00EEABEC, 0x100, status, 0);  // FanChipReg27 data
    // The data field is the low eight bits (mask 0xFF below), so 0x100 stores 0.
    EXPECT_EQ(m.map.FanChipReg27.value, 0u);
    // Read refuses this form of the register's field identifier.
    EXPECT_EQ(code([&](tStatus& s) { m.map.read(0x04069B5E, value, s, 0); }), kUnknownId);
    m.bus.registers[0x0] = 0x1A5;
    m.bus.log.clear();
    // The data field id returns only the low eight bits of 0x1A5, which is 0xA5.
    m.map.read(0x00069B5E, value, status, 0);
    EXPECT_EQ(value, 0xA5u);
    // The read-layout whole id returns the full word, request bit included.
    m.map.read(0xC0069B5E, value, status, 0);
    EXPECT_EQ(value, 0x1A5u);
    m.bus.registers[0x0] = 0xA5;
    m.map.refresh(0xC0069B5E, status, 0);
    // Both reads and the refresh through the read-layout whole id each read offset 0 once.
    EXPECT_EQ(m.bus.readOffsets(), (std::vector<uint32_t>{0x0, 0x0, 0x0}));
    // FanChipReg24 cannot be refreshed through its whole id.
    EXPECT_EQ(code([&](tStatus& s) { m.map.refresh(0x807F6F30, s, 0); }), kUnknownId);  // FanChipReg24
    // This register answers get but refuses a write.
    EXPECT_EQ(code([&](tStatus& s) { m.map.write(0x8094B211, 0, true, s, 0); }), kUnknownId);
    // the read layout lists the data alone; the register id lists data and request bit
    u32 count = 4;
    arm::FieldType types[4];
    u64 masks[4];
    // The read-layout whole id gives the data field alone.
    m.map.getRegisterFormat(0xC0069B5E, count, types, masks, status);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(masks[0], 0xFFu);
    count = 4;
    // The register id lists the data and, second, the request bit at 0x100.
    m.map.getRegisterFormat(0x80069B5E, count, types, masks, status);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(masks[1], 0x100u);
    count = 4;
    m.map.getRegisterFormat(0x80007B40, count, types, masks, status);  // FanChipReg0C: a small key
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(status.getCode(), 0);
    // a chip read request: one write with bit 8, cleared in the cache; a clean unforced request writes nothing
    m.bus.log.clear();
    // The refresh left 0xA5 in FanChipReg00's cache; the writer adds bit 8, sends 0x1A5 once and
    // then clears bit 8 again.
    m.map.FanChipReg00.writeFanControlReadEn(true, status);
    EXPECT_EQ(m.bus.writes().size(), 1u);
    EXPECT_EQ(m.bus.writes()[0].value, 0x1A5u);
    EXPECT_EQ(m.map.FanChipReg00.value, 0xA5u);
    EXPECT_FALSE(m.map.FanChipReg00.dirty);
    // Unforced, with the register clean, this call writes nothing.
    m.map.FanChipReg00.writeFanControlReadEn(false, status);
    EXPECT_EQ(m.bus.writes().size(), 1u);
    // a forced whole-map flush writes 35 words, none at 0x64, and leaves bit 8 clear everywhere
    m.map.FanChipReg01.value = 0x1FF;
    m.bus.log.clear();
    m.map.flushRegMap(true, status);
    const auto offsets = m.bus.writeOffsets();
    EXPECT_EQ(offsets.size(), 35u);
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), 0x64u), 0);
    EXPECT_EQ(m.map.FanChipReg01.value, 0xFFu);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(QuorvaleMaps, FourViewsOfTheAttenuatorRegister) {
    // Four registers of BiasControl are views of offset 0xE0, each with its own cache.
    MapOn<BiasControl> m;
    tStatus status;
    m.map.set(0x02724480, 5, status, 0);
    m.map.flush(0x80724480, false, status, 0);
    EXPECT_EQ(m.bus.writes().back().offset, 0xE0u);
    // The field set to 5 sits at bit 16, so the flush writes 0x00050000 to 0xE0.
    EXPECT_EQ(m.bus.writes().back().value, 0x00050000u);
    m.map.DsaControlTx.setBits0_6(3);
    // The bits 24-30 setter puts 0x7F into the top of DsaControl's cache.
    m.map.DsaControl.setBits24_30(0x7F);
    m.bus.log.clear();
    m.map.flushRegMap(true, status);
    std::vector<uint64_t> dsa;
    for (const auto& a : m.bus.writes())
        if (a.offset == 0xE0) dsa.push_back(a.value);
    // A forced flush writes 0xE0 three times, once for each writable view, each sending its own
    // cache; the last write wins on the bus.
    EXPECT_EQ(dsa, (std::vector<uint64_t>{0x7F000000, 0x00050000, 0x3}));
    m.map.set(0x063462A6, 7, status, 0);
    // The 0x03000000 part is all the field at bit 24 keeps of 7; the low 0x169 is left from the
    // register's initial value.
    EXPECT_EQ(m.map.RxPathControl.value, 0x03000169u);
    EXPECT_EQ(code([&](tStatus& s) { m.map.refresh(0x80BE5A30, s, 0); }), kUnknownId);
    EXPECT_EQ(code([&](tStatus& s) { m.map.write(0x8007560E, 1, true, s, 0); }), kUnknownId);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(KelvaraMaps, SwitchWordSensorAndStrobe) {
    RecordingAccessor bus;
    tStatus status;
    // Kelvara at base 0xC00 with an unlimited window, so every member register is reachable.
    Kelvara k(&bus, status, 0xC00, 0, 0xFFFFFFFF);
    auto& control = k.KelvaraBiasControlWin;
    control.set(0x80D4B15E, 0xFFFFC000, status, 0);
    control.set(0x00D4B15E, 0x4001, status, 0);
    // The field at bit 0 keeps 0x0001 of 0x4001, while bits 14 and up remain set from the
    // whole-register set.
    EXPECT_EQ(control.SwitchControl.value, 0xFFFFC001u);
    k.AutoConfigWin.ClearSensorError.setBit0(true);
    // A forced flush writes bit 0 and then clears it from the cache.
    k.AutoConfigWin.ClearSensorError.flush(status, true);
    u64 value = 9;
    k.AutoConfigWin.get(0x006A5454, value, status, 0);
    // The cleared bit reads 0 from the cache, overwriting the sentinel 9.
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(k.AutoConfigWin.ClearSensorError.dirty);
    // These identifiers, named with 0x80 in the top byte, are refused by refresh and by write
    // respectively.
    EXPECT_EQ(code([&](tStatus& s) { control.refresh(0x8019AA88, s, 0); }), kUnknownId);
    EXPECT_EQ(code([&](tStatus& s) { control.write(0x802A5F43, 1, true, s, 0); }), kUnknownId);
    // a failing write does not stop the later ones; the first error wins and the register stays dirty
    bus.failWriteAt[0xC40] = -50400;
    bus.log.clear();
    k.markDirtyRegMap();
    tStatus whole;
    // Unforced, yet every register is written because markDirtyRegMap made them all dirty.
    k.flushRegMap(false, whole);
    EXPECT_EQ(whole.getCode(), -50400);
    EXPECT_TRUE(control.SwitchControl.dirty);
    // The writes after 0xC40 still happen, and the status keeps the error from 0xC40.
    EXPECT_EQ(bus.writeOffsets(), (std::vector<uint32_t>{0xC40, 0xC60, 0xC80, 0xC84, 0xC88, 0xD00, 0xD10, 0xD1C,
                                                         0xD20, 0xC0C, 0xC10, 0xC14}));
    // the status side of each shared pair is only read
    bus.log.clear();
    tStatus refresh;
    k.refreshRegMap(refresh);
    // Each shared pair appears once, at its status offset (0xC64 and 0xC6C among others), because
    // only the status side is refreshed.
    EXPECT_EQ(bus.readOffsets(), (std::vector<uint32_t>{0xC40, 0xC64, 0xC6C, 0xC80, 0xC84, 0xC88, 0xD00, 0xD10,
                                                        0xD20, 0xC00, 0xC04, 0xC08, 0xC0C, 0xC10, 0xC14}));
}

}  // namespace
}  // namespace headmaps_test
