// The engine's constant tables of every map against the descriptions the golden tests read: each table
// finds every identifier of its map (binary search over sorted, distinct identifiers), names the right
// register and field, and carries the register data the description gives.
#include <gtest/gtest.h>

#include <string>

#include "core/regmaps/map_table.h"
#include "core/regmaps/regmap_catalog.h"

namespace {

using arm::catalog::tMapEntry;

// Builds the scope::name label used in SCOPED_TRACE, so a failure names the catalogue entry it
// came from.
std::string labelOf(const tMapEntry& map) {
    return std::string(map.scope) + "::" + map.name;
}

TEST(MapTables, EveryLeafMapHasATableAndCompositesNone) {
    for (const tMapEntry& map : arm::catalog::kMaps) {
        SCOPED_TRACE(labelOf(map));
        // A composite entry must have a null table, and every other entry must have one.
        EXPECT_EQ(map.table == nullptr, map.composite);
    }
}

TEST(MapTables, IdentifiersAreSortedAndDistinct) {
    for (const tMapEntry& map : arm::catalog::kMaps) {
        if (map.table == nullptr) continue;
        SCOPED_TRACE(labelOf(map));
        // Each adjacent pair must be strictly increasing, which proves both the order and that no
        // identifier repeats. A table with zero or one identifier passes without any comparison.
        for (u32 i = 1; i < map.table->idCount; ++i) EXPECT_LT(map.table->ids[i - 1].id, map.table->ids[i].id);
    }
}

TEST(MapTables, RegistersMatchTheirDescription) {
    for (const tMapEntry& map : arm::catalog::kMaps) {
        if (map.table == nullptr) continue;
        SCOPED_TRACE(labelOf(map));
        // This is an ASSERT because the loop below indexes both register arrays up to
        // map.registerCount.
        ASSERT_EQ(map.table->registerCount, map.registerCount);
        for (u32 r = 0; r < map.registerCount; ++r) {
            const arm::desc::tRegisterDesc& d = map.registers[r];
            const arm::tRegisterDesc& t = map.table->registers[r];
            SCOPED_TRACE(d.name);
            EXPECT_EQ(t.offset, d.offset);
            EXPECT_EQ(t.width, d.width);
            EXPECT_EQ(t.reset, d.reset);
            EXPECT_EQ(t.selfClearing, d.selfClearing);
            // The table stores 0 for a single register, while the description stores 1. For
            // example, t.count 0 compares equal to arrayCount 1.
            EXPECT_EQ(t.count == 0 ? 1u : t.count, d.arrayCount);
            EXPECT_EQ(t.stride, d.arrayStride);
            // Each flag bit is reduced to a bool so it can be compared with the description's
            // boolean or access bit.
            EXPECT_EQ((t.flags & arm::kRegCached) != 0, d.cached);
            EXPECT_EQ((t.flags & arm::kRegReadable) != 0, (d.access & arm::desc::kAccessRead) != 0);
            EXPECT_EQ((t.flags & arm::kRegWritable) != 0, (d.access & arm::desc::kAccessWrite) != 0);
        }
    }
}

// Every view and field identifier is found, names its own register, and a field entry carries the
// field's mask and shift; a view entry lists the fields of its layout for getRegisterFormat.
TEST(MapTables, EveryIdentifierIsFoundWithItsRegisterAndField) {
    for (const tMapEntry& map : arm::catalog::kMaps) {
        if (map.table == nullptr) continue;
        SCOPED_TRACE(labelOf(map));
        // Counts every view and field identifier the description defines. The check at the end
        // ties this count to idCount, so the table can hold no identifier the description lacks.
        u32 described = 0;
        for (u32 r = 0; r < map.registerCount; ++r) {
            const arm::desc::tRegisterDesc& d = map.registers[r];
            for (const u32 view : {d.writeView, d.readView}) {
                // A zero view means the register has no view of that kind.
                if (view == 0) continue;
                ++described;
                const arm::tIdDesc* entry = arm::table::find(*map.table, view);
                ASSERT_NE(entry, nullptr) << d.name << " " << std::hex << view;
                EXPECT_EQ(entry->reg, r) << d.name;
                EXPECT_EQ(entry->field, arm::kWholeRegister) << d.name;
                EXPECT_NE(entry->ops & arm::kOpFormat, 0u) << d.name;
                // A view equal to readView is checked against the read layout; any other view is
                // checked against the write layout.
                const u32 layout = view == d.readView ? arm::desc::kLayoutRead : arm::desc::kLayoutWrite;
                u32 listed = 0;
                for (u32 f = d.firstField; f < d.firstField + d.fieldCount; ++f) {
                    const arm::desc::tFieldDesc& field = map.fields[f];
                    if ((field.layouts & layout) == 0) continue;
                    // Stops the test before formatFields is indexed past the entry's run when the
                    // description lists more fields than the entry.
                    ASSERT_LT(listed, entry->formatCount) << d.name;
                    // An entry's format fields are the run starting at formatFirst, in the same
                    // order as the description's fields for that layout.
                    EXPECT_EQ(map.table->formatFields[entry->formatFirst + listed].mask, field.mask) << field.name;
                    ++listed;
                }
                EXPECT_EQ(listed, entry->formatCount) << d.name;
            }
            for (u32 f = d.firstField; f < d.firstField + d.fieldCount; ++f) {
                const arm::desc::tFieldDesc& field = map.fields[f];
                ++described;
                const arm::tIdDesc* entry = arm::table::find(*map.table, field.id);
                ASSERT_NE(entry, nullptr) << d.name << "." << field.name;
                EXPECT_EQ(entry->reg, r) << field.name;
                // This is an ASSERT because the next lines use entry->field as an index into the
                // fields array.
                ASSERT_NE(entry->field, arm::kWholeRegister) << field.name;
                EXPECT_EQ(map.table->fields[entry->field].mask, field.mask) << field.name;
                EXPECT_EQ(map.table->fields[entry->field].shift, field.lsb) << field.name;
                EXPECT_EQ(map.table->fields[entry->field].kind, field.kind) << field.name;
                // Field identifiers must not offer the format operation; only the view entries
                // above do.
                EXPECT_EQ(entry->ops & arm::kOpFormat, 0u) << field.name;
            }
        }
        EXPECT_EQ(map.table->idCount, described);
    }
}

// Identifiers next to real ones find nothing, at both ends of the table and between entries.
TEST(MapTables, UnknownIdentifiersFindNothing) {
    for (const tMapEntry& map : arm::catalog::kMaps) {
        // Empty tables are skipped because the probes below read ids[0] and ids[idCount - 1].
        if (map.table == nullptr || map.table->idCount == 0) continue;
        SCOPED_TRACE(labelOf(map));
        const arm::tMapDesc& t = *map.table;
        // The guard keeps 0 - 1 from wrapping to 0xFFFFFFFF, which could be a real identifier. The
        // next line guards the top end the same way.
        if (t.ids[0].id != 0) EXPECT_EQ(arm::table::find(t, t.ids[0].id - 1), nullptr);
        if (t.ids[t.idCount - 1].id != 0xFFFFFFFFu) EXPECT_EQ(arm::table::find(t, t.ids[t.idCount - 1].id + 1), nullptr);
        for (u32 i = 1; i < t.idCount; ++i) {
            // Only real gaps are probed. Neighbours 0x10 and 0x13 probe 0x11, while 0x10 and 0x11
            // leave nothing between them.
            if (t.ids[i].id - t.ids[i - 1].id > 1) EXPECT_EQ(arm::table::find(t, t.ids[i - 1].id + 1), nullptr);
        }
    }
}

TEST(MapTables, EmptyTableFindsNothing) {
    // An empty table has zero counts and null arrays, so find must return nullptr without reading
    // any entry.
    const arm::tMapDesc empty{"", "", nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(arm::table::find(empty, 0x80000000u), nullptr);
    EXPECT_EQ(arm::table::find(empty, 0u), nullptr);
}

}  // namespace
