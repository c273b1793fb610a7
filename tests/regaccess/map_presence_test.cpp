// A generated map over an accessor that can tell whether its device still answers: every path that
// reads a register (a read by identifier, a refresh, a whole-map refresh, the typed records' refresh and
// field reads, a register without a cached value) takes a word of all ones of the register's width only
// while the device answers. Otherwise the read fails with -52018 and the cache keeps what it held, so
// no later write is built from all ones. Any other word asks nothing.
#include <functional>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "regaccess/test_map_support.h"
#include "tests/platform/fake_presence.h"

namespace regaccess_test {
// Named: this file shares a translation unit with other tests in a unity build.
namespace map_presence {
namespace {

using nQOAPALS100::tStatus;

constexpr i64 kHardwareCheckFailed = nQOAPALS100::kStatusHardwareCheckFailed;

struct World {
    RecordingAccessor bus;
    presencetest::FakePresence presence;
    // Every register inside the window, so a whole-map refresh reaches each.
    TestMap map{&bus, kBase, 0, 0x48};
    World() { bus.presence = &presence; }
};

struct Path {
    const char* what;
    u32 offset;  // of the register read
    u64 allOnes;  // of its width
    u64 handed;   // what the path hands out of it
    std::function<u64(World&, tStatus&)> read;  // what the path hands out
    std::function<u64(World&)> cache;           // what the register's cache holds (none: 0)
};

const std::vector<Path>& paths() {
    static const std::vector<Path> kPaths = {
        {"read by identifier", 0x00, 0xFFFFFFFF, 0xFFFFFFFF,
         [](World& w, tStatus& s) {
             u64 v = 0;
             w.map.read(wholeId("Switches"), v, s, 0);
             return v;
         },
         [](World& w) -> u64 { return w.map.Switches.value; }},
        {"field read by identifier", 0x00, 0xFFFFFFFF, 0xF0000,
         [](World& w, tStatus& s) {
             u64 v = 0;
             w.map.read(fieldId("Switches", "Gain"), v, s, 0);
             return v << 16;
         },
         [](World& w) -> u64 { return w.map.Switches.value; }},
        {"refresh by identifier", 0x00, 0xFFFFFFFF, 0xFFFFFFFF,
         [](World& w, tStatus& s) {
             w.map.refresh(wholeId("Switches"), s, 0);
             return u64{w.map.Switches.value};
         },
         [](World& w) -> u64 { return w.map.Switches.value; }},
        {"whole-map refresh", 0x04, 0xFFFFFFFF, 0xFFFFFFFF,
         [](World& w, tStatus& s) {
             w.map.refreshRegMap(s);
             return u64{w.map.Status.value};
         },
         [](World& w) -> u64 { return w.map.Status.value; }},
        {"typed refresh", 0x00, 0xFFFFFFFF, 0xFFFFFFFF,
         [](World& w, tStatus& s) {
             w.map.Switches.refresh(s);
             return u64{w.map.Switches.value};
         },
         [](World& w) -> u64 { return w.map.Switches.value; }},
        {"typed field read", 0x00, 0xFFFFFFFF, 0xF0000,
         [](World& w, tStatus& s) { return u64{w.map.Switches.readGain(s)} << 16; },
         [](World& w) -> u64 { return w.map.Switches.value; }},
        {"8-bit refresh", 0x18, 0xFF, 0xFF,
         [](World& w, tStatus& s) {
             w.map.Narrow.refresh(s);
             return u64{w.map.Narrow.value};
         },
         [](World& w) -> u64 { return w.map.Narrow.value; }},
        {"16-bit refresh", 0x1A, 0xFFFF, 0xFFFF,
         [](World& w, tStatus& s) {
             w.map.Half.refresh(s);
             return u64{w.map.Half.value};
         },
         [](World& w) -> u64 { return w.map.Half.value; }},
        {"64-bit refresh", 0x10, ~u64{0}, ~u64{0},
         [](World& w, tStatus& s) {
             w.map.Wide.refresh(s);
             return w.map.Wide.value;
         },
         [](World& w) -> u64 { return w.map.Wide.value; }},
        {"register without a cached value", 0x44, 0xFFFFFFFF, 0xFFFFFFFF,
         [](World& w, tStatus& s) { return u64{w.map.Direct.readRegister(s)}; },
         [](World&) -> u64 { return 0; }},
    };
    return kPaths;
}

TEST(MapPresence, AWordOfAllOnesIsTakenOnlyWhileTheDeviceAnswers) {
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.what);
        World w;
        w.bus.registers[kBase + path.offset] = path.allOnes;
        const u64 held = path.cache(w);

        w.presence.there = false;
        tStatus gone;
        path.read(w, gone);
        EXPECT_EQ(gone.getCode(), kHardwareCheckFailed);
        EXPECT_EQ(path.cache(w), held);
        EXPECT_GE(w.presence.asked.load(), 1);

        w.presence.there = true;
        tStatus answered;
        const u64 value = path.read(w, answered);
        EXPECT_EQ(answered.getCode(), 0);
        EXPECT_EQ(value, path.handed);
        if (path.offset != 0x44) EXPECT_EQ(path.cache(w), path.allOnes);
    }
}

TEST(MapPresence, AnyOtherWordAsksNothing) {
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.what);
        World w;
        w.bus.registers[kBase + path.offset] = path.allOnes - 1;
        w.presence.there = false;
        tStatus status;
        path.read(w, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(w.presence.asked.load(), 0);
    }
}

// A map whose accessor cannot tell (no presence) takes the word as before.
TEST(MapPresence, AnAccessorWithoutPresenceHandsTheWordOn) {
    RecordingAccessor bus;
    TestMap map{&bus, kBase, 0, kWindowSize};
    bus.registers[kBase] = 0xFFFFFFFF;
    tStatus status;
    map.Switches.refresh(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(map.Switches.value, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace map_presence
}  // namespace regaccess_test
