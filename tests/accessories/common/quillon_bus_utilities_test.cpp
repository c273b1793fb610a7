// The Quillon-bus link templates over the generated register types of a basecard endpoint, a Bravant
// bus expansion and a Sulmar shared setup/status master, with the slave aux interfaces, on a scripted
// bus: the writes of a link-up, the wait and its time-out on the virtual clock, the shared-register
// link-up bit, errors on entry and outside the window, and the downstream sequence.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/accessories/common/quillon_bus_utilities.h"
#include "core/regmaps/basecard/aux_interface_regmap.h"
#include "core/regmaps/basecard/endpoint_regmap.h"
#include "core/regmaps/heads/bravant/bus_expansion_regmap.h"
#include "core/regmaps/zr1/bus_expansion_regmap_ZR1.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1.h"
#include "host/kal/clock_control.h"

namespace {

using nQOAPALS100::tStatus;
using vrdsharedk::QuillonBusUtilities;

struct Access {
    bool write;
    u32 address;
    u32 value;
    bool operator==(const Access& other) const {
        return write == other.write && address == other.address && value == other.value;
    }
};

// Answers reads from per-address functions (0 otherwise), records every access, fails chosen reads.
struct ScriptedBus {
    std::vector<Access> log;
    std::map<u32, std::function<u32()>> answers;
    std::set<u32> failingReads;

    u32 read32(u32 address, tStatus& status) {
        if (failingReads.count(address) != 0) {
            QO_SET_STATUS(status, -52024);
            return 0xFFFFFFFF;
        }
        const auto it = answers.find(address);
        const u32 value = it == answers.end() ? 0 : it->second();
        log.push_back({false, address, value});
        return value;
    }
    void write32(u32 address, u32 value, tStatus&) { log.push_back({true, address, value}); }

    std::vector<u32> writesTo(u32 address) const {
        std::vector<u32> out;
        for (const Access& a : log) {
            if (a.write && a.address == address) out.push_back(a.value);
        }
        return out;
    }
    size_t readsOf(u32 address) const {
        size_t n = 0;
        for (const Access& a : log) n += (!a.write && a.address == address) ? 1 : 0;
        return n;
    }
};

// Basecard endpoint at 0 (setup/status 0x0C), slave aux interface at 0x1000 (setup 0x1010).
constexpr u32 kMaster = 0x0C;
constexpr u32 kSlaveSetup = 0x1010;
constexpr u32 kSlaveSignature = 0x1000;

class BasecardLink : public ::testing::Test {
  protected:
    void linkUpAfter(u32 polls) {
        bus.answers[kMaster] = [this, polls] { return ++statusReads > polls + 2 ? 0x100u : 0u; };
    }
    void configure(tStatus& status) {
        QuillonBusUtilities::configureQuillonBus(
            QuillonBusUtilities::QuillonBusSetupRegs<decltype(endpoint.ConnAuxSetup),
                                                     decltype(aux.SlaveSetup), decltype(aux.SlaveSignature),
                                                     decltype(endpoint.ConnAuxStatus)>{
                endpoint.ConnAuxSetup, aux.SlaveSetup, aux.SlaveSignature, endpoint.ConnAuxStatus},
            status);
    }

