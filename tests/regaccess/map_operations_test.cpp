// The operations of a generated leaf map, one row per behaviour, over the generated test map.
#include <functional>
#include <string>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "regaccess/test_map_support.h"

namespace regaccess_test {
namespace {

using nQOAPALS100::tStatus;

// Each case gets a fresh map over a recording bus, placed at kBase with a window of kWindowSize.
struct World {
    RecordingAccessor bus;
    TestMap map{&bus, kBase, 0, kWindowSize};
    tStatus status;
    // Out starts at 0xDEADBEEF so a case can tell an output left untouched from one zeroed or
    // written.
    u64 out = 0xDEADBEEF;
    // Reads the cached value with its own status and asserts success. Helper calls therefore never
    // change w.status, which the table row checks.
    u64 get(u32 id) {
        tStatus local;
        u64 value = 0;
        map.get(id, value, local, 0);
        EXPECT_EQ(local.getCode(), 0) << std::hex << id;
        return value;
    }
};

// One row of the table. Act runs map operations on w.status, code is the status code expected
// afterwards, and check inspects the bus log and cache.
struct Case {
    const char* what;
    std::function<void(World&)> act;
    i64 code;
    std::function<void(World&)> check;
};

const Case kCases[] = {
    {"set of a field to its value leaves the register clean, and a flush writes nothing",
     [](World& w) {
         // Select already holds 4 after reset, so the set changes nothing and the register stays
         // clean. A flush of a clean register without force makes no access.
         w.map.set(fieldId("Switches", "Select"), 4, w.status, 0);
         w.map.flush(wholeId("Switches"), false, w.status, 0);
     },
     0,
     [](World& w) {
         EXPECT_FALSE(w.map.Switches.dirty);
         EXPECT_TRUE(w.bus.log.empty());
     }},
    {"set of a bool field with 2 stores 1",
     [](World& w) { w.map.set(fieldId("Switches", "Mode"), 2, w.status, 0); }, 0,
     [](World& w) {
         EXPECT_EQ(w.get(fieldId("Switches", "Mode")), 1u);
         EXPECT_TRUE(w.map.Switches.dirty);
     }},
    {"set of a 3-bit field with 9 keeps its low bits",
     [](World& w) { w.map.set(fieldId("Switches", "Select"), 9, w.status, 0); }, 0,
     [](World& w) {
         // 9 is binary 1001, and keeping its low 3 bits gives 1. Writing that into bits 8 to 10 of
         // the reset value 0x11040401 gives 0x11040101.
         EXPECT_EQ(w.get(fieldId("Switches", "Select")), 1u);
         EXPECT_EQ(w.map.Switches.value, 0x11040101u);
     }},
    {"a field that keeps only bit 0: 2 stores 0, 3 stores 1",
     [](World& w) {
         // Polarity keeps only bit 0 of what is stored: 2 stores 0 and 3 stores 1.
         w.map.set(fieldId("Switches", "Polarity"), 2, w.status, 0);
         w.out = w.get(fieldId("Switches", "Polarity"));
         w.map.set(fieldId("Switches", "Polarity"), 3, w.status, 0);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.out, 0u);
         EXPECT_EQ(w.get(fieldId("Switches", "Polarity")), 1u);
     }},
    {"Switches after reset: the 3-bit field at bit 8 reads 4",
     [](World& w) { w.map.get(0x043CA065, w.out, w.status, 0); }, 0, [](World& w) { EXPECT_EQ(w.out, 4u); }},
    {"a whole identifier with field-position bits set names the whole register",
     [](World& w) { w.map.get(0x803CA065 | 0x3F000000, w.out, w.status, 0); }, 0,
     [](World& w) { EXPECT_EQ(w.out, 0x11040401u); }},
    {"read of a write-only register is refused",
     [](World& w) { w.map.read(wholeId("Command"), w.out, w.status, 0); }, nQOAPALS100::kStatusBadSize,
     [](World& w) {
         // A refused read still zeroes the output and makes no bus access.
         EXPECT_EQ(w.out, 0u);
         EXPECT_TRUE(w.bus.log.empty());
     }},
    {"read of a write-layout field the read layout lacks is refused",
     [](World& w) { w.map.read(fieldId("Control", "Start"), w.out, w.status, 0); },
     nQOAPALS100::kStatusBadSize, [](World& w) { EXPECT_TRUE(w.bus.log.empty()); }},
    {"set of a read-only register is refused and changes nothing",
     [](World& w) { w.map.set(wholeId("Status"), 5, w.status, 0); }, nQOAPALS100::kStatusBadSize,
     [](World& w) {
         // A refused set leaves both the value and the dirty flag as they were.
         EXPECT_EQ(w.map.Status.value, 0u);
         EXPECT_FALSE(w.map.Status.dirty);
     }},
    {"set of a read-layout field is refused",
     [](World& w) { w.map.set(fieldId("Control", "Busy"), 1, w.status, 0); }, nQOAPALS100::kStatusBadSize,
     [](World& w) { EXPECT_EQ(w.map.Control.value, 0u); }},
    {"get serves write-only and read-only registers alike",
     [](World& w) {
         // Get reads the cache whatever the register's direction. Status is filled directly, and
         // its Count field takes 0x12 from 0x1234.
         w.map.set(wholeId("Command"), 0x70, w.status, 0);
         w.out = w.get(wholeId("Command"));
         w.map.Status.value = 0x1234;
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.out, 0x70u);
         EXPECT_EQ(w.get(fieldId("Status", "Count")), 0x12u);
     }},
    {"read outside the window fails with -52006 and still returns the cached value",
     [](World& w) {
         // Out of the window, read makes no access but still hands back the cached 0x55 while
         // reporting the failure.
         w.map.Far.value = 0x55;
         w.map.read(wholeId("Far"), w.out, w.status, 0);
     },
     nQOAPALS100::kStatusNotFound,
     [](World& w) {
         EXPECT_EQ(w.out, 0x55u);
         EXPECT_TRUE(w.bus.log.empty());
     }},
    {"a forced flush outside the window fails with -52006 and leaves the register dirty",
     [](World& w) {
         w.map.set(wholeId("Far"), 1, w.status, 0);
         w.map.flush(wholeId("Far"), true, w.status, 0);
     },
     nQOAPALS100::kStatusNotFound,
     [](World& w) {
         EXPECT_TRUE(w.map.Far.dirty);
         EXPECT_TRUE(w.bus.log.empty());
     }},
    {"flushRegMap with one register outside the window writes all others and reports -52006",
     [](World& w) {
         // FlushRegMap goes on past the register it cannot reach. The log shows the others written
         // once each, in record order, and Far stays dirty.
         w.map.markDirtyRegMap();
         w.map.flushRegMap(false, w.status);
     },
     nQOAPALS100::kStatusNotFound,
     [](World& w) {
         std::vector<Access> expected = {
             {'W', 32, kBase + 0x00, 0x11040401}, {'W', 32, kBase + 0x08, 0},
             {'W', 32, kBase + 0x0C, 0},          {'W', 64, kBase + 0x10, 0x100000000},
             {'W', 8, kBase + 0x18, 0},           {'W', 16, kBase + 0x1A, 0},
             {'W', 32, kBase + 0x20, 0},          {'W', 32, kBase + 0x24, 0},
             {'W', 32, kBase + 0x28, 0},          {'W', 32, kBase + 0x2C, 0}};
         // Wide's reset value 0x100000000 goes out as one 64-bit write. Narrow and Half go out as
         // 8-bit and 16-bit writes.
         EXPECT_EQ(w.bus.log, expected);
         EXPECT_TRUE(w.map.Far.dirty);
     }},
    {"markDirtyRegMap then flushRegMap(false) writes every writable register once and leaves all clean",
     [](World& w) {
         // Widening the window to 0x100 brings Far into reach. The second flushRegMap then finds
         // nothing dirty, so the total stays at 11 writes.
         w.map.place(arm::tWindow{kBase, 0, 0x100});
         w.map.markDirtyRegMap();
         w.map.flushRegMap(false, w.status);
         w.map.flushRegMap(false, w.status);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.bus.writes().size(), 11u);
         EXPECT_FALSE(w.map.Switches.dirty || w.map.Command.dirty || w.map.Table[3].dirty || w.map.Far.dirty);
         EXPECT_TRUE(w.map.Status.dirty);  // read-only: marked, never written
     }},
    {"set then read before any flush loses the pending change",
     [](World& w) {
         // Read fetches from the bus and overwrites the pending set. Hardware value 0x20 gives
         // Level 2, and the register ends up clean.
         w.bus.registers[kBase + 0x0C] = 0x20;
         w.map.set(fieldId("Control", "Level"), 7, w.status, 0);
         w.map.read(fieldId("Control", "Level"), w.out, w.status, 0);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.out, 2u);
         EXPECT_FALSE(w.map.Control.dirty);
     }},
    {"a self-clearing field reads 0 after a successful write, which sent it as 1",
     [](World& w) { w.map.write(fieldId("Control", "Start"), 1, false, w.status, 0); }, 0,
     [](World& w) {
         // The write sent Start as 1. Afterwards the cache holds Start as 0, and the register is
         // clean.
         EXPECT_EQ(w.bus.log, (std::vector<Access>{{'W', 32, kBase + 0x0C, 1}}));
         EXPECT_EQ(w.get(fieldId("Control", "Start")), 0u);
         EXPECT_FALSE(w.map.Control.dirty);
     }},
    {"a failed write keeps the self-clearing bits and the dirty flag",
     [](World& w) {
         // failWriteAt makes the bus report -52008 for that address. The cache keeps Go at 1 and
         // the register stays dirty.
         w.bus.failWriteAt[kBase + 0x08] = -52008;
         w.map.write(fieldId("Command", "Go"), 1, false, w.status, 0);
     },
     -52008,
     [](World& w) {
         EXPECT_EQ(w.map.Command.value, 1u);
         EXPECT_TRUE(w.map.Command.dirty);
     }},
    {"a failed read keeps the cached value and the dirty flag",
     [](World& w) {
         w.map.set(wholeId("Switches"), 0x42, w.status, 0);
         // The failed read returns the pending 0x42 from the cache and keeps the dirty flag.
         w.bus.failReadAt[kBase] = -52008;
         w.map.read(wholeId("Switches"), w.out, w.status, 0);
     },
     -52008,
     [](World& w) {
         EXPECT_EQ(w.out, 0x42u);
         EXPECT_TRUE(w.map.Switches.dirty);
     }},
    {"write of an unchanged value to a clean register without force makes no access",
     [](World& w) { w.map.write(wholeId("Switches"), 0x11040401, false, w.status, 0); }, 0,
     [](World& w) { EXPECT_TRUE(w.bus.log.empty()); }},
    {"write with force writes the register whether or not it changed",
     [](World& w) { w.map.write(wholeId("Switches"), 0x11040401, true, w.status, 0); }, 0,
     [](World& w) {
         EXPECT_EQ(w.bus.log, (std::vector<Access>{{'W', 32, kBase, 0x11040401}}));
     }},
    {"write of one field sends the whole cached register",
     [](World& w) { w.map.write(fieldId("Switches", "Gain"), 0xA, false, w.status, 0); }, 0,
     [](World& w) {
         // Gain sits in bits 16 to 19. Storing 0xA there turns 0x11040401 into 0x110A0401, and the
         // whole register is sent.
         EXPECT_EQ(w.bus.log, (std::vector<Access>{{'W', 32, kBase, 0x110A0401}}));
     }},
    {"flush and refresh take a field identifier as its register",
     [](World& w) {
         // Clearing Enable in bit 0 gives 0x11040400. A flush named by Gain flushes all of
         // Switches, and a refresh named by Count reads all of Status.
         w.map.set(fieldId("Switches", "Enable"), 0, w.status, 0);
         w.map.flush(fieldId("Switches", "Gain"), false, w.status, 0);
         w.bus.registers[kBase + 4] = 0xFF01;
         w.map.refresh(fieldId("Status", "Count"), w.status, 0);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.bus.log,
                   (std::vector<Access>{{'W', 32, kBase, 0x11040400}, {'R', 32, kBase + 4, 0xFF01}}));
         EXPECT_EQ(w.map.Status.value, 0xFF01u);
     }},
    {"both whole identifiers of a two-layout register name one cached value",
     [](World& w) {
         // The read-view identifier and the whole identifier share one cache. A set through the
         // read view is seen by a get through the whole identifier.
         w.bus.registers[kBase + 0x0C] = 0x32;
         w.map.read(readViewId("Control"), w.out, w.status, 0);
         w.map.set(readViewId("Control"), 0x40, w.status, 0);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.out, 0x32u);
         EXPECT_EQ(w.get(wholeId("Control")), 0x40u);
     }},
    {"a flag over two bits reads 1 when either is set and sets only its lowest bit",
     [](World& w) {
         // Pair covers bits 12 and 13. 0x2000 has only bit 13 set and still reads 1. Storing the
         // nonzero 2 sets only bit 12, which gives 0x1000.
         w.map.Control.value = 0x2000;
         w.out = w.get(fieldId("Control", "Pair"));
         w.map.set(fieldId("Control", "Pair"), 2, w.status, 0);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.out, 1u);
         EXPECT_EQ(w.map.Control.value, 0x1000u);
     }},
    {"clearing the spread flag clears both bits",
     [](World& w) {
         w.map.Control.value = 0x3000;
         w.map.set(fieldId("Control", "Pair"), 0, w.status, 0);
     },
     0, [](World& w) { EXPECT_EQ(w.map.Control.value, 0u); }},
    {"64-bit, 8-bit and 16-bit registers use accesses of their width; whole sets cut to the width",
     [](World& w) {
         // Whole writes keep only the register's width: 0x1FF becomes 0xFF, and 0x12345 becomes
         // 0x2345. Wide's High field is its upper 32 bits, 0x12345678.
         w.map.write(wholeId("Wide"), 0x123456789ABCDEF0, false, w.status, 0);
         w.map.write(wholeId("Narrow"), 0x1FF, false, w.status, 0);
         w.map.write(wholeId("Half"), 0x12345, false, w.status, 0);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.bus.log, (std::vector<Access>{{'W', 64, kBase + 0x10, 0x123456789ABCDEF0},
                                                   {'W', 8, kBase + 0x18, 0xFF},
                                                   {'W', 16, kBase + 0x1A, 0x2345}}));
         EXPECT_EQ(w.get(fieldId("Wide", "High")), 0x12345678u);
     }},
    {"an array element is chosen by the extension argument",
     [](World& w) {
         // The last argument picks the element, with elements 4 bytes apart: element 2 is at 0x28
         // and element 3 at 0x2C.
         w.map.write(wholeId("Table"), 7, false, w.status, 2);
         w.bus.registers[kBase + 0x2C] = 9;
         w.map.read(fieldId("Table", "Entry"), w.out, w.status, 3);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.bus.log, (std::vector<Access>{{'W', 32, kBase + 0x28, 7}, {'R', 32, kBase + 0x2C, 9}}));
         EXPECT_EQ(w.out, 9u);
         EXPECT_EQ(w.map.Table[2].value, 7u);
     }},
    {"an array index at the array's length fails with -52006 and leaves the output untouched",
     [](World& w) { w.map.get(wholeId("Table"), w.out, w.status, 4); }, nQOAPALS100::kStatusNotFound,
     [](World& w) { EXPECT_EQ(w.out, 0xDEADBEEFu); }},
    {"an identifier of the right form with no register behind it is unknown",
     [](World& w) { w.map.get(0x803CA066, w.out, w.status, 0); }, nQOAPALS100::kStatusBadSize,
     [](World& w) { EXPECT_EQ(w.out, 0u); }},
    {"a read-layout bit on a single-layout register is unknown",
     [](World& w) { w.map.flush(0xC03CA065, true, w.status, 0); }, nQOAPALS100::kStatusBadSize,
     [](World& w) { EXPECT_TRUE(w.bus.log.empty()); }},
    {"every operation returns at once on a failed status",
     [](World& w) {
         // Each of the following calls returns at once on the preset failure. No access is made,
         // out and Command stay untouched, and the code stays -52007.
         QO_SET_STATUS(w.status, -52007);
         w.map.write(wholeId("Switches"), 1, true, w.status, 0);
         w.map.set(wholeId("Command"), 1, w.status, 0);
         w.map.read(wholeId("Switches"), w.out, w.status, 0);
         w.map.flushRegMap(true, w.status);
         w.map.refreshRegMap(w.status);
     },
     -52007,
     [](World& w) {
         EXPECT_TRUE(w.bus.log.empty());
         EXPECT_EQ(w.out, 0xDEADBEEFu);
         EXPECT_EQ(w.map.Command.value, 0u);
     }},
    {"refreshRegMap reads every readable register in record order and cleans them",
     [](World& w) {
         // Command is write-only, so it is skipped and stays dirty. Every readable register in the
         // widened window is read once in record order.
         w.map.place(arm::tWindow{kBase, 0, 0x100});
         w.map.markDirtyRegMap();
         w.map.refreshRegMap(w.status);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.bus.readOffsets(),
                   (std::vector<uint32_t>{kBase + 0x00, kBase + 0x04, kBase + 0x0C, kBase + 0x10,
                                          kBase + 0x18, kBase + 0x1A, kBase + 0x20, kBase + 0x24,
                                          kBase + 0x28, kBase + 0x2C, kBase + 0x40}));
         EXPECT_TRUE(w.map.Command.dirty);  // write-only: never refreshed
         EXPECT_FALSE(w.map.Status.dirty);
     }},
    {"reinitialize restores reset values and clean flags",
     [](World& w) {
         w.map.set(wholeId("Switches"), 0, w.status, 0);
         w.map.set(wholeId("Wide"), 5, w.status, 0);
         // Reinitialize brings back the reset values, such as 0x11040401 and 0x100000000, and
         // clears dirty flags without touching the bus.
         w.map.reinitialize();
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.map.Switches.value, 0x11040401u);
         EXPECT_EQ(w.map.Wide.value, 0x100000000u);
         EXPECT_FALSE(w.map.Switches.dirty || w.map.Wide.dirty);
     }},
    {"nested types read and write their fields through the map's accessor",
     [](World& w) {
         // ReadCount reads the register first: 0x0A01 gives Count 0x0A. Each chained nested write
         // sends the whole register, first 0x20 for Kind and then 0x21 with Go.
         w.bus.registers[kBase + 4] = 0x0A01;
         w.out = w.map.Status.readCount(w.status);
         w.map.Command.writeKind(nTestRegMap::kKindStore, w.status).writeGo(true, w.status);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.out, 0x0Au);
         EXPECT_EQ(w.bus.writes(),
                   (std::vector<Access>{{'W', 32, kBase + 8, 0x20}, {'W', 32, kBase + 8, 0x21}}));
         EXPECT_EQ(w.map.Command.getKind(), nTestRegMap::kKindStore);
         EXPECT_FALSE(w.map.Command.getGo());
     }},
    {"a register without a cached value reads all ones outside the window",
     [](World& w) { w.map.read(fieldId("Direct", "Level"), w.out, w.status, 0); },
     nQOAPALS100::kStatusNotFound,
     [](World& w) {
         // With nothing cached and no access possible, read returns all ones of the field's width:
         // 0xF for the 4-bit Level.
         EXPECT_EQ(w.out, 0xFu);
         EXPECT_TRUE(w.bus.log.empty());
     }},
    {"a register without a cached value: get and refresh refused, a field write sends only its bits",
     [](World& w) {
         // Direct keeps no cache. Read 0xA1 yields Level 0xA. Writing 0x13 keeps the low 4 bits,
         // 3, and sends them alone in place as 0x30, without reading first.
         w.map.place(arm::tWindow{kBase, 0, 0x100});
         w.bus.registers[kBase + 0x44] = 0xA1;
         w.map.read(fieldId("Direct", "Level"), w.out, w.status, 0);
         w.map.write(fieldId("Direct", "Level"), 0x13, false, w.status, 0);
         w.map.flush(wholeId("Direct"), true, w.status, 0);  // nothing cached: nothing to write
         tStatus refused;
         u64 ignored;
         w.map.get(wholeId("Direct"), ignored, refused, 0);
         w.map.refresh(wholeId("Direct"), refused, 0);
         EXPECT_EQ(refused.getCode(), nQOAPALS100::kStatusBadSize);
     },
     0,
     [](World& w) {
         EXPECT_EQ(w.out, 0xAu);
         EXPECT_EQ(w.bus.log,
                   (std::vector<Access>{{'R', 32, kBase + 0x44, 0xA1}, {'W', 32, kBase + 0x44, 0x30}}));
     }},
    {"nested operations outside the window fail with -52006 and keep the cache",
     [](World& w) {
         w.map.Far.value = 3;
         // The nested readRegister fails out of the window like the map's own read, and still
         // returns the cached 3.
         w.out = w.map.Far.readRegister(w.status);
     },
     nQOAPALS100::kStatusNotFound, [](World& w) { EXPECT_EQ(w.out, 3u); }},
};

