// Golden tests of the instruction-framework register maps against the data they were generated from:
// identifiers, formats, register kinds and the operations each kind serves, strobes, reset dirtiness and
// the visit orders of the whole-map operations, with the register and write counts of every map.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/regmaps/ifw/basic_plexo_gen_regmap_desc.h"
#include "core/regmaps/ifw/basic_sync_pulse_gen_regmap_desc.h"
#include "core/regmaps/ifw/basic_trigger_sync_regmap_desc.h"
#include "core/regmaps/ifw/wqt_acquisition_registers_desc.h"
#include "core/regmaps/ifw/wqt_generation_registers_desc.h"
#include "core/regmaps/ifw/wqt_pll_counter_registers_desc.h"
#include "core/regmaps/ifw/wqt_power_regulation_registers_desc.h"
#include "core/regmaps/ifw/wqt_settling_timer_registers_desc.h"
#include "core/regmaps/ifw/wqt_shared_registers_desc.h"
#include "core/regmaps/ifw/wqt_timer_event_registers_desc.h"
#include "core/regmaps/ifw/wqt_timer_registers_desc.h"
#include "core/regmaps/listmode/wqt_listmode_registers_desc.h"
#include "regaccess/recording_accessor.h"
#include "regmaps/golden_map_suite.h"

namespace {

using nQOAPALS100::tStatus;
using qokova::kernel::IIoAccessor;
using regaccess_test::RecordingAccessor;
using Offsets = std::vector<uint32_t>;

// The code a register returns for an operation its kind does not serve.
constexpr i64 kRefused = nQOAPALS100::kStatusBadSize;

// Kinds, one letter per register in record order: B read-write, W write-only, S status, R direct read,
// D direct write (readable), d direct write (not readable).
struct Expected {
    const char* kinds;
    Offsets flushOrder;    // flushRegMap(true) after construction
    Offsets refreshOrder;  // refreshRegMap
    size_t firstFlush;     // writes of the first flushRegMap(false) after construction
    // Maps a register offset to the bits cleared from its cache after each write; registers left
    // out must have selfClearing 0.
    std::map<uint32_t, u64> strobes;
    // Compared with the description's kStartDirty; when true, the first unforced flush writes
    // firstFlush registers.
    bool startDirty;
    // Expected from both getVersion and getOldestCompatibleVersion, and from both description
    // strings.
    const char* version;
};

// One map of the table: its description, what the test expects of it and a way to build it over the
// recording accessor.
struct IfwCase {
    const char* label;
    const arm::desc::tRegisterDesc* registers;
    u32 registerCount;
    const arm::desc::tFieldDesc* fields;
    bool startDirty;
    const char* version;
    const char* oldest;
    // Yields the expectations of this map; called anew in each test.
    Expected (*expected)();
    // Builds the map over the given bus and owns it.
    std::unique_ptr<regmap_golden::MapHolder> (*make)(RecordingAccessor& bus);

