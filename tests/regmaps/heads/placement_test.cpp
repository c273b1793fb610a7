// Member windows of each container under its own rule: the Bravant board's unclipped start side, the
// Quorvale board's offset rule capped at each member's span, the Kelvara board's fixed windows. Windows
// that start before a member, end inside it and wrap modulo 2^32.
#include <sstream>

#include "head_maps.h"

namespace headmaps_test {
namespace {

// An expected window as base, start and size, in the order of tWindow's fields.
struct W {
    u32 base, start, size;
};
// Used through EXPECT_TRUE, with text() supplying the failure message.
bool operator==(const arm::tWindow& a, const W& b) {
    return a.baseAddress == b.base && a.windowOffset == b.start && a.windowSize == b.size;
}
std::string text(const arm::tWindow& w) {
    std::ostringstream out;
    out << std::hex << "{0x" << w.baseAddress << ", 0x" << w.windowOffset << ", 0x" << w.windowSize << "}";
    return out.str();
}

// In the last case, the accessory interface's base plus offset wraps to 0x40, below the start
// 0x80, so it is empty. C3, C4 and the accessory JTAG, cut to that empty window, are empty with
// it.
TEST(BravantPlacement, MembersAndEmbeddedMapsFollowTheUnclippedRule) {
    struct Case {
        const char* what;
        W container;
        // aux, accessory interface, C3, C4, accessory JTAG, JTAG, auto-config, control, memory, board, C2, fan
        W expected[12];
    };
    // Traced on the case that starts at 0x90 with size 0x40. Each base moves down by the start, so
    // the aux at 0 lands at 0xF70 with its whole 0x80. The accessory interface at 0x80 lands at
    // 0xFF0 and keeps 0xD0 − 0x80 = 0x50, up to the window's end. Inside it, C3 at 0x20 keeps
    // 0x20, C4 at 0x40 keeps 0x10, and members past 0xD0 are empty.
    const Case cases[] = {
        {"whole head window at 0x1000",
         {0x1000, 0, 0x1000},
         {{0x1000, 0, 0x80}, {0x1080, 0, 0x80}, {0x10A0, 0, 0x20}, {0x10C0, 0, 0x20}, {0x10E0, 0, 0x20},
          {0x1100, 0, 0x40}, {0x1140, 0, 0xC0}, {0x12F0, 0, 0x10}, {0x1300, 0, 0x100}, {0x1400, 0, 0x300},
          {0x1580, 0, 0x20}, {0x1700, 0, 0x100}}},
        {"window of 0x200: members from 0x2F0 on are empty",
         {0x1000, 0, 0x200},
         {{0x1000, 0, 0x80}, {0x1080, 0, 0x80}, {0x10A0, 0, 0x20}, {0x10C0, 0, 0x20}, {0x10E0, 0, 0x20},
          {0x1100, 0, 0x40}, {0x1140, 0, 0xC0}, {0x12F0, 0, 0}, {0x1300, 0, 0}, {0x1400, 0, 0}, {0x1580, 0, 0},
          {0x1700, 0, 0}}},
        {"start 0x100 at base 0: members whose base would fall below zero are empty",
         {0, 0x100, 0xF00},
         {{0xFFFFFF00, 0, 0}, {0xFFFFFF80, 0, 0}, {0xFFFFFFA0, 0, 0}, {0xFFFFFFC0, 0, 0}, {0xFFFFFFE0, 0, 0},
          {0x0, 0, 0x40}, {0x40, 0, 0xC0}, {0x1F0, 0, 0x10}, {0x200, 0, 0x100}, {0x300, 0, 0x300},
          {0x480, 0, 0x20}, {0x600, 0, 0x100}}},
        {"start 0x100 at base 0x200: the members before the start keep their size",
         {0x200, 0x100, 0xF00},
         {{0x100, 0, 0x80}, {0x180, 0, 0x80}, {0x1A0, 0, 0x20}, {0x1C0, 0, 0x20}, {0x1E0, 0, 0x20},
          {0x200, 0, 0x40}, {0x240, 0, 0xC0}, {0x3F0, 0, 0x10}, {0x400, 0, 0x100}, {0x500, 0, 0x300},
          {0x680, 0, 0x20}, {0x800, 0, 0x100}}},
        {"window starting before and ending inside the accessory interface",
         {0x1000, 0x90, 0x40},
         {{0xF70, 0, 0x80}, {0xFF0, 0, 0x50}, {0x1010, 0, 0x20}, {0x1030, 0, 0x10}, {0x1050, 0, 0},
          {0x1070, 0, 0}, {0x10B0, 0, 0}, {0x1260, 0, 0}, {0x1270, 0, 0}, {0x1370, 0, 0}, {0x14F0, 0, 0},
          {0x1670, 0, 0}}},
        {"base near the top: addresses wrap modulo 2^32",
         {0xFFFFFF00, 0, 0x1000},
         {{0xFFFFFF00, 0, 0x80}, {0xFFFFFF80, 0, 0x80}, {0xFFFFFFA0, 0, 0x20}, {0xFFFFFFC0, 0, 0x20},
          {0xFFFFFFE0, 0, 0x20}, {0x0, 0, 0x40}, {0x40, 0, 0xC0}, {0x1F0, 0, 0x10}, {0x200, 0, 0x100},
          {0x300, 0, 0x300}, {0x480, 0, 0x20}, {0x600, 0, 0x100}}},
        {"base plus offset wraps below the start: the accessory interface is empty, the aux below it is not",
         {0xFFFFFFC0, 0x80, 0x1000},
         {{0xFFFFFF40, 0, 0x80}, {0xFFFFFFC0, 0, 0}, {0xFFFFFFE0, 0, 0}, {0x0, 0, 0}, {0x20, 0, 0},
          {0x40, 0, 0x40}, {0x80, 0, 0xC0}, {0x230, 0, 0x10}, {0x240, 0, 0x100}, {0x340, 0, 0x300},
          {0x4C0, 0, 0x20}, {0x640, 0, 0x100}}},
    };
    // One accessor for all cases. Since it is never cleared, an empty log at the end of each case
    // shows that no construction so far touched the bus.
    RecordingAccessor bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tStatus status;
        Dio dio(&bus, status, c.container.base, c.container.start, c.container.size);
        const arm::tWindow actual[] = {dio.AuxInterfaceWin.window(),
                                       dio.AccessoryInterfaceWin.window(),
                                       dio.AccessoryInterfaceWin.C3BusExpWin.window(),
                                       dio.AccessoryInterfaceWin.C4BusExpWin.window(),
                                       dio.AccessoryInterfaceWin.AccJtagInterfaceWin.window(),
                                       dio.JtagInterfaceWin.window(),
                                       dio.AutoConfigWin.window(),
                                       dio.BravantControlWin.window(),
                                       dio.MemInterfaceWin.window(),
                                       dio.BoardControlWin.window(),
                                       dio.BoardControlWin.C2BusExpWin.window(),
                                       dio.FanMax6639Win.window()};
        // The indices follow the member list in the comment on Case::expected.
        for (int i = 0; i < 12; ++i) EXPECT_TRUE(actual[i] == c.expected[i]) << "member " << i << " " << text(actual[i]);
        // The container keeps its own window exactly as given, start included.
        EXPECT_TRUE(dio.window() == c.container);
        EXPECT_EQ(status.getCode(), 0);  // construction calls nothing and cannot fail
        EXPECT_TRUE(bus.log.empty());
    }
}

TEST(BravantPlacement, RegistersLandAtTheirBusAddressesOrReportOutsideTheWindow) {
    RecordingAccessor bus;
    tStatus status;
    Dio dio(&bus, status, 0x1000, 0, 0x1000);
    // Forced single-record flushes. Each address is member base plus record offset: for example,
    // C3 at 0x10A0 plus 8 gives 0x10A8, and the aux setup lands at 0x1010.
    dio.AccessoryInterfaceWin.C3BusExpWin.AccessoryAuxSetup.flush(status, true);
    dio.BravantControlWin.RegAccessSetup.flush(status, true);
    dio.FanMax6639Win.FanChipReg00.flush(status, true);
    dio.AuxInterfaceWin.SlaveSetup.flush(status, true);
    EXPECT_EQ(bus.writeOffsets(), (std::vector<uint32_t>{0x10A8, 0x12F0, 0x1700, 0x1010}));
    EXPECT_EQ(status.getCode(), 0);

    // A member left with no window keeps its records; every bus access reports -52006.
    RecordingAccessor small;
    // Size 0x200 leaves the control map at 0x2F0 and every later member empty, as in the second
    // placement case.
    Dio clipped(&small, status, 0x1000, 0, 0x200);
    tStatus outside;
    clipped.BravantControlWin.write(0x80F3CB2F, 0x1111, true, outside, 0);
    EXPECT_EQ(outside.getCode(), kOutsideWindow);
    u64 value = 0;
    // The record kept 0x1111 even though its bus write failed.
    clipped.BravantControlWin.get(0x80F3CB2F, value, status, 0);
    EXPECT_EQ(value, 0x1111u);
    tStatus whole;
    // The forced flush carries on past the failing members and ends with their code.
    clipped.flushRegMap(true, whole);
    EXPECT_EQ(whole.getCode(), kOutsideWindow);
    // the members below 0x200 were still written: aux 3, accessory interface with C3, C4, JTAG 8, JTAG 3,
    // auto-configuration 12
    EXPECT_EQ(small.writes().size(), 3u + 8u + 3u + 12u);
}

// Members sit at offsets 0, 0x100 and 0x300 from the base, each with a span of 0x100, and take
// what is left of the window up to that span. Size 0x3E4 leaves the bias control 0x3E4 − 0x300 =
// 0xE4, and size 0x140 leaves the auto configuration 0x40.
TEST(QuorvalePlacement, MembersTakeWhatIsLeftOfTheWindowUpToTheirSpan) {
    struct Case {
        const char* what;
        W container;
        W aux, autoConfig, biasControl;
    };
    const Case cases[] = {
        {"whole 0x400 window", {0x1800, 0, 0x400}, {0x1800, 0, 0x100}, {0x1900, 0, 0x100}, {0x1B00, 0, 0x100}},
        {"window ending inside the bias control", {0x1800, 0, 0x3E4}, {0x1800, 0, 0x100}, {0x1900, 0, 0x100},
         {0x1B00, 0, 0xE4}},
        {"window ending before the bias control", {0x1800, 0, 0x280}, {0x1800, 0, 0x100}, {0x1900, 0, 0x100},
         {0x1B00, 0, 0}},
        {"window ending inside the auto configuration", {0x1800, 0, 0x140}, {0x1800, 0, 0x100},
         {0x1900, 0, 0x40}, {0x1B00, 0, 0}},
        {"the container's start does not move the members", {0x1800, 0x40, 0x400}, {0x1800, 0, 0x100},
         {0x1900, 0, 0x100}, {0x1B00, 0, 0x100}},
        {"base near the top wraps", {0xFFFFFE00, 0, 0x400}, {0xFFFFFE00, 0, 0x100}, {0xFFFFFF00, 0, 0x100},
         {0x100, 0, 0x100}},
    };
    RecordingAccessor bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tStatus status;
        Quorvale q(&bus, status, c.container.base, c.container.start, c.container.size);
        EXPECT_TRUE(q.AuxInterfaceWin.window() == c.aux) << text(q.AuxInterfaceWin.window());
        EXPECT_TRUE(q.AutoConfigWin.window() == c.autoConfig) << text(q.AutoConfigWin.window());
        EXPECT_TRUE(q.BiasControlWin.window() == c.biasControl) << text(q.BiasControlWin.window());
    }
    // 0x3E4: the four views at 0xE0 are in the window, DsaBufferDisable (0xE4) is not.
    tStatus status;
    // The window of the second case, with the bias control 0xE4 wide.
    Quorvale q(&bus, status, 0x1800, 0, 0x3E4);
    bus.log.clear();
    q.BiasControlWin.DsaStatus.refresh(status);
    EXPECT_EQ(status.getCode(), 0);
    // 0xE4 is the first offset past the window, so this read fails.
    q.BiasControlWin.DsaBufferDisable.refresh(status);
    EXPECT_EQ(status.getCode(), kOutsideWindow);
    // Only the in-window read reached the bus, at 0x1B00 + 0xE0.
    EXPECT_EQ(bus.readOffsets(), (std::vector<uint32_t>{0x1BE0}));
}

