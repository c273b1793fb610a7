// Generated composites: sub-map windows, whole-map walks, registration names and accessor slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/regmap_runtime.h"
#include "regaccess/recording_accessor.h"
#include "tests/regaccess/test_composite.h"

namespace regaccess_test {
namespace {

using nQOAPALS100::tStatus;
using Composite = nTestComposite::tTestCompositeT<qokova::kernel::IIoAccessor>;

// Registry double that keeps each added name and map pointer in call order, and records each
// removal. remove sets status -240024 only for the name held in failRemoveOf. Both calls do
// nothing once status is fatal.
class FakeRegistry final : public arm::IMapRegistry {
  public:
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<arm::tMapInterface*> maps;
    std::string failRemoveOf;
    void add(const char* name, arm::tMapInterface& map, tStatus& status) override {
        if (status.isFatal()) return;
        added.push_back(name);
        maps.push_back(&map);
    }
    void remove(const char* name, tStatus& status) override {
        if (status.isFatal()) return;
        removed.push_back(name);
        if (failRemoveOf == name) QO_SET_STATUS(status, -240024);
    }
};

// placeSubMap clips a member at offset and size to the parent's window, and the base keeps the
// parent's address of the window start. For example, with parent {0x1000, 0x120, 0x1000} and
// member 0x100 to 0x180, the member's first 0x20 bytes lie before the window, so the window offset
// is 0x20, the size is 0x80 - 0x20 = 0x60, and the base is 0x1000 + 0x100 - 0x120 + 0x20 = 0x1000.
TEST(SubMapWindow, IsTheIntersectionOfTheParentWindowWithTheMemberExtent) {
    struct Row {
        arm::tWindow parent;
        u32 offset, size;
        arm::tWindow expected;
    };
    const Row rows[] = {
        // window offset 0: base B + O, size min(W - O, S)
        {{0x1000, 0, 0xFFFFFFFF}, 0x100, 0x80, {0x1100, 0, 0x80}},
        {{0x1000, 0, 0x150}, 0x100, 0x80, {0x1100, 0, 0x50}},
        {{0x1000, 0, 0x100}, 0x100, 0x80, {0x1100, 0, 0}},
        // the parent's window starts inside the member: the member's first registers stay outside
        {{0x1000, 0x120, 0x1000}, 0x100, 0x80, {0x1000, 0x20, 0x60}},
        // the parent's window starts past the member: nothing of it is inside
        {{0x1000, 0x200, 0x100}, 0x100, 0x80, {0x0F00, 0, 0}},
        // the parent's window ends before the member's start, whatever its offset
        {{0x1000, 0x10, 0x20}, 0x100, 0x80, {0x10F0, 0, 0}},
        // extents near 2^32 are computed without wrapping
        {{0, 0xFFFFFF00, 0xFFFFFFFF}, 0xFFFFFF80, 0x80, {0x80, 0, 0x80}},
    };
    for (const Row& row : rows) {
        const arm::tWindow w = arm::placeSubMap(row.parent, row.offset, row.size);
        // The member offset is printed in hex so that a failing row can be told apart.
        EXPECT_EQ(w.baseAddress, row.expected.baseAddress) << std::hex << row.offset;
        EXPECT_EQ(w.windowOffset, row.expected.windowOffset);
        EXPECT_EQ(w.windowSize, row.expected.windowSize);
    }
}

TEST(SubMapWindow, NoRegisterOutsideTheParentWindowCountsAsInside) {
    RecordingAccessor bus;
    // The composite's window covers composite offsets 0x104 to 0x1FF only.
    tStatus status;
    // Base 0x8000 with window offset 0x104 and size 0xFC maps composite offset 0x104 to bus
    // address 0x8000. Far at 0x140 therefore lands at 0x8000 + 0x3C.
    Composite composite(&bus, status, 0x8000, 0x104, 0xFC);
    EXPECT_FALSE(composite.FirstWin.Switches.inWindow);
    EXPECT_FALSE(composite.SecondWin.Switches.inWindow);  // composite offset 0x100
    EXPECT_TRUE(composite.SecondWin.Status.inWindow);     // composite offset 0x104
    EXPECT_EQ(composite.SecondWin.Status.address, 0x8000u);
    EXPECT_TRUE(composite.SecondWin.Far.inWindow);
    EXPECT_EQ(composite.SecondWin.Far.address, 0x8000u + 0x140 - 0x104);
    EXPECT_FALSE(composite.InnerWin.LeftWin.Switches.inWindow);
}

// A composite holds no registers of its own, so get and getRegisterFormat must fail and clear
// their outputs. value and count start at 7 and 9 so that the test can see them overwritten.
TEST(Composite, RefusesRegisterOperationsAndWalksItsMembersInOrder) {
    RecordingAccessor bus;
    tStatus status;
    Composite composite(&bus, status, 0x10000, 0, 0x300);
    u64 value = 7;
    composite.get(0x803CA065, value, status, 0);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(value, 0u);
    tStatus formatStatus;
    u32 count = 9;
    composite.getRegisterFormat(0x803CA065, count, nullptr, nullptr, formatStatus);
    EXPECT_EQ(formatStatus.getCode(), nQOAPALS100::kStatusNotSupported);
    EXPECT_EQ(count, 0u);

    // InnerWin (0x200, 0x200) is cut to 0x100 by the composite's window: its RightWin is outside.
    composite.markDirtyRegMap();
    tStatus flushStatus;
    // A non-forced flush after markDirtyRegMap still writes every member inside the window, even
    // though it reports kStatusNotFound for the member outside it.
    composite.flushRegMap(false, flushStatus);
    EXPECT_EQ(flushStatus.getCode(), nQOAPALS100::kStatusNotFound);
    std::vector<uint32_t> firsts;
    // Only offsets whose low byte is zero are the first register of a member, so their order shows
    // the order in which the members are walked.
    for (const Access& a : bus.writes()) {
        if ((a.offset & 0xFF) == 0) firsts.push_back(a.offset);
    }
    EXPECT_EQ(firsts, (std::vector<uint32_t>{0x10000, 0x10100, 0x10200}));
    // FirstWin, SecondWin and InnerWin.LeftWin: their 11 writable records; RightWin: nothing inside.
    EXPECT_EQ(bus.writes().size(), 11u + 11u + 11u);
    // RightWin at 0x300 lies outside the window, so its registers are never written and stay
    // dirty.
    EXPECT_TRUE(composite.InnerWin.RightWin.Switches.dirty);
    EXPECT_FALSE(composite.InnerWin.LeftWin.Switches.dirty);
}

TEST(Composite, RegistersItselfAndItsMembersUnderComposedNames) {
    RecordingAccessor bus;
    tStatus status;
    Composite composite(&bus, status, 0, 0, 0x400);
    FakeRegistry registry;
    composite.addToDispatcher(registry, status);
    EXPECT_EQ(status.getCode(), 0);
    // Names come depth-first, each parent before its members. A member's name is its parent's
    // name, then the member name, then the map type, joined by underscores.
    const std::vector<std::string> names = {
        "TestComposite",
        "TestComposite_FirstWin_TestRegMap",
        "TestComposite_SecondWin_TestRegMap",
        "TestComposite_InnerWin_TestInnerComposite",
        "TestComposite_InnerWin_TestInnerComposite_LeftWin_TestRegMap",
        "TestComposite_InnerWin_TestInnerComposite_RightWin_TestRegMap",
    };
    EXPECT_EQ(registry.added, names);
    EXPECT_EQ(registry.maps[1], &composite.FirstWin);
    EXPECT_EQ(registry.maps[4], &composite.InnerWin.LeftWin);

    FakeRegistry childrenOnly;
    tStatus s2;
    // The prefix "rf0" replaces the composite's own name, and true leaves the composite itself
    // out, which leaves the five member names.
    composite.addToDispatcher(childrenOnly, s2, "rf0", true);
    EXPECT_EQ(childrenOnly.added.front(), "rf0_FirstWin_TestRegMap");
    EXPECT_EQ(childrenOnly.added.size(), 5u);

    // Removal tries every name even after one fails, and reports the first failure.
    registry.failRemoveOf = "TestComposite_SecondWin_TestRegMap";
    tStatus removeStatus;
    composite.removeFromDispatcher(registry, removeStatus);
    // Removal walks the same names in the same order as registration.
    EXPECT_EQ(registry.removed, names);
    EXPECT_EQ(removeStatus.getCode(), -240024);
}

TEST(Composite, NamesLongerThanTheCapAreRefused) {
    RecordingAccessor bus;
    tStatus status;
    Composite composite(&bus, status, 0, 0, 0x400);
    FakeRegistry registry;
    // A name that is 10 characters below the cap fits on its own, but the composed member names do
    // not. Only the composite's own registration is recorded before kStatusBadSize is set.
    const std::string longName(arm::kMaxRegistrationName - 10, 'x');
    composite.addToDispatcher(registry, status, longName.c_str());
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(registry.added.size(), 1u);
}

TEST(Composite, ExposesEveryAccessorSlotOfItsTree) {
    RecordingAccessor bus, other;
    tStatus status;
    Composite composite(&bus, status, 0, 0, 0x400);
    EXPECT_EQ(Composite::kAccessorSlotCount, 6u);
    u32 visited = 0;
    // Each slot is a reference to a member's accessor pointer, so assigning &other here redirects
    // that member's bus. Six slots match the six names registered above.
    composite.forEachAccessorSlot([&](qokova::kernel::IIoAccessor*& slot) {
        EXPECT_EQ(slot, &bus);
        slot = &other;
        ++visited;
    });
    EXPECT_EQ(visited, 6u);
    tStatus s;
    // RightWin's write reaches only the new accessor, which shows that the slot was the live one
    // and not a copy.
    composite.InnerWin.RightWin.write(0x803CA065, 1, true, s, 0);
    EXPECT_EQ(other.writes().size(), 1u);
    EXPECT_TRUE(bus.log.empty());
}

}  // namespace
}  // namespace regaccess_test
