// The modem board's maps beyond their golden tests: counts per map and per tree, the counter arrays
// (index, record order, self-clearing starts), the quirks of the setup, LO2 com, IF LO, monitor, UFM and
// memory-interface maps, the LO2 synthesizer, the containers' windows and the registration names of
// both daughter families through the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regmaps/basecard/tessor_board.h"
#include "core/regmaps/modem/altera_max10_ufm_regmap.h"
#include "core/regmaps/modem/counter_ifc_regmap.h"
#include "core/regmaps/modem/dio_config_regmap.h"
#include "core/regmaps/modem/if_lo_monitor_regmap.h"
#include "core/regmaps/modem/if_lo_regmap.h"
#include "core/regmaps/modem/lo2_com_regmap.h"
#include "core/regmaps/modem/lo2_synth_regmap.h"
#include "core/regmaps/modem/mem_interface_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_setup_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "regmaps/map_counts.h"
#include "regmaps/maps_support.h"

namespace modem_maps_test {
namespace {

using namespace maps_test;

// Leaf maps get base 0 and a window wide enough for their registers, while the three containers
// take a status and sit at 0x2000, 0x4000 and 0x6000 with 0x800 each.
TEST(ModemCounts, EveryMapAndEveryTree) {
    RecordingAccessor bus;
    tStatus s;
    nModemSetupRegMap::tModemSetupRegMapT<IIo> setup(&bus, 0, 0, kOpen);
    nLo2ComRegMap::tLo2ComRegMapT<IIo> com(&bus, 0, 0, kOpen);
    nDioConfigRegMap::tDioConfigRegMapT<IIo> dio(&bus, 0, 0, kOpen);
    // 0x300 reaches both counter arrays below 0x200 and the single registers from 0x200 upwards,
    // as the later counter test shows by cutting the window to 0x200.
    nCounterIfcRegMap::tCounterIfcRegMapT<IIo> counters(&bus, 0, 0, 0x300);
    nIfLoRegMap::tIfLoRegMapT<IIo> ifLo(&bus, 0, 0, kOpen);
    nIfLoMonitorRegMap::tIfLoMonitorRegMapT<IIo> monitor(&bus, 0, 0, 0x40);
    nAlteraMax10UfmRegMap::tAlteraMax10UfmRegMapT<IIo> ufm(&bus, 0, 0, 0x20);
    nMemInterfaceRegMap::tMemInterfaceRegMapT<IIo> mem(&bus, 0, 0, 0x20);
    nLo2SynthRegMap::tLo2SynthRegMapT<IIo> synth(&bus, 0, 0, 0x200);
    // A container row counts the writes and reads of its whole tree: Tx's 85 writes include the 71
    // of its counter interface, which the narrow-window test relies on.
    nModemTransmitRegMap::tModemTransmitRegMapT<IIo> tx(&bus, s, 0x2000, 0, 0x800);
    nModemReceiveRegMap::tModemReceiveRegMapT<IIo> rx(&bus, s, 0x4000, 0, 0x800);
    nModemCommonRegMap::tModemCommonRegMapT<IIo> common(&bus, s, 0x6000, 0, 0x800);
    const Counts rows[] = {
        {"ModemSetup", &setup, 6, 7},   {"Lo2Com", &com, 3, 2},          {"DioConfig", &dio, 1, 2},
        {"CounterIfc", &counters, 71, 138}, {"IfLo", &ifLo, 3, 2},       {"IfLoMonitor", &monitor, 1, 4},
        {"UFM", &ufm, 3, 4},            {"MemInterface", &mem, 3, 3},    {"Lo2Synth", &synth, 44, 46},
        {"Tx", &tx, 85, 161},           {"Rx", &rx, 82, 158},            {"Common", &common, 107, 116},
    };
    // One shared bus serves every row; expectCounts clears its log before the flush and again
    // before the refresh, so each count covers one map and one phase.
    for (const Counts& row : rows) expectCounts(bus, row);
    EXPECT_EQ(nModemTransmitRegMap::tModemTransmitRegMap::kAccessorSlotCount, 8u);
    EXPECT_EQ(nModemReceiveRegMap::tModemReceiveRegMap::kAccessorSlotCount, 7u);
    EXPECT_EQ(nModemCommonRegMap::tModemCommonRegMap::kAccessorSlotCount, 11u);
    // 140 registers against 138 reads and 71 writes: the walks do not touch every register, so
    // these counts cannot be derived from kRegisterCount.
    EXPECT_EQ(nCounterIfcRegMap::tCounterIfcRegMap::kRegisterCount, 140u);
}

// -- the counter interface ----------------------------------------------------------------------------

TEST(CounterIfc, ArraysArePickedByTheIndexAndIndexSixtyFourIsRefused) {
    // Base 0x2400 matches the transmit container's counter window, so element addresses here equal
    // those the board checks later (element 63 at 0x24FC).
    RecordingAccessor bus;
    nCounterIfcRegMap::tCounterIfcRegMapT<IIo> map(&bus, 0x2400, 0, 0x300);
    tStatus s;
    // The 0x80 identifier reaches the whole word and 0x00 the field holding its low 24 bits, as
    // 0xAB123456 reads back 0x123456.
    map.set(0x80B31375, 0xAB123456, s, 5);
    u64 value = 0;
    map.get(0x00B31375, value, s, 5);
    EXPECT_EQ(value, 0x123456u);
    map.get(0x80B31375, value, s, 5);
    EXPECT_EQ(value, 0xAB123456u);
    // Setting element 5 must not mark its neighbours dirty, so the index selects a single array
    // element's shadow.
    EXPECT_FALSE(map.ThresholdRegister[4].dirty);
    EXPECT_FALSE(map.ThresholdRegister[6].dirty);
    // The field keeps only its 24 bits of 0x1234567, 0x234567, and the whole word keeps its top
    // byte: 0xAB234567.
    map.set(0x00B31375, 0x1234567, s, 5);
    map.get(0x80B31375, value, s, 5);
    EXPECT_EQ(value, 0xAB234567u);
    ASSERT_EQ(s.getCode(), 0);
    // Element 63 is the last; 64 is refused with -52006 and the output left as it was.
    bus.registers[0x24FC] = 0x77;
    // Element 63 lies at 0x2400 + 63 * 4 = 0x24FC, the last slot of the 64-entry array.
    map.read(0x80B31375, value, s, 63);
    EXPECT_EQ(value, 0x77u);
    value = 0x5A5A;
    // An index past the array is refused with kStatusNotFound and the output keeps 0x5A5A, unlike
    // an unknown identifier, which zeroes it.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.get(0x80B31375, value, st, 64); }), kStatusNotFound);
    EXPECT_EQ(value, 0x5A5Au);
    EXPECT_EQ(codeOf([&](tStatus& st) { map.read(0x40BF88C7, value, st, 64); }), kStatusNotFound);
    EXPECT_EQ(value, 0x5A5Au);
    bus.log.clear();
    // The refused write leaves the bus log empty, so the index is checked before any access.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.write(0x80B31375, 1, true, st, 64); }), kStatusNotFound);
    EXPECT_TRUE(bus.log.empty());
    // The identifier is tested before the index.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.get(0x80123456, value, st, 64); }), kStatusBadSize);
    EXPECT_EQ(value, 0u);
    // Single registers ignore the index.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.get(0x80741B45, value, st, 1000); }), 0);
}

// The start word at 0x204 goes to the bus on each write, even when the value repeats, and its
// shadow then drops back to 0 and clean.
TEST(CounterIfc, StartsClearThemselvesAndWalksVisitTheSingleRegistersFirst) {
    RecordingAccessor bus;
    nCounterIfcRegMap::tCounterIfcRegMapT<IIo> map(&bus, 0, 0, 0x300);
    tStatus s;
    map.write(0x80AE7D87, 0x20, false, s, 0);
    map.write(0x80AE7D87, 0x20, false, s, 0);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x204, 0x20}, {'W', 32, 0x204, 0x20}}));
    EXPECT_EQ(map.Start0_Register.value, 0u);
    EXPECT_FALSE(map.Start0_Register.dirty);
    // When the bus fails at 0x208 the start word keeps 0x3 and stays dirty, which is what lets the
    // later flush send it again.
    bus.failWriteAt[0x208] = -9;
    EXPECT_EQ(codeOf([&](tStatus& st) { map.write(0x806C16B9, 0x3, false, st, 0); }), -9);
    EXPECT_EQ(map.Start1_Register.value, 0x3u);
    EXPECT_TRUE(map.Start1_Register.dirty);
    bus.failWriteAt.clear();
    u64 value = 0;
    // A start word cannot be read; the map answers kStatusBadSize.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.read(0x80AE7D87, value, st, 0); }), kStatusBadSize);
    map.set(0x2058B95B, 2, s, 0);
    EXPECT_EQ(map.PllMaskRegister.value, 0x2u);
    EXPECT_EQ(codeOf([&](tStatus& st) { map.refresh(0x40741B45, st, 0); }), kStatusBadSize);
    // Three fields: type 0 on bit 0, and two of type 1 covering bits 16 to 23 and 24 to 31.
    EXPECT_EQ(formatOf(map, 0x80741B45), (Format{{0, 0x1}, {1, 0xFF0000}, {1, 0xFF000000}}));
    i64 code = 0;
    // A capacity of 2 cannot hold the three fields, so the call reports kStatusBufferTooSmall
    // instead of a truncated list.
    formatOf(map, 0x80741B45, 2, &code);
    EXPECT_EQ(code, kStatusBufferTooSmall);

    // markDirtyRegMap makes every register eligible, so flushRegMap(false) writes all writable
    // words in the map's own order.
    map.markDirtyRegMap();
    bus.log.clear();
    map.flushRegMap(false, s);
    const auto writes = bus.writeOffsets();
    // 71 writes are 7 single registers at 0x204 to 0x230 followed by 64 array words from 0x000 to
    // 0x0FC.
    ASSERT_EQ(writes.size(), 71u);
    EXPECT_EQ((Offsets{writes.begin(), writes.begin() + 8}),
              (Offsets{0x204, 0x208, 0x218, 0x21C, 0x228, 0x22C, 0x230, 0x000}));
    EXPECT_EQ(writes.back(), 0x0FCu);
    // Index 1 is the 0x208 start word, still carrying 0x3 from the write that failed.
    EXPECT_EQ(bus.writes()[1].value, 0x3u);  // the start word whose write failed goes again
    bus.log.clear();
    map.refreshRegMap(s);
    const auto reads = bus.readOffsets();
    // 138 reads are 10 single registers starting at 0x200 and then 128 array words from 0x000 to
    // 0x1FC; only the first array appears in the writes.
    ASSERT_EQ(reads.size(), 138u);
    EXPECT_EQ(reads.front(), 0x200u);
    EXPECT_EQ(reads[10], 0x000u);
    EXPECT_EQ(reads.back(), 0x1FCu);
    EXPECT_EQ(s.getCode(), 0);

    // With a window of 0x200 only the arrays are reachable.
    nCounterIfcRegMap::tCounterIfcRegMapT<IIo> arraysOnly(&bus, 0, 0, 0x200);
    bus.log.clear();
    // Forcing the flush still sends the 64 array words inside the window, yet the status ends as
    // kStatusNotFound for the registers beyond it.
    EXPECT_EQ(codeOf([&](tStatus& st) { arraysOnly.flushRegMap(true, st); }), kStatusNotFound);
    EXPECT_EQ(bus.writes().size(), 64u);
    arraysOnly.CounterStatusRegister.value = 0x42;
    tStatus polled;
    // A read outside the window returns the shadow, 0x42 here, and reports kStatusNotFound in the
    // status passed to it.
    EXPECT_EQ(arraysOnly.CounterStatusRegister.readRegister(polled), 0x42u);
    EXPECT_EQ(polled.getCode(), kStatusNotFound);
}