// Bias control at +0x40 with 64, memory at +0x80 with 32, auto configuration at +0x100 with 64,
// and aux at +0 with 64. Even a container size of 0 leaves them full.
TEST(KelvaraPlacement, MembersHaveFixedWindowsFromTheBoardBase) {
    struct Case {
        const char* what;
        W container;
        W biasControl, memory, autoConfig, aux;
    };
    const Case cases[] = {
        {"accessory port 0 behind a head at 0", {0xC00, 0, 0xFFFFFFFF}, {0xC40, 0, 64}, {0xC80, 0, 32},
         {0xD00, 0, 64}, {0xC00, 0, 64}},
        {"the container's size and start change nothing", {0xE00, 0x100, 0}, {0xE40, 0, 64}, {0xE80, 0, 32},
         {0xF00, 0, 64}, {0xE00, 0, 64}},
        {"base near the top wraps", {0xFFFFFFC0, 0, 0xFFFFFFFF}, {0x0, 0, 64}, {0x40, 0, 32}, {0xC0, 0, 64},
         {0xFFFFFFC0, 0, 64}},
    };
    RecordingAccessor bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tStatus status;
        Kelvara k(&bus, status, c.container.base, c.container.start, c.container.size);
        EXPECT_TRUE(k.KelvaraBiasControlWin.window() == c.biasControl) << text(k.KelvaraBiasControlWin.window());
        EXPECT_TRUE(k.MemInterfaceWin.window() == c.memory) << text(k.MemInterfaceWin.window());
        EXPECT_TRUE(k.AutoConfigWin.window() == c.autoConfig) << text(k.AutoConfigWin.window());
        EXPECT_TRUE(k.AuxInterfaceWin.window() == c.aux) << text(k.AuxInterfaceWin.window());
    }
}