    // begin and end let a range-for walk the register records.
    const arm::desc::tRegisterDesc* begin() const { return registers; }
    const arm::desc::tRegisterDesc* end() const { return registers + registerCount; }
};
// Lets gtest print a case by its label in failure messages.
void PrintTo(const IfwCase& c, std::ostream* os) { *os << c.label; }

// Defines a traits struct for one generated map: Map is its tMap over IIoAccessor, expected()
// returns the brace list passed in __VA_ARGS__ (variadic because the list holds commas), and
// make() fills an IfwCase from the description namespace's constants.
#define IFW_TRAITS(Traits, ns, stem, ...)                                                                     \
    struct Traits {                                                                                           \
        using Map = ns::description##stem::tMap<IIoAccessor>;                                                 \
        static Expected expected() { return __VA_ARGS__; }                                                   \
        static IfwCase make() {                                                                               \
            return {#Traits,                                                                                  \
                    ns::description##stem::kRegisters,                                                        \
                    ns::description##stem::kRegisterDescCount,                                                \
                    ns::description##stem::kFields,                                                           \
                    ns::description##stem::kStartDirty,                                                       \
                    ns::description##stem::kVersion,                                                          \
                    ns::description##stem::kOldestCompatibleVersion,                                          \
                    &expected,                                                                                \
                    &regmap_golden::makeMap<Traits>};                                                         \
        }                                                                                                     \
    }

// The expected version of the three Basic maps below.
constexpr const char* kPlexoVersion = "--oldestCompatibleVersion";
// Nine offsets, 0x15 and then 0x25 stepping by 0x40 up to 0x1E5; each is register 5, the one
// cached 'B' register of a SettlingTimer, at bases 0x10, 0x20, 0x60 and onward.
const Offsets kSettleFives = {0x15, 0x25, 0x65, 0xA5, 0xE5, 0x125, 0x165, 0x1A5, 0x1E5};
// The Timer map's refresh reads its own three status registers first, then register 5 of each of
// the nine settling timers.
Offsets timerRefresh() {
    Offsets o = {0, 1, 2};
    o.insert(o.end(), kSettleFives.begin(), kSettleFives.end());
    return o;
}

// Inclusive of both ends: range(0x14, 0x23) gives 16 offsets.
Offsets range(uint32_t first, uint32_t last) {
    Offsets o;
    for (uint32_t n = first; n <= last; ++n) o.push_back(n);
    return o;
}
// Concatenates the parts in the order given.
Offsets join(std::initializer_list<Offsets> parts) {
    Offsets o;
    for (const auto& p : parts) o.insert(o.end(), p.begin(), p.end());
    return o;
}

// Each entry gives kinds, forced flush order, refresh order, writes of the first unforced flush,
// strobes, start-dirty and version; Acquisition clears 0x1F at 0x16 after each write.
IFW_TRAITS(Acquisition, nWQTAcquisitionRegisters, _WQTAcquisitionRegisters,
           {"WWWWWWWWWWWWWWWWWWWSSSWWSWSWWWWWBWWWWSBSSSWWWWSSSSWWWWW",
            join({{0x10, 0x11, 0x12}, range(0x14, 0x23), {0x27, 0x28, 0x30, 0x32, 0x33, 0x34}, range(0x40, 0x46),
                  {0x48, 0x50, 0x51, 0x60, 0x61}, range(0x80, 0x84)}),
            {0x24, 0x25, 0x26, 0x29, 0x31, 0x42, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x62, 0x63, 0x64, 0x65},
            0,
            {{0x16, 0x1F}},
            false,
            ""});
IFW_TRAITS(Generation, nWQTGenerationRegisters, _WQTGenerationRegisters,
           {"WWWWWWWWWWWWWSSWSSSWWWSWWWSWWWWWWWWSSWWWWWWWWSSSWSWWWW",
            join({range(0x10, 0x1B), {0x20, 0x23, 0x27, 0x28, 0x29, 0x2B, 0x2C, 0x30, 0x32, 0x33}, range(0x40, 0x45),
                  {0x48, 0x49, 0x4A, 0x50, 0x51, 0x60, 0x61, 0x62, 0x70}, range(0x90, 0x93)}),
            {0x21, 0x22, 0x24, 0x25, 0x26, 0x2A, 0x31, 0x46, 0x47, 0x63, 0x64, 0x65, 0x71},
            0,
            {{0x15, 0x7F}, {0x4A, 0x01}},
            false,
            ""});
// The Timer's own registers are all status registers, so a forced flush reaches only the nine
// embedded settling timers.
IFW_TRAITS(Timer, nWQTTimerRegisters, _WQTTimerRegisters,
           {"SSS", kSettleFives, timerRefresh(), 0, {}, false, ""});
// Nothing in PllCounter is cached, so neither whole-map operation visits any of its registers.
IFW_TRAITS(PllCounter, nWQTPLLCounterRegisters, _WQTPLLCounterRegisters, {"RRD", {}, {}, 0, {}, false, ""});
// Only register 5 is cached and read-write, so it is the only one flushed and refreshed.
IFW_TRAITS(SettlingTimer, nWQTSettlingTimerRegisters, _WQTSettlingTimerRegisters,
           {"RRRDdB", {5}, {5}, 0, {}, false, ""});
IFW_TRAITS(Shared, nWQTSharedRegisters, _WQTSharedRegisters,
           {"SWSSSSWWWWWW", {1, 6, 0x10, 0x11, 0x12, 0x13, 0x14}, {0, 2, 3, 4, 5}, 0, {}, false, ""});
// ListMode starts dirty, so the first unforced flush writes its four writable cached registers.
IFW_TRAITS(ListMode, qowqtlistmoderegmap, _WQTListModeRegisters,
           {"SSSWWBBSS", {3, 4, 5, 6}, {0, 1, 2, 5, 6, 7, 8}, 4, {}, true, ""});
// PlexoGen starts dirty too, and each of its two strobes clears bit 0 after a write.
IFW_TRAITS(PlexoGen, basicplexogenregmap, _BasicPlexoGenRegMap,
           {"BWBBWS", {0, 1, 2, 3, 4}, {0, 2, 3, 5}, 5, {{1, 0x1}, {4, 0x1}}, true, kPlexoVersion});
IFW_TRAITS(SyncPulse, basicsyncpulsegenregmap, _BasicSyncPulseGenRegMap,
           {"W", {0}, {}, 1, {{0, 0x1}}, true, kPlexoVersion});
IFW_TRAITS(TriggerSync, basictriggersyncregmap, _BasicTriggerSyncRegMap,
           {"B", {0}, {0}, 1, {}, true, kPlexoVersion});
// TimerEvent's strobe clears 0x7 at offset 1, but the map does not start dirty, so the first
// unforced flush writes nothing.
IFW_TRAITS(TimerEvent, nWQTTimerEventRegisters, _WQTTimerEventRegisters,
           {"SWWWW", {1, 2, 3, 4}, {0}, 0, {{1, 0x7}}, false, ""});
IFW_TRAITS(PowerRegulation, qowqtpowerregulationregmap, _WQTPowerRegulationRegisters,
           {"SWWBSSS", {1, 2, 3}, {0, 3, 5, 6, 7}, 3, {}, true, ""});

// Cached registers are B when both readable and writable, W when only writable, and S otherwise;
// uncached ones are R when not writable, D when also readable, and d when write-only.
char kindOf(const arm::desc::tRegisterDesc& r) {
    const bool w = r.access & arm::desc::kAccessWrite, rd = r.access & arm::desc::kAccessRead;
    if (r.cached) return w && rd ? 'B' : (w ? 'W' : 'S');
    if (!w) return 'R';
    return rd ? 'D' : 'd';
}
// Mirrors the low six bits: lsb 4 (000100) becomes 001000 = 8, so a field at bit 4 carries 0x08 in
// bits 24-29 of its id.
u32 rev6(u32 bit) {
    u32 r = 0;
    for (u32 i = 0; i < 6; ++i)
        if (bit & (1u << i)) r |= 1u << (5 - i);
    return r;
}
// Width 1 maps to 0, up to 8 to 1, up to 16 to 2, up to 32 to 3, and wider to 4.
u32 fieldTypeOf(u32 width) { return width == 1 ? 0 : width <= 8 ? 1 : width <= 16 ? 2 : width <= 32 ? 3 : 4; }

class IfwGolden : public testing::TestWithParam<IfwCase> {
  protected:
    RecordingAccessor bus;
    // Initialized after bus, as declared, since make writes through to it; map then refers into
    // the object owned here.
    std::unique_ptr<regmap_golden::MapHolder> owned = GetParam().make(bus);
    arm::tMapInterface& map = owned->map();
    const IfwCase& desc = GetParam();
};

TEST_P(IfwGolden, KindsVersionsAndResetState) {
    const Expected e = this->desc.expected();
    std::string kinds;
    for (const auto& r : this->desc) {
        kinds += kindOf(r);
        EXPECT_EQ(r.reset, 0u) << r.name;
        EXPECT_EQ(r.arrayCount, 1u) << r.name;
        // Every map in this table starts at zero, has no register arrays, and uses the register
        // number as its offset.
        EXPECT_EQ(r.offset, r.key) << r.name;  // keyed by register number
    }
    EXPECT_EQ(kinds, e.kinds);
    EXPECT_EQ(this->desc.startDirty, e.startDirty);
    EXPECT_STREQ(this->map.getVersion(), e.version);
    // For every map here the oldest compatible version equals the version.
    EXPECT_STREQ(this->map.getOldestCompatibleVersion(), e.version);
    EXPECT_STREQ(this->desc.version, e.version);
    EXPECT_STREQ(this->desc.oldest, e.version);
}

TEST_P(IfwGolden, IdentifiersFollowTheNumberRule) {
    for (const auto& r : this->desc) {
        const char kind = kindOf(r);
        const bool readLayout = kind == 'S' || kind == 'R';
        // S and R registers have only the read whole id 0xC0000000 | offset, and all others only
        // the write whole id 0x80000000 | offset: a status register at 0x24 gets 0xC0000024.
        EXPECT_EQ(readLayout ? r.readView : r.writeView, (readLayout ? 0xC0000000u : 0x80000000u) | r.offset) << r.name;
        EXPECT_EQ(readLayout ? r.writeView : r.readView, 0u) << r.name;
        u64 covered = 0;
        for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i) {
            const auto& f = this->desc.fields[i];
            SCOPED_TRACE(testing::Message() << r.name << "." << f.name);
            // Bit 30 marks read-layout fields, bits 24-29 hold rev6 of the lsb, and the low bits
            // hold the offset: lsb 1 of status register 0x71 gives 0x40000000 | 0x20000000 | 0x71
            // = 0x60000071.
            EXPECT_EQ(f.id, (readLayout ? 0x40000000u : 0u) | (rev6(f.lsb) << 24) | r.offset);
            EXPECT_EQ(f.type, fieldTypeOf(f.width));
            EXPECT_LE(f.lsb + f.width, r.width);
            // Fields must not overlap, so each mask has to be disjoint from the union of the masks
            // before it.
            EXPECT_EQ(covered & f.mask, 0u);
            covered |= f.mask;
            if (f.kind == arm::desc::kKindLsb) EXPECT_NE(f.lsb, 0u);  // a one-bit field at bit 0 is boolean
        }
    }
}

