// The containers of the host FPGA and the IF board, and the basecard's register-map tree: windows,
// forwarded whole-map operations, accessor slots and the registration names of the whole tree.
#include <gtest/gtest.h>

#include "core/regmaps/basecard/host_regmap.h"
#include "core/regmaps/basecard/if_common_regmap.h"
#include "core/regmaps/basecard/if_receive_regmap.h"
#include "core/regmaps/basecard/if_transmit_regmap.h"
#include "core/regmaps/basecard/tessor_board.h"
#include "host/kal/kal_control.h"
#include "regmaps/maps_support.h"

namespace {

using namespace maps_test;
using qokova::kernel::IIoAccessor;

// The three IF containers share one test body: each row reaches its container through the
// tMapInterface base and lists the bus offsets it expects, in visiting order, from a forced flush
// and from a refresh.
TEST(IfContainers, ForwardWholeMapOperationsInMemberOrder) {
    struct Row {
        arm::tMapInterface* map;
        Offsets writes;
        Offsets reads;
    };
    RecordingAccessor bus;
    tStatus scratch;
    // All three containers share the recording bus. Their bases of 0x2800, 0x4800 and 0x6800 keep
    // their offsets apart, so every logged access shows which container made it.
    nIfTransmitRegMap::tIfTransmitRegMap tx(&bus, scratch, 0x2800, 0, 0x800);
    nIfReceiveRegMap::tIfReceiveRegMap rx(&bus, scratch, 0x4800, 0, 0x800);
    nIfCommonRegMap::tIfCommonRegMap common(&bus, scratch, 0x6800, 0, 0x800);
    // In each list the member windows' registers come first and the container's own registers near
    // its base come last. Offsets that appear only among the reads, such as base + 0x0 to 0x8,
    // take no part in the flush.
    const Row rows[] = {
        {&tx,
         {0x2900, 0x2904, 0x2908, 0x2A28, 0x2B00, 0x2B04, 0x2B08, 0x2B0C, 0x2B10, 0x280C, 0x2810, 0x2814},
         {0x2900, 0x2904, 0x2908, 0x2A24, 0x2A28, 0x2A2C, 0x2B00, 0x2B04, 0x2B08, 0x2B0C, 0x2800, 0x2804,
          0x2808, 0x280C, 0x2810, 0x2814}},
        {&rx,
         {0x4A28, 0x4B00, 0x4B04, 0x4B08, 0x480C, 0x4810, 0x4814},
         {0x4A24, 0x4A28, 0x4A2C, 0x4B00, 0x4B04, 0x4800, 0x4804, 0x4808, 0x480C, 0x4810, 0x4814}},
        {&common,
         {0x6A00, 0x6A10, 0x6B00, 0x6B04, 0x6B0C, 0x6B10, 0x6B18, 0x680C, 0x6810, 0x6814},
         {0x6A00, 0x6B00, 0x6B04, 0x6B08, 0x6B0C, 0x6B10, 0x6B14, 0x6B18, 0x6800, 0x6804, 0x6808, 0x680C,
          0x6810, 0x6814}},
    };
    for (const Row& row : rows) {
        // The log is cleared for each row so that its expectations see only that container's
        // accesses.
        bus.log.clear();
        tStatus status;
        // A non-forced flush right after construction writes nothing, so the container starts with
        // nothing marked dirty. The forced flush that follows writes the row's full list anyway.
        row.map->flushRegMap(false, status);
        EXPECT_TRUE(bus.log.empty());
        row.map->flushRegMap(true, status);
        EXPECT_EQ(bus.writeOffsets(), row.writes);
        bus.log.clear();
        row.map->refreshRegMap(status);
        EXPECT_EQ(bus.readOffsets(), row.reads);
        // The status is shared by both flushes and the refresh, so 0 here means none of the three
        // reported an error.
        EXPECT_EQ(status.getCode(), 0);
        // value and count start nonzero so that the later checks show the container overwrote them
        // with 0 when it refused the call.
        u64 value = 5;
        // The container does not resolve this identifier for get: the call is refused with
        // kStatusBadSize and the output is still zeroed.
        EXPECT_EQ(codeOf([&](tStatus& s) { row.map->get(0x803CA065, value, s, 0); }), kStatusBadSize);
        EXPECT_EQ(value, 0u);
        u32 count = 9;
        tStatus format;
        // With null type and mask buffers, the same identifier makes getRegisterFormat answer
        // kStatusNotSupported on its own status and reset count to 0.
        row.map->getRegisterFormat(0x803CA065, count, nullptr, nullptr, format);
        EXPECT_EQ(format.getCode(), kStatusNotSupported);
        EXPECT_EQ(count, 0u);
    }
    // The accessor pointers list commit snooping switches: the container and each member map. The
    // common container has three members, so four pointers.
    EXPECT_EQ(tx.kAccessorSlotCount, 5u);
    EXPECT_EQ(rx.kAccessorSlotCount, 4u);
    EXPECT_EQ(common.kAccessorSlotCount, 4u);
    u32 visited = 0;
    // Each slot is handed by reference. All four hold the bus given at construction, and the visit
    // count must equal kAccessorSlotCount.
    common.forEachAccessorSlot([&](IIoAccessor*& slot) {
        EXPECT_EQ(slot, &bus);
        ++visited;
    });
    EXPECT_EQ(visited, 4u);
}

// A container registers under its own name first. It then registers each member as
// name_Window_MapName, in member order.
TEST(IfContainers, RegisterThemselvesThenTheirMembers) {
    RecordingAccessor bus;
    tStatus scratch;
    nIfCommonRegMap::tIfCommonRegMap common(&bus, scratch, 0x6800, 0, 0x800);
    NameRegistry registry;
    tStatus status;
    // With childrenOnly false, the container takes the name "N" itself before its three members.
    common.addToDispatcher(registry, status, "N", false);
    EXPECT_EQ(registry.added,
              (std::vector<std::string>{"N", "N_IfTrxWin_IfTrxRegMap", "N_IfSetupWin_IfSetupRegMap",
                                        "N_AuxInterfaceWin_AuxInterfaceRegMap"}));
    registry.added.clear();
    // A null name makes the members' names compose from "IfCommonRegMap". childrenOnly true leaves
    // out the container's own entry, so only the three member names appear.
    common.addToDispatcher(registry, status, nullptr, true);
    EXPECT_EQ(registry.added.front(), "IfCommonRegMap_IfTrxWin_IfTrxRegMap");
    EXPECT_EQ(registry.added.size(), 3u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(HostContainer, EndpointsLimiterRoutingAndPrivateEndpoint) {
    RecordingAccessor bus;
    tStatus scratch;
    // The host is placed at base 0, so member addresses are plain bus offsets. For example, the Tx
    // endpoint window starts at 0x2000 and the routing scratch register is at 0x1800C.
    nHostRegMap::tHostRegMap host(&bus, scratch, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(host.TxConfigEndpointWin.window().baseAddress, 0x2000u);
    EXPECT_EQ(host.DioConfigEndpointWin.EndpointWin.window().baseAddress, 0xA000u);
    EXPECT_EQ(host.LimiterWin.window().windowSize, 0x1000u);
    EXPECT_EQ(host.PrivateEndpointWin.PrivateWin.IrqControl.address, 0x244u);
    EXPECT_EQ(host.RoutingRegsWin.RoutingRegsScratch.address, 0x1800Cu);
    tStatus status;
    // markDirtyRegMap before a non-forced flush makes the flush write the dirty registers of the
    // whole host tree: 47 writes here, against 31 reads from the refresh.
    host.markDirtyRegMap();
    host.flushRegMap(false, status);
    EXPECT_EQ(bus.writes().size(), 47u);
    bus.log.clear();
    host.refreshRegMap(status);
    EXPECT_EQ(bus.reads().size(), 31u);
    bus.log.clear();
    // A refresh on a single endpoint member reads only that endpoint's registers, not the whole
    // host tree.
    host.RxConfigEndpointWin.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), (Offsets{0x5800, 0x580C}));
    EXPECT_EQ(status.getCode(), 0);

    NameRegistry registry;
    // Each endpoint container registers its own name and then its EndpointWin member, giving two
    // names per endpoint. The private endpoint adds four names: itself plus three windows.
    host.addToDispatcher(registry, status, "Tallowby_HostRegMap", false);
    const std::string n = "Tallowby_HostRegMap_";
    const std::string p = n + "PrivateEndpointWin_PrivateEndpoint";
    EXPECT_EQ(registry.added, (std::vector<std::string>{
                                  "Tallowby_HostRegMap", n + "TxConfigEndpointWin_TxConfigEndpoint",
                                  n + "TxConfigEndpointWin_TxConfigEndpoint_EndpointWin_EndpointRegMap",
                                  n + "RxConfigEndpointWin_RxConfigEndpoint",
                                  n + "RxConfigEndpointWin_RxConfigEndpoint_EndpointWin_EndpointRegMap",
                                  n + "LoConfigEndpointWin_LoConfigEndpoint",
                                  n + "LoConfigEndpointWin_LoConfigEndpoint_EndpointWin_EndpointRegMap",
                                  n + "DioConfigEndpointWin_DioConfigEndpoint",
                                  n + "DioConfigEndpointWin_DioConfigEndpoint_EndpointWin_EndpointRegMap",
                                  n + "LimiterWin_LimiterRegMap", n + "RoutingRegsWin_RoutingRegs", p,
                                  p + "_JtagInterfaceWin_JtagInterfaceRegMap",
                                  p + "_PrivateWin_PrivateRegMap", p + "_CoreBrdWin_CoreBrdRegMap"}));
    // Registration also writes bus names into the endpoints' name buffers. These are composed from
    // the same prefix as the registered names.
    EXPECT_STREQ(host.TxConfigEndpointWin.BusName.text,
                 (n + "TxConfigEndpointWin_TxConfigEndpoint_LoQuillonBus").c_str());
    EXPECT_STREQ(host.DioConfigEndpointWin.ExtBusName.text,
                 (n + "DioConfigEndpointWin_DioConfigEndpoint_DioQuillonExtBus").c_str());
    EXPECT_STREQ(host.DioConfigEndpointWin.AuxBusName.text,
                 (n + "DioConfigEndpointWin_DioConfigEndpoint_DioQuillonAuxBus").c_str());
    // Removal with the same name and flag removes exactly the names that were added, in the same
    // order, and leaves the registry empty.
    host.removeFromDispatcher(registry, status, "Tallowby_HostRegMap", false);
    EXPECT_TRUE(registry.names.empty());
    EXPECT_EQ(registry.removed, registry.added);
    EXPECT_EQ(status.getCode(), 0);
}

// Stands in for an LO1 or modem container: it registers itself and its slave interface.
class StandInContainer final : public arm::tMapInterface {
  public:
    // The accessor is ignored. Only the placed window is kept, so tests can check where the board
    // put each LO1 or modem container.
    StandInContainer(IIoAccessor*, const arm::tWindow& placed) : window(placed) {}
    // Registration follows the same shape as a generated container: its own name unless
    // childrenOnly is set, then one composed child name. The child is added only when composeName
    // reports success.
    void addToDispatcher(arm::IMapRegistry& registry, tStatus& status, const char* name, bool childrenOnly) {
        if (!childrenOnly) registry.add(name, *this, status);
        arm::tNameBuffer child;
        if (arm::composeName(name, "AuxInterfaceWin_AuxInterfaceRegMap", child, status))
            registry.add(child.text, *this, status);
    }
    // Each name on a fresh status, as the generated maps do.
    void removeFromDispatcher(arm::IMapRegistry& registry, tStatus& status, const char* name,
                              bool childrenOnly) {
        // The own-name step and the child step run separately, so the board's removal count
        // includes both names even when the registry knows neither.
        if (!childrenOnly) arm::runStep(status, [&](tStatus& local) { registry.remove(name, local); });
        arm::runStep(status, [&](tStatus& local) {
            arm::tNameBuffer child;
            if (arm::composeName(name, "AuxInterfaceWin_AuxInterfaceRegMap", child, local))
                registry.remove(child.text, local);
        });
    }
    arm::tWindow window;
};

// The same descriptor fills all six entries of the table, so every LO1 and modem place is built as
// a StandInContainer.
constexpr nTessorBoard::tDaughterType kStandIn = nTessorBoard::daughterTypeOf<StandInContainer>();
constexpr nTessorBoard::tLoModemTypes kStandIns{&kStandIn, &kStandIn, &kStandIn,
                                                &kStandIn, &kStandIn, &kStandIn};

// Builds the registry names expected from one daughter. For example, ("If_", "IfReceiveRegMap",
// {"IfRxWin_IfRxRegMap"}) gives "If_IfReceiveRegMap" and "If_IfReceiveRegMap_IfRxWin_IfRxRegMap".
std::vector<std::string> daughterNames(const std::string& prefix, const std::string& name,
                                       std::initializer_list<const char*> children) {
    std::vector<std::string> result{prefix + name};
    for (const char* child : children) result.push_back(prefix + name + "_" + child);
    return result;
}

TEST(TessorBoard, WindowsAndEndpointSlots) {
    RecordingAccessor bus;
    tStatus scratch;
    tStatus status;
    // The board allocates its members itself and reports through status. kStandIns is what makes
    // the cast of lo1Receive to StandInContainer valid.
    nTessorBoard::tTessorBoard board(&bus, status, &kStandIns);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(board.self, &board);
    auto* lo1Receive = static_cast<StandInContainer*>(board.lo1Receive);
    EXPECT_EQ(lo1Receive->window.baseAddress, 0x5000u);
    EXPECT_EQ(lo1Receive->window.windowSize, 0x800u);
    EXPECT_EQ(board.ifReceive->AuxInterfaceWin.SlaveSetup.address, 0x4810u);
    EXPECT_EQ(board.ifCommon->IfSetupWin.IrqReg.address, 0x6B18u);
    EXPECT_EQ(board.ifTransmit->IfTxWin.IfTxQuick.address, 0x2B10u);
    EXPECT_EQ(board.dioAux1->window().baseAddress, 0x9000u);
    EXPECT_EQ(board.dioAux1->window().windowSize, 0x80u);
    auto& host = *board.hostMap;
    // The host map's endpoint slots point at the board's own members. A slot with no member behind
    // it, such as ExtBusSlot0, stays null.
    EXPECT_EQ(host.TxConfigEndpointWin.IfSlot, board.ifTransmit);
    EXPECT_EQ(host.RxConfigEndpointWin.Lo1Slot, board.lo1Receive);
    EXPECT_EQ(host.LoConfigEndpointWin.ModemSlot, board.modemCommon);
    EXPECT_EQ(host.DioConfigEndpointWin.AuxBusSlot1, board.dioAux1);
    EXPECT_EQ(host.DioConfigEndpointWin.ExtBusSlot0, nullptr);
}

TEST(TessorBoard, RegistersTheWholeTreeUnderItsFixedNames) {
    RecordingAccessor bus;
    tStatus scratch;
    tStatus status;
    nTessorBoard::tTessorBoard board(&bus, status, &kStandIns);
    NameRegistry registry;
    // The board registers under fixed names with no caller prefix, in this order: host tree,
    // modem, IF, LO1, then the two DIO aux maps.
    board.addToDispatcher(registry, status);
    ASSERT_EQ(status.getCode(), 0);
    std::vector<std::string> expected;
    RecordingAccessor other;
    // The expected host names come from a separate host map on another bus, registered under the
    // same root name. The board's first 15 names must match that standalone registration.
    nHostRegMap::tHostRegMap host(&other, scratch, 0, 0, 0xFFFFFFFF);
    NameRegistry hostNames;
    host.addToDispatcher(hostNames, status, "Tallowby_HostRegMap", false);
    expected = hostNames.added;
    // The 15 names are: the root, 4 endpoints with 2 names each, the limiter, the routing
    // registers, and the private endpoint's 4 names (1 + 8 + 1 + 1 + 4).
    ASSERT_EQ(expected.size(), 15u);
    const char* aux = "AuxInterfaceWin_AuxInterfaceRegMap";
    for (const char* name : {"ModemTransmitRegMap", "ModemReceiveRegMap", "ModemCommonRegMap"}) {
        for (auto& s : daughterNames("Modem_", name, {aux})) expected.push_back(s);
    }
    for (auto& s : daughterNames("If_", "IfTransmitRegMap",
                                 {"JtagInterfaceWin_JtagInterfaceRegMap", "IfTxMonitorWin_MonitorRegMap",
                                  "IfTxWin_IfTxRegMap", aux}))
        expected.push_back(s);
    for (auto& s :
         daughterNames("If_", "IfReceiveRegMap", {"IfRxMonitorWin_MonitorRegMap", "IfRxWin_IfRxRegMap", aux}))
        expected.push_back(s);
    for (auto& s :
         daughterNames("If_", "IfCommonRegMap", {"IfTrxWin_IfTrxRegMap", "IfSetupWin_IfSetupRegMap", aux}))
        expected.push_back(s);
    for (const char* name : {"Lo1TransmitRegMap", "Lo1ReceiveRegMap", "Lo1CommonRegMap"}) {
        for (auto& s : daughterNames("Lo1_", name, {aux})) expected.push_back(s);
    }
    expected.push_back("DioAux0_AuxInterfaceRegMap");
    expected.push_back("DioAux1_AuxInterfaceRegMap");
    EXPECT_EQ(registry.added, expected);

    // Removal visits the same names in the same order as registration.
    board.removeFromDispatcher(registry, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(registry.names.empty());
    EXPECT_EQ(registry.removed, expected);
}

TEST(TessorBoard, WithoutTheLoAndModemClassesTheirPlacesStayEmpty) {
    RecordingAccessor bus;
    tStatus scratch;
    tStatus status;
    // A null type table leaves every LO1 and modem place null, and the host's slots for them null
    // too. The IF and DIO members are still built.
    nTessorBoard::tTessorBoard board(&bus, status, nullptr);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(board.modemTransmit, nullptr);
    EXPECT_EQ(board.lo1Common, nullptr);
    EXPECT_EQ(board.hostMap->TxConfigEndpointWin.ModemSlot, nullptr);
    EXPECT_NE(board.ifCommon, nullptr);
    NameRegistry registry;
    board.addToDispatcher(registry, status);
    EXPECT_EQ(status.getCode(), 0);
    // The null places are skipped without error. Only the host (15), IF transmit (5), IF receive
    // (4), IF common (4) and the DIO aux names (2) register, so index 15 is "If_IfTransmitRegMap".
    EXPECT_EQ(registry.added.size(), 15u + 5 + 4 + 4 + 2);
    EXPECT_EQ(registry.added[15], "If_IfTransmitRegMap");
    EXPECT_EQ(registry.added.back(), "DioAux1_AuxInterfaceRegMap");
}

TEST(TessorBoard, AMissingDaughterEndsRegistrationAndRemovalTriesEveryName) {
    RecordingAccessor bus;
    tStatus scratch;
    tStatus status;
    nTessorBoard::tTessorBoard board(&bus, status, &kStandIns);
    // a board whose IF receive member is empty
    board.hostMap->RxConfigEndpointWin.IfSlot = nullptr;
    delete board.ifReceive;
    board.ifReceive = nullptr;
    NameRegistry registry;
    // Registration stops at the null IF member with kStatusNotFound. Only the host's 15 names,
    // three modems with 2 each, and IF transmit's 5 got in.
    board.addToDispatcher(registry, status);
    EXPECT_EQ(status.getCode(), kStatusNotFound);
    EXPECT_EQ(registry.added.size(), 15u + 3 * 2 + 5);
    EXPECT_EQ(registry.added.back(), "If_IfTransmitRegMap_AuxInterfaceWin_AuxInterfaceRegMap");

    // Removal from a registry that never saw the board: every name is tried, the first error kept.
    NameRegistry empty;
    tStatus removal;
    board.removeFromDispatcher(empty, removal);
    EXPECT_EQ(removal.getCode(), kNotRegistered);
    // Removal goes past errors: 38 = 15 + 6 modem + 5 IF transmit + 4 IF common + 6 LO1 + 2 DIO.
    // Only the null IF receive is skipped, and the first kNotRegistered is the code kept.
    EXPECT_EQ(empty.removed.size(), 15u + 3 * 2 + 5 + 4 + 3 * 2 + 2);
}

TEST(TessorBoard, AllocationFailuresStopConstructionAndLeaveNothingBehind) {
    RecordingAccessor bus;
    tStatus scratch;
    // Allocation 1 is the host map, and member i of the members array is allocation i + 2. Failing
    // at each nth from 1 to 12 therefore covers every allocation.
    for (u64 nth = 1; nth <= 12; ++nth) {
        SCOPED_TRACE(nth);
        const auto before = hostkal::allocationStats();
        {
            // The failure is armed just before construction and cleared right after it, so only
            // the board's own allocations can fail.
            hostkal::failAllocationAt(nth);
            tStatus status;
            nTessorBoard::tTessorBoard board(&bus, status, &kStandIns);
            hostkal::clearAllocationFailures();
            EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
            arm::tMapInterface* members[] = {board.modemTransmit, board.modemReceive, board.modemCommon,
                                             board.ifTransmit,    board.ifReceive,    board.ifCommon,
                                             board.lo1Transmit,   board.lo1Receive,   board.lo1Common,
                                             board.dioAux0,       board.dioAux1};
            // Members allocated before the failing one stay built; the failing one and all later
            // ones stay null. For example, nth 4 leaves modemTransmit and modemReceive built and
            // modemCommon onwards null.
            EXPECT_EQ(board.hostMap == nullptr, nth == 1);
            for (u64 i = 0; i < 11; ++i) EXPECT_EQ(members[i] != nullptr, i + 2 < nth) << i;
        }
        const auto after = hostkal::allocationStats();
        // The live block count after the scope matches the count before it, so destroying the
        // board releases whatever construction managed to allocate.
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    }
}

}  // namespace
