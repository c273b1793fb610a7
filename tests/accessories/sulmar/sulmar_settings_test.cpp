// The Sulmar settings records: defaults, the validated copy, equality by each structure's rule, the
// dump lines and their order, the identifier names, and the I/O gate's close and idle wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/accessories/sulmar/settings/io_gate.h"
#include "core/accessories/sulmar/settings/sulmar_settings.h"
#include "host/kal/clock_control.h"

namespace {

using namespace nSulmarSettings;
using nQOAPALS100::tStatus;

// Collects each formatted line; the base is given "<" and ">" as prefix and suffix, which the
// expected lines show around every dump line.
class RecordingPrinter : public iSettingsPrinter {
  public:
    RecordingPrinter() : iSettingsPrinter("<", ">") {}
    void print(const char* format, ...) override {
        // vsnprintf cuts any line past 511 characters.
        char line[512];
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(line, sizeof line, format, arguments);
        va_end(arguments);
        lines.push_back(line);
    }
    // Returns lines.size() when the line is absent, so EXPECT_LT(indexOf(x), lines.size()) checks
    // that x was printed.
    size_t indexOf(const std::string& line) const {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == line) return i;
        }
        return lines.size();
    }
    std::vector<std::string> lines;
};

TEST(SulmarSettingsRecords, DefaultsFillThePreambleUnsetValuesZeroSettlingAndSuggestions) {
    nTx::tSulmarSettingsRecord tx;
    // Filling with 0x5A first shows which bytes initializeDefaults writes; the padding checked
    // below keeps 0x5A.
    std::memset(&tx, 0x5A, sizeof tx);
    nTx::initializeDefaults(tx);
    EXPECT_EQ(tx.preamble.actualSize, 800u);
    EXPECT_EQ(tx.preamble.getId(), 0xAC000001u);
    EXPECT_EQ(tx.preamble.version, 0);
    EXPECT_EQ(tx.preamble.oc, 0);
    EXPECT_EQ(tx.preamble.getInstance(), 0u);
    // Values default to kNotSet, settling times to 0, and suggestion flags to true.
    EXPECT_EQ(tx.rfOutGainSettings.ampPath, kNotSet);
    EXPECT_EQ(tx.rfOutGainSettings.ampPathSettling, 0u);
    EXPECT_TRUE(tx.sharedRfL2SwitchSettings.side1SwitchSubgroup.isSuggestion);
    EXPECT_EQ(tx.sharedRfG10SwitchSettings1.sharedRfG10Side1SwitchSettings.switch29, kNotSet);
    EXPECT_EQ(tx.sharedLoTRXSwitchSettings.switch2Settling, 0u);
    // Padding is not written by the defaults.
    EXPECT_EQ(tx.sharedLoTRXSwitchSettings.isSuggestionPadding[0], 0x5A);

    nRx::tSulmarSettingsRecord rx;
    nRx::initializeDefaults(rx);
    EXPECT_EQ(rx.preamble.actualSize, 832u);
    EXPECT_EQ(rx.preamble.getId(), 0xAC000002u);
    EXPECT_EQ(rx.loRxFilterSettings.bandSelect_2_3, kNotSet);
    // The reference points at the record and carries its 832-byte size.
    const auto reference = nRx::makeRecordReference(rx);
    EXPECT_EQ(reference.record, &rx);
    EXPECT_EQ(reference.size, 832u);
}