TEST(KelvaraPlacement, TheBoardConstructorCoversTheWholeBus) {
    RecordingAccessor bus;
    // The constructor that takes only a base gives the container start 0 and size 0xFFFFFFFF, and
    // the members keep their fixed offsets.
    Kelvara k(&bus, 0xE00);
    EXPECT_TRUE(k.window() == (W{0xE00, 0, 0xFFFFFFFF}));
    EXPECT_TRUE(k.AutoConfigWin.window() == (W{0xF00, 0, 64}));
    EXPECT_TRUE(bus.log.empty());
}

// Reinitialise restores reset values and clean flags and places the members again by the rule.
TEST(ContainerReinitialize, RestoresResetValuesAndWindows) {
    RecordingAccessor bus;
    tStatus status;
    // The clipped placement from the Bravant case that starts at 0x90, so that re-placing can be
    // compared to it.
    Dio dio(&bus, status, 0x1000, 0x90, 0x40);
    // A fan record set away from its reset value, which must be gone after reinitialize.
    dio.FanMax6639Win.set(0x80069B5E, 0x55, status, 0);
    // Marking everything first checks that reinitialize also clears the flags.
    dio.markDirtyRegMap();
    dio.reinitialize();
    u64 value = 7;
    dio.FanMax6639Win.get(0x80069B5E, value, status, 0);
    EXPECT_EQ(value, 0u);
    dio.FanMax6639Win.get(0x8094B211, value, status, 0);
    EXPECT_EQ(value, 1u);  // FanStatusReg starts ready
    EXPECT_FALSE(dio.FanMax6639Win.FanChipReg00.dirty);
    // Re-placed by the same rule: 0x1000 + 0x80 − 0x90 = 0xFF0, with 0x50 left to the window's
    // end.
    EXPECT_TRUE(dio.AccessoryInterfaceWin.window() == (W{0xFF0, 0, 0x50}));
    // C4, at 0x40 into the accessory interface, keeps only 0x50 − 0x40 = 0x10.
    EXPECT_TRUE(dio.AccessoryInterfaceWin.C4BusExpWin.window() == (W{0x1030, 0, 0x10}));
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace
}  // namespace headmaps_test
