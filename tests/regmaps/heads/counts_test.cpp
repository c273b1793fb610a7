// The counts of every head map and container: registers, written (read-write among them), read, fields,
// the bus writes of a forced whole-map flush, the bus reads of a whole-map refresh, and the records a
// whole-map dirty-marking reaches. Register and field counts come from the maps' descriptions; the
// others are measured on the bus.
#include "head_maps.h"

namespace headmaps_test {
namespace {

// One row of the counts table. The first six fields and readLayouts come from a description,
// forcedWrites and refreshReads from the bus, and dirtyMarked from kRegisterCount plus embedded.
struct Counts {
    u32 registers;
    u32 embedded;  // records of embedded maps
    u32 writable;
    u32 readWrite;
    u32 readable;
    u32 fields;
    u32 readLayouts;  // registers answering to a second whole id for their read layout
    u32 forcedWrites;
    u32 refreshReads;
    u32 dirtyMarked;
    // Defaulted equality compares all ten fields, so each table row must give every one, in
    // declaration order.
    bool operator==(const Counts&) const = default;
};

// Lets gtest print both rows of a failed comparison in readable form.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "{regs " << c.registers << " + " << c.embedded << ", writable " << c.writable << " (" << c.readWrite
               << "), readable " << c.readable << ", fields " << c.fields << " + " << c.readLayouts
               << ", forced writes " << c.forcedWrites << ", refresh reads " << c.refreshReads << ", dirty "
               << c.dirtyMarked << "}";
}

template <typename TDesc>
Counts fromDescription(const TDesc& registers, u32 fieldCount) {
    Counts c{};
    for (const auto& r : registers) {
        ++c.registers;
        const bool w = r.access & arm::desc::kAccessWrite;
        const bool rd = r.access & arm::desc::kAccessRead;
        c.writable += w;
        c.readable += rd;
        c.readWrite += w && rd;
        c.readLayouts += r.writeView != 0 && r.readView != 0;
    }
    c.fields = fieldCount;
    return c;
}

template <typename TMap, typename... TExtra>
void measureBus(Counts& c, TExtra... args) {
    RecordingAccessor bus;
    TMap map(&bus, args...);
    tStatus status;
    map.flushRegMap(true, status);
    c.forcedWrites = static_cast<u32>(bus.writes().size());
    // Cleared so the reads counted next come from the refresh alone.
    bus.log.clear();
    map.refreshRegMap(status);
    c.refreshReads = static_cast<u32>(bus.reads().size());
    // One check covers both passes, since the same status runs through them.
    EXPECT_EQ(status.getCode(), 0);
}

// Expands to two arguments, the record array and the field count, which fill leaf's first two
// parameters.
#define DESC(ns) ns::description::kRegisters, ns::description::kFieldDescCount

template <typename TMap, typename TDesc>
Counts leaf(const TDesc& registers, u32 fieldCount, u32 embedded = 0) {
    Counts c = fromDescription(registers, fieldCount);
    c.embedded = embedded;
    // Base 0, start 0 and size 0x1000 give a window wider than the span of any leaf map here, so
    // every record is reachable.
    measureBus<TMap>(c, 0u, 0u, 0x1000u);
    // Computed, not measured: the map's own records plus those of its embedded maps. The marking
    // test below checks the flags themselves.
    c.dirtyMarked = TMap::kRegisterCount + embedded;
    return c;
}

TEST(HeadMapCounts, EveryLeafMapMatchesTheCountsTable) {
    // Record counts of the embedded maps, matching the registers column of their own rows. The
    // accessory interface embeds two 3-record expansions and a 5-record JTAG: 2 × 3 + 5 = 11.
    constexpr u32 kBusExpansionRecords = 4, kAccBusExpansionRecords = 3, kJtagRecords = 5;
    struct Row {
        const char* map;
        Counts actual;
        Counts expected;
    };
    // Embedded maps add to the bus columns. For the accessory interface, forced writes are its own
    // 1, plus 2 × 2 from C3 and C4, plus 3 from the JTAG, which makes 8; dirty is 2 + 11 = 13. The
    // board control adds C2 the same way: 24 + 2 = 26 writes and 35 + 2 = 37 reads.
    const Row rows[] = {
        {"BravantControl", leaf<BravantControl>(DESC(nBravantControlRegMap)), {2, 0, 1, 0, 1, 10, 0, 1, 1, 2}},
        {"AccessoryInterface with C3, C4, JTAG",
         leaf<AccessoryInterface>(DESC(nAccessoryInterfaceRegMap), 2 * kAccBusExpansionRecords + kJtagRecords),
         {2, 11, 1, 0, 1, 28, 0, 8, 6, 13}},
        {"AccessoryBusExpansion", leaf<AccessoryBusExpansion>(DESC(nAccessoryBusExpansionRegMap)),
         {3, 0, 2, 0, 1, 21, 0, 2, 1, 3}},
        {"BoardControl with C2", leaf<BoardControl>(DESC(nBoardControlRegMap), kBusExpansionRecords),
         {47, 4, 24, 12, 35, 113, 0, 26, 37, 51}},
        {"BusExpansion", leaf<BusExpansion>(DESC(nBusExpansionRegMap)), {4, 0, 2, 0, 2, 25, 0, 2, 2, 4}},
        {"JtagInterface", leaf<JtagInterface>(DESC(nJtagInterfaceRegMap)), {5, 0, 3, 1, 3, 13, 0, 3, 3, 5}},
        {"MemInterface", leaf<MemInterface>(DESC(nShared::nMemInterfaceRegMap)), {5, 0, 3, 1, 3, 11, 0, 3, 3, 5}},
        {"BravantAutoConfig", leaf<BravantAutoConfig>(DESC(nBravantAutoConfigRegMap)),
         {24, 0, 12, 4, 16, 132, 0, 12, 16, 24}},
        {"FanMax6639", leaf<FanMax6639>(DESC(nFanMax6639RegMap)), {36, 0, 35, 12, 13, 50, 12, 35, 13, 36}},
        {"BiasAutoConfig", leaf<BiasAutoConfig>(DESC(nBiasAutoConfigRegMap)), {6, 0, 4, 1, 3, 8, 0, 4, 3, 6}},
        {"BiasControl", leaf<BiasControl>(DESC(nBiasControlRegMap)), {15, 0, 10, 6, 11, 61, 0, 10, 11, 15}},
        {"KelvaraBiasControl", leaf<KelvaraBiasControl>(DESC(nKelvaraBiasControlRegMap)),
         {4, 0, 2, 1, 3, 4, 0, 2, 3, 4}},
        {"AutoConfig", leaf<AutoConfig>(DESC(nAutoConfigRegMap)), {6, 0, 4, 1, 3, 8, 0, 4, 3, 6}},
        {"AuxInterface (reused)", leaf<AuxInterface>(DESC(nShared::nAuxInterfaceRegMap)),
         {8, 0, 3, 1, 6, 19, 0, 3, 6, 8}},  // fields: the reused map's own
    };
    // The row name is streamed so that a failure names its map.
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.map;
}

TEST(HeadMapCounts, ContainersMatchTheirRecordCounts) {
    struct Row {
        const char* map;
        u32 records;
        Counts measured;
        u32 expectedRecords, expectedWrites, expectedReads;
    };
    // std::type_identity carries the container type into the generic lambda, so the call does not
    // have to spell out a template argument for the call operator.
    auto bus = [](auto tag, auto... args) {
        Counts c{};
        measureBus<typename decltype(tag)::type>(c, args...);
        return c;
    };
    tStatus status;
    // Each map's own records, with embedded maps added separately: 2 + 2 × 3 + 2 × 5 + 24 + 2 + 5
    // + 47 + 4 + 36 + 8 = 144.
    const u32 dio = AccessoryInterface::kRegisterCount + 2 * AccessoryBusExpansion::kRegisterCount +
                    2 * JtagInterface::kRegisterCount + BravantAutoConfig::kRegisterCount +
                    BravantControl::kRegisterCount + MemInterface::kRegisterCount + BoardControl::kRegisterCount +
                    BusExpansion::kRegisterCount + FanMax6639::kRegisterCount + AuxInterface::kRegisterCount;
    // 6 + 15 + 8 = 29; below, 4 + 5 + 6 + 8 = 23.
    const u32 quorvale = BiasAutoConfig::kRegisterCount + BiasControl::kRegisterCount + AuxInterface::kRegisterCount;
    const u32 kelvara = KelvaraBiasControl::kRegisterCount + MemInterface::kRegisterCount +
                        AutoConfig::kRegisterCount + AuxInterface::kRegisterCount;
    // The expected traffic sums the leaf rows. For the Dio, writes are 1 + 8 + 3 + 12 + 3 + 26 +
    // 35 + 3 = 91 and reads are 1 + 6 + 3 + 16 + 3 + 37 + 13 + 6 = 85.
    const Row rows[] = {
        {"DioRegMap", dio, bus(std::type_identity<Dio>{}, status, 0x1000u, 0u, 0x1000u), 144, 91, 85},
        {"QuorvaleRegMap", quorvale, bus(std::type_identity<Quorvale>{}, status, 0x1800u, 0u, 0x400u), 29, 17, 20},
        {"KelvaraRegMap", kelvara, bus(std::type_identity<Kelvara>{}, status, 0x1C00u, 0u, 0xFFFFFFFFu), 23, 12,
         15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.map);
        EXPECT_EQ(row.records, row.expectedRecords);
        EXPECT_EQ(row.measured.forcedWrites, row.expectedWrites);
        EXPECT_EQ(row.measured.refreshReads, row.expectedReads);
    }
}

// Dirty-marking reaches read-only records and the records of embedded maps too; a flush without force
// afterwards writes every written register once.
TEST(HeadMapCounts, MarkingDirtyReachesReadRecordsAndEmbeddedMaps) {
    RecordingAccessor bus;
    tStatus status;
    Dio dio(&bus, status, 0x1000, 0, 0x1000);
    dio.markDirtyRegMap();
    // Status records are read-only, yet the marking flags them too, including those inside the C2,
    // C4 and accessory JTAG maps.
    EXPECT_TRUE(dio.BoardControlWin.PowerRailsStatus.dirty);
    EXPECT_TRUE(dio.BoardControlWin.C2BusExpWin.DaughterConnStatus.dirty);
    EXPECT_TRUE(dio.AccessoryInterfaceWin.C4BusExpWin.AccessoryAuxStatus.dirty);
    EXPECT_TRUE(dio.AccessoryInterfaceWin.AccJtagInterfaceWin.JtagStatus.dirty);
    EXPECT_TRUE(dio.FanMax6639Win.FanStatusReg.dirty);
    EXPECT_TRUE(dio.AuxInterfaceWin.SlaveSignature.dirty);
    dio.flushRegMap(false, status);
    // The same total as a forced flush, so the marking reached every written record.
    EXPECT_EQ(bus.writes().size(), 91u);
    bus.log.clear();
    // The first flush cleared each record's flag, so a second one issues nothing, reads included.
    dio.flushRegMap(false, status);
    EXPECT_TRUE(bus.log.empty());
    EXPECT_EQ(status.getCode(), 0);
    // Members start clean: nothing is written before the owner marks them.
    Quorvale quorvale(&bus, status, 0x1800, 0, 0x400);
    Kelvara kelvara(&bus, status, 0x1C00, 0, 0xFFFFFFFF);
    quorvale.flushRegMap(false, status);
    kelvara.flushRegMap(false, status);
    EXPECT_TRUE(bus.log.empty());
}

}  // namespace
}  // namespace headmaps_test