// -- the other leaf maps -------------------------------------------------------------------------------

TEST(ModemSetup, IrqRegLayoutsSerialStrobesAndReadOnlyFields) {
    // The setup map's two identifier sets for one register share bits: after 2 and then 7 through
    // different fields, the whole word reads 7.
    RecordingAccessor bus;
    nModemSetupRegMap::tModemSetupRegMapT<IIo> map(&bus, 0, 0, 0x100);
    tStatus s;
    map.set(0x00E24337, 2, s, 0);
    map.set(0x20E24337, 7, s, 0);
    // The first field keeps only part of 0x3F, giving 0x1F0, and the second sets bit 31, so the
    // word is 0x800001F0.
    map.set(0x083614CD, 0x3F, s, 0);
    map.set(0x3E3614CD, 1, s, 0);
    EXPECT_EQ(getOf(map, 0x80E24337), 0x7u);
    EXPECT_EQ(getOf(map, 0x803614CD), 0x800001F0u);
    EXPECT_EQ(getOf(map, 0x3E3614CD), 1u);
    bus.log.clear();
    // Each strobe write sends the current word plus the strobed bit: 0x10000, then 0x10001 at
    // 0x1C, while the shadow afterwards holds only 0x10000.
    map.write(0x027957A9, 1, false, s, 0);
    map.write(0x007957A9, 1, false, s, 0);
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x1C, 0x10000}, {'W', 32, 0x1C, 0x10001}}));
    EXPECT_EQ(getOf(map, 0x807957A9), 0x10000u);
    u64 value = 7;
    // The strobe cannot be read back; the call fails with kStatusBadSize and zeroes the output it
    // was given.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.read(0x007957A9, value, st, 0); }), kStatusBadSize);
    EXPECT_EQ(value, 0u);
    // The same register has different field lists under the 0x40 and 0x80 identifiers: five masks
    // against the one-bit fields 2, 3, 6 and 7.
    EXPECT_EQ(formatOf(map, 0x40601F96), (Format{{0, 0x1}, {0, 0x2}, {0, 0x10}, {0, 0x20}, {0, 0x80000000}}));
    EXPECT_EQ(formatOf(map, 0x80601F96), singleBits({2, 3, 6, 7}));
    EXPECT_EQ(codeOf([&](tStatus& st) { map.flush(0x806BFF80, true, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { map.refresh(0x406BFF80, st, 0); }), kStatusBadSize);
    // A failed bus write still leaves the new field value in the shadow, so getOf sees 1.
    bus.failWriteAt[0x18] = -4;
    EXPECT_EQ(codeOf([&](tStatus& st) { map.write(0x10601F96, 1, false, st, 0); }), -4);
    EXPECT_EQ(getOf(map, 0x10601F96), 1u);
    bus.failWriteAt.clear();
    // With 0x18 the words at 0x18 and 0x1C fall outside; the forced flush writes 0x0, 0x4, 0xC and
    // 0x10, then ends with kStatusNotFound.
    nModemSetupRegMap::tModemSetupRegMapT<IIo> small(&bus, 0, 0, 0x18);
    bus.log.clear();
    EXPECT_EQ(codeOf([&](tStatus& st) { small.flushRegMap(true, st); }), kStatusNotFound);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{0x0, 0x4, 0xC, 0x10}));
}

TEST(ModemLeafMaps, QuickRegistersAndFixedCodes) {
    RecordingAccessor bus;
    tStatus s;
    nLo2ComRegMap::tLo2ComRegMapT<IIo> com(&bus, 0, 0, 0x10);
    // These reads happen before any write, so 3 and 0x3E come from the shadows the map starts
    // with.
    EXPECT_EQ(getOf(com, 0x8086E6C2), 3u);
    EXPECT_EQ(getOf(com, 0x00B42625), 0x3Eu);
    // Setting 2 through this field leaves the whole word at 3, so the field ignores sets.
    com.set(0x0886E6C2, 2, s, 0);
    EXPECT_EQ(getOf(com, 0x8086E6C2), 3u);
    // Writing all ones reads back 0xFFFFFE00: the low nine bits do not keep what was written.
    com.write(0x80A236D9, 0xFFFFFFFF, false, s, 0);
    EXPECT_EQ(getOf(com, 0x80A236D9), 0xFFFFFE00u);

    nIfLoRegMap::tIfLoRegMapT<IIo> ifLo(&bus, 0, 0, 0x100);
    EXPECT_EQ(getOf(ifLo, 0x023CA065), 4u);
    EXPECT_EQ(getOf(ifLo, 0x3A3CA065), 2u);
    ifLo.set(0x0E3CA065, 2, s, 0);
    EXPECT_EQ(getOf(ifLo, 0x803CA065), 0x01040401u);
    bus.log.clear();
    // Unlike the LO2 synthesizer further down, the IF LO map sends a repeated identical write to
    // the bus again, giving two writes.
    ifLo.write(0x80BB3014, 0xFFFFFFFF, false, s, 0);
    ifLo.write(0x80BB3014, 0xFFFFFFFF, false, s, 0);
    EXPECT_EQ(bus.writes().size(), 2u);
    EXPECT_EQ(getOf(ifLo, 0x80BB3014), 0xFF800003u);
    EXPECT_EQ(getOf(ifLo, 0x00BB3014), 3u);

    nIfLoMonitorRegMap::tIfLoMonitorRegMapT<IIo> monitor(&bus, 0, 0, 0x40);
    // Setting the whole monitor word is refused, while one of its fields accepts a set (to 0x2000,
    // read back as 0).
    EXPECT_EQ(codeOf([&](tStatus& st) { monitor.set(0x80EEAE99, 1, st, 0); }), kStatusBadSize);
    monitor.set(0x02EEFA46, 0x2000, s, 0);
    EXPECT_EQ(getOf(monitor, 0x02EEFA46), 0u);
    bus.registers[0x2C] = 0x00011FF0;
    u64 value = 0;
    // The read field yields 0x1FF0 from the bus word 0x00011FF0, dropping bit 16.
    monitor.read(0x40EEAE99, value, s, 0);
    EXPECT_EQ(value, 0x1FF0u);
    i64 code = 0;
    // Asking the 0x42 identifier for its format is refused with kStatusNotSupported rather than
    // kStatusBadSize.
    formatOf(monitor, 0x42EEAE99, 64, &code);
    EXPECT_EQ(code, kStatusNotSupported);

    nDioConfigRegMap::tDioConfigRegMapT<IIo> dio(&bus, 0, 0, 0x10);
    dio.set(0x004C4906, 0x1FF, s, 0);
    // 0x1FF set through the 0x00 field shows as 0xFF through the 0xBF identifier and stays 0x1FF
    // in the whole word after the 0x04 set.
    EXPECT_EQ(getOf(dio, 0xBF4C4906), 0xFFu);
    dio.set(0x044C4906, 2, s, 0);
    EXPECT_EQ(getOf(dio, 0x804C4906), 0x1FFu);

    nAlteraMax10UfmRegMap::tAlteraMax10UfmRegMapT<IIo> ufm(&bus, 0, 0, 0x20);
    EXPECT_EQ(getOf(ufm, 0x00F3F17A), 0xFFFFFu);
    EXPECT_EQ(getOf(ufm, 0x0AF3F17A), 7u);
    EXPECT_EQ(getOf(ufm, 0x0EF3F17A), 0u);
    // The field returns bits 10 to 31: 0xFFFFFC01 >> 10 = 0x3FFFFF, with bit 0 dropped.
    bus.registers[0x0] = 0xFFFFFC01;
    ufm.read(0x541E239D, value, s, 0);
    EXPECT_EQ(value, 0x3FFFFFu);
    EXPECT_EQ(s.getCode(), 0);
}

TEST(MemInterface, SharedOffsetsKeepTheirOwnShadowsAndAFlushReplaysTheEngine) {
    RecordingAccessor bus;
    // Registers here share offsets: 0x6240 carries both the setup word and a status bit, 0x6248
    // both the write data and the read data.
    nMemInterfaceRegMap::tMemInterfaceRegMapT<IIo> map(&bus, 0x6240, 0, 0x20);
    tStatus s;
    map.set(0x04DF7DA8, 2, s, 0);  // bit 8 keeps only bit 0 of a value
    EXPECT_EQ(getOf(map, 0x80DF7DA8), 0u);
    // Together the two fields make the setup word 0x15, which the forced flush sends to 0x6240.
    map.set(0x00DF7DA8, 5, s, 0);
    map.set(0x08DF7DA8, 3, s, 0);
    map.flush(0x80DF7DA8, true, s, 0);
    map.write(0x000271FB, 0xCAFE, true, s, 0);
    bus.registers[0x6240] = 0x90;
    bus.registers[0x6248] = 0x1234;
    u64 value = 0;
    // Reading the status and read-data registers fills their own shadows from the bus: 1 from
    // 0x90, 0x1234 from 0x6248.
    map.read(0x7860BC41, value, s, 0);
    EXPECT_EQ(value, 1u);
    map.read(0x80C96468, value, s, 0);
    EXPECT_EQ(value, 0x1234u);
    // The bus now holds 0x90 and 0x1234 at those offsets, yet the setup and write-data shadows
    // keep 0x15 and 0xCAFE because each register has its own.
    EXPECT_EQ(getOf(map, 0x80DF7DA8), 0x15u);   // the setup's shadow is its own
    EXPECT_EQ(getOf(map, 0x800271FB), 0xCAFEu);  // and so is the write data's
    // The setup word is write-only and the read data read-only, so each refuses the other
    // direction with kStatusBadSize.
    EXPECT_EQ(codeOf([&](tStatus& st) { map.read(0x80DF7DA8, value, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { map.set(0x80C96468, 1, st, 0); }), kStatusBadSize);
    map.markDirtyRegMap();
    bus.log.clear();
    map.flushRegMap(false, s);
    // Every writable word in offset order; 0x6244 goes out as 0 because nothing set it.
    EXPECT_EQ(bus.writes(), (std::vector<Access>{{'W', 32, 0x6240, 0x15}, {'W', 32, 0x6244, 0}, {'W', 32, 0x6248, 0xCAFE}}));
    bus.log.clear();
    map.refreshRegMap(s);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0x6240, 0x6244, 0x6248}));
    EXPECT_EQ(s.getCode(), 0);
}

