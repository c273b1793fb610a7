// The basecard's leaf maps: the edge cases their users rely on, with the exact bus traffic.
#include <gtest/gtest.h>

#include "core/regmaps/basecard/aux_interface_regmap.h"
#include "core/regmaps/basecard/core_brd_regmap.h"
#include "core/regmaps/basecard/endpoint_regmap.h"
#include "core/regmaps/basecard/if_rx_regmap.h"
#include "core/regmaps/basecard/if_setup_regmap.h"
#include "core/regmaps/basecard/if_trx_regmap.h"
#include "core/regmaps/basecard/if_tx_regmap.h"
#include "core/regmaps/basecard/jtag_interface_regmap.h"
#include "core/regmaps/basecard/limiter_regmap.h"
#include "core/regmaps/basecard/monitor_regmap.h"
#include "regmaps/maps_support.h"

namespace {

using namespace maps_test;
using qokova::kernel::IIoAccessor;

// Reading the status bit at 0x380C costs one 32-bit bus read, and 0x100 sets bit 8, so the value
// is 1. The ids that differ only in their top byte then succeed or fail at refresh. A failing read
// of the setup id still clears the caller's value from 7 to 0.
TEST(EndpointMap, SetupAndStatusShareAnAddressButNotTheirIds) {
    RecordingAccessor bus;
    nEndpointRegMap::tEndpointRegMapT<IIoAccessor> map(&bus, 0x3800, 0, 0x800);
    tStatus status;
    bus.registers[0x380C] = 0x100;
    u64 value = 0;
    map.read(0x44A098DD, value, status, 0);  // ConnAuxStatus bit 8
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'R', 32, 0x380C, 0x100}}));
    EXPECT_EQ(codeOf([&](tStatus& s) { map.refresh(0x44A098DD, s, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.refresh(0x80A098DD, s, 0); }), 0);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.refresh(0x00A098DD, s, 0); }), 0);
    value = 7;
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x8001748E, value, s, 0); }),
              kStatusBadSize);  // ConnTestSetup
    EXPECT_EQ(value, 0u);
    // Setting 2 into bits 4-6 gives 2 << 4 = 0x20. The next set, with 5 through the other id,
    // changes only bit 0 and leaves that 0x20 in place.
    map.set(0x08DB2988, 2, status, 0);  // ConnAuxSetup bits 4-6
    EXPECT_EQ(map.ConnAuxSetup.value, 0x20u);
    map.set(0x00DB2988, 5, status, 0);
    EXPECT_EQ(map.ConnAuxSetup.value, 0x21u);
    bus.log.clear();
    // The bus gets all ones, but the cached setup value drops bit 12 (0xFFFFFFFF minus 0x1000 is
    // 0xFFFFEFFF). The status record at the same address keeps the 0x100 it read.
    map.write(0x80DB2988, 0xFFFFFFFF, false, status, 0);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x380C, 0xFFFFFFFF}}));
    EXPECT_EQ(map.ConnAuxSetup.value, 0xFFFFEFFFu);
    EXPECT_EQ(map.ConnAuxStatus.value, 0x100u);  // the status record keeps its own value
    // a single 32-bit field answers to its field id as well
    map.set(0x0064E247, 0x12345678, status, 0);
    EXPECT_EQ(getOf(map, 0x8064E247), 0x12345678u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(EndpointMap, FormatsAndWholeMapOrder) {
    RecordingAccessor bus;
    nEndpointRegMap::tEndpointRegMapT<IIoAccessor> map(&bus, 0x3800, 0, 0x800);
    // A format lists its entries as mask pairs. This one has six, so a buffer of five entries
    // fails with kStatusBufferTooSmall.
    EXPECT_EQ(
        formatOf(map, 0x80289E67),
        (Format{{2, 0xFFFF}, {0, 0x10000}, {0, 0x20000}, {0, 0x100000}, {0, 0x1000000}, {0, 0x10000000}}));
    i64 code = 0;
    formatOf(map, 0x80289E67, 5, &code);
    EXPECT_EQ(code, kStatusBufferTooSmall);
    EXPECT_EQ(formatOf(map, 0x80DB2988).size(), 9u);
    tStatus status;
    // Flushing a clean map writes nothing. After markDirtyRegMap, the flush writes the eight
    // registers in ascending address order, while the whole-map refresh reads only 0x3800 and
    // 0x380C.
    map.flushRegMap(false, status);
    EXPECT_TRUE(bus.log.empty());
    map.markDirtyRegMap();
    map.flushRegMap(false, status);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x3800, 0x380C, 0x3900, 0x3904, 0x3908, 0x3910, 0x3914, 0x3918}));
    bus.log.clear();
    map.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0x3800, 0x380C}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST(IfSetupMap, IrqRegHasTwoLayoutsAndPulses) {
    RecordingAccessor bus;
    nIfSetupRegMap::tIfSetupRegMapT<IIoAccessor> map(&bus, 0x6B00, 0, 0x100);
    tStatus status;
    // The write layout and the read layout share 0x6B18. The bus gets 0xFF, but the cache keeps
    // only bits 0, 1, 4 and 5 (0x33), the bits the read-layout format lists below bit 31.
    map.write(0x80601F96, 0xFF, false, status, 0);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x6B18, 0xFF}}));
    EXPECT_EQ(map.IrqReg.value, 0x33u);
    bus.registers[0x6B18] = 0x80000011;
    u64 value = 0;
    // The whole read-layout id returns 0x80000011 as read, and its bit 4 is 1. A read through a
    // write-layout bit, or a set through a read-layout bit, fails with kStatusBadSize.
    map.read(0xC0601F96, value, status, 0);
    EXPECT_EQ(value, 0x80000011u);
    map.read(0x48601F96, value, status, 0);  // read-layout bit 4
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(codeOf([&](tStatus& s) { map.read(0x10601F96, value, s, 0); }), kStatusBadSize);  // write bit 2
    EXPECT_EQ(codeOf([&](tStatus& s) { map.set(0x48601F96, 1, s, 0); }), kStatusBadSize);
    EXPECT_EQ(formatOf(map, 0x80601F96), singleBits({2, 3, 6, 7}));
    EXPECT_EQ(formatOf(map, 0xC0601F96), singleBits({0, 1, 4, 5, 31}));
    i64 code = 0;
    // This format needs exactly 27 entries: 26 is too small and returns nothing, and with 27 the
    // last entry is the single bit 26.
    EXPECT_TRUE(formatOf(map, 0x801C08D3, 26, &code).empty());
    EXPECT_EQ(code, kStatusBufferTooSmall);
    const Format regulation = formatOf(map, 0x801C08D3, 27);
    ASSERT_EQ(regulation.size(), 27u);
    EXPECT_EQ(regulation.back(), (std::pair<u32, u64>{0, 0x4000000}));
    // For a two-bit field at bits 1-2, 6 keeps its low two bits, 0b10, and shifts them left by
    // one, giving 0x4.
    map.set(0x2061ED0E, 6, status, 0);  // IfPowerConversion bits 1-2
    EXPECT_EQ(map.IfPowerConversion.value, 0x4u);
    bus.log.clear();
    map.markDirtyRegMap();
    // The dirty flush skips 0x6B08 and 0x6B14.
    map.flushRegMap(false, status);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x6B00, 0x6B04, 0x6B0C, 0x6B10, 0x6B18}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST(SlaveInterfaceMap, PulsesSharedOffsetsAndANarrowWindow) {
    RecordingAccessor bus;
    // Only 0x10 bytes are mapped, so the refresh reads the four registers that fit and then
    // reports kStatusNotFound.
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<IIoAccessor> narrow(&bus, 0x2800, 0, 0x10);
    tStatus status;
    narrow.refreshRegMap(status);
    EXPECT_EQ(status.getCode(), kStatusNotFound);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0x2800, 0x2804, 0x2808, 0x280C}));

    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<IIoAccessor> map(&bus, 0x2800, 0, 0x100);
    bus.log.clear();
    tStatus ok;
    // The cache drops bits 0 and 1 of 0x1113, giving 0x1110, and the same write repeated still
    // reaches the bus a second time.
    map.write(0x80C07279, 0x1113, false, ok, 0);
    EXPECT_EQ(map.SlaveSetup.value, 0x1110u);
    map.write(0x80C07279, 0x1113, false, ok, 0);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0x2810, 0x1113}, {'W', 32, 0x2810, 0x1113}}));
    EXPECT_EQ(formatOf(map, 0x8046148B),
              (Format{{1, 0xFF}, {1, 0x1F00}, {0, 0x2000}, {0, 0x4000}, {0, 0x8000}, {2, 0xFFFF0000}}));
    EXPECT_EQ(map.kAccessorSlotCount, 1u);
    EXPECT_EQ(ok.getCode(), 0);
}

