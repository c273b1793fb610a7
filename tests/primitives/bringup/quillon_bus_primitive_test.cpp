// The basecard's Quillon-bus part on the virtual basecard: the board FPGA revision check, the
// daughter-board links (exact link-up writes, the chain through the modem and the IF board, the LO1
// retries, boards missing), the revision readers, and the accessory ports (type codes under the
// build-time predicates, refusals, port resets, the refresh).
#include <gtest/gtest.h>

#include "core/platform/features.h"
#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"
#include "primitives/bringup/bringup_fixture.h"
#include "tests/platform/fake_presence.h"

namespace {

using bringuptest::BringupFixture;
using bringuptest::tStatus;
using hosthw::bringup::Board;
using hosthw::bringup::Endpoint;
using hosthw::bringup::Kind;
using hosthw::bringup::QuillonFabric;
using hosthw::bringup::SlaveIdentity;
using nVEXAK000::tAccessoryDescriptor;
using nVEXAK000::tQuillonVersionPair;
using nVEXAK000::tTessorQuillonBusPrimitive;

// Passed to the part under test and expected back as the upstream product code of the accessory
// descriptor it fills.
constexpr u64 kProductCode = 0x7A11;
// The master setup writes of one successful link; an attempt that times out writes only the first
// four, as the missing-modem and missing-head tests show.
const std::vector<uint32_t> kLinkUp = {0x3000, 0x0000, 0x0001, 0x0105, 0x0001};

class QuillonBusPrimitive : public BringupFixture {
  protected:
    tTessorQuillonBusPrimitive part{&board, kProductCode, scratch};
    tStatus scratch;