// The slot matrix: each kind serves a fixed set of operations, for its whole id (with any bits 24-29)
// and for every field id; all others are refused with -52005.
TEST_P(IfwGolden, EachKindServesItsSlots) {
    for (const auto& r : this->desc) {
        const char kind = kindOf(r);
        const bool cached = r.cached;
        const bool readable = kind == 'B' || kind == 'S' || kind == 'R' || kind == 'D';
        const bool writable = kind == 'B' || kind == 'W' || kind == 'D' || kind == 'd';
        // The whole id both bare and with all of bits 24-29 set; for a whole id those bits do not
        // change which register is meant.
        std::vector<u32> ids = {r.writeView | r.readView, (r.writeView | r.readView) | 0x3F000000u};
        for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i) ids.push_back(this->desc.fields[i].id);
        for (const u32 id : ids) {
            SCOPED_TRACE(testing::Message() << r.name << " " << std::hex << id);
            tStatus get, set, read, write, flush, refresh;
            u64 value = 1;
            this->map.get(id, value, get, 0);
            this->map.set(id, 0, set, 0);
            this->map.read(id, value, read, 0);
            this->map.write(id, 0, false, write, 0);
            this->map.flush(id, false, flush, 0);
            this->map.refresh(id, refresh, 0);
            // get needs a cache, set a cache and a write side, read a read side, write and flush a
            // write side, and refresh a cache and a read side.
            EXPECT_EQ(get.getCode(), cached ? 0 : kRefused);
            EXPECT_EQ(set.getCode(), cached && writable ? 0 : kRefused);
            EXPECT_EQ(read.getCode(), readable ? 0 : kRefused);
            EXPECT_EQ(write.getCode(), writable ? 0 : kRefused);
            EXPECT_EQ(flush.getCode(), writable ? 0 : kRefused);
            EXPECT_EQ(refresh.getCode(), cached && readable ? 0 : kRefused);
        }
        // the other layout's whole id names nothing
        tStatus other;
        u32 capacity = 0;
        // Builds the whole id of the layout the register lacks; it is refused as not supported,
        // with count 0 and null arrays.
        this->map.getRegisterFormat(r.offset | ((r.readView != 0) ? 0x80000000u : 0xC0000000u), capacity, nullptr,
                                    nullptr, other);
        EXPECT_EQ(other.getCode(), nQOAPALS100::kStatusNotSupported) << r.name;
    }
}