TEST(JtagMap, ControlPulseAndSeparateDataRecords) {
    RecordingAccessor bus;
    nShared::nJtagInterfaceRegMap::tJtagInterfaceRegMapT<IIoAccessor> map(&bus, 0x100, 0, 0x100);
    tStatus status;
    // The bus sees the full value, while the cache drops bit 8 (0x00FFF31F becomes 0x00FFF21F).
    map.write(0x80FE2389, 0x00FFF31F, false, status, 0);
    EXPECT_EQ(bus.writes().back().value, 0x00FFF31Fu);
    EXPECT_EQ(map.JtagControl.value, 0x00FFF21Fu);
    // Refreshing the data record that reads 0x100 leaves the other data record's cached 0xABCD1234
    // alone.
    map.write(0x803640B7, 0xABCD1234, false, status, 0);
    bus.registers[0x100] = 0x15555;
    map.refresh(0x806F87C0, status, 0);
    EXPECT_EQ(getOf(map, 0x803640B7), 0xABCD1234u);
    EXPECT_EQ(getOf(map, 0x806F87C0), 0x15555u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(IdentityMaps, CoreBoardRoutingAndLimiter) {
    RecordingAccessor bus;
    nCoreBrdRegMap::tCoreBrdRegMapT<IIoAccessor> core(&bus, 0, 0, 0x100);
    tStatus status;
    bus.registers[0x0] = 0x32004254;
    u64 value = 0;
    // With 0x32004254 in register 0, the field read returns the upper half word, 0x3200.
    core.read(0x4248A13C, value, status, 0);
    EXPECT_EQ(value, 0x3200u);
    EXPECT_EQ(codeOf([&](tStatus& s) { core.get(0x0048A13C, value, s, 0); }), kStatusBadSize);
    // A 33-bit value set into this 32-bit register keeps only its low 32 bits: 0x123456789 becomes
    // 0x23456789.
    core.set(0x00A5BE86, 0x123456789ull, status, 0);
    EXPECT_EQ(core.DeviceScratch.value, 0x23456789u);
    for (u32 id : {0x8048A13Cu, 0x808F37A2u, 0x40E1E356u}) {
        EXPECT_EQ(codeOf([&](tStatus& s) { core.set(id, 1, s, 0); }), kStatusBadSize) << std::hex << id;
    }

    nLimiterRegMap::tLimiterRegMapT<IIoAccessor> limiter(&bus, 0xC000, 0, 0x1000);
    bus.log.clear();
    // Every id in this list, including one the map does not define, is refused by set, write and
    // flush alike.
    for (u32 id : {0x80A50509u, 0x40A50509u, 0x80162301u, 0x8001C36Au, 0x4E6F249Bu, 0x12345678u}) {
        EXPECT_EQ(codeOf([&](tStatus& s) { limiter.set(id, 1, s, 0); }), kStatusBadSize);
        EXPECT_EQ(codeOf([&](tStatus& s) { limiter.write(id, 1, true, s, 0); }), kStatusBadSize);
        EXPECT_EQ(codeOf([&](tStatus& s) { limiter.flush(id, true, s, 0); }), kStatusBadSize);
    }
    // A dirty flush of this map still writes nothing to the bus.
    limiter.markDirtyRegMap();
    limiter.flushRegMap(true, status);
    EXPECT_TRUE(bus.log.empty());
    // The format is a 16-bit field, three 2-bit fields at bits 16-21, and single bits 28 to 31.
    EXPECT_EQ(formatOf(limiter, 0x8001C36A), (Format{{2, 0xFFFF},
                                                     {1, 0x30000},
                                                     {1, 0xC0000},
                                                     {1, 0x300000},
                                                     {0, 0x10000000},
                                                     {0, 0x20000000},
                                                     {0, 0x40000000},
                                                     {0, 0x80000000}}));
    // readRegister goes straight to the bus, which is why 0xC004 leads the log. The whole-map
    // refresh then reads 0xC000, 0xC004, 0xC010 and 0xC014.
    bus.registers[0xC004] = 0x80000001;
    EXPECT_EQ(limiter.SessionRequest.readRegister(status), 0x80000001u);
    limiter.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0xC004, 0xC000, 0xC004, 0xC010, 0xC014}));
    EXPECT_EQ(limiter.kAccessorSlotCount, 1u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(IfPathMaps, ResetsAndQuickRegisters) {
    RecordingAccessor bus;
    nIfTxRegMap::tIfTxRegMapT<IIoAccessor> tx(&bus, 0x2B00, 0, 0x100);
    nIfRxRegMap::tIfRxRegMapT<IIoAccessor> rx(&bus, 0x4B00, 0, 0x100);
    nIfTrxRegMap::tIfTrxRegMapT<IIoAccessor> trx(&bus, 0x6A00, 0, 0x100);
    nMonitorRegMap::tMonitorRegMapT<IIoAccessor> monitor(&bus, 0x2A00, 0, 0x100);
    tStatus status;
    // Clearing the register and then calling reinitialize restores its reset value 0x2033. The
    // same id gives a different reset value in each of the three interface maps.
    tx.set(0x803CA065, 0, status, 0);
    tx.reinitialize();
    EXPECT_EQ(getOf(tx, 0x803CA065), 0x2033u);
    EXPECT_EQ(getOf(rx, 0x803CA065), 0x33u);
    EXPECT_EQ(getOf(trx, 0x803CA065), 0x2222u);
    EXPECT_EQ(getOf(monitor, 0x80EEFA46), 0x5A00550u);
    EXPECT_EQ(getOf(tx, 0x80E95C1E), 0x3E3E3Eu);

    // 0x7F masked to the field's six bits is 0x3F, and 0x3F << 6 is 0xFC0.
    tx.set(0x18738C08, 0x7F, status, 0);  // IfTxQuick bits 6-11
    EXPECT_EQ(tx.IfTxQuick.value, 0xFC0u);
    // The bus gets 0x12345678, but the cache keeps only bits 24 and up, so it holds 0x12000000.
    tx.write(0x80738C08, 0x12345678, false, status, 0);
    EXPECT_EQ(bus.writes().back(), (Access{'W', 32, 0x2B10, 0x12345678}));
    EXPECT_EQ(tx.IfTxQuick.value, 0x12000000u);
    bus.log.clear();
    // Both identical writes reach 0x6A10, while the cached value stays 0.
    trx.write(0x8092C96E, 0x3F, false, status, 0);
    trx.write(0x8092C96E, 0x3F, false, status, 0);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x6A10, 0x6A10}));
    EXPECT_EQ(trx.IfTrxQuick.value, 0u);
    EXPECT_EQ(codeOf([&](tStatus& s) { rx.refresh(0x80A3B932, s, 0); }), kStatusBadSize);
    bus.log.clear();
    // The rx map refreshes only its first two registers.
    rx.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0x4B00, 0x4B04}));
    // 0x10555 sets bit 16, so the one-bit read returns 1.
    bus.registers[0x2A2C] = 0x10555;
    u64 value = 0;
    monitor.read(0x42EEAE99, value, status, 0);  // TempSenseReader bit 16
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace
