// The power-control FPGA composite of both ZR1 head revisions: counts and order of its walks, its own
// placement rule, the link records naming the bias composites, and the registration names of a whole head.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regmaps/zr1/board_control_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/board_control_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/g10_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/l2_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/l2_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/lo_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/lo_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/pwrctrl_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/pwrctrl_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/rx_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/rx_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/tx_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/tx_bias_regmap_windows_ZR1B.h"
#include "regaccess/recording_accessor.h"

namespace pwrctrl_composite_test {
namespace {

using nQOAPALS100::tStatus;
using regaccess_test::RecordingAccessor;
using PwrCtrlB = nZR1B::nZR1_PwrCtrlRegMapWindows::tZR1_PwrCtrlRegMapWindows;
using PwrCtrl = nZR1::nZR1_PwrCtrlRegMapWindows::tZR1_PwrCtrlRegMapWindows;

// Stands in for the dispatcher so a test can read back the names a composite registers and check
// what removal does. Names are kept in registration order. A removal takes out the first matching
// entry, and a missing name sets -240024 on the caller's status.
class FakeRegistry final : public arm::IMapRegistry {
  public:
    // Every name accepted by add, in call order, minus any that remove has since erased; headNames
    // copies it before it starts removing.
    std::vector<std::string> added;
    // Every name passed to remove, whether it was found or not, in call order.
    std::vector<std::string> removed;
    // A name is recorded only while the incoming status is not fatal, so a failure earlier in a
    // registration chain stops later names from being listed. The map reference is ignored and
    // status is left unchanged.
    void add(const char* name, arm::tMapInterface&, tStatus& status) override {
        if (status.isNotFatal()) added.push_back(name);
    }
    void remove(const char* name, tStatus& status) override {
        // Logged before the lookup, so failed requests are recorded too.
        removed.push_back(name);
        bool found = false;
        for (auto it = added.begin(); it != added.end(); ++it) {
            if (*it == name) {
                // Erasing invalidates the iterator, so the loop breaks straight after. If a name
                // was added twice, only its first copy goes.
                added.erase(it);
                found = true;
                break;
            }
        }
        // This is the code RegistrationNamesOfAWholeHead expects when the same composite is
        // removed a second time.
        if (!found) QO_SET_STATUS(status, -240024);
    }
};

// A snapshot of a window's placement as base, offset and size. The defaulted equality compares all
// three members in order, so EXPECT_EQ can check a whole table row.
struct Placed {
    u32 base, offset, size;
    bool operator==(const Placed&) const = default;
};
// Copies baseAddress, windowOffset and windowSize from the window into a Placed.
Placed placed(const arm::tWindow& w) { return {w.baseAddress, w.windowOffset, w.windowSize}; }

template <typename C>
std::vector<u32> offsetsFrom(const std::vector<u32>& raw, u32 base) {
    std::vector<u32> out;
    for (u32 o : raw) out.push_back(o - base);
    return out;
}

TEST(PwrCtrlComposite, WalksCountEveryRecordInMemberOrder) {
    const struct {
        const char* revision;
        size_t flushes, refreshes;
    } rows[] = {{"ZR1", 65, 51}, {"ZR1B", 67, 53}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.revision);
        RecordingAccessor bus;
        tStatus status;
        // ZR1B picks the later composite type; any other row uses the ZR1 one.
        const bool later = std::string(row.revision) == "ZR1B";
        PwrCtrlB b(&bus, status, 0, 0, 0x800);
        PwrCtrl a(&bus, status, 0, 0, 0x800);
        // The two composite types differ, so b is cast to the base reference; that gives both
        // branches of the conditional the common type arm::tMapInterface&. Both objects share one
        // accessor, so only the chosen one is flushed.
        arm::tMapInterface& map = later ? static_cast<arm::tMapInterface&>(b) : a;
        map.flushRegMap(true, status);
        EXPECT_EQ(bus.writes().size(), row.flushes);
        // Keeps the forced write list, offsets and values, for the unforced comparison below.
        const auto forced = bus.writes();
        // Clearing the log between the walks lets the refresh's reads be counted on their own.
        bus.log.clear();
        map.refreshRegMap(status);
        EXPECT_EQ(bus.reads().size(), row.refreshes);
        // Marked dirty, an unforced flush makes the same writes as a forced one.
        map.reinitialize();
        // The log is cleared after reinitialize, so only the unforced flush's writes are compared
        // with the forced list.
        bus.log.clear();
        map.markDirtyRegMap();
        map.flushRegMap(false, status);
        EXPECT_EQ(bus.writes(), forced);
        EXPECT_TRUE(status.isNotFatal());
    }
    // Records: 84 (ZR1) and 86 (ZR1B), summed over the members and the embedded maps.
    RecordingAccessor bus;
    tStatus status;
    PwrCtrl a(&bus, status, 0, 0, 0x800);
    PwrCtrlB b(&bus, status, 0, 0, 0x800);
    // Every bus-expansion member uses the same register count as the Tx one. ZR1 has four of them
    // (Tx, Rx, Lo, L2) and ZR1B five, adding G10.
    const u32 bus8 = a.BoardControlRegMapWin.TxBiasBusExpWin.kRegisterCount;
    EXPECT_EQ(a.Max10ConfigWin.kRegisterCount + a.ZR1_PwrCtrlConstantsWin.kRegisterCount +
                  a.PwrCtrlIrqRegMapWin.kRegisterCount + a.BoardControlRegMapWin.kRegisterCount + 4 * bus8 +
                  a.MemInterfaceWin.kRegisterCount + a.FanMax6639Win.kRegisterCount + a.AuxInterfaceWin.kRegisterCount,
              84u);
    // The ZR1B sum has JtagInterfaceWin in place of the ZR1 Max10ConfigWin term.
    EXPECT_EQ(b.ZR1_PwrCtrlConstantsWin.kRegisterCount + b.PwrCtrlIrqRegMapWin.kRegisterCount +
                  b.JtagInterfaceWin.kRegisterCount + b.BoardControlRegMapWin.kRegisterCount + 5 * bus8 +
                  b.MemInterfaceWin.kRegisterCount + b.FanMax6639Win.kRegisterCount + b.AuxInterfaceWin.kRegisterCount,
              86u);
}

// The records the power-control FPGA's description names: the memory interface's operation set-up
// has the operation code and the start bit only, and the board control's TMP122 registers go by the
// names the board gives them.
TEST(PwrCtrlComposite, RegistersCarryTheBoardsNamesAndFields) {
    RecordingAccessor bus;
    tStatus status;
    PwrCtrl a(&bus, status, 0, 0, 0x800);
    PwrCtrlB b(&bus, status, 0, 0, 0x800);
    // The same checks run on the memory interface of both revisions through the base interface.
    for (arm::tMapInterface* mem : {static_cast<arm::tMapInterface*>(&a.MemInterfaceWin),
                                    static_cast<arm::tMapInterface*>(&b.MemInterfaceWin)}) {
        arm::FieldType types[8];
        u64 masks[8];
        // On the way in, count is the capacity of types and masks; on the way out it is the number
        // of fields the register has.
        u32 count = 8;
        mem->getRegisterFormat(0x80DF7DA8, count, types, masks, status);
        ASSERT_EQ(status.getCode(), 0);
        ASSERT_EQ(count, 2u);
        // Three low bits hold the operation code and bit 4 holds the start bit; these masks are
        // the two fields the comment above the test names.
        EXPECT_EQ(masks[0], 0x7u);
        EXPECT_EQ(masks[1], 0x10u);
        // The bit-8 field's identifier is no field of this map.
        u64 value = 0;
        tStatus refused;
        // The refused set must not reach the cache: reading the register back afterwards still
        // gives 0.
        mem->set(0x04DF7DA8, 1, refused, 0);
        EXPECT_EQ(refused.getCode(), -52005);
        mem->get(0x80DF7DA8, value, status, 0);
        EXPECT_EQ(value, 0u);
    }
    // Both revisions start this register with the same value taken from their descriptions.
    EXPECT_EQ(a.BoardControlRegMapWin.SimpleTmp122LimitReg_t.value, 0x050004B0u);
    EXPECT_EQ(b.BoardControlRegMapWin.SimpleTmp122LimitReg_t.value, 0x050004B0u);
    a.BoardControlRegMapWin.SimpleTmp122CtrlReg_t.setTemperatureSingleRead(true);
    // Only bit 30 is set after the call, which shows the control register's other bits start at
    // zero.
    EXPECT_EQ(a.BoardControlRegMapWin.SimpleTmp122CtrlReg_t.value, 0x40000000u);
    // Scans a description's register array linearly, matching on the name text; auto lets one
    // lambda serve both revisions' array types.
    const auto named = [](const auto& registers, const char* name) {
        for (const auto& r : registers)
            if (std::string(r.name) == name) return true;
        return false;
    };
    for (const char* name : {"SimpleTmp122CtrlReg_t", "SimpleTmp122LimitReg_t"}) {
        // The streamed name labels a failure with the register that was not found.
        EXPECT_TRUE(named(nZR1::nBoardControlRegMap::description_BoardControlRegMap::kRegisters, name)) << name;
        EXPECT_TRUE(named(nZR1B::nBoardControlRegMap::description_BoardControlRegMap::kRegisters, name)) << name;
    }
}

TEST(PwrCtrlComposite, ForcedFlushOrderOfTheEarlierRevision) {
    RecordingAccessor bus;
    tStatus status;
    // With B = 0x8080 and S = 0x80, B - S = 0x8000, which is the base passed to offsetsFrom below.
    PwrCtrl map(&bus, status, 0x8080, 0x80, 0xF80);
    map.flushRegMap(true, status);
    ASSERT_TRUE(status.isNotFatal());
    // The expected order is member order, not address order. These 16 single offsets, 8 words at
    // 0x3E0-0x3FC, three at 0x500-0x508, 35 of the 64 words in 0x600-0x6FC and the trailing
    // 0x0C-0x14 add up to 65, the ZR1 forced-flush count in the walk test.
    std::vector<u32> expected = {0x24, 0x28, 0x2C, 0x60, 0x64, 0x110, 0x11C, 0x120, 0x180, 0x184, 0x204,
                                 0x210, 0x214, 0x218, 0x220, 0x224};
    for (u32 o = 0x3E0; o < 0x400; o += 4) expected.push_back(o);
    for (u32 o : {0x500u, 0x504u, 0x508u}) expected.push_back(o);
    for (u32 o = 0x600; o < 0x700; o += 4) {
        // The skipped holes hold 1 + 2 + 1 + 6 + 19 = 29 words, which leaves 35 of the 64.
        if ((o >= 0x61C && o < 0x620) || (o >= 0x638 && o < 0x640) || o == 0x664 || (o >= 0x668 && o < 0x680) ||
            (o >= 0x6A8 && o < 0x6F4))
            continue;
        expected.push_back(o);
    }
    // These three come last although they are the lowest offsets, so the flush does not run in
    // address order.
    for (u32 o : {0x0Cu, 0x10u, 0x14u}) expected.push_back(o);
    // Composite offset X lies at accessor offset B - S + X.
    EXPECT_EQ(offsetsFrom<PwrCtrl>(bus.writeOffsets(), 0x8000), expected);
}

// Base B - S + O; empty when B + O < S, or when the window ends at or before O; else min(S + Z - O, N).
TEST(PwrCtrlComposite, PlacementOfTheWorkedWindows) {
    const struct {
        u32 base, start, size;
        Placed aux, constants, irq, jtag, board, txMaster, g10Master, rxMaster, memory, fan;
    } rows[] = {
        {0, 0, 0x800, {0, 0, 0x20}, {0x40, 0, 0x20}, {0x60, 0, 0x20}, {0x80, 0, 0x20}, {0x100, 0, 0x300},
         {0x3E0, 0, 8}, {0x3D0, 0, 8}, {0x3E8, 0, 8}, {0x500, 0, 0x100}, {0x600, 0, 0x100}},
        // The basecard's window of a head: the members below the window start are not emptied, since
        // B + O >= S for each of them.
        {0x1000, 0x80, 0xF80, {0xF80, 0, 0x20}, {0xFC0, 0, 0x20}, {0xFE0, 0, 0x20}, {0x1000, 0, 0x20},
         {0x1080, 0, 0x300}, {0x1360, 0, 8}, {0x1350, 0, 8}, {0x1368, 0, 8}, {0x1480, 0, 0x100}, {0x1580, 0, 0x100}},
        {0, 0, 0x3E4, {0, 0, 0x20}, {0x40, 0, 0x20}, {0x60, 0, 0x20}, {0x80, 0, 0x20}, {0x100, 0, 0x2E4},
         {0x3E0, 0, 4}, {0x3D0, 0, 8}, {0x3E8, 0, 0}, {0x500, 0, 0}, {0x600, 0, 0}},
        {0, 0x100, 0x300, {0xFFFFFF00, 0, 0}, {0xFFFFFF40, 0, 0}, {0xFFFFFF60, 0, 0}, {0xFFFFFF80, 0, 0},
         {0, 0, 0x300}, {0x2E0, 0, 8}, {0x2D0, 0, 8}, {0x2E8, 0, 8}, {0x400, 0, 0}, {0x500, 0, 0}},
        // The start side is not clipped: constants (0x40-0x5F) reach into a window starting at 0x50 yet get nothing.
        {0, 0x50, 0x300, {0xFFFFFFB0, 0, 0}, {0xFFFFFFF0, 0, 0}, {0x10, 0, 0x20}, {0x30, 0, 0x20}, {0xB0, 0, 0x250},
         {0x390, 0, 0}, {0x380, 0, 0}, {0x398, 0, 0}, {0x4B0, 0, 0}, {0x5B0, 0, 0}},
    };
    RecordingAccessor bus;
    tStatus status;
    for (const auto& row : rows) {
        // Labels each row as base/start/size in decimal, since std::to_string prints decimal.
        SCOPED_TRACE(std::to_string(row.base) + "/" + std::to_string(row.start) + "/" + std::to_string(row.size));
        PwrCtrlB map(&bus, status, row.base, row.start, row.size);
        EXPECT_EQ(placed(map.AuxInterfaceWin.window()), row.aux);
        EXPECT_EQ(placed(map.ZR1_PwrCtrlConstantsWin.window()), row.constants);
        EXPECT_EQ(placed(map.PwrCtrlIrqRegMapWin.window()), row.irq);
        EXPECT_EQ(placed(map.JtagInterfaceWin.window()), row.jtag);
        EXPECT_EQ(placed(map.BoardControlRegMapWin.window()), row.board);
        EXPECT_EQ(placed(map.BoardControlRegMapWin.TxBiasBusExpWin.window()), row.txMaster);
        EXPECT_EQ(placed(map.BoardControlRegMapWin.G10_BiasBusExpWin.window()), row.g10Master);
        EXPECT_EQ(placed(map.BoardControlRegMapWin.RxBiasBusExpWin.window()), row.rxMaster);
        EXPECT_EQ(placed(map.MemInterfaceWin.window()), row.memory);
        EXPECT_EQ(placed(map.FanMax6639Win.window()), row.fan);
    }
    // (0, 0, 0x3E4): the Tx master's second register and the maps above are out of window.
    PwrCtrlB clipped(&bus, status, 0, 0, 0x3E4);
    tStatus s1, s2, s3;
    // With a 4-byte Tx master window only the first register fits; flushing the second one fails,
    // while the first succeeds.
    clipped.BoardControlRegMapWin.TxBiasBusExpWin.flush(0x80BCC195, true, s1, 0);
    EXPECT_EQ(s1.getCode(), -52006);
    clipped.BoardControlRegMapWin.TxBiasBusExpWin.flush(0x80A95966, true, s2, 0);
    EXPECT_TRUE(s2.isNotFatal());
    // set and get work on the cached value even for an empty window, and the round trip returns 5;
    // only the flush, which needs the bus, reports -52006.
    clipped.MemInterfaceWin.set(0x80DF72B3, 5, s3, 0);
    u64 value = 0;
    clipped.MemInterfaceWin.get(0x80DF72B3, value, s3, 0);
    EXPECT_TRUE(s3.isNotFatal());
    EXPECT_EQ(value, 5u);
    clipped.MemInterfaceWin.flush(0x80DF72B3, true, s3, 0);
    EXPECT_EQ(s3.getCode(), -52006);
    // (0, 0x50, 0x300): refresh of both constants reports -52006.
    PwrCtrlB below(&bus, status, 0, 0x50, 0x300);
    tStatus s4;
    // Constants sit at 0x40 with S = 0x50, so B + O < S and their window is empty, even though the
    // map overlaps the window's start.
    below.ZR1_PwrCtrlConstantsWin.refreshRegMap(s4);
    EXPECT_EQ(s4.getCode(), -52006);
}

// A plain flush of the memory interface cannot restart the last flash operation: the start bit leaves
// the cache after the write that carried it.
TEST(PwrCtrlComposite, FlashStartBitDoesNotReplay) {
    RecordingAccessor bus;
    tStatus status;
    PwrCtrl map(&bus, status, 0, 0, 0x800);
    // 0x11 carries operation code 1 together with the start bit, written through to the bus.
    map.MemInterfaceWin.write(0x80DF7DA8, 0x11, true, status, 0);
    u64 value = 0;
    map.MemInterfaceWin.get(0x80DF7DA8, value, status, 0);
    // After the write only the operation code is left in the cache; the start bit has gone.
    EXPECT_EQ(value, 0x1u);
    bus.log.clear();
    map.markDirtyRegMap();
    // Writes at composite offset 0x500 must carry 0x1 alone, so the start bit is not sent again.
    map.flushRegMap(false, status);
    ASSERT_TRUE(status.isNotFatal());
    for (const auto& w : bus.writes()) {
        if (w.offset == 0x500) EXPECT_EQ(w.value, 0x1u);
    }
}

// Builds a whole head's composites on one accessor and registers each one under a name prefixed
// with the port. It returns the names in the order they were added, taken before any removal. With
// remove set, it also checks that removing the power-control composite takes out its own entries.
std::vector<std::string> headNames(bool later, const char* port, bool remove, size_t* removeFailures = nullptr) {
    RecordingAccessor bus;
    tStatus status;
    FakeRegistry registry;
    const std::string p = port;
    // For example, port "rf1" and "LoBiasRegMapWindows" give "rf1_LoBiasRegMapWindows".
    auto name = [&](const char* composite) { return p + "_" + composite; };
    if (later) {
        PwrCtrlB pc(&bus, status, 0x8000, 0, 0x1200);
        nZR1B::nLoBiasRegMapWindows::tLoBiasRegMapWindows lo(&bus, status, 0x8C00, 0, 0x200);
        nZR1B::nRxBiasRegMapWindows::tRxBiasRegMapWindows rx(&bus, status, 0x8A00, 0, 0x200);
        nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows tx(&bus, status, 0x8800, 0, 0x200);
        nZR1B::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows l2(&bus, status, 0x8E00, 0, 0x200);
        nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows g10a(&bus, status, 0x8E00, 0, 0x200);
        nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows g10b(&bus, status, 0x9000, 0, 0x200);
        // Only the ZR1B branch fills the link records; g10b is left unlinked and is registered
        // with the _2nd suffix.
        pc.TxBiasComposite = &tx;
        pc.RxBiasComposite = &rx;
        pc.LoBiasComposite = &lo;
        pc.L2_BiasComposite = &l2;
        pc.G10_BiasComposite = &g10a;
        pc.addToDispatcher(registry, status, name("ZR1_PwrCtrlRegMapWindows").c_str(), false);
        // A link's bus name is the composite's registration name followed by
        // _ZR1_TxBiasQuillonBus, so it is filled in by addToDispatcher.
        EXPECT_STREQ(pc.TxBiasQuillonBusName.text, (name("ZR1_PwrCtrlRegMapWindows") + "_ZR1_TxBiasQuillonBus").c_str());
        EXPECT_STREQ(pc.G10_BiasQuillonBusName.text, (name("ZR1_PwrCtrlRegMapWindows") + "_ZR1_G10_BiasQuillonBus").c_str());
        lo.addToDispatcher(registry, status, name("LoBiasRegMapWindows").c_str(), false);
        rx.addToDispatcher(registry, status, name("RxBiasRegMapWindows").c_str(), false);
        tx.addToDispatcher(registry, status, name("TxBiasRegMapWindows").c_str(), false);
        l2.addToDispatcher(registry, status, name("L2_BiasRegMapWindows").c_str(), false);
        g10a.addToDispatcher(registry, status, name("G10_BiasRegMapWindows").c_str(), false);
        g10b.addToDispatcher(registry, status, (name("G10_BiasRegMapWindows") + "_2nd").c_str(), false);
        EXPECT_TRUE(status.isNotFatal());
        // Copied before removal so that the returned list holds the full registration.
        auto names = registry.added;
        if (remove) {
            tStatus removal;
            pc.removeFromDispatcher(registry, removal, name("ZR1_PwrCtrlRegMapWindows").c_str(), false);
            EXPECT_TRUE(removal.isNotFatal());
            // Removing the ZR1B power-control composite takes out 14 names, the same 14 that open
            // the size check in RegistrationNamesOfAWholeHead.
            EXPECT_EQ(registry.added.size(), names.size() - 14);
        }
        return names;
    }
    PwrCtrl pc(&bus, status, 0x8000, 0, 0x1000);
    nZR1::nLoBiasRegMapWindows::tLoBiasRegMapWindows lo(&bus, status, 0x8C00, 0, 0x200);
    nZR1::nRxBiasRegMapWindows::tRxBiasRegMapWindows rx(&bus, status, 0x8A00, 0, 0x200);
    nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows tx(&bus, status, 0x8800, 0, 0x200);
    nZR1::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows l2(&bus, status, 0x8E00, 0, 0x200);
    pc.addToDispatcher(registry, status, name("ZR1_PwrCtrlRegMapWindows").c_str(), false);
    EXPECT_STREQ(pc.TxBiasQuillonBusName.text, (name("ZR1_PwrCtrlRegMapWindows") + "_ZR1_TxBiasQuillonBus").c_str());
    EXPECT_STREQ(pc.L2_BiasQuillonBusName.text, (name("ZR1_PwrCtrlRegMapWindows") + "_ZR1_L2_BiasQuillonBus").c_str());
    EXPECT_EQ(pc.TxBiasComposite, nullptr);  // the head's map set fills the links, never the composite
    lo.addToDispatcher(registry, status, name("LoBiasRegMapWindows").c_str(), false);
    rx.addToDispatcher(registry, status, name("RxBiasRegMapWindows").c_str(), false);
    tx.addToDispatcher(registry, status, name("TxBiasRegMapWindows").c_str(), false);
    l2.addToDispatcher(registry, status, name("L2_BiasRegMapWindows").c_str(), false);
    EXPECT_TRUE(status.isNotFatal());
    auto names = registry.added;
    if (remove) {
        tStatus removal;
        pc.removeFromDispatcher(registry, removal, name("ZR1_PwrCtrlRegMapWindows").c_str(), false);
        EXPECT_TRUE(removal.isNotFatal());
        // For ZR1 the count is 13, the length of the power list in RegistrationNamesOfAWholeHead.
        EXPECT_EQ(registry.added.size(), names.size() - 13);
        tStatus again;
        pc.removeFromDispatcher(registry, again, name("ZR1_PwrCtrlRegMapWindows").c_str(), false);
        // The names are already gone, so the registry's missing-name code reaches the caller's
        // status.
        EXPECT_EQ(again.getCode(), -240024);
    }
    return names;
}

TEST(PwrCtrlComposite, RegistrationNamesOfAWholeHead) {
    const auto sulmar = headNames(false, "rf1", true);
    // 54 names: the power-control composite's 13 plus those of the four bias composites.
    ASSERT_EQ(sulmar.size(), 54u);
    const std::vector<std::string> power = {
        "rf1_ZR1_PwrCtrlRegMapWindows",
        "rf1_ZR1_PwrCtrlRegMapWindows_Max10ConfigWin_Max10ConfigRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_ZR1_PwrCtrlConstantsWin_ZR1_PwrCtrlConstantsRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_PwrCtrlIrqRegMapWin_PwrCtrlIrqRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_BoardControlRegMapWin_BoardControlRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_BoardControlRegMapWin_BoardControlRegMap_AD7291_RegsWin_AD7291_InterfaceRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_BoardControlRegMapWin_BoardControlRegMap_TxBiasBusExpWin_BusExpansionRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_BoardControlRegMapWin_BoardControlRegMap_RxBiasBusExpWin_BusExpansionRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_BoardControlRegMapWin_BoardControlRegMap_LoBiasBusExpWin_BusExpansionRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_BoardControlRegMapWin_BoardControlRegMap_L2_BiasBusExpWin_BusExpansionRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_MemInterfaceWin_MemInterfaceRegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_FanMax6639Win_FanMax6639RegMap",
        "rf1_ZR1_PwrCtrlRegMapWindows_AuxInterfaceWin_AuxInterfaceRegMap",
    };
    // The composite's own name comes first, then its members in order. A parent comes before the
    // maps embedded in it, and each level appends _<window>_<map> to its parent's name.
    EXPECT_EQ(std::vector<std::string>(sulmar.begin(), sulmar.begin() + 13), power);
    size_t longest = 0;
    for (const auto& n : sulmar) longest = std::max(longest, n.size());
    // 107 is the length of the AD7291 name in the list above: 4 + 24 + 22 + 19 + 15 + 23. No other
    // name may be longer.
    EXPECT_EQ(longest, 107u);
    // Lo is registered first among the bias composites, so its name follows the power-control
    // block directly.
    EXPECT_EQ(sulmar[13], "rf1_LoBiasRegMapWindows");
    // L2 is registered last, and its aux map is its last entry.
    EXPECT_EQ(sulmar.back(), "rf1_L2_BiasRegMapWindows_AuxInterfaceWin_AuxInterfaceRegMap");

    const auto drevik = headNames(true, "rf0", true);
    // 81 names in all; the first addend, 14, is the count that removing the power-control
    // composite takes out in headNames.
    ASSERT_EQ(drevik.size(), 14u + 5 + 12 + 12 + 12 + 13 + 13);
    // Without Max10ConfigWin, ZR1B has the Jtag map at index 3, where ZR1 has the interrupt map.
    EXPECT_EQ(drevik[3], "rf0_ZR1_PwrCtrlRegMapWindows_JtagInterfaceWin_JtagInterfaceRegMap");
    EXPECT_EQ(drevik[5], "rf0_ZR1_PwrCtrlRegMapWindows_BoardControlRegMapWin_BoardControlRegMap_G10_BiasBusExpWin_BusExpansionRegMap");
    // The second G10 composite is registered last, so its suffixed aux map closes the list.
    EXPECT_EQ(drevik.back(), "rf0_G10_BiasRegMapWindows_2nd_AuxInterfaceWin_AuxInterfaceRegMap");
    for (const auto& n : drevik) EXPECT_EQ(n.find("Max10ConfigWin_Max10ConfigRegMap") == 0, false);
}

}  // namespace
}  // namespace pwrctrl_composite_test