TEST(SulmarSettingsRecords, CopyTakesOnlyItsOwnTypeSizeAndOldestVersionZero) {
    struct Case {
        const char* what;
        u32 id, size;
        i32 version, oc;
        i64 expected;
    };
    // Only the transmit id 0xAC000001 with size 800 is accepted, and each case with a nonzero oc
    // is refused, whatever the version.
    const Case cases[] = {
        {"defaults", 0xAC000001, 800, 0, 0, 0},
        {"version 3 oc 0", 0xAC000001, 800, 3, 0, 0},
        {"receive id", 0xAC000002, 800, 0, 0, -52004},
        {"size 832", 0xAC000001, 832, 0, 0, -52004},
        {"version 3 oc 2", 0xAC000001, 800, 3, 2, -52004},
        {"version below oc", 0xAC000001, 800, 1, 2, -52004},
        {"negative version", 0xAC000001, 800, -1, 0, 0},  // compared as unsigned: above 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nTx::tSulmarSettingsRecord source;
        nTx::initializeDefaults(source);
        source.rfOutFilterSettings.ifFilter = 7;
        source.preamble.setPreamble(c.size, c.id, c.version, c.oc, 3);
        nTx::tSulmarSettingsRecord destination;
        // The 0x11 filler shows that a refused copy writes nothing: actualSize still reads
        // 0x11111111.
        std::memset(&destination, 0x11, sizeof destination);
        tStatus status;
        nTx::copyFrom(&source, destination, status);
        EXPECT_EQ(status.getCode(), c.expected);
        if (c.expected == 0) {
            // An accepted copy matches byte for byte, including the ifFilter of 7 and the
            // preamble.
            EXPECT_EQ(std::memcmp(&source, &destination, sizeof source), 0);
        } else {
            EXPECT_EQ(destination.preamble.actualSize, 0x11111111u);
        }
    }
    tStatus status;
    nRx::tSulmarSettingsRecord rx;
    // A null source is refused with the same -52004.
    nRx::copyFrom(nullptr, rx, status);
    EXPECT_EQ(status.getCode(), -52004);
    nRx::tSulmarSettingsRecord source;
    nRx::initializeDefaults(source);
    tStatus failed;
    // A status that has already failed is passed in, and its code stays -52003.
    QO_SET_STATUS(failed, -52003);
    nRx::copyFrom(&source, rx, failed);
    EXPECT_EQ(failed.getCode(), -52003);
}

TEST(SulmarSettingsRecords, EqualityFollowsEachStructuresRule) {
    rfInFilterSettings inA{}, inB{};
    // The first three arguments are compared; the last three (10/20/30 against 11/21/31) differ
    // without making the records unequal.
    inA.set(1, 2, 3, 10, 20, 30);
    inB.set(1, 2, 3, 11, 21, 31);
    EXPECT_TRUE(inA == inB);  // settling is not compared here
    inB.bypassFilter = 4;
    EXPECT_FALSE(inA == inB);

    rfOutFilterSettings outA{}, outB{};
    // Only the eighth argument differs (40 against 41), and the records compare unequal.
    outA.set(1, 2, 3, 4, 10, 20, 30, 40);
    outB.set(1, 2, 3, 4, 10, 20, 30, 41);
    EXPECT_FALSE(outA == outB);

    sharedRfGainSettings gainA{}, gainB{};
    // The second argument differs (100 against 200) without effect; isSuggestion does count.
    gainA.set(5, 100, true);
    gainB.set(5, 200, true);
    EXPECT_TRUE(gainA == gainB);
    gainB.isSuggestion = false;
    EXPECT_TRUE(gainA != gainB);

    // A composite compares its members by their own rules.
    sharedRfL2GainSettings l2A{}, l2B{};
    l2A.set(gainA, gainA);
    l2B.set(gainA, sharedRfGainSettings{});
    // side1 of l2B gets 999 as its second value, which the gain rule ignores.
    l2B.side1.set(5, 999, true);
    EXPECT_TRUE(l2A == l2B);
    l2B.side1.lnaSelect = 6;
    EXPECT_TRUE(l2A != l2B);
}

TEST(SulmarSettingsRecords, DumpsPrintPreambleThenMembersWithPrefixAndSuffix) {
    nTx::tSulmarSettingsRecord tx;
    nTx::initializeDefaults(tx);
    tx.rfOutFilterSettings.ifFilter = 0x12;
    RecordingPrinter tp;
    nTx::dump(tp, tx);
    ASSERT_FALSE(tp.lines.empty());
    // The preamble comes first, with the id shown as Unknown and its hex value, since getIdName
    // has no name for 0xAC000001.
    EXPECT_EQ(tp.lines[0], "<preamble: {actualSize: 800, id: Unknown (0xAC000001), version: 0, oc: 0, instance: 0}>");
    EXPECT_LT(tp.indexOf("<rfOutFilterSettings.ifFilter: 0x12>"), tp.lines.size());
    EXPECT_LT(tp.indexOf("<SharedLoTRXSwitchSettings.isSuggestion: 0x1>"), tp.lines.size());
    // The transmit dump ends with the shared LO TRX isSuggestion line.
    EXPECT_EQ(tp.lines.back(), "<SharedLoTRXSwitchSettings.isSuggestion: 0x1>");

    nRx::tSulmarSettingsRecord rx;
    nRx::initializeDefaults(rx);
    RecordingPrinter rp;
    nRx::dump(rp, rx);
    EXPECT_EQ(rp.lines[0], "<preamble: {actualSize: 832, id: Unknown (0xAC000002), version: 0, oc: 0, instance: 0}>");
    const size_t filter = rp.indexOf("<LoRxFilterSettings.bandSelect_0_1: 0xCCCCCCCC>");
    const size_t gain = rp.indexOf("<LoRxGainSettings.dsa0Gain: 0xCCCCCCCC>");
    ASSERT_LT(gain, rp.lines.size());
    EXPECT_LT(filter, gain);  // the filter lines first, though the gain lies first in the record
}

