// Checks of the first maps against figures their owners rely on, with the exact bus traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/version.h"
#include "core/regmaps/basecard/private_regmap.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"
#include "core/regmaps/fpga/dram2dp.h"
#include "core/regmaps/listmode/wqt_listmode_registers.h"
#include "core/regmaps/regport/register_port_regmap.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1B.h"
#include "regaccess/recording_accessor.h"

namespace map_checks_test {
namespace {

using nQOAPALS100::kStatusBadSize;
using nQOAPALS100::kStatusBufferTooSmall;
using nQOAPALS100::kStatusNotFound;
using nQOAPALS100::kStatusNotSupported;
using nQOAPALS100::tStatus;
using qokova::kernel::IIoAccessor;
using regaccess_test::Access;
using regaccess_test::RecordingAccessor;
using Offsets = std::vector<uint32_t>;

// Reads the shadow value through the generic interface and fails the test on any nonzero status.
// The value starts at 0.
u64 getOf(arm::tMapInterface& map, u32 id, u32 extension = 0) {
    tStatus status;
    u64 value = 0;
    map.get(id, value, status, extension);
    EXPECT_EQ(status.getCode(), 0) << std::hex << id;
    return value;
}

// Runs op on a fresh status and returns its code, so each refusal is checked apart from the test's
// shared status.
i64 codeOf(const std::function<void(tStatus&)>& op) {
    tStatus status;
    op(status);
    return status.getCode();
}

// getRegisterFormat writes the field count back into capacity, so the loop copies exactly the
// entries filled. On an error the status check stops the loop and the result is empty.
std::vector<std::pair<u32, u64>> formatOf(arm::tMapInterface& map, u32 id, u32 capacity = 64) {
    arm::FieldType types[64];
    u64 masks[64];
    tStatus status;
    map.getRegisterFormat(id, capacity, types, masks, status);
    EXPECT_EQ(status.getCode(), 0) << std::hex << id;
    std::vector<std::pair<u32, u64>> result;
    for (u32 i = 0; i < capacity && status.getCode() == 0; ++i) result.push_back({types[i], masks[i]});
    return result;
}

TEST(RegisterPortMap, WholeMapOrdersAndIdentifiers) {
    RecordingAccessor bus;
    qoregport_regmap::tRegisterPortRegMapT<IIoAccessor> map(&bus, 0, 0, 0xFFFFFFFF);
    tStatus status;
    // A forced flush writes six offsets and a refresh reads nine, and only 0x0C and 0x28 appear in
    // both lists.
    map.flushRegMap(true, status);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x0C, 0x10, 0x14, 0x18, 0x1C, 0x28}));
    bus.log.clear();
    map.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0x00, 0x04, 0x08, 0x0C, 0x20, 0x24, 0x28, 0x2C, 0x30}));
    // Five field ids on the key 0x1C accept a set, and four read-layout ids on 0x2C accept a read.
    for (u32 id : {0x0000001Cu, 0x0800001Cu, 0x0C00001Cu, 0x0E00001Cu, 0x2E00001Cu}) {
        EXPECT_EQ(codeOf([&](tStatus& s) { map.set(id, 1, s, 0); }), 0) << std::hex << id;
    }
    for (u32 id : {0x4000002Cu, 0x6000002Cu, 0x5000002Cu, 0x7000002Cu}) {
        u64 v;
        EXPECT_EQ(codeOf([&](tStatus& s) { map.read(id, v, s, 0); }), 0) << std::hex << id;
    }
    // Both version strings parse and pack into fixed words: 24.0.0f91 into 0x1800C05B and 1.0.0d0
    // into 0x01000000.
    EXPECT_STREQ(map.getVersion(), "24.0.0f91");
    EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0d0");
    tStatus vs;
    EXPECT_EQ(qoregitools::Version(map.getVersion(), vs).getPacked(vs), 0x1800C05Bu);
    EXPECT_EQ(qoregitools::Version(map.getOldestCompatibleVersion(), vs).getPacked(vs), 0x01000000u);
}