TEST_P(IfwGolden, FormatsListFieldsInBitOrder) {
    for (const auto& r : this->desc) {
        arm::FieldType types[64];
        u64 masks[64];
        u32 count = 64;
        tStatus status;
        // A field id, when the register has fields, should give the whole register's format.
        const u32 someField = r.fieldCount ? this->desc.fields[r.firstField].id : (r.writeView | r.readView);
        this->map.getRegisterFormat(someField, count, types, masks, status);
        ASSERT_EQ(status.getCode(), 0) << r.name;
        ASSERT_EQ(count, r.fieldCount) << r.name;
        for (u32 i = 0; i < count; ++i) {
            EXPECT_EQ(masks[i], this->desc.fields[r.firstField + i].mask);
            EXPECT_EQ(static_cast<u32>(types[i]), this->desc.fields[r.firstField + i].type);
        }
        if (r.fieldCount) {
            // One slot short is refused with kStatusBufferTooSmall, and the count is left as it
            // was passed.
            u32 small = r.fieldCount - 1;
            tStatus tooSmall;
            this->map.getRegisterFormat(someField, small, types, masks, tooSmall);
            EXPECT_EQ(tooSmall.getCode(), nQOAPALS100::kStatusBufferTooSmall);
            EXPECT_EQ(small, r.fieldCount - 1);
        }
    }
}