TEST(Lo2Synth, OwnRegistersOnlyAndTheLmxMember) {
    RecordingAccessor bus;
    nLo2SynthRegMap::tLo2SynthRegMapT<IIo> synth(&bus, 0x6400, 0, 0x200);
    tStatus s;
    synth.set(0x049B2347, 5, s, 0);
    // The 0x04 field puts 5 at its place in the word, which reads 0x100.
    EXPECT_EQ(getOf(synth, 0x809B2347), 0x100u);
    bus.log.clear();
    synth.write(0x049B2347, 5, false, s, 0);
    EXPECT_EQ(bus.writes().size(), 1u);
    // The second write of the same value adds no bus access; the first already sent it.
    synth.write(0x049B2347, 5, false, s, 0);
    EXPECT_EQ(bus.writes().size(), 1u);
    bus.registers[0x6508] = 0xFFFF8001;
    u64 value = 0;
    // Only the low 16 bits of 0xFFFF8001 reach the field: 0x8001.
    synth.read(0x4065F17C, value, s, 0);
    EXPECT_EQ(value, 0x8001u);
    // Both identifiers are refused with kStatusBadSize by the synthesizer map itself.
    EXPECT_EQ(codeOf([&](tStatus& st) { synth.flush(0x405EF8F6, true, st, 0); }), kStatusBadSize);
    EXPECT_EQ(codeOf([&](tStatus& st) { synth.get(0x80AF70BF, value, st, 0); }), kStatusBadSize);
    bus.log.clear();
    synth.refreshRegMap(s);
    const auto reads = bus.readOffsets();
    // 46 reads start with the three words at 0x6500, 0x6504 and 0x6508 and only then go back to
    // 0x6400.
    ASSERT_EQ(reads.size(), 46u);
    EXPECT_EQ((Offsets{reads.begin(), reads.begin() + 4}), (Offsets{0x6500, 0x6504, 0x6508, 0x6400}));
    EXPECT_EQ(s.getCode(), 0);
}

// -- containers and the board ----------------------------------------------------------------------------

TEST(ModemContainers, WindowsAndRefusals) {
    RecordingAccessor bus;
    tStatus s;
    nModemCommonRegMap::tModemCommonRegMapT<IIo> common(&bus, s, 0x6000, 0, 0x800);
    // A child's base is the container base plus its offset, and the nested Lmx window sits at
    // 0x6600 with 0x100 inside the LO2 B synthesizer's 0x200.
    EXPECT_EQ(common.ModemSetupWin.baseAddress, 0x6300u);
    EXPECT_EQ(common.Lo2B_SynthWin.windowSize, 0x200u);
    EXPECT_EQ(common.Lo2B_SynthWin.Lmx2592Win.baseAddress, 0x6600u);
    EXPECT_EQ(common.Lo2B_SynthWin.Lmx2592Win.windowSize, 0x100u);
    u64 value = 3;
    // The container does not answer a synthesizer identifier; it fails with kStatusBadSize and
    // zeroes the output.
    EXPECT_EQ(codeOf([&](tStatus& st) { common.get(0x809B2347, value, st, 0); }), kStatusBadSize);
    EXPECT_EQ(value, 0u);
    nModemTransmitRegMap::tModemTransmitRegMapT<IIo> narrow(&bus, s, 0x2000, 0, 0x400);
    // With a 0x400 window the counter interface, which starts 0x400 into the container, gets no
    // window at all, while the JTAG interface keeps its 0x100.
    EXPECT_EQ(narrow.TxCounterWin.windowSize, 0u);
    EXPECT_EQ(narrow.JtagInterfaceWin.windowSize, 0x100u);
    nModemTransmitRegMap::tModemTransmitRegMapT<IIo> monitorCut(&bus, s, 0x2000, 0, 0x320);
    // A 0x320 window leaves the monitor 0x20 of its window and the Lo2A lock manager none.
    EXPECT_EQ(monitorCut.IfTxLoMonitorWin.windowSize, 0x20u);
    EXPECT_EQ(monitorCut.Lo2A_LockMgmt.windowSize, 0u);
    bus.log.clear();
    EXPECT_EQ(codeOf([&](tStatus& st) { narrow.flushRegMap(true, st); }), kStatusNotFound);
    // 85 - 71 = 14 writes: every child but the counter interface is flushed before the status ends
    // with kStatusNotFound.
    EXPECT_EQ(bus.writes().size(), 85u - 71u);  // every member but the counters
}

// Registration order for the modem part: each container's own name, then each child's name built
// from the window and map names joined by underscores, nested windows extending the name further.
const std::vector<std::string> kModemNames = {
    "Modem_ModemTransmitRegMap",
    "Modem_ModemTransmitRegMap_JtagInterfaceWin_JtagInterfaceRegMap",
    "Modem_ModemTransmitRegMap_IfTxLoWin_IfLoRegMap",
    "Modem_ModemTransmitRegMap_IfTxLoMonitorWin_IfLoMonitorRegMap",
    "Modem_ModemTransmitRegMap_Lo2A_LockMgmt_LockMgmtRegMap",
    "Modem_ModemTransmitRegMap_Lo2B_LockMgmt_LockMgmtRegMap",
    "Modem_ModemTransmitRegMap_TxCounterWin_CounterIfcRegMap",
    "Modem_ModemTransmitRegMap_AuxInterfaceWin_AuxInterfaceRegMap",
    "Modem_ModemReceiveRegMap",
    "Modem_ModemReceiveRegMap_IfRxLoWin_IfLoRegMap",
    "Modem_ModemReceiveRegMap_IfRxLoMonitorWin_IfLoMonitorRegMap",
    "Modem_ModemReceiveRegMap_Lo2A_LockMgmt_LockMgmtRegMap",
    "Modem_ModemReceiveRegMap_Lo2B_LockMgmt_LockMgmtRegMap",
    "Modem_ModemReceiveRegMap_RxCounterWin_CounterIfcRegMap",
    "Modem_ModemReceiveRegMap_AuxInterfaceWin_AuxInterfaceRegMap",
    "Modem_ModemCommonRegMap",
    "Modem_ModemCommonRegMap_Lo2ComWin_Lo2ComRegMap",
    "Modem_ModemCommonRegMap_DioConfigWin_DioConfigRegMap",
    "Modem_ModemCommonRegMap_AlteraUfmWin_AlteraMax10UfmRegMap",
    "Modem_ModemCommonRegMap_CalFlashWin_MemInterfaceRegMap",
    "Modem_ModemCommonRegMap_ModemSetupWin_ModemSetupRegMap",
    "Modem_ModemCommonRegMap_Lo2A_SynthWin_Lo2SynthRegMap",
    "Modem_ModemCommonRegMap_Lo2A_SynthWin_Lo2SynthRegMap_Lmx2592Win_Lmx2592RegMap",
    "Modem_ModemCommonRegMap_Lo2B_SynthWin_Lo2SynthRegMap",
    "Modem_ModemCommonRegMap_Lo2B_SynthWin_Lo2SynthRegMap_Lmx2592Win_Lmx2592RegMap",
    "Modem_ModemCommonRegMap_AuxInterfaceWin_AuxInterfaceRegMap",
};