TEST(RegisterPortMap, PortControlResetClearsItselfAndBusyIsOneIdentifierInBothLayouts) {
    RecordingAccessor bus;
    qoregport_regmap::tRegisterPortRegMapT<IIoAccessor> map(&bus, 0, 0, 0xFFFFFFFF);
    tStatus status;
    // writeReset with force writes only 1 to 0x28 and leaves the shadow at 0, so the reset bit
    // clears itself. Busy then reads back from 2 on the bus.
    map.PortControl.writeReset(true, status, false);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x28, 1}}));
    EXPECT_EQ(map.PortControl.value, 0u);
    bus.registers[0x28] = 2;
    EXPECT_TRUE(map.PortControl.readBusy(status));
    // The write layout lists the reset and busy flags and the read layout only busy, under the
    // same mask 0x2.
    EXPECT_EQ(formatOf(map, 0x80000028), (std::vector<std::pair<u32, u64>>{{0, 1}, {0, 2}}));
    EXPECT_EQ(formatOf(map, 0xC0000028), (std::vector<std::pair<u32, u64>>{{0, 2}}));
    u64 v;
    // A write-layout field id cannot be read.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x00000028, v, s, 0); }), kStatusBadSize);
    EXPECT_EQ(status.getCode(), 0);
    // an instruction of subsystem 5, address 0x1234, data 0x5678: words 1 and 0
    map.InstructionWord1.setAddress(0x12);
    map.InstructionWord1.flush(status, true);
    map.InstructionWord0.setSubsystem(5).setAddress(0x34).setData(0x5678);
    map.InstructionWord0.flush(status, true);
    // Word 0 packs data at bit 12, address at bit 4 and subsystem at bit 0: 0x5678 << 12 | 0x34 <<
    // 4 | 5 = 0x05678345.
    EXPECT_EQ(bus.writes().back().value, 0x05678345u);
}