TEST_P(IfwGolden, WholeMapOperationsVisitInRegisterOrder) {
    const Expected e = this->desc.expected();
    auto& bus = this->bus;
    tStatus status;
    // The first unforced flush writes only the registers that start dirty.
    this->map.flushRegMap(false, status);
    EXPECT_EQ(bus.writes().size(), e.firstFlush);
    bus.log.clear();
    this->map.flushRegMap(false, status);  // everything clean now
    EXPECT_TRUE(bus.log.empty());
    // A forced flush writes each writable cached register in offset order and reads nothing.
    this->map.flushRegMap(true, status);
    EXPECT_EQ(bus.writeOffsets(), e.flushOrder);
    EXPECT_TRUE(bus.reads().empty());
    bus.log.clear();
    // A refresh reads each cached readable register in offset order and writes nothing.
    this->map.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), e.refreshOrder);
    EXPECT_TRUE(bus.writes().empty());
    bus.log.clear();
    // Marking the whole map dirty makes an unforced flush visit the same registers, in the same
    // order, as a forced one.
    this->map.markDirtyRegMap();
    this->map.flushRegMap(false, status);
    EXPECT_EQ(bus.writeOffsets(), e.flushOrder);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_P(IfwGolden, StrobesLeaveTheShadowAfterEachWrite) {
    const Expected e = this->desc.expected();
    for (const auto& r : this->desc) {
        const auto it = e.strobes.find(r.offset);
        EXPECT_EQ(r.selfClearing, it == e.strobes.end() ? 0u : it->second) << r.name;
        if (it == e.strobes.end()) continue;
        // All ones of the register's width; a width of 64 is handled apart because shifting a
        // 64-bit 1 by 64 is undefined.
        const u64 ones = r.width == 64 ? ~u64{0} : (u64{1} << r.width) - 1;
        tStatus status;
        this->bus.log.clear();
        // A forced write of all ones through the whole id sends exactly one word.
        this->map.write(r.writeView, ones, true, status, 0);
        ASSERT_EQ(this->bus.writes().size(), 1u);
        EXPECT_EQ(this->bus.writes()[0].value, ones);  // the value written is the shadow before clearing
        u64 cached = 0;
        this->map.get(r.writeView, cached, status, 0);
        // The strobe bits are gone from the cache: PlexoGen's offset 1 keeps its ones without bit
        // 0.
        EXPECT_EQ(cached, ones & ~it->second);
        EXPECT_EQ(status.getCode(), 0);
    }
}