// A new World per row keeps bus, cache and status from carrying over between cases.
TEST(MapOperations, BehaveAsTheTableSays) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        World w;
        c.act(w);
        EXPECT_EQ(w.status.getCode(), c.code);
        c.check(w);
    }
}

// Count goes in as the array capacity and comes back as the number of fields filled. Types and
// masks come out in bit order, and a capacity that is too small fails.
TEST(MapOperations, GetRegisterFormatReportsFieldsInBitOrderWithinCapacity) {
    RecordingAccessor bus;
    TestMap map{&bus, kBase, 0, kWindowSize};
    arm::FieldType types[8];
    u64 masks[8];
    struct Row {
        u32 id;
        u32 capacity;
        i64 code;
        u32 count;
        std::vector<std::pair<u32, u64>> fields;
    };
    const Row rows[] = {
        {0x803CA065, 5, 0, 5, {{0, 0x1}, {0, 0x10}, {1, 0x700}, {1, 0xF0000}, {0, 0x10000000}}},
        {0x803CA065, 4, nQOAPALS100::kStatusBufferTooSmall, 4, {}},
        {0x043CA065, 8, 0, 5, {{0, 0x1}, {0, 0x10}, {1, 0x700}, {1, 0xF0000}, {0, 0x10000000}}},
        {wholeId("Control"), 8, 0, 3, {{0, 0x1}, {1, 0xF0}, {1, 0x3000}}},
        {readViewId("Control"), 8, 0, 3, {{0, 0x2}, {1, 0xF0}, {1, 0x3000}}},
        {fieldId("Control", "Busy"), 8, 0, 3, {{0, 0x2}, {1, 0xF0}, {1, 0x3000}}},
        {wholeId("Wide"), 8, 0, 2, {{3, 0xFFFFFFFF}, {3, 0xFFFFFFFF00000000}}},
        {0x803CA066, 8, nQOAPALS100::kStatusNotSupported, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.id << " capacity " << row.capacity);
        tStatus status;
        u32 count = row.capacity;
        // The masks are prefilled with 0xAAAA, so a failing call can be seen to leave the output
        // untouched.
        std::fill(std::begin(masks), std::end(masks), 0xAAAA);
        map.getRegisterFormat(row.id, count, types, masks, status);
        EXPECT_EQ(status.getCode(), row.code);
        EXPECT_EQ(count, row.count);
        for (size_t i = 0; i < row.fields.size(); ++i) {
            EXPECT_EQ(types[i], row.fields[i].first);
            EXPECT_EQ(masks[i], row.fields[i].second);
        }
        if (row.code != 0) EXPECT_EQ(masks[0], 0xAAAAu);
    }
    // Format queries come from the map's own description and make no bus access.
    EXPECT_TRUE(bus.log.empty());
}

// Version strings and class constants are fixed by the generated map.
TEST(MapOperations, VersionsAndNames) {
    RecordingAccessor bus;
    TestMap map{&bus, 0, 0, 0x100};
    EXPECT_STREQ(map.getVersion(), "2.1.0b7");
    EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0d0");
    EXPECT_STREQ(TestMap::kDefaultName, "TestRegMap");
    EXPECT_EQ(TestMap::kRegisterCount, 13u);
}

}  // namespace
}  // namespace regaccess_test