// Keeps only the names of the two daughter families, dropping those the board registers for
// itself.
std::vector<std::string> daughterPart(const std::vector<std::string>& names) {
    return namesStartingWith(names, {"Modem_", "Lo1_"});
}

TEST(ModemRegistration, TheBoardRegistersBothDaughterFamilies) {
    RecordingAccessor bus;
    tStatus status;
    nTessorBoard::tTessorBoard board(&bus, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_NE(board.modemCommon, nullptr);
    // The host map's endpoint slot and the board's member point to the same transmit container.
    EXPECT_EQ(board.hostMap->TxConfigEndpointWin.ModemSlot, board.modemTransmit);
    auto& tx = *static_cast<nModemTransmitRegMap::tModemTransmitRegMap*>(board.modemTransmit);
    EXPECT_EQ(tx.TxCounterWin.ThresholdRegister[63].address, 0x24FCu);
    NameRegistry registry;
    board.addToDispatcher(registry, status);
    ASSERT_EQ(status.getCode(), 0);
    const auto names = daughterPart(registry.added);
    // 51 daughter names: the 26 modem names listed above followed by 25 more from the other
    // family.
    ASSERT_EQ(names.size(), 51u);
    EXPECT_EQ((std::vector<std::string>{names.begin(), names.begin() + 26}), kModemNames);
    size_t longer = 0;
    for (const auto& n : names) longer += n.size() > 63;
    // Six of the joined names are longer than 63 characters.
    EXPECT_EQ(longer, 6u);
    board.removeFromDispatcher(registry, status);
    EXPECT_EQ(status.getCode(), 0);
    // Removal after a full registration leaves nothing registered, so every name added is removed
    // once.
    EXPECT_TRUE(registry.names.empty());
}

TEST(ModemRegistration, AMissingDaughterEndsRegistrationWithNotFound) {
    RecordingAccessor bus;
    tStatus status;
    nTessorBoard::tTessorBoard board(&bus, status);
    ASSERT_EQ(status.getCode(), 0);
    // The slot is cleared before the container is deleted and nulled, so no pointer to the freed
    // container is left.
    board.hostMap->RxConfigEndpointWin.ModemSlot = nullptr;
    delete board.modemReceive;
    board.modemReceive = nullptr;
    NameRegistry registry;
    board.addToDispatcher(registry, status);
    EXPECT_EQ(status.getCode(), kStatusNotFound);
    ASSERT_FALSE(registry.added.empty());
    // Registration stops right after the transmit tree's last child, so no receive or common names
    // are added.
    EXPECT_EQ(registry.added.back(), "Modem_ModemTransmitRegMap_AuxInterfaceWin_AuxInterfaceRegMap");
    // 8 daughter names: the transmit container and its seven children.
    EXPECT_EQ(daughterPart(registry.added).size(), 8u);
}

TEST(ModemRegistration, SkipSelfAndNullNames) {
    RecordingAccessor bus;
    tStatus s;
    nModemCommonRegMap::tModemCommonRegMapT<IIo> common(&bus, s, 0x6000, 0, 0x800);
    NameRegistry named;
    // With the name given and the last argument true, the container's own name is not added: 10 of
    // the 11 common names in kModemNames.
    common.addToDispatcher(named, s, "Modem_ModemCommonRegMap", true);
    EXPECT_EQ(named.added.size(), 10u);
    nModemTransmitRegMap::tModemTransmitRegMapT<IIo> tx(&bus, s, 0x2000, 0, 0x800);
    NameRegistry unnamed;
    // A null prefix makes the container's bare name the start of each joined name; index 6 is the
    // counter window, as in the board order.
    tx.addToDispatcher(unnamed, s, nullptr, false);
    EXPECT_EQ(unnamed.added[0], "ModemTransmitRegMap");
    EXPECT_EQ(unnamed.added[6], "ModemTransmitRegMap_TxCounterWin_CounterIfcRegMap");
    NameRegistry empty;
    tStatus removal;
    // On an empty registry the first removal fails with kNotRegistered, yet all eight names of the
    // transmit tree are still tried.
    tx.removeFromDispatcher(empty, removal, nullptr, false);
    EXPECT_EQ(removal.getCode(), kNotRegistered);
    EXPECT_EQ(empty.removed.size(), 8u);  // every name tried
}

}  // namespace
}  // namespace modem_maps_test