// One run of every test for each of the twelve maps, named by its label.
INSTANTIATE_TEST_SUITE_P(Ifw, IfwGolden,
                         testing::Values(Acquisition::make(), Generation::make(), Timer::make(), PllCounter::make(),
                                         SettlingTimer::make(), Shared::make(), ListMode::make(), PlexoGen::make(),
                                         SyncPulse::make(), TriggerSync::make(), TimerEvent::make(),
                                         PowerRegulation::make()),
                         [](const testing::TestParamInfo<IfwCase>& info) { return std::string(info.param.label); });

// The counts of the register tables: one timer instance holds 63 records.
TEST(IfwCounts, RegistersPerMapAndTimerInstance) {
    using namespace nWQTTimerRegisters::description_WQTTimerRegisters;
    EXPECT_EQ(kRegisterDescCount, 3u);
    EXPECT_EQ(nWQTPLLCounterRegisters::description_WQTPLLCounterRegisters::kRegisterDescCount, 3u);
    EXPECT_EQ(nWQTSettlingTimerRegisters::description_WQTSettlingTimerRegisters::kRegisterDescCount, 6u);
    // One timer instance holds 3 + 2 x 3 + 9 x 6 = 3 + 6 + 54 = 63 records.
    EXPECT_EQ(kRegisterDescCount + 2 * 3 + 9 * 6, 63u);
    EXPECT_EQ(nWQTSharedRegisters::description_WQTSharedRegisters::kRegisterDescCount, 12u);
    EXPECT_EQ(qowqtlistmoderegmap::description_WQTListModeRegisters::kRegisterDescCount, 9u);
    EXPECT_EQ(basicplexogenregmap::description_BasicPlexoGenRegMap::kRegisterDescCount, 6u);
    EXPECT_EQ(basicsyncpulsegenregmap::description_BasicSyncPulseGenRegMap::kRegisterDescCount, 1u);
    EXPECT_EQ(basictriggersyncregmap::description_BasicTriggerSyncRegMap::kRegisterDescCount, 1u);
    EXPECT_EQ(nWQTTimerEventRegisters::description_WQTTimerEventRegisters::kRegisterDescCount, 5u);
    EXPECT_EQ(qowqtpowerregulationregmap::description_WQTPowerRegulationRegisters::kRegisterDescCount, 7u);
    // every record of one instance: the generated map reaches 3 + 2 x 3 + 9 x 6 registers
    RecordingAccessor bus;
    // Base 0 with an unlimited window; the counts below come from the types, not from any bus
    // access.
    nWQTTimerRegisters::tWQTTimerRegistersT<IIoAccessor> timer(&bus, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(decltype(timer)::kRegisterCount + 2 * decltype(timer.PllCounter0)::kRegisterCount +
                  9 * decltype(timer.SettlingTimer0)::kRegisterCount,
              63u);
}

}  // namespace

