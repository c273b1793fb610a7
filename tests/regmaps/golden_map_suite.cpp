// The golden suite's tests, compiled once for every map table of the program (REGMAP_GOLDEN_SUITE).
#include "regmaps/golden_map_suite.h"

namespace regmap_golden {

// The map's version strings match the description. The default name matches the described name.
// Both versions parse, and the version must not be older than the oldest compatible one.
TEST_P(GoldenMap, VersionsParseOrAreEmpty) {
    EXPECT_STREQ(this->map.getVersion(), this->desc.version);
    EXPECT_STREQ(this->map.getOldestCompatibleVersion(), this->desc.oldest);
    EXPECT_STREQ(this->desc.defaultName, this->desc.name);
    tStatus status;
    // Both parses share one status, so the single 0 check covers both.
    qoregitools::Version version(this->map.getVersion(), status);
    qoregitools::Version oldest(this->map.getOldestCompatibleVersion(), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_FALSE(version < oldest);
}

// For each register, checks that field identifiers, types and masks follow from lsb and width, and
// that fields sharing a layout never overlap.
TEST_P(GoldenMap, FieldsFollowTheIdentifierRuleAndTheirWidths) {
    for (const auto& r : this->desc) {
        u64 used[2] = {0, 0};
        for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i) {
            const auto& f = this->desc.fields[i];
            SCOPED_TRACE(testing::Message() << r.name << "." << f.name);
            const bool readOnlyLayout = f.layouts == arm::desc::kLayoutRead;
            // The identifier is the register key with the field's position bits. 0x40000000 is
            // added only when the field's layouts are exactly the read layout.
            EXPECT_EQ(f.id, (readOnlyLayout ? 0x40000000u : 0u) | arm::fieldPositionBits(f.lsb) | r.key);
            EXPECT_EQ(f.type, static_cast<u32>(arm::fieldTypeForWidth(f.width)));
            // The mask is width ones shifted to lsb; for example, width 3 and lsb 4 give 0x70. The
            // next check keeps the mask inside the register's width.
            EXPECT_EQ(f.mask, this->widthMask(f.width) << f.lsb);
            EXPECT_EQ(f.mask & ~this->widthMask(r.width), 0u);
            // used[0] and used[1] collect the bits already taken in the layouts selected by bits 0
            // and 1 of f.layouts. A field present in both layouts is checked against both.
            for (int layout = 0; layout < 2; ++layout) {
                if (!(f.layouts & (1u << layout))) continue;
                EXPECT_EQ(used[layout] & f.mask, 0u);
                used[layout] |= f.mask;
            }
        }
        EXPECT_EQ(r.selfClearing & ~this->widthMask(r.width), 0u);
    }
}

TEST_P(GoldenMap, FormatsListEachLayoutInBitOrder) {
    for (const auto& r : this->desc) {
        for (u32 view : {r.writeView, r.readView}) {
            if (view == 0) continue;
            SCOPED_TRACE(testing::Message() << r.name << " " << std::hex << view);
            // The write view is checked against the write layout only when the register is
            // writable. Every other view uses the read layout.
            const u32 layout =
                (view == r.writeView && this->writable(r)) ? arm::desc::kLayoutWrite : arm::desc::kLayoutRead;
            std::vector<std::pair<u32, u64>> expected;
            for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i) {
                const auto& f = this->desc.fields[i];
                if (f.layouts & layout) expected.push_back({f.type, f.mask});
            }
            arm::FieldType types[64];
            u64 masks[64];
            u32 count = 64;
            tStatus status;
            this->map.getRegisterFormat(view, count, types, masks, status);
            ASSERT_EQ(status.getCode(), 0);
            ASSERT_EQ(count, expected.size());
            for (u32 i = 0; i < count; ++i) {
                EXPECT_EQ(static_cast<u32>(types[i]), expected[i].first);
                EXPECT_EQ(masks[i], expected[i].second);
                if (i > 0) EXPECT_LT(masks[i - 1], masks[i]);
            }
            // A buffer one entry short is refused with kStatusBufferTooSmall, and count stays as
            // passed. This is skipped when count is 0, since count - 1 would wrap.
            if (count > 0) {
                u32 small = count - 1;
                tStatus tooSmall;
                this->map.getRegisterFormat(view, small, types, masks, tooSmall);
                EXPECT_EQ(tooSmall.getCode(), nQOAPALS100::kStatusBufferTooSmall);
                EXPECT_EQ(small, count - 1);
            }
        }
    }
    // Formats are answered without any bus access.
    EXPECT_TRUE(this->bus.log.empty());
}

TEST_P(GoldenMap, ResetValuesAndFieldsReadBackThroughGet) {
    for (const auto& r : this->desc) {
        if (r.cached) continue;
        // Nothing is cached: every get is refused with 0 as its result.
        {
            tStatus status;
            u64 value = 7;
            this->map.get(r.writeView != 0 ? r.writeView : r.readView, value, status, 0);
            EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize) << r.name;
            EXPECT_EQ(value, 0u);
        }
    }
    for (const auto& r : this->desc) {
        if (!r.cached) continue;
        for (u32 element = 0; element < r.arrayCount; ++element) {
            SCOPED_TRACE(testing::Message() << r.name << "[" << element << "]");
            tStatus status;
            // value starts as all ones, so a get that left it untouched would not match the reset
            // value.
            u64 value = ~u64{0};
            this->map.get(r.writeView != 0 ? r.writeView : r.readView, value, status, element);
            EXPECT_EQ(status.getCode(), 0);
            EXPECT_EQ(value, r.reset);
            for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i) {
                const auto& f = this->desc.fields[i];
                this->map.get(f.id, value, status, element);
                // A flag field reads 1 when any bit under its mask is set. Other fields read the
                // masked bits shifted down; for example, reset 0x30 with mask 0x30 and lsb 4 gives
                // 3.
                const u64 expected =
                    f.kind == arm::desc::kKindFlag ? ((r.reset & f.mask) != 0) : (r.reset & f.mask) >> f.lsb;
                EXPECT_EQ(value, expected) << f.name;
            }
            EXPECT_EQ(status.getCode(), 0);
        }
    }
    EXPECT_TRUE(this->bus.log.empty());
}