    ScriptedBus bus;
    u32 statusReads = 0;
    nEndpointRegMap::tEndpointRegMapT<ScriptedBus> endpoint{&bus, 0x0, 0, 0x800};
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<ScriptedBus> aux{&bus, 0x1000, 0, 0x100};
};

TEST_F(BasecardLink, LinkUpAtTheFirstPollWritesTheProtocolSequenceAndWaitsNothing) {
    // The two reset reads and the configure read see nothing; the first poll sees the link.
    linkUpAfter(1);
    tStatus status;
    const u64 before = hostkal::virtualNow();
    configure(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.writesTo(kMaster), (std::vector<u32>{0x3000, 0x0000, 0x0001, 0x0105, 0x0001}));
    EXPECT_EQ(bus.writesTo(kSlaveSetup), (std::vector<u32>{0x0001}));
    EXPECT_EQ(bus.readsOf(kMaster), 5u);  // reset 2, configure 1, one poll, enable 1
    EXPECT_EQ(bus.readsOf(kSlaveSignature), 0u);
    EXPECT_LT(hostkal::virtualNow() - before, 1000000u);
    EXPECT_EQ(endpoint.ConnAuxSetup.value, 1u);
    EXPECT_EQ(aux.SlaveSetup.value, 0u);  // the enable pulse left the cache
    // The order: master reset and training, then the slave's enable, then the wait.
    const std::vector<Access> expected = {
        {true, kMaster, 0x3000}, {false, kMaster, 0},    {true, kMaster, 0},     {false, kMaster, 0},
        {true, kMaster, 0x1},    {true, kMaster, 0x105}, {false, kMaster, 0},    {true, kSlaveSetup, 1},
        {false, kMaster, 0x100}, {true, kMaster, 1},     {false, kMaster, 0x100}};
    EXPECT_EQ(bus.log, expected);
}

TEST_F(BasecardLink, ALinkThatComesUpLaterIsPolledUntilItDoes) {
    linkUpAfter(20);
    tStatus status;
    configure(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.readsOf(kMaster), 2u + 1u + 20u + 1u);
}

TEST_F(BasecardLink, ALinkThatNeverComesUpFailsAfterFiveMillisecondsWithTheMasterTraining) {
    tStatus status;
    const u64 before = hostkal::virtualNow();
    configure(status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_GE(hostkal::virtualNow() - before, 5000000u);
    EXPECT_EQ(bus.writesTo(kMaster), (std::vector<u32>{0x3000, 0x0000, 0x0001, 0x0105}));
    EXPECT_EQ(endpoint.ConnAuxSetup.value, 0x105u);
    EXPECT_EQ(bus.readsOf(kSlaveSignature), 0u);
}

TEST_F(BasecardLink, AReadFailureInTheWaitKeepsWaitingOnTheCacheAndTheFirstErrorStays) {
    tStatus status;
    QuillonBusUtilities::resetMasterEndpoint(endpoint.ConnAuxSetup, endpoint.ConnAuxStatus, status);
    QuillonBusUtilities::configureMasterEndpoint(endpoint.ConnAuxSetup, endpoint.ConnAuxStatus, status);
    QuillonBusUtilities::enableSlave(aux.SlaveSetup, status);
    ASSERT_EQ(status.getCode(), 0);
    bus.failingReads.insert(kMaster);
    // The wait's own entry check would skip a status already failed: the failure comes inside it.
    const u64 before = hostkal::virtualNow();
    QuillonBusUtilities::waitForLinkUp<8>(endpoint.ConnAuxStatus, status);
    EXPECT_EQ(status.getCode(), -52024);
    EXPECT_GE(hostkal::virtualNow() - before, 5000000u);
}

// A presence check that answers as told and counts how often it was asked.
struct ToldPresence final : nVEXAK000::iDevicePresence {
    bool answers() const override {
        ++asked;
        return present;
    }
    bool present = true;
    mutable int asked = 0;
};

// The master status has bits no field uses: all ones is never a link that is up. The presence check
// decides what it is: a card gone ends the wait at its first such read; one that answers has a master
// that is not up, and the wait goes on (here until the link comes up); no check ends the wait at once.
TEST_F(BasecardLink, AMasterStatusOfAllOnesIsNoLinkThatIsUp) {
    struct Row {
        const char* what;
        bool withPresence;
        bool present;
        int64_t code;
        size_t pollReads;  // reads of the master status in the wait
    } const rows[] = {
        {"no presence check", false, false, -52018, 1},
        {"the card is gone", true, false, -52018, 1},
        {"the card answers", true, true, 0, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bus.log.clear();
        u32 reads = 0;
        // All ones for three polls, then up.
        bus.answers[kMaster] = [&reads] { return ++reads > 3 ? 0x100u : 0xFFFFFFFFu; };
        ToldPresence presence;
        presence.present = row.present;
        tStatus status;
        QuillonBusUtilities::waitForLinkUp<8>(endpoint.ConnAuxStatus, status, nullptr,
                                              row.withPresence ? &presence : nullptr);
        EXPECT_EQ(status.getCode(), row.code);
        EXPECT_EQ(bus.readsOf(kMaster), row.pollReads);
        if (row.withPresence) EXPECT_EQ(presence.asked, row.present ? 3 : 1);
    }
}

TEST_F(BasecardLink, AnErrorOnEntryMakesEveryOperationANoOp) {
    linkUpAfter(0);
    tStatus status;
    QO_SET_STATUS(status, -52003);
    configure(status);
    QuillonBusUtilities::resetMasterEndpoint(endpoint.ConnAuxSetup, endpoint.ConnAuxStatus, status);
    QuillonBusUtilities::configureDownstreamQuillonBus(
        QuillonBusUtilities::DownstreamSetupRegs<decltype(aux.SlaveSetup), decltype(aux.SlaveSignature)>{
            aux.SlaveSetup, aux.SlaveSignature, aux.SlaveSetup, aux.SlaveSignature},
        status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_TRUE(bus.log.empty());
}

TEST(QuillonBusWindow, AMasterSetupOutsideItsWindowFailsWithNotFoundAndWritesNothing) {
    ScriptedBus bus;
    nEndpointRegMap::tEndpointRegMapT<ScriptedBus> endpoint{&bus, 0x0, 0, 0x8};  // 0x0C lies outside
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<ScriptedBus> aux{&bus, 0x1000, 0, 0x100};
    tStatus status;
    QuillonBusUtilities::configureQuillonBus(
        QuillonBusUtilities::QuillonBusSetupRegs<decltype(endpoint.ConnAuxSetup), decltype(aux.SlaveSetup),
                                                 decltype(aux.SlaveSignature),
                                                 decltype(endpoint.ConnAuxStatus)>{
            endpoint.ConnAuxSetup, aux.SlaveSetup, aux.SlaveSignature, endpoint.ConnAuxStatus},
        status);
    EXPECT_EQ(status.getCode(), -52006);
    EXPECT_TRUE(bus.log.empty());
}

TEST(QuillonBusInstances, TheLinkUpBitFollowsWhetherTheStatusIsTheSetupRegister) {
    using tBasecard = nEndpointRegMap::tEndpointRegMap;
    using tSulmar = nZR1::nBusExpansionRegMap::tBusExpansionRegMap;
    using tBravant = nBusExpansionRegMap::tBusExpansionRegMap;
    EXPECT_EQ(
        (QuillonBusUtilities::linkUpBit<tBasecard::tConnAuxSetupRegType, tBasecard::tConnAuxStatusRegType>()),
        8u);
    EXPECT_EQ((QuillonBusUtilities::linkUpBit<tBravant::tDaughterAuxSetup, tBravant::tDaughterAuxStatus>()),
              8u);
    EXPECT_EQ((QuillonBusUtilities::linkUpBit<tSulmar::tBusExpAuxSetup, tSulmar::tBusExpAuxSetup>()), 3u);
}

// A Sulmar bias-board link: one register at 0 is the master's setup and status.
class SharedRegisterLink : public ::testing::Test {
  protected:
    void configure(tStatus& status) {
        QuillonBusUtilities::configureQuillonBus(
            QuillonBusUtilities::QuillonBusSetupRegs<decltype(master.BusExpAuxSetup),
                                                     decltype(aux.SlaveSetup), decltype(aux.SlaveSignature),
                                                     decltype(master.BusExpAuxSetup)>{
                master.BusExpAuxSetup, aux.SlaveSetup, aux.SlaveSignature, master.BusExpAuxSetup},
            status);
    }
    ScriptedBus bus;
    nZR1::nBusExpansionRegMap::tBusExpansionRegMapT<ScriptedBus> master{&bus, 0x0, 0, 0x100};
    nZR1Shared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<ScriptedBus> aux{&bus, 0x1000, 0, 0x100};
};

TEST_F(SharedRegisterLink, LinkUpShowsInBit3AndTheResetWritesBackWhatWasRead) {
    // The register reads back bit 13 after the reset pulse, then bit 3 once trained.
    u32 reads = 0;
    bus.answers[0x0] = [&reads] {
        ++reads;
        if (reads == 1) return 0x2000u;
        return reads >= 4 ? 0x8u : 0u;
    };
    tStatus status;
    configure(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.writesTo(0x0), (std::vector<u32>{0x3000, 0x0000, 0x0001, 0x0105, 0x0001}));
}

TEST_F(SharedRegisterLink, ABit13ThatReadsBackClearLeavesTheResetAtOneWrite) {
    tStatus status;
    QuillonBusUtilities::resetMasterEndpoint(master.BusExpAuxSetup, master.BusExpAuxSetup, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.writesTo(0x0), (std::vector<u32>{0x3000}));
}

TEST_F(SharedRegisterLink, Bit8AloneIsNotLinkUpForASharedRegister) {
    bus.answers[0x0] = [] { return 0x100u; };
    tStatus status;
    configure(status);
    EXPECT_EQ(status.getCode(), -52018);
}

TEST(QuillonBusBravant, TheBiasBoardLinkWritesTheSameSequenceOnItsMaster) {
    ScriptedBus bus;
    nBusExpansionRegMap::tBusExpansionRegMapT<ScriptedBus> master{&bus, 0x0, 0, 0x100};
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<ScriptedBus> aux{&bus, 0x1000, 0, 0x100};
    bus.answers[0x8] = [] { return 0x100u; };
    tStatus status;
    QuillonBusUtilities::configureQuillonBus(
        QuillonBusUtilities::QuillonBusSetupRegs<decltype(master.DaughterAuxSetup), decltype(aux.SlaveSetup),
                                                 decltype(aux.SlaveSignature),
                                                 decltype(master.DaughterAuxStatus)>{
            master.DaughterAuxSetup, aux.SlaveSetup, aux.SlaveSignature, master.DaughterAuxStatus},
        status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.writesTo(0x8), (std::vector<u32>{0x3000, 0x0000, 0x0001, 0x0105, 0x0001}));
}

// Downstream: A (linked) at 0x1000, B behind it at 0x2000.
class Downstream : public ::testing::Test {
  protected:
    void run(tStatus& status) {
        QuillonBusUtilities::configureDownstreamQuillonBus(
            QuillonBusUtilities::DownstreamSetupRegs<decltype(a.SlaveSetup), decltype(a.SlaveSignature)>{
                a.SlaveSetup, a.SlaveSignature, b.SlaveSetup, b.SlaveSignature},
            status);
    }
    ScriptedBus bus;
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<ScriptedBus> a{&bus, 0x1000, 0, 0x100};
    nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMapT<ScriptedBus> b{&bus, 0x2000, 0, 0x100};
};

TEST_F(Downstream, PulsesBothResetsThenOpensThePortAndEnablesTheNextBoard) {
    tStatus status;
    run(status);
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<Access> expected = {
        {true, 0x1010, 0x1000}, {false, 0x1000, 0},    {true, 0x1010, 0}, {false, 0x1000, 0},
        {true, 0x2010, 0x0010}, {false, 0x2000, 0},    {true, 0x2010, 0}, {false, 0x2000, 0},
        {true, 0x1010, 0x0100}, {true, 0x2010, 0x0001}};
    EXPECT_EQ(bus.log, expected);
    EXPECT_EQ(a.SlaveSetup.value, 0x100u);
    EXPECT_EQ(b.SlaveSetup.value, 0u);
}

TEST_F(Downstream, AnUpstreamPortAlreadyOpenInTheCacheIsNotWrittenAThirdTime) {
    a.SlaveSetup.store(0x100);
    tStatus status;
    run(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus.writesTo(0x1010), (std::vector<u32>{0x1100, 0x0100}));
    EXPECT_EQ(bus.writesTo(0x2010), (std::vector<u32>{0x0010, 0x0000, 0x0001}));
}

}  // namespace