    // Concatenates the sequence the given number of times, for a step repeated on every attempt:
    // repeated(kLinkUp, 5) gives the 25 writes of five links.
    static std::vector<uint32_t> repeated(const std::vector<uint32_t>& sequence, int times) {
        std::vector<uint32_t> out;
        for (int i = 0; i < times; ++i) out.insert(out.end(), sequence.begin(), sequence.end());
        return out;
    }
};

// One board FPGA check: the revision and the oldest compatible revision that the registers report,
// and the status code expected.
struct FpgaCase {
    uint32_t revision;
    uint32_t oldest;
    int64_t code;
};

TEST_F(QuillonBusPrimitive, TheBoardFpgaRevisionPairIsComparedStrictly) {
    // With both values equal, 0x19020413 passes and 0x19020412 is refused with one code, and
    // 0x19040817 passes and 0x19040818 is refused with another; an oldest value above the revision
    // gives -52018. The 0xBFFA9023u codes are cast to int32_t so they compare as negative codes.
    const FpgaCase cases[] = {
        {0x19040817, 0x19020413, 0},
        {0x19020413, 0x19020413, 0},
        {0x19020412, 0x19020412, static_cast<int32_t>(0xBFFA9023u)},
        {0x19040818, 0x19040818, static_cast<int32_t>(0xBFFA9025u)},
        {0x19030000, 0x19030001, -52018},
        // Too old and inverted: the last rule that applies wins.
        {0x19020412, 0x19020413, -52018},
    };
    for (const FpgaCase& c : cases) {
        rig.registers.setFpgaRevision(c.revision, c.oldest);
        tStatus status;
        part.checkFpgaVersion(status);
        EXPECT_EQ(status.getCode(), c.code) << std::hex << c.revision << " " << c.oldest;
    }
    // None of the refusals prints a line.
    EXPECT_TRUE(hostkal::printedLines().empty());
}

TEST_F(QuillonBusPrimitive, TheThreeBoardsLinkWithTheProtocolAndThroughEachOther) {
    tStatus status;
    part.initBoardAfterFPGALoad(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(part.modemLinked());
    EXPECT_TRUE(part.ifLinked());
    // The modem links on each daughter endpoint with the full protocol; the others go downstream.
    for (Endpoint e : {Endpoint::kLo, Endpoint::kRx, Endpoint::kTx}) {
        EXPECT_EQ(rig.fabric.masterSetupWrites(e), kLinkUp);
        // Route 0 of each endpoint here, against route 1 with the modem missing and route 2 with
        // neither the modem nor the IF board linked.
        EXPECT_EQ(rig.fabric.route(e), 0u);
    }
    for (Kind k : {Kind::kCommon, Kind::kReceive, Kind::kTransmit}) {
        // Each board gets the same writes on all three kinds: the IF board's are 0x10, 0x0
        // followed by the modem's four, and the LO1's are 0x10, 0x0, 0x1.
        EXPECT_EQ(rig.fabric.slaveSetupWrites(Board::kModem, k),
                  (std::vector<uint32_t>{0x1, 0x1000, 0x0, 0x100}));
        EXPECT_EQ(rig.fabric.slaveSetupWrites(Board::kIf, k),
                  (std::vector<uint32_t>{0x10, 0x0, 0x1, 0x1000, 0x0, 0x100}));
        EXPECT_EQ(rig.fabric.slaveSetupWrites(Board::kLo1, k), (std::vector<uint32_t>{0x10, 0x0, 0x1}));
        // LO1 is reachable on every kind, yet the master writes above hold a single link, so it is
        // reached through the other two boards.
        EXPECT_TRUE(rig.fabric.reachable(Board::kLo1, k));
    }
    // The modem board's DIO configuration: bit 8 and 0xF8.
    EXPECT_EQ(busWritesTo(0x6210), (std::vector<uint32_t>{0x1F8}));
    // Six reads of the oldest revision per version check, the first five discarded.
    size_t oldestReads = 0;
    for (const auto& access : rig.bus.log())
        oldestReads += (!access.write && access.address == 0x6008) ? 1 : 0;
    EXPECT_EQ(oldestReads, 6u);
}

TEST_F(QuillonBusPrimitive, TheLo1BoardThatAnswersOnTheFifthAttemptCostsFourRetries) {
    // LO1 answers only from its fifth attempt, so four attempts fail first.
    rig.fabric.setLo1AnswersFromAttempt(5);
    hostkal::takeSleepRequests();
    const u64 before = hostkal::virtualNow();
    tStatus status;
    part.initBoardAfterFPGALoad(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(rig.fabric.lo1Attempts(), 5u);
    const auto retries = linesWith("The LO1 wasn't detected, reset the device");
    // One message per failed attempt, each prefixed with the method name and numbered 1 to 4 in
    // order.
    ASSERT_EQ(retries.size(), 4u);
    for (size_t i = 0; i < retries.size(); ++i) {
        EXPECT_NE(
            retries[i].find("initBoardAfterFPGALoad The LO1 wasn't detected, reset the device (will retry " +
                            std::to_string(i + 1) + ")"),
            std::string::npos)
            << retries[i];
    }
    // Four times 100'000'000, a lower bound for the four retries together.
    EXPECT_GE(hostkal::virtualNow() - before, 400'000'000u);
    // Each attempt links the modem again from a master reset.
    EXPECT_EQ(rig.fabric.masterSetupWrites(Endpoint::kLo), repeated(kLinkUp, 5));
}

TEST_F(QuillonBusPrimitive, AnLo1BoardThatNeverAnswersIsTried99TimesThenRefused) {
    // With LO1 absent every attempt fails: the test expects 99 attempts and 99 retry lines, then
    // each of the two closing lines once, and -52018.
    rig.fabric.setBoardPresent(Board::kLo1, false);
    tStatus status;
    part.initBoardAfterFPGALoad(status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(rig.fabric.lo1Attempts(), 99u);
    EXPECT_EQ(linesWith("reset the device (will retry").size(), 99u);
    EXPECT_EQ(linesWith("initBoardAfterFPGALoad The LO1 wasn't detected, after 100 retries.").size(), 1u);
    EXPECT_EQ(linesWith("initBoardAfterFPGALoad Reboot or reload the driver manually.").size(), 1u);
    // The last retry cleared the link statuses; the board that is not there reads all ones, so 0 while
    // the card answers. From a card gone from the bus the same all ones is no answer.
    EXPECT_EQ(part.lo1LinkStatus().getCode(), 0);
    // Attached after the init, so its single question comes from the first read below; once there
    // is cleared, the same read returns 0 but reports -52018.
    presencetest::FakePresence presence;
    part.setPresence(&presence);
    tStatus read;
    EXPECT_EQ(part.readLo1SetupStatus(read), 0);
    EXPECT_EQ(read.getCode(), 0);
    EXPECT_EQ(presence.asked.load(), 1);
    presence.there = false;
    EXPECT_EQ(part.readLo1SetupStatus(read), 0);
    EXPECT_EQ(read.getCode(), -52018);
}

TEST_F(QuillonBusPrimitive, AMissingModemIsTriedOnceAndTheIfBoardLinksDirectly) {
    // The modem is tried once: its link stops after the fourth write, then the IF board's direct
    // link writes the whole of kLinkUp.
    rig.fabric.setBoardPresent(Board::kModem, false);
    const u64 before = hostkal::virtualNow();
    tStatus status;
    part.initBoardAfterFPGALoad(status);
    // The modem link times out (5 ms) on its first window; no retry.
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(part.modemLinkStatus().getCode(), -52018);
    // Well under the 400'000'000 that four LO1 retries take, so no retry wait was spent.
    EXPECT_LT(hostkal::virtualNow() - before, 100'000'000u);
    EXPECT_TRUE(linesWith("will retry").empty());
    EXPECT_EQ(
        rig.fabric.masterSetupWrites(Endpoint::kLo),
        (std::vector<uint32_t>{0x3000, 0x0000, 0x0001, 0x0105, 0x3000, 0x0000, 0x0001, 0x0105, 0x0001}));
    // The IF board on route 1 of every endpoint, linked; the LO1 then has only one of the two.
    for (Endpoint e : {Endpoint::kLo, Endpoint::kRx, Endpoint::kTx}) EXPECT_EQ(rig.fabric.route(e), 1u);
    EXPECT_EQ(part.ifLinkStatus().getCode(), 0);
    EXPECT_TRUE(part.ifLinked());
    EXPECT_EQ(part.lo1LinkStatus().getCode(), -52018);
}

TEST_F(QuillonBusPrimitive, ADaughterBoardWithAnotherSlaveIdFailsItsLink) {
    // Only the slave id differs from the default modem, and its revisions stay valid, so the
    // refusal comes from the id alone.
    rig.fabric.setBoardIdentity(Board::kModem, {0x99, QuillonFabric::kModemDefault.revision,
                                                QuillonFabric::kModemDefault.oldestCompatible});
    tStatus status;
    part.initBoardAfterFPGALoad(status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_FALSE(part.modemLinked());
}

TEST_F(QuillonBusPrimitive, TheRevisionReadersInvertTheLowNibble) {
    // Each reader returns the value set on its fake after a successful init; with an error already
    // set, a reader returns 0 and keeps the error.
    rig.modem.setRevision(1);
    rig.lo1.setRevision(2);
    rig.registers.setIfRevision(5);
    tStatus status;
    part.initBoardAfterFPGALoad(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(part.readModemSetupStatus(status), 1);
    EXPECT_EQ(part.readLo1SetupStatus(status), 2);
    EXPECT_EQ(part.readIfSetupStatus(status), 5);
    EXPECT_EQ(status.getCode(), 0);
    tStatus failed;
    QO_SET_STATUS(failed, -52003);
    EXPECT_EQ(part.readModemSetupStatus(failed), 0);
    EXPECT_EQ(failed.getCode(), -52003);
}

// Accessory ports.

class AccessoryPort : public QuillonBusPrimitive {
  protected:
    // A descriptor with marker values: typeCode 0xDEAD shows a refusal left it alone, secondWord
    // 0x5EC shows that a success kept a field it does not set, and accessor starts null.
    tAccessoryDescriptor untouched() {
        tAccessoryDescriptor d{};
        d.accessor = nullptr;
        d.secondWord = 0x5EC;
        d.reserved = 0;
        d.typeCode = 0xDEAD;
        return d;
    }
    // Builds a head identity from its slave id, its revision and the oldest revision it accepts.
    static SlaveIdentity head(uint32_t id, uint32_t revision, uint32_t oldest) {
        return {id, revision, oldest};
    }
};

TEST_F(AccessoryPort, AGrovanHeadLinksAndFillsTheDescriptor) {
    // A default Grovan head on port 1: the DIO master gets one full link and the head gets one
    // setup write.
    rig.fabric.setHead(1, QuillonFabric::kGrovanDefault);
    tAccessoryDescriptor d = untouched();
    tStatus status;
    part.connectAccessoryPort(1, d, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(rig.fabric.masterSetupWrites(Endpoint::kDio), kLinkUp);
    EXPECT_EQ(rig.fabric.headSetupWrites(1), (std::vector<uint32_t>{0x1}));
    EXPECT_EQ(d.accessor, &rig.bus);
    EXPECT_EQ(d.base, 0x9080u);
    // The window runs from 0x80 for 0xF80, ending at 0x1000; the type code is the head's slave id,
    // 161.
    EXPECT_EQ(d.windowStart, 0x80u);
    EXPECT_EQ(d.windowSize, 0xF80u);
    EXPECT_EQ(d.typeCode, 161u);
    EXPECT_EQ(d.port, 1);
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.upstreamProductCode, kProductCode);
    // The upstream port stays 0 even though the head sits on port 1.
    EXPECT_EQ(d.upstreamPort, 0);
    EXPECT_EQ(d.secondWord, 0x5ECu);  // fields the factory owns keep what the caller put there
}

TEST_F(AccessoryPort, PortTwoIsRefusedWithoutAnyAccess) {
    // Port 2 fails with -52003, and its reset leaves a clean status clean; neither call touches
    // the bus.
    tAccessoryDescriptor d = untouched();
    tStatus status;
    part.connectAccessoryPort(2, d, status);
    EXPECT_EQ(status.getCode(), -52003);
    tStatus clean;
    part.resetAccessoryEndpoint(2, clean);
    EXPECT_EQ(clean.getCode(), 0);
    EXPECT_TRUE(rig.bus.log().empty());
}

TEST_F(AccessoryPort, AMissingHeadTimesOutAndTheSharedMasterIsRecovered) {
    // No head on port 0: the link stops after its fourth write, then 0x3001 and 0x0001 recover the
    // DIO master; this timeout prints nothing, unlike a refused id.
    tAccessoryDescriptor d = untouched();
    tStatus status;
    part.connectAccessoryPort(0, d, status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(rig.fabric.masterSetupWrites(Endpoint::kDio),
              (std::vector<uint32_t>{0x3000, 0x0000, 0x0001, 0x0105, 0x3001, 0x0001}));
    EXPECT_EQ(d.typeCode, 0xDEADu);
    EXPECT_TRUE(hostkal::printedLines().empty());
}

// Each type code, with the predicates this build was made with; the choice itself with every setting.
TEST_F(AccessoryPort, TypeCodesAreAcceptedOrRefusedAsTheBuildTimePredicatesSay) {
    // Read at run time, so the expected acceptance follows the settings of this build; the
    // settings this build lacks are covered by the table test below.
    const bool heads = featureToggleZR1HeadsSupported();
    const bool zr1b = featureToggleZR1BUsesZR1Hardware();
    struct Case {
        uint32_t id;
        bool accepted;
        tQuillonVersionPair pair;
    };
    // The pair for 182 depends on the second predicate, while 160 and 112 need both predicates on.
    const Case cases[] = {
        {161, true, tTessorQuillonBusPrimitive::kGrovanPair},
        {182, heads,
         zr1b ? tTessorQuillonBusPrimitive::kSulmarPair : tTessorQuillonBusPrimitive::kDrevikPair},
        {176, heads, tTessorQuillonBusPrimitive::kSulmarPair},
        {160, heads && zr1b, tTessorQuillonBusPrimitive::kSulmarPair},
        {112, heads && zr1b, tTessorQuillonBusPrimitive::kSulmarPair},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Each head reports the revisions of the pair its id is expected to get, so an accepted id
        // also passes its version check.
        rig.fabric.setHead(0, head(c.id, c.pair.revision, c.pair.oldestAccepted));
        // History and printed lines are cleared for each case, so each case's writes and messages
        // are checked on their own.
        rig.fabric.clearHistory();
        hostkal::clearPrintedLines();
        tAccessoryDescriptor d = untouched();
        tStatus status;
        part.connectAccessoryPort(0, d, status);
        if (c.accepted) {
            EXPECT_EQ(status.getCode(), 0);
            EXPECT_EQ(d.typeCode, c.id);
            EXPECT_TRUE(hostkal::printedLines().empty());
        } else {
            EXPECT_EQ(status.getCode(), -52003);
            EXPECT_EQ(d.typeCode, 0xDEADu);
            char expected[64];
            // The id is printed in hex, so 182 appears as 0xB6.
            std::snprintf(expected, sizeof expected, "Error: RF0's SlaveId: 0x%X is not supported.", c.id);
            EXPECT_EQ(linesWith(expected).size(), 1u);
            // The port is taken down: master bit 9, the slave's endpoint reset, master reset pulse, bit 9
            // off.
            const auto writes = rig.fabric.masterSetupWrites(Endpoint::kDio);
            ASSERT_GE(writes.size(), 3u);
            EXPECT_EQ(std::vector<uint32_t>(writes.end() - 3, writes.end()),
                      (std::vector<uint32_t>{0x0201, 0x1201, 0x0001}));
            // The head gets its link write 0x1, then the 0x2 that a port reset writes.
            EXPECT_EQ(rig.fabric.headSetupWrites(0), (std::vector<uint32_t>{0x1, 0x2}));
        }
    }
}

TEST(HeadVersionPair, EachSlaveIdUnderEverySettingOfThePredicates) {
    // A pure function, so every setting of the two predicates can be tried in one build.
    struct Case {
        uint32_t id;
        bool heads;
        bool zr1b;
        bool accepted;
        tQuillonVersionPair pair;
    };
    const auto grovan = tTessorQuillonBusPrimitive::kGrovanPair;
    const auto drevik = tTessorQuillonBusPrimitive::kDrevikPair;
    const auto sulmar = tTessorQuillonBusPrimitive::kSulmarPair;
    // From the table: 161 is accepted with both predicates off or both on; 182 takes the Drevik
    // pair without the second predicate and the Sulmar pair with it; an unknown id such as 0xFFFF
    // gets the Sulmar pair with both predicates on but is refused with the first off.
    const Case cases[] = {
        {161, false, false, true, grovan},  {161, true, true, true, grovan},
        {182, false, false, false, {}},     {182, false, true, false, {}},
        {182, true, false, true, drevik},   {182, true, true, true, sulmar},
        {176, false, false, false, {}},     {176, false, true, false, {}},
        {176, true, false, true, sulmar},   {176, true, true, true, sulmar},
        {160, true, false, false, {}},      {160, true, true, true, sulmar},
        {112, false, false, false, {}},     {112, true, true, true, sulmar},
        {0xFFFF, true, true, true, sulmar}, {0xFFFF, false, true, false, {}},
    };
    for (const Case& c : cases) {
        // Zeroed, and compared only for accepted ids, so whatever a refusal leaves in it is not
        // checked.
        tQuillonVersionPair pair{};
        EXPECT_EQ(tTessorQuillonBusPrimitive::chooseHeadVersionPair(c.id, c.heads, c.zr1b, pair), c.accepted)
            << c.id << " " << c.heads << c.zr1b;
        if (c.accepted) {
            EXPECT_EQ(pair.revision, c.pair.revision);
            EXPECT_EQ(pair.oldestAccepted, c.pair.oldestAccepted);
        }
    }
}

TEST_F(AccessoryPort, TheFirstGrovanRevisionPrintsBothRefusalsInOrder) {
    // With both predicates on, 112 is accepted and the two refusal messages never appear.
    if (featureToggleZR1HeadsSupported() && featureToggleZR1BUsesZR1Hardware())
        GTEST_SKIP() << "112 passes here";
    // Slave id 112, which the message shows as 0x70.
    rig.fabric.setHead(0, head(112, 0x19100116, 0x19061218));
    tAccessoryDescriptor d = untouched();
    tStatus status;
    part.connectAccessoryPort(0, d, status);
    EXPECT_EQ(status.getCode(), -52003);
    const auto lines = hostkal::printedLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Error: RF0's SlaveId: 0x70 is not supported."), std::string::npos);
    EXPECT_NE(lines[1].find("Error: Grovan Rev A is no longer supported! Aborting link."), std::string::npos);
}

TEST_F(AccessoryPort, AGrovanHeadTooOldFailsItsVersionCheckAndThePortIsReset) {
    // A Grovan id with both revisions at 0x19061217, refused with the same code as the too-old
    // board FPGA case.
    rig.fabric.setHead(0, head(161, 0x19061217, 0x19061217));
    tAccessoryDescriptor d = untouched();
    tStatus status;
    part.connectAccessoryPort(0, d, status);
    EXPECT_EQ(status.getCode(), static_cast<int32_t>(0xBFFA9023u));
    EXPECT_EQ(linesWith("Error: RF0: MmWave CPLD version error.").size(), 1u);
    // The link write, then the reset's 0x2: the port is taken down after the failed check.
    EXPECT_EQ(rig.fabric.headSetupWrites(0), (std::vector<uint32_t>{0x1, 0x2}));
    EXPECT_EQ(d.typeCode, 0xDEADu);
}

TEST_F(AccessoryPort, RefreshTakesBothPortsDownPulsesTheAuxResetAndRelinksPortZero) {
    // Refresh writes 0x100 then 0x0 to 0x230, resets head 1 with 0x2, and resets then relinks head
    // 0; its waits add up to at least 500'000'000.
    rig.fabric.setHead(0, QuillonFabric::kGrovanDefault);
    const u64 before = hostkal::virtualNow();
    tAccessoryDescriptor d = untouched();
    tStatus status;
    part.refreshAccessoryLink(d, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(d.typeCode, 161u);
    EXPECT_GE(hostkal::virtualNow() - before, 500'000'000u);
    EXPECT_EQ(rig.registers.writesTo(0x230), (std::vector<uint32_t>{0x100, 0x0}));
    EXPECT_EQ(rig.fabric.headSetupWrites(1), (std::vector<uint32_t>{0x2}));
    EXPECT_EQ(rig.fabric.headSetupWrites(0), (std::vector<uint32_t>{0x2, 0x1}));
}

TEST_F(AccessoryPort, RefreshWithoutAHeadLeavesTheStatusAndTheDescriptorAlone) {
    // With no head the relink fails, yet the status stays 0 and the descriptor keeps every marker.
    tAccessoryDescriptor d = untouched();
    tStatus status;
    part.refreshAccessoryLink(d, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(d.typeCode, 0xDEADu);
    EXPECT_EQ(d.accessor, nullptr);
}

TEST_F(AccessoryPort, APortResetAfterAFailureKeepsTheFirstError) {
    tStatus status;
    // The reset runs despite the earlier error; its writes are those of the refusal sequence above
    // without the low bit: 0x200, 0x1200, 0x0 against 0x0201, 0x1201, 0x0001.
    QO_SET_STATUS(status, -52003);
    part.resetAccessoryEndpoint(0, status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_EQ(rig.fabric.masterSetupWrites(Endpoint::kDio), (std::vector<uint32_t>{0x200, 0x1200, 0x0}));
    EXPECT_EQ(rig.fabric.headSetupWrites(0), (std::vector<uint32_t>{0x2}));
}

}  // namespace