TEST(ListModeMap, StartsDirtyAndWritesItsWritableRegistersOnce) {
    RecordingAccessor bus;
    qowqtlistmoderegmap::tWQTListModeRegistersT<IIoAccessor> map(&bus, 0, 0, 0xFFFFFFFF);
    tStatus status;
    // The list-mode map starts dirty. The first non-forced flush writes 64-bit zeros to offsets 3
    // to 6, which step by one per register, and the second flush writes nothing.
    map.flushRegMap(false, status);
    EXPECT_EQ(bus.log,
              (std::vector<Access>{{'W', 64, 3, 0}, {'W', 64, 4, 0}, {'W', 64, 5, 0}, {'W', 64, 6, 0}}));
    bus.log.clear();
    map.flushRegMap(false, status);
    EXPECT_TRUE(bus.log.empty());
    // The refresh reads seven registers and skips 3 and 4, which also refuse reads below.
    map.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0, 1, 2, 5, 6, 7, 8}));
    // markDirtyRegMap marks all nine registers, including those the flush never writes.
    map.markDirtyRegMap();
    u32 dirty = 0;
    for (auto* r : {&map.ListCapabilities.dirty, &map.ListStatus.dirty, &map.ListProgress.dirty,
                    &map.ListControl.dirty, &map.ListSettings.dirty, &map.ListWord5.dirty,
                    &map.ListWord6.dirty, &map.ListDeviceStatus.dirty, &map.ListDeviceStatusDetail.dirty}) {
        dirty += *r;
    }
    EXPECT_EQ(dirty, 9u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(ListModeMap, FieldsOfTheCapabilitiesAndRegisterKinds) {
    RecordingAccessor bus;
    qowqtlistmoderegmap::tWQTListModeRegistersT<IIoAccessor> map(&bus, 0, 0, 0xFFFFFFFF);
    bus.registers[0] = 0x0000'0028'0102'3F01ull;
    bus.registers[5] = 0x1122334455667788ull;
    tStatus status;
    map.ListCapabilities.refresh(status);
    // Two fields of the capabilities word pick out 0x3 and 0x28, and the engine version reads
    // 0x02.
    EXPECT_EQ(getOf(map, 0x4C000000), 0x3u);
    EXPECT_EQ(getOf(map, 0x41000000), 0x28u);
    EXPECT_EQ(map.ListCapabilities.getEngineVersion(), 0x02u);
    u64 value = 0;
    // A whole read returns all 64 bits in one 64-bit access.
    map.read(0x80000005, value, status, 0);
    EXPECT_EQ(value, 0x1122334455667788ull);
    EXPECT_EQ(bus.log.back(), (Access{'R', 64, 5, 0x1122334455667788ull}));
    // Registers 3 and 4 refuse reads.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x80000003, value, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x80000004, value, s, 0); }), kStatusBadSize);
    // 64-bit values pass whole: settings in both halves of register 4
    map.ListSettings.setSetting0(1).setSetting1(2);
    map.ListSettings.flush(status, false);
    // Setting0 fills the low half and Setting1 the high half, giving 0x0000000200000001.
    EXPECT_EQ(bus.log.back(), (Access{'W', 64, 4, 0x0000000200000001ull}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST(Dram2DPMap, HasNoShadowValuesAndGoesStraightToTheHardware) {
    RecordingAccessor bus;
    nDram2DP::tDram2DPT<IIoAccessor> map(&bus, 0x4000, 0, 0xFFFFFFFF);
    tStatus status;
    // The map keeps no shadow values. Whole-map flush, refresh, markDirty and reinitialize make no
    // bus access; get, set and refresh of a register are refused; and flush is accepted but writes
    // nothing.
    map.markDirtyRegMap();
    map.flushRegMap(true, status);
    map.refreshRegMap(status);
    map.reinitialize();
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(status.getCode(), 0);
    u64 value = 5;
    EXPECT_EQ(codeOf([&](tStatus& s) { map.get(0x80000008, value, s, 0); }), kStatusBadSize);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.set(0x80000008, 1, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.refresh(0x80000008, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.flush(0x80000008, true, s, 0); }), 0);
    EXPECT_TRUE(bus.log.empty());

    // command bits write only themselves; status fields read from the same address
    for (const auto& [id, bits] :
         {std::pair<u32, u64>{0x14, 0x1}, {0x20000014, 0x2}, {0x8000014, 0x10}, {0x28000014, 0x20}}) {
        // Each command bit writes its own mask alone, so 7 becomes 0x1, 0x2, 0x10 or 0x20, at bus
        // base 0x4000 plus 0x14.
        EXPECT_EQ(codeOf([&, id = id](tStatus& s) { map.write(id, 7, false, s, 0); }), 0);
        EXPECT_EQ(bus.log.back(), (Access{'W', 32, 0x4014, bits}));
    }
    // 0x44 sets bits 2 and 6, the two fields of the read layout's format, so both read 1.
    bus.registers[0x4014] = 0x44;
    for (u32 id : {0x50000014u, 0x58000014u}) {
        map.read(id, value, status, 0);
        EXPECT_EQ(value, 1u);
    }
    // The field id 0x14 cannot be read.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x14, value, s, 0); }), kStatusBadSize);
    // Three fields of 0x4018 read 4, 0xC and 0x14 out of 0x140C04.
    bus.registers[0x4018] = 0x140C04;
    const std::pair<u32, u64> caps[] = {{0x40000018, 4}, {0x44000018, 0xC}, {0x42000018, 0x14}};
    for (auto [id, expected] : caps) {
        map.read(id, value, status, 0);
        EXPECT_EQ(value, expected);
    }
    // a field of a plain register writes the masked value alone
    map.write(0x8, 0x12345, false, status, 0);
    // 0x12345 goes out as 0x2345 under the field's mask.
    EXPECT_EQ(bus.log.back(), (Access{'W', 32, 0x4008, 0x2345}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST(Dram2DPMap, DescriptorArraysTakeTheirIndexInTheExtension) {
    RecordingAccessor bus;
    nDram2DP::tDram2DPT<IIoAccessor> map(&bus, 0x4000, 0, 0xFFFFFFFF);
    tStatus status;
    // The extension indexes descriptor arrays of 16 bytes. Extension 3 adds 48 to the offsets
    // 0x100 and 0x104, and extension 31 adds 496 to 0x108.
    map.write(0x80000100, 0xAAAA0000, false, status, 3);
    map.write(0x80000104, 0x1, false, status, 3);
    map.write(0x108, 0x7, false, status, 31);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x4000 + 256 + 48, 0xAAAA0000},
                                            {'W', 32, 0x4000 + 260 + 48, 1},
                                            {'W', 32, 0x4000 + 264 + 16 * 31, 7}}));
    u64 value = 9;
    // Index 32 is out of range and returns kStatusNotFound, and the output keeps its 9.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x80000108, value, s, 32); }), kStatusNotFound);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.flush(0x80000100, false, s, 32); }), kStatusNotFound);
    // The descriptor word at 0x100 has no fields, and the one at 0x108 has a single full-width
    // field of type 3.
    EXPECT_EQ(formatOf(map, 0x80000100).size(), 0u);
    EXPECT_EQ(formatOf(map, 0x80000108), (std::vector<std::pair<u32, u64>>{{3, 0xFFFFFFFF}}));
    EXPECT_EQ(formatOf(map, 0xC0000014), (std::vector<std::pair<u32, u64>>{{0, 0x4}, {0, 0x40}}));
    EXPECT_EQ(status.getCode(), 0);
}

class PrivateMap : public testing::Test {
  protected:
    RecordingAccessor bus;
    // inside the private endpoint: bus base 0x200, a window of 0x100 bytes
    nPrivateRegMap::tPrivateRegMapT<IIoAccessor> map{&bus, 0x200, 0, 0x100};
    tStatus status;
};

TEST_F(PrivateMap, IrqControlWritesEverythingAndKeepsOnlyTheUpperBitOfEachGroup) {
    // The whole write of IrqControl goes out unchanged, 0x7FFFF at 0x200 + 0x44. The shadow,
    // however, keeps 0x4CCCC.
    map.write(0x8080F4E8, 0x7FFFF, false, status, 0);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x244, 0x7FFFF}}));
    EXPECT_EQ(map.IrqControl.value, 0x4CCCCu);
    bus.log.clear();
    // ThermalSetup likewise writes 0x331 at 0x208 and keeps 0x110.
    map.write(0x80C34735, 0x331, false, status, 0);  // ThermalSetup
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x208, 0x331}}));
    EXPECT_EQ(map.ThermalSetup.value, 0x110u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(PrivateMap, ReadLayoutOfIrqControlAndReadOnlyFields) {
    u64 value = 0;
    // IrqControl's write-layout field refuses a read. Its read-layout field reads 1 from 0x4 with
    // a single access at 0x244.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x0080F4E8, value, s, 0); }), kStatusBadSize);
    bus.registers[0x244] = 0x4;
    map.read(0x1080F4E8, value, status, 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'R', 32, 0x244, 0x4}}));
    bus.registers[0x258] = 0x12345678;
    // The field 0x40AB189F reads the low 24 bits of 0x12345678.
    map.read(0x40AB189F, value, status, 0);
    EXPECT_EQ(value, 0x345678u);
    // IrqStatus refuses a set on its whole id and on its field, and its shadow stays 0.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.set(0x803C2D09, 1, s, 0); }), kStatusBadSize);  // IrqStatus
    EXPECT_EQ(codeOf([&](tStatus& s) { map.set(0x403C2D09, 1, s, 0); }), kStatusBadSize);
    EXPECT_EQ(map.IrqStatus.value, 0u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(PrivateMap, TheManufacturingFlagSpansTwoBits) {
    // The manufacturing flag sits under mask 0x3000, but a set of 2 raises only 0x1000 and reads
    // back as 1. The read-layout field 0x4CC8BC1F reads 1 from 0x2000.
    map.set(0x0CB3B528, 2, status, 0);
    EXPECT_EQ(map.MfgTestControl.value & 0x3000, 0x1000u);
    EXPECT_EQ(getOf(map, 0x0CB3B528), 1u);
    bus.registers[0x24C] = 0x2000;
    u64 value = 0;
    map.read(0x4CC8BC1F, value, status, 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(formatOf(map, 0x80B3B528).back(), (std::pair<u32, u64>{1, 0x3000}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(PrivateMap, FormatsAndWholeMapOrders) {
    // IrqControl's write layout has 15 fields and its read layout five single bits; IrqStatus has
    // 7 fields and ThermalSetup 5.
    EXPECT_EQ(formatOf(map, 0x8080F4E8).size(), 15u);
    EXPECT_EQ(formatOf(map, 0xC080F4E8),
              (std::vector<std::pair<u32, u64>>{{0, 0x4}, {0, 0x40}, {0, 0x400}, {0, 0x4000}, {0, 0x40000}}));
    EXPECT_EQ(formatOf(map, 0x803C2D09).size(), 7u);  // a read-only register's whole id has no bit 30
    EXPECT_EQ(formatOf(map, 0x80C34735).size(), 5u);
    u32 four = 4;
    arm::FieldType types[8];
    u64 masks[8];
    // With room for four of the five read-layout entries, the call fails with
    // kStatusBufferTooSmall and leaves the count at 4.
    map.getRegisterFormat(0xC080F4E8, four, types, masks, status);
    EXPECT_EQ(status.getCode(), kStatusBufferTooSmall);
    EXPECT_EQ(four, 4u);
    tStatus fresh;
    // A fresh status keeps the earlier failure out of the whole-map checks. The flush writes ten
    // registers and the refresh reads eight, and they share only 0x21C, 0x244 and 0x248.
    map.markDirtyRegMap();
    map.flushRegMap(false, fresh);
    EXPECT_EQ(bus.writeOffsets(),
              (Offsets{0x204, 0x208, 0x20C, 0x210, 0x214, 0x21C, 0x220, 0x230, 0x244, 0x248}));
    bus.log.clear();
    map.refreshRegMap(fresh);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0x200, 0x218, 0x21C, 0x240, 0x244, 0x248, 0x24C, 0x258}));
    EXPECT_EQ(fresh.getCode(), 0);
}

class BridgeCore : public testing::Test {
  protected:
    RecordingAccessor bus;
    nVEXAK000::nVYX3::tTallowbyBrigoCoreRegMapT<IIoAccessor> map{&bus, 0, 0, 0xFFFFFFFF};
    tStatus status;
};

TEST_F(BridgeCore, WholeMapCountsAndOrder) {
    // The bridge map starts clean. Only after markDirtyRegMap does a flush write 33 registers, in
    // ascending offset order.
    map.flushRegMap(false, status);
    EXPECT_TRUE(bus.log.empty());
    map.markDirtyRegMap();
    map.flushRegMap(false, status);
    const Offsets writes = bus.writeOffsets();
    ASSERT_EQ(writes.size(), 33u);
    EXPECT_EQ(writes.front(), 0x58u);
    EXPECT_EQ(writes.back(), 0x300u);
    EXPECT_TRUE(std::is_sorted(writes.begin(), writes.end()));
    bus.log.clear();
    // The refresh makes 55 reads and skips 0x58. It uses 8-bit accesses at 0x88, 0x89, 0xA8 and
    // 0xA9 and 32-bit ones everywhere else.
    map.refreshRegMap(status);
    const Offsets reads = bus.readOffsets();
    EXPECT_EQ(reads.size(), 55u);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x58u), 0);
    for (const Access& a : bus.reads()) {
        const bool narrow = a.offset == 0x88 || a.offset == 0x89 || a.offset == 0xA8 || a.offset == 0xA9;
        EXPECT_EQ(a.width, narrow ? 8u : 32u) << std::hex << a.offset;
    }
    EXPECT_STREQ(map.getVersion(), "1.0.0d0");
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(BridgeCore, IdentifiersByOffsetAndLayoutBit) {
    // In this map the low bits of an id are the register's offset.
    EXPECT_EQ(formatOf(map, 0x8000005C).size(), 13u);
    EXPECT_EQ(formatOf(map, 0x4C00000C).size(), 8u);
    EXPECT_EQ(formatOf(map, 0x800000C0),
              (std::vector<std::pair<u32, u64>>{{1, 0x1F}, {0, 0x80}, {3, 0xFFFFFF00}}));
    EXPECT_EQ(formatOf(map, 0x800000E0), (std::vector<std::pair<u32, u64>>{{3, 0xFFFFFF00}}));
    EXPECT_EQ(formatOf(map, 0x80000180), (std::vector<std::pair<u32, u64>>{{0, 0x1}, {3, 0xFFFFFF00}}));
    u64 value = 0;
    // The whole read-layout id of 0x5C and the whole write-layout id of 0x0C are refused.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.get(0xC000005C, value, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.get(0x8000000C, value, s, 0); }), kStatusBadSize);
    // Position bits in a whole id are ignored.
    EXPECT_EQ(getOf(map, 0x8000005C | 0x2A000000), 0u);
    // Field ids on several offsets accept a set.
    for (u32 id :
         {0x0400005Cu, 0x0000005Cu, 0x000000C0u, 0x380000C0u, 0x040000C0u, 0x040000FCu, 0x04000184u}) {
        EXPECT_EQ(codeOf([&](tStatus& s) { map.set(id, 1, s, 0); }), 0) << std::hex << id;
    }
}

TEST_F(BridgeCore, NarrowRegistersAndFieldWidths) {
    // The 8-bit register at 0x89 keeps 0xFF of 0xFFFFFFFF. The control field at 0x58 keeps 3 of
    // all ones and 0 of 4.
    map.set(0x80000089, 0xFFFFFFFF, status, 0);
    EXPECT_EQ(map.IOPortEndianessControl.value, 0xFFu);
    map.set(0x00000058, 0xFFFFFFFF, status, 0);
    EXPECT_EQ(map.BrigoCoreControlRegister.value, 3u);
    map.set(0x00000058, 4, status, 0);
    EXPECT_EQ(map.BrigoCoreControlRegister.value, 0u);
    // The field 0x00000089 turns 2 into 1, and the forced write then goes out as an 8-bit access.
    map.set(0x80000089, 0, status, 0);
    map.set(0x00000089, 2, status, 0);
    EXPECT_EQ(map.IOPortEndianessControl.value, 1u);
    map.write(0x80000089, 1, true, status, 0);
    EXPECT_EQ(bus.log.back(), (Access{'W', 8, 0x89, 1}));
    EXPECT_EQ(getOf(map, 0x80000058), 0u);  // write-only: its shadow
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(BridgeCore, WindowTestsOnlyTheFirstByte) {
    // Only a register's first byte is tested against the window. With 4 bytes from 0x58, the
    // register at 0x58 fits and InterruptMask does not. With 5 bytes InterruptMask fits, at
    // address 4 relative to 0x58.
    map.place(arm::tWindow{0, 0x58, 4});
    EXPECT_TRUE(map.BrigoCoreControlRegister.inWindow);
    EXPECT_FALSE(map.InterruptMask.inWindow);
    map.place(arm::tWindow{0, 0x58, 5});
    EXPECT_TRUE(map.InterruptMask.inWindow);
    EXPECT_EQ(map.InterruptMask.address, 4u);
}

TEST_F(BridgeCore, WindowFieldWriters) {
    // The value 0x34567885 combines three parts under the masks the format of 0x800000C0 lists:
    // 0x25 kept to 5 under 0x1F, the enable flag 0x80, and 0x345678 shifted left by 8 under
    // 0xFFFFFF00.
    map.ConfPortWindow0Base.writeWindowEnable(true, status);
    map.ConfPortWindow0Base.writeWindowSize(0x25, status);
    map.ConfPortWindow0Base.writeWindowOffset(0x12345678, status);
    EXPECT_EQ(map.ConfPortWindow0Base.value, 0x34567885u);
    map.ConfPortWindow0Control.writeWindowPage(0x10, status);
    bus.log.clear();
    // Writing the same page again sends nothing unless forced. Forced, 0x10 goes out as 0x1000 at
    // 0xE0.
    map.ConfPortWindow0Control.writeWindowPage(0x10, status);
    EXPECT_TRUE(bus.log.empty());
    map.ConfPortWindow0Control.writeWindowPage(0x10, status, true);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0xE0, 0x1000}}));
    // The field 0x380000C4 turns 2 into 0x80, and 0 back into 0.
    map.write(0x380000C4, 2, false, status, 0);
    EXPECT_EQ(map.ConfPortWindow1Base.value, 0x80u);
    map.write(0x380000C4, 0, false, status, 0);
    EXPECT_EQ(map.ConfPortWindow1Base.value, 0u);
    EXPECT_EQ(status.getCode(), 0);
}