// Probes the whole register, its read view when it has both views, and each field, checking which
// of set, read, flush and refresh accept each identifier.
TEST_P(GoldenMap, OperationsAcceptIdentifiersByLayoutAndAccess) {
    for (const auto& r : this->desc) {
        const bool shadow = r.cached;
        const u32 whole = r.writeView != 0 ? r.writeView : r.readView;
        struct Probe {
            u32 id;
            bool settable;
            bool readable;
        };
        std::vector<Probe> probes = {{whole, this->writable(r), this->readable(r)}};
        if (r.readView != 0 && r.writeView != 0) probes.push_back({r.readView, true, true});
        for (u32 i = r.firstField; i < r.firstField + r.fieldCount; ++i) {
            const auto& f = this->desc.fields[i];
            probes.push_back({f.id, (f.layouts & arm::desc::kLayoutWrite) != 0,
                              (f.layouts & arm::desc::kLayoutRead) != 0});
        }
        for (const Probe& p : probes) {
            SCOPED_TRACE(testing::Message() << r.name << " " << std::hex << p.id);
            tStatus setStatus, readStatus, flushStatus, refreshStatus;
            u64 value = 0;
            // Each operation gets its own status, so every operation's result is checked
            // separately. All of them use value 0 and element 0.
            this->map.set(p.id, 0, setStatus, 0);
            this->map.read(p.id, value, readStatus, 0);
            this->map.flush(p.id, false, flushStatus, 0);
            this->map.refresh(p.id, refreshStatus, 0);
            EXPECT_EQ(setStatus.getCode(), shadow && p.settable ? 0 : nQOAPALS100::kStatusBadSize);
            EXPECT_EQ(readStatus.getCode(), p.readable ? 0 : nQOAPALS100::kStatusBadSize);
            // flush and refresh act on the register of the identifier when it names one of its views;
            // without shadows a flush of any known register has nothing to write and refresh is refused
            const u32 view = arm::reduceRegisterId(p.id);
            const bool named = view == r.writeView || view == r.readView;
            EXPECT_EQ(flushStatus.getCode(),
                      named && (this->writable(r) || !shadow) ? 0 : nQOAPALS100::kStatusBadSize);
            EXPECT_EQ(refreshStatus.getCode(),
                      shadow && named && this->readable(r) ? 0 : nQOAPALS100::kStatusBadSize);
        }
    }
}

TEST_P(GoldenMap, WholeMapOperationsVisitRegistersInRecordOrder) {
    auto& bus = this->bus;
    auto& map = this->map;
    tStatus status;
    // The first non-forced flush writes the cached writable registers only when the description
    // starts dirty. The second writes nothing, since nothing has been marked dirty since.
    map.flushRegMap(false, status);
    // registers without a cached value take no part in whole-map operations
    const auto writable = this->addressesOf(&GoldenMap::cachedWritable);
    // Array registers expand to one address per element. For example, offset 0x10, stride 4 and
    // count 3 give 0x10, 0x14 and 0x18.
    const auto readable = this->addressesOf(&GoldenMap::cachedReadable);
    EXPECT_EQ(bus.writeOffsets(), this->desc.startDirty ? writable : std::vector<uint32_t>{});
    bus.log.clear();
    map.flushRegMap(false, status);
    EXPECT_TRUE(bus.log.empty());
    map.markDirtyRegMap();
    map.flushRegMap(false, status);
    EXPECT_EQ(bus.writeOffsets(), writable);
    bus.log.clear();
    // A forced flush writes the same list even though nothing is dirty after the previous flush.
    map.flushRegMap(true, status);
    EXPECT_EQ(bus.writeOffsets(), writable);
    bus.log.clear();
    map.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), readable);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_P(GoldenMap, SelfClearingBitsLeaveTheCacheAfterAWrite) {
    for (const auto& r : this->desc) {
        if (!this->writable(r)) continue;
        SCOPED_TRACE(r.name);
        this->bus.log.clear();
        const u64 ones = this->widthMask(r.width);
        tStatus status;
        // An all-ones forced write reaches the bus as one access clipped to the register width.
        // For example, width 8 writes 0xFF.
        this->map.write(r.writeView, ~u64{0}, true, status, 0);
        ASSERT_EQ(status.getCode(), 0);
        ASSERT_EQ(this->bus.writes().size(), 1u);
        EXPECT_EQ(this->bus.writes()[0].value, ones);
        EXPECT_EQ(this->bus.writes()[0].width, r.width);
        if (!r.cached) continue;  // nothing cached to clear
        u64 value = 0;
        this->map.get(r.writeView, value, status, 0);
        // The cache keeps the written bits minus the self-clearing ones. For example, width 8 with
        // selfClearing 0x01 leaves 0xFE.
        EXPECT_EQ(value, ones & ~r.selfClearing);
    }
}

}  // namespace regmap_golden