namespace {

// The kind and field counts of the two engines, and the registers with the most fields.
template <typename Registers, typename Fields>
void expectEngine(const Registers& registers, const Fields& fields, size_t writeOnly, size_t readWrite, size_t status,
                  size_t fieldCount, const std::map<uint32_t, uint32_t>& fieldsAt, const std::map<uint32_t, u32>& widths) {
    // Counts W, B, and S registers at index 0, 1 and 2; the check below lets no other kind reach
    // index 2.
    size_t counts[3] = {0, 0, 0};
    for (const auto& r : registers) {
        const char k = kindOf(r);
        counts[k == 'W' ? 0 : k == 'B' ? 1 : 2]++;
        EXPECT_TRUE(k == 'W' || k == 'B' || k == 'S') << r.name;  // no direct registers
        const auto n = fieldsAt.find(r.offset);
        // Field counts are checked only for the registers listed in fieldsAt; every register still
        // needs between 1 and 16 fields.
        if (n != fieldsAt.end()) EXPECT_EQ(r.fieldCount, n->second) << r.name;
        EXPECT_GE(r.fieldCount, 1u) << r.name;
        EXPECT_LE(r.fieldCount, 16u) << r.name;
        const auto w = widths.find(r.offset);
        // Any register not named in widths must be 64 bits wide.
        EXPECT_EQ(r.width, w == widths.end() ? 64u : w->second) << r.name;
    }
    EXPECT_EQ(counts[0], writeOnly);
    EXPECT_EQ(counts[1], readWrite);
    EXPECT_EQ(counts[2], status);
    EXPECT_EQ(std::size(fields), fieldCount);
}

TEST(IfwCounts, KindsAndFieldsOfTheEngines) {
    using namespace nWQTAcquisitionRegisters::description_WQTAcquisitionRegisters;
    // 40 + 2 + 13 = 55, the length of the Acquisition kinds string above.
    expectEngine(kRegisters, kFields, 40, 2, 13, 123, {{0x24, 16}, {0x50, 16}, {0x16, 5}, {0x60, 6}},
                 {{0x25, 32}, {0x28, 32}, {0x31, 32}, {0x47, 32}, {0x49, 32}});
    namespace gen = nWQTGenerationRegisters::description_WQTGenerationRegisters;
    // 41 + 0 + 13 = 54, the length of the Generation kinds string; no Generation register is
    // read-write.
    expectEngine(gen::kRegisters, gen::kFields, 41, 0, 13, 125, {{0x50, 16}, {0x15, 7}, {0x60, 7}, {0x71, 4}}, {});
    // the user status register: masks 0x1, 0x1FE, 0x200, 0x400
    for (const auto& r : gen::kRegisters) {
        if (r.offset != 0x71) continue;
        std::vector<u64> masks;
        for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i) masks.push_back(gen::kFields[i].mask);
        // 0x1FE is the eight bits from bit 1 to bit 8.
        EXPECT_EQ(masks, (std::vector<u64>{0x1, 0x1FE, 0x200, 0x400}));
    }
}

// Edge and Level of every trigger control register (and the marker toggle state) keep the value's lowest
// bit; every other one-bit field is boolean.
TEST(IfwCounts, NumericOneBitFieldsAreTheEnumerationBits) {
    // Collects the (offset, lsb) of every field that keeps only the value's lowest bit, in record
    // order.
    auto numeric = [](const auto& registers, const auto& fields) {
        std::vector<std::pair<uint32_t, uint32_t>> found;  // register, bit
        for (const auto& r : registers)
            for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i)
                if (fields[i].kind == arm::desc::kKindLsb) found.push_back({r.offset, fields[i].lsb});
        return found;
    };
    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    namespace acq = nWQTAcquisitionRegisters::description_WQTAcquisitionRegisters;
    namespace gen = nWQTGenerationRegisters::description_WQTGenerationRegisters;
    P acqExpected, genExpected;
    // Each of these Acquisition registers has two such fields, at bits 8 and 10.
    for (const uint32_t n : {0x10u, 0x11u, 0x12u, 0x80u, 0x81u}) acqExpected.insert(acqExpected.end(), {{n, 8}, {n, 10}});
    for (const uint32_t n : {0x10u, 0x11u, 0x12u, 0x13u, 0x14u}) genExpected.insert(genExpected.end(), {{n, 8}, {n, 10}});
    for (const uint32_t n : {0x40u, 0x41u, 0x42u, 0x43u}) genExpected.push_back({n, 8});
    for (const uint32_t n : {0x90u, 0x91u}) genExpected.insert(genExpected.end(), {{n, 8}, {n, 10}});
    EXPECT_EQ(numeric(acq::kRegisters, acq::kFields), acqExpected);
    EXPECT_EQ(numeric(gen::kRegisters, gen::kFields), genExpected);
    namespace ts = basictriggersyncregmap::description_BasicTriggerSyncRegMap;
    // The trigger sync register has two such fields, at bits 1 and 2.
    EXPECT_EQ(numeric(ts::kRegisters, ts::kFields), (P{{0, 1}, {0, 2}}));
}

}  // namespace