TEST(SulmarSettingsRecords, IdentifierNamesAndTheTwoSettingDumps) {
    const std::pair<u32, const char*> names[] = {
        {0xAA000001, "CorbelleTx"}, {0xAA000002, "CorbelleRx"}, {0xAB000001, "SelvaneVsa"},
        {0xAB000002, "SelvaneVsg"}, {0xAB000003, "SelvaneVna"}, {0xAE000001, "WendrelTx"},
        {0xAE000002, "WendrelRx"},  {0xAC000001, "Unknown"},    {0xAC000002, "Unknown"},
        {0, "Unknown"},
    };
    // The listed AA, AB and AE ids have names; both Sulmar ids and 0 give Unknown.
    for (const auto& [id, name] : names) EXPECT_STREQ(getIdName(id), name) << std::hex << id;

    RecordingPrinter p;
    // State, author and register value are printed: {0, 1, -3} names kSuggested and KELPA, while 7
    // and 9 have no names and print unknown_ labels; the third field is printed as given,
    // negatives included.
    dumpExportSwitchStringSetting(p, {0, 1, -3});
    dumpExportSwitchStringSetting(p, {7, 9, 5});
    // Source 4 prints PxiMaster and source 5 prints UNKNOWN; calDac and freq are printed as given.
    dumpReferenceClockSource(p, {4, -2, 100});
    dumpReferenceClockSource(p, {5, 0, 1});
    const std::vector<std::string> expected = {
        "<(State:kSuggested, Author:KELPA, registerVal:-3)>",
        "<(State:unknown_export_switch_string_setting, Author:unknown_LOConfigV1_SubsystemInstance, registerVal:5)>",
        "<(source:PxiMaster, calDac:-2, freq:100)>",
        "<(source:UNKNOWN, calDac:0, freq:1)>",
    };
    EXPECT_EQ(p.lines, expected);
}

// A new gate reads open (1) with a 5000 ms timeout; close stores the status it is given and
// answers the open word it replaced, 1 the first time and 0 once the gate is closed.
TEST(IOGate, CloseStoresTheStatusAndAnswersThePreviousOpenWord) {
    qokovashared::tIOGate gate;
    EXPECT_EQ(gate.isOpen(), 1u);
    EXPECT_EQ(gate.getTimeoutMs(), 5000u);
    EXPECT_EQ(gate.close(7), 1u);
    EXPECT_EQ(gate.getStatus(), 7u);
    EXPECT_EQ(gate.close(8), 0u);
    EXPECT_EQ(gate.inProgress(), 0u);
}

TEST(IOGate, WaitForIdleReturnsAtOnceTimesOutAfterFiveSecondsOrWaitsWithoutLimit) {
    qokovashared::tIOGate gate;
    tStatus status;
    // Virtual time is compared in nanoseconds here, so the 5000 ms timeout shows as 5'000'000'000.
    uint64_t start = hostkal::virtualNow();
    gate.waitForIdle(status);
    EXPECT_EQ(status.getCode(), 0);
    // With nothing entered, the wait returns at once, inside 1 ms of virtual time.
    EXPECT_LT(hostkal::virtualNow() - start, 1'000'000u);

    // One enter keeps the gate busy, so the wait runs to its 5000 ms timeout and reports -52007.
    gate.enter();
    start = hostkal::virtualNow();
    gate.waitForIdle(status);
    EXPECT_EQ(status.getCode(), -52007);
    EXPECT_GE(hostkal::virtualNow() - start, 5'000'000'000u);
    // The time-out and one 1 ms tick, the last sleep cut to it: not a whole sleep past.
    EXPECT_LE(hostkal::virtualNow() - start, 5'001'000'000u + 300'000u);

    // A timeout of 0 removes the limit: the wait returns only once the other thread leaves, about
    // 20 ms later.
    gate.setTimeoutMs(0);
    std::atomic<bool> waiting{true};
    std::thread leaver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.leave();
        waiting = false;
    });
    tStatus unlimited;
    gate.waitForIdle(unlimited);
    leaver.join();
    EXPECT_FALSE(waiting);
    EXPECT_EQ(unlimited.getCode(), 0);
}

}  // namespace