template <typename Aux>
void checkAuxInterface() {
    RecordingAccessor bus;
    Aux map(&bus, 0, 0, 0x20);
    // Two registers read their reset values with no bus access.
    EXPECT_EQ(getOf(map, 0x80A2EC8B), 0x21033016u);
    EXPECT_EQ(getOf(map, 0x80C86962), 0x21021214u);
    EXPECT_TRUE(bus.log.empty());
    tStatus status;
    // SlaveSetup's field 0x00C07279 clears itself: setting 1 and flushing writes 1 at 0x10, and
    // afterwards the shadow is 0 and clean.
    map.set(0x00C07279, 1, status, 0);
    map.flush(0x80C07279, false, status, 0);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x10, 1}}));
    EXPECT_EQ(getOf(map, 0x80C07279), 0u);
    EXPECT_FALSE(map.SlaveSetup.dirty);
    bus.log.clear();
    // With the field 0x04C07279 holding 1, writing the self-clearing field sends 0x101 and leaves
    // 0x100 in the shadow.
    map.set(0x04C07279, 1, status, 0);
    map.write(0x00C07279, 1, false, status, 0);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x10, 0x101}}));
    EXPECT_EQ(map.SlaveSetup.value, 0x100u);
    bus.log.clear();
    // AuxLiteSetup writes 0x11 at 0x14 and keeps 0x10, dropping its low bit.
    map.write(0x801AA956, 0x11, true, status, 0);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x14, 0x11}}));
    EXPECT_EQ(map.AuxLiteSetup.value, 0x10u);
    // Offset 0x10 also holds the register 0x80C7410C. The refresh fills it with 0x101 and leaves
    // SlaveSetup's shadow at 0x100.
    bus.registers[0x10] = 0x101;
    bus.registers[0x00] = 0x00B70000;
    map.refreshRegMap(status);
    EXPECT_EQ(getOf(map, 0x80C7410C), 0x101u);
    EXPECT_EQ(map.SlaveSetup.value, 0x100u);
    u64 value = 0;
    // The field 0x4246148B reads 183 (0xB7) from 0x00B70000, taken from the top 16-bit field of
    // its register.
    map.read(0x4246148B, value, status, 0);
    EXPECT_EQ(value, 183u);
    EXPECT_EQ(status.getCode(), 0);
    // The register 0x8046148B and its field refuse a set, and several ids refuse read, refresh or
    // flush.
    for (u32 id : {0x4246148Bu, 0x8046148Bu}) {
        EXPECT_EQ(codeOf([&](tStatus& s) { map.set(id, 1, s, 0); }), kStatusBadSize);
    }
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x00C07279, value, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.refresh(0x80C07279, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.refresh(0x801AA956, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.flush(0x80C7410C, true, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.refresh(0x4246148B, s, 0); }), kStatusBadSize);
    // The whole refresh of 0x8046148B succeeds.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.refresh(0x8046148B, s, 0); }), 0);
    u32 count = 8;
    arm::FieldType types[8];
    u64 masks[8];
    // A field's format is not supported, and the count drops to 0.
    EXPECT_EQ(codeOf([&](tStatus& s) { map.getRegisterFormat(0x4246148B, count, types, masks, s); }),
              kStatusNotSupported);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(formatOf(map, 0x8046148B),
              (std::vector<std::pair<u32, u64>>{
                  {1, 0xFF}, {1, 0x1F00}, {0, 0x2000}, {0, 0x4000}, {0, 0x8000}, {2, 0xFFFF0000}}));
    // For all eight keys, get and flush of the 0xC0 whole id are refused.
    for (u32 key : {0x46148Bu, 0xA2EC8Bu, 0xC86962u, 0xFD8D37u, 0xC07279u, 0xC7410Cu, 0x1AA956u, 0xDBA68Eu}) {
        EXPECT_EQ(codeOf([&](tStatus& s) { map.get(0xC0000000 | key, value, s, 0); }), kStatusBadSize);
        EXPECT_EQ(codeOf([&](tStatus& s) { map.flush(0xC0000000 | key, true, s, 0); }), kStatusBadSize);
    }
    bus.log.clear();
    tStatus flushStatus;
    // A non-forced flush writes nothing here, while a forced one writes 0x0C, 0x10 and 0x14.
    map.flushRegMap(false, flushStatus);
    EXPECT_TRUE(bus.log.empty());
    map.flushRegMap(true, flushStatus);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x0C, 0x10, 0x14}));
    // Neither revision returns a non-empty version string.
    EXPECT_STREQ(map.getVersion(), "");
    EXPECT_STREQ(Aux::kDefaultName, "AuxInterfaceRegMap");
}

TEST(AuxInterfaceMap, BothRevisionsBehaveAlike) {
    checkAuxInterface<nZR1BShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap>();
    checkAuxInterface<nZR1Shared::nAuxInterfaceRegMap::tAuxInterfaceRegMap>();
}

}  // namespace
}  // namespace map_checks_test
