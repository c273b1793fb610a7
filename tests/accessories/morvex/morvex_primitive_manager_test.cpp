// The Morvex primitive manager and its in/out switch over a virtual Kelvara board: where an accessory's
// identity places it, creation and its retries, reserving positions, who may move the switch at a commit,
// the forced resets, the management set-up, settling, list abort and the board temperature.
#include <string>
#include <vector>

#include "core/regaccess/listmode/session.h"
#include "host/kal/kal_control.h"
#include "tests/accessories/morvex/morvex_rig.h"

namespace morvex_test {
namespace {

// Uses the manager rig as it is; every helper comes from ManagerRig.
class MorvexManager : public ManagerRig {};

TEST_F(MorvexManager, FirstInitialisationCreatesTheSwitchAndSetsUpTheBoard) {
    tStatus status;
    // No switch component exists before the first initialisation.
    EXPECT_EQ(manager->getComponentUIDs(status).size(), 0u);
    bus.clearLog();
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(manager->created());
    const auto& uids = manager->getComponentUIDs(status);
    ASSERT_EQ(uids.size(), 1u);
    EXPECT_TRUE(uids[0] == kSwitch);
    // Position 0 forced; the reset's bank word 0 runs its timer in the second bank.
    EXPECT_EQ(writesAt(0x40), std::vector<u32>{0});
    EXPECT_EQ(counterBanks(), std::vector<u32>{2});
    EXPECT_EQ(writesAt(0x100), std::vector<u32>{0});
    // The first initialisation's first write at 0x110 differs from all later ones, while every
    // other write at 0x110 uses the same value.
    EXPECT_EQ(writesAt(0x110), (std::vector<u32>{0x5AFB, 0x4FFB}));
    EXPECT_EQ(writesAt(0x11C), std::vector<u32>{1});
    EXPECT_EQ(writesAt(0x120), std::vector<u32>{2});
    // The forced reset also empties the policy: setting 0 and no holder.
    EXPECT_EQ(policy().currentSettings, 0u);
    EXPECT_TRUE(policy().currentHolder.isNull());

    // Every later initialisation resets the switch and repeats the set-up.
    bus.clearLog();
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(writesAt(0x40), std::vector<u32>{0});
    EXPECT_EQ(writesAt(0x110), (std::vector<u32>{0x4FFB, 0x4FFB}));
    // A repeated initialisation reuses the switch instead of creating a second component.
    EXPECT_EQ(manager->getComponentUIDs(status).size(), 1u);
}

// The manager owns exactly one component on the shared timer manager, and destroying the manager
// releases it.
TEST_F(MorvexManager, DestructionGivesTheSettlingTimerBack) {
    ASSERT_EQ(init(), 0);
    const u32 before = timers.componentCount();
    manager.reset();
    EXPECT_EQ(timers.componentCount(), before - 1);
}

// The accessory sits where no switch instance exists.
class MorvexManagerOutsideAHead : public ManagerRig {
  protected:
    MorvexManagerOutsideAHead() : ManagerRig(morvexAt(2, 0)) {}
};

// Each initialisation fails with InvalidParameter before writing at 0x100, and the next one tries
// the creation again instead of remembering the failure.
TEST_F(MorvexManagerOutsideAHead, GetsNoSwitchAndEveryInitialisationTriesAgain) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        bus.clearLog();
        EXPECT_EQ(init(), nQOAPALS100::kStatusInvalidParameter);
        EXPECT_FALSE(manager->created());
        EXPECT_EQ(manager->switchPrimitive(), nullptr);
        EXPECT_TRUE(writesAt(0x100).empty());
    }
    // The health primitive exists all the same: its channels belong to no switch instance.
    ASSERT_NE(manager->healthPrimitive(), nullptr);
    EXPECT_EQ(manager->healthPrimitive()->instance(), 6);
}

TEST_F(MorvexManager, FailedAllocationOfAPrimitiveIsReportedAndRetried) {
    // The first allocation is the health primitive, the second the switch.
    for (u64 nth : {1u, 2u}) {
        hostkal::failAllocationAt(nth);
        // Either failed allocation reports MemoryFull and leaves the manager uncreated, and a
        // later initialisation builds both primitives.
        EXPECT_EQ(init(), nQOAPALS100::kStatusMemoryFull) << nth;
        hostkal::clearAllocationFailures();
        EXPECT_FALSE(manager->created());
        EXPECT_EQ(manager->switchPrimitive(), nullptr);
    }
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(manager->created());
    EXPECT_NE(manager->healthPrimitive(), nullptr);
    EXPECT_NE(manager->switchPrimitive(), nullptr);
}

// Accepted values include 0, 69 and 8197, plus 10000 plus a plain value as a suggestion; 70, 9999
// and 10070 give BadSize, an unknown UID gives NotFound, and client 0 is refused by the policy.
TEST_F(MorvexManager, ReservationsAreCheckedBeforeThePolicyKeepsThem) {
    ASSERT_EQ(init(), 0);
    struct Case {
        u32 client;
        u32 position;
        UID target;
        i64 code;
    } cases[] = {
        {7, 69, kSwitch, 0},
        {7, 8197, kSwitch, 0},
        {7, 10069, kSwitch, 0},  // a suggestion of 69
        {7, 0, kSwitch, 0},
        {7, 70, kSwitch, nQOAPALS100::kStatusBadSize},
        {7, 10070, kSwitch, nQOAPALS100::kStatusBadSize},
        {7, 9999, kSwitch, nQOAPALS100::kStatusBadSize},
        {7, 69, UID{128, 216, 0}, nQOAPALS100::kStatusNotFound},
        {0, 69, kSwitch, kPolicyError},
    };
    for (const Case& c : cases) {
        hostkal::clearPrintedLines();
        EXPECT_EQ(setSwitch(c.client, c.position, c.target), c.code) << c.position;
        const auto lines = hostkal::printedLines();
        // Only the BadSize cases are checked for output: one line naming the switch UID and the
        // position as it was given, for example 10070, not 70.
        if (c.code == nQOAPALS100::kStatusBadSize) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("Kelvara switch position is invalid! Uid:(0x80, 217) Position:" +
                                    std::to_string(c.position)),
                      std::string::npos)
                << lines[0];
        }
    }
    tStatus status;
    // A null list with a count of 1 is refused, and so is an empty list given straight to the
    // primitive.
    manager->setReservableSwitches(nullptr, 1, ReservationClientID(7), status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);
    tStatus empty;
    const ConfigV1ki::SwitchSetting setting{69, kSwitch};
    manager->switchPrimitive()->ConfigV1_setReservableSwitches(0, &setting, 0, ReservationClientID(7), empty);
    EXPECT_EQ(empty.getCode(), nQOAPALS100::kStatusBadSize);
    // Nothing reaches the board before a commit.
    bus.clearLog();
    ASSERT_EQ(setSwitch(7, 138), 0);
    EXPECT_TRUE(writesAt(0x40).empty());
}

// The policy keeps 10069 as given, but the commit writes 69, and its settling timer is counted in
// bank 1.
TEST_F(MorvexManager, SuggestionIsKeptAsGivenAndAppliedWithoutItsOffset) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(setSwitch(7, 10069), 0);
    ASSERT_EQ(reserve(7), 0);
    EXPECT_EQ(policy().currentSettings, 10069u);
    bus.clearLog();
    ASSERT_EQ(message(7, 1), 0);
    EXPECT_EQ(writesAt(0x40), std::vector<u32>{69});
    EXPECT_EQ(model.position(), 69u);
    EXPECT_EQ(counterBanks(), std::vector<u32>{1});
}

TEST_F(MorvexManager, HolderWritesOnlyChangesUntilAWriteFails) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(setSwitch(7, 138), 0);
    ASSERT_EQ(reserve(7), 0);
    bus.clearLog();
    // Message 1 commits 138; message 6 then repeats nothing because the position is unchanged.
    ASSERT_EQ(message(7, 1), 0);
    ASSERT_EQ(message(7, 6), 0);
    EXPECT_EQ(writesAt(0x40), std::vector<u32>{138});  // the second commit changes nothing

    ASSERT_EQ(setSwitch(7, 4480), 0);
    ASSERT_EQ(reserve(7), 0);
    // The failing write sets the force flag, so the next commit writes 4480 even though the
    // recorded position has not changed, and clears the flag.
    bus.failAt(kBoardBase + 0x40, -51007);
    EXPECT_EQ(message(7, 1), -51007);
    EXPECT_TRUE(manager->switchPrimitive()->forceFlag());
    bus.clearFailures();
    bus.clearLog();
    ASSERT_EQ(message(7, 1), 0);
    EXPECT_EQ(writesAt(0x40), std::vector<u32>{4480});
    EXPECT_FALSE(manager->switchPrimitive()->forceFlag());
    // The failed flag is spent: the same position is not written again.
    bus.clearLog();
    ASSERT_EQ(message(7, 1), 0);
    EXPECT_TRUE(writesAt(0x40).empty());
    EXPECT_TRUE(counterBanks().empty());
}

// Message 8, commitSettings and a new initialisation each write position 0 although the board
// already holds 0, and each clears the policy's setting and holder.
TEST_F(MorvexManager, ResetsWritePositionZeroEvenWhenTheBoardHoldsIt) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(model.position(), 0u);
    struct Case {
        const char* what;
        // A plain function pointer that takes the rig, so each captureless lambda in the table
        // converts to it.
        void (*reset)(MorvexManager&);
    } cases[] = {
        {"message 8", [](MorvexManager& rig) { EXPECT_EQ(rig.message(7, 8), 0); }},
        {"commitSettings",
         [](MorvexManager& rig) {
             tStatus status;
             rig.manager->commitSettings(status);
             EXPECT_EQ(status.getCode(), 0);
         }},
        {"initialisation", [](MorvexManager& rig) { EXPECT_EQ(rig.init(), 0); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setSwitch(7, 529), 0);
        ASSERT_EQ(reserve(7), 0);
        bus.clearLog();
        c.reset(*this);
        EXPECT_EQ(writesAt(0x40), std::vector<u32>{0}) << c.what;
        EXPECT_EQ(policy().currentSettings, 0u) << c.what;
        EXPECT_TRUE(policy().currentHolder.isNull()) << c.what;
    }
}

TEST_F(MorvexManager, WhoMovesTheSwitchAtACommit) {
    // Client 7 holds the switch; client 8 has a record too. A write shows as the new position on the board.
    struct Case {
        const char* what;
        u32 value;         // the holder's setting
        bool holderList;   // holder in list mode
        bool callerList;   // caller in list mode
        u32 caller;
        bool forced;       // the commit before failed, so this one is forced
        bool writes;
    } cases[] = {
        {"holder, no list", 138, false, false, 7, false, true},
        {"holder, list, plain value", 138, true, true, 7, false, true},
        {"holder, list, suggestion", 10138, true, true, 7, false, false},
        {"holder, list, suggestion, forced", 10138, true, true, 7, true, true},
        {"other client, no list", 138, false, false, 8, false, true},
        {"other client, holder in list", 138, true, false, 8, false, false},
        {"other client, caller in list", 138, false, true, 8, false, false},
        {"other client in list, forced", 138, false, true, 8, true, true},
    };
    // Reinitialising resets the switch to 0 for each case. List mode stays off while positions are
    // set and reserved, and each case's mode takes effect only for the commit. Client 8's 10000 is
    // a suggestion of 0, so that client has a record.
    for (const Case& c : cases) {
        ASSERT_EQ(init(), 0) << c.what;
        setListMode(7, false);
        setListMode(8, false);
        ASSERT_EQ(setSwitch(8, 10000), 0);
        ASSERT_EQ(setSwitch(7, c.value), 0) << c.what;
        ASSERT_EQ(reserve(7), 0) << c.what;
        setListMode(7, c.holderList);
        setListMode(8, c.callerList);
        // Sets directly whether the commit counts as forced.
        manager->switchPrimitive()->setForceFlag(c.forced);
        bus.clearLog();
        EXPECT_EQ(message(c.caller, 1), 0) << c.what;
        EXPECT_EQ(!writesAt(0x40).empty(), c.writes) << c.what;
        // When a write happens it lands 138, even for the suggestion 10138, because the offset is
        // removed; otherwise the board keeps the 0 from the reset.
        EXPECT_EQ(model.position(), c.writes ? 138u : 0u) << c.what;
    }
}

TEST_F(MorvexManager, CommitOfAClientWithoutARecordIsRefused) {
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(setSwitch(7, 138), 0);
    ASSERT_EQ(reserve(7), 0);
    bus.clearLog();
    // Client 9 never recorded a position, so the policy refuses the commit and nothing is written.
    EXPECT_EQ(message(9, 1), kPolicyError);
    EXPECT_TRUE(writesAt(0x40).empty());
}

TEST_F(MorvexManager, OnlyTargetThirteenCommits) {
    ASSERT_EQ(init(), 0);
    tStatus status;
    // Target 12 is not a commit: it gives NotFound and sets the force flag, so the next commit is
    // forced.
    manager->switchPrimitive()->ConfigV1_sendMessage(0, 12, 1, ConfigV1ki::SessionInformation::none(), status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNotFound);
    EXPECT_TRUE(manager->switchPrimitive()->forceFlag());
}

TEST_F(MorvexManager, SettlingGoesToTheSwitchTimerOfTheSelectedBank) {
    ASSERT_EQ(init(), 0);
    const ConfigV1ki::SettlingSetting settings[] = {{25, 0, kSwitch}};
    struct Case {
        const ConfigV1ki::SettlingSetting* list;
        u32 count;
        i64 code;
    } cases[] = {
        {settings, 1, 0},
        {nullptr, 0, 0},
        {nullptr, 2, nQOAPALS100::kStatusBadSize},
    };
    for (const Case& c : cases) {
        tStatus status;
        // Bank 1 with one known setting succeeds, a null list with count 0 succeeds, and a null
        // list with count 2 gives BadSize.
        manager->setSettlingAfterIO(1, c.list, c.count, status);
        EXPECT_EQ(status.getCode(), c.code) << c.count;
    }
    const ConfigV1ki::SettlingSetting unknown[] = {{25, 0, UID{128, 216, 0}}};
    tStatus status;
    // A UID that is not the switch gives NotFound.
    manager->setSettlingAfterIO(0, unknown, 1, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNotFound);
}

TEST_F(MorvexManager, ListAbortTakesThePositionBackFromTheBoard) {
    ASSERT_EQ(init(), 0);
    // The board state at 0x40 is set to 2561, which fits in 14 bits.
    board.setState(0x40, 2561);
    tStatus status;
    // On abort, the map's switch control takes the position the board holds instead of the last
    // one it set.
    manager->switchPrimitive()->onListAbort(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(maps.KelvaraBiasControlWin.SwitchControl.getBits0_13(), 2561);
}

TEST_F(MorvexManager, OperationsTheAccessoryDoesNotOffer) {
    ASSERT_EQ(init(), 0);
    const i64 notFound = nQOAPALS100::kStatusNotFound;
    const i64 notSupported = nQOAPALS100::kStatusNotSupported;
    struct Case {
        const char* what;
        i64 code;
        // Each generic captureless lambda below converts to this pointer type with the manager
        // type deduced.
        void (*call)(nVEXAK000::tMorvexPrimitiveManager&, tStatus&);
    } cases[] = {
        {"getStatusValue", notFound,
         [](auto& m, tStatus& s) {
             i32 v = 0;
             m.getStatusValue(v, s);
         }},
        {"setGains", notFound, [](auto& m, tStatus& s) { m.setGains(nullptr, 0, ReservationClientID(7), s); }},
        {"setFilters", notFound, [](auto& m, tStatus& s) { m.setFilters(nullptr, 0, s); }},
        {"setReservableFilters", notFound,
         [](auto& m, tStatus& s) { m.setReservableFilters(nullptr, 0, ReservationClientID(7), s); }},
        {"setSwitches", notSupported,
         [](auto& m, tStatus& s) {
             const ConfigV1ki::SwitchSetting setting{69, kSwitch};
             m.setSwitches(&setting, 1, s);
         }},
        {"notSupportedA", notSupported, [](auto& m, tStatus& s) { m.notSupportedA(0, 0, nullptr, 0, nullptr, s); }},
        {"notSupportedB", notSupported,
         [](auto& m, tStatus& s) { m.notSupportedB(0, 0, nullptr, 0, nullptr, 0, s); }},
        {"notFoundA", notFound, [](auto& m, tStatus& s) { m.notFoundA(0, 0, nullptr, s); }},
        {"notFoundB", notFound, [](auto& m, tStatus& s) { m.notFoundB(0, 0, nullptr, s); }},
        {"executeCommand", notSupported,
         [](auto& m, tStatus& s) { m.executeCommand(nullptr, 0, 0, nullptr, 0, nullptr, 0, s); }},
        {"hooks", 0,
         [](auto& m, tStatus& s) {
             // These hooks and the clock-chip call do nothing that fails: the status stays 0.
             m.hookA(s);
             m.hookB(s);
             m.hookC(s);
             m.configureClockChip(s);
         }},
    };
    for (const Case& c : cases) {
        tStatus status;
        c.call(*manager, status);
        EXPECT_EQ(status.getCode(), c.code) << c.what;
    }
}

// A list session that only records the state listeners it is given.
class RecordingSession final : public listmodek::Session {
  public:
    RecordingSession() : Session(nullptr, nullptr, 1) {}
    void addStateListener(listmodek::iListStateListener* listener, tStatus& status) override {
        // Records only while the status is not fatal.
        if (status.isNotFatal()) added.push_back(listener);
    }
    std::vector<listmodek::iListStateListener*> added;
};

TEST_F(MorvexManager, TheSwitchListensToListStateOnceItExists) {
    RecordingSession session;
    tStatus status;
    // Before initialisation there is no switch, so common listeners add nothing.
    manager->addCommonListListeners(session, status);
    EXPECT_TRUE(session.added.empty());
    ASSERT_EQ(init(), 0);
    // Generation and acquisition listeners never add the switch, even after initialisation.
    manager->addGenListListeners(session, status);
    manager->addAcqListListeners(session, status);
    EXPECT_TRUE(session.added.empty());
    manager->addCommonListListeners(session, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_EQ(session.added.size(), 1u);
    EXPECT_EQ(session.added[0], manager->switchPrimitive()->asListStateListener());
}

// Temperature of a Morvex with switch instance 3: channel 21.
class MorvexTemperature : public ManagerRig {
  protected:
    // Returns the call's code and leaves sum and scale wherever the call put them.
    i64 read(u32 channel, u32 count, i32& sum, i32& scale) {
        tStatus status;
        manager->getTemperature(channel, count, &sum, &scale, status);
        return status.getCode();
    }
};

// Channel 21 selects this accessory; 18, 20, 22 and 47 succeed without sampling and leave sum and
// scale untouched, while 17, 24 and 72 give NotFound. With 803 steps and count 4, the sum is 3212
// and the scale 128, 32 per sample.
TEST_F(MorvexTemperature, ChannelsSelectTheAccessoryAndReadingsAreSummed) {
    ASSERT_EQ(init(), 0);
    model.setTemperatureSteps(25 * 32 + 3);
    struct Case {
        u32 channel;
        u32 count;
        i64 code;
        i32 sum;
        i32 scale;
        bool sampled;
    } cases[] = {
        {21, 4, 0, 4 * (25 * 32 + 3), 4 * 32, true},
        {21, 0, 0, 0, 0, true},  // no samples: scale 0
        {20, 4, 0, -1, -1, false},
        {22, 4, 0, -1, -1, false},
        {18, 4, 0, -1, -1, false},
        {47, 4, 0, -1, -1, false},
        {17, 4, nQOAPALS100::kStatusNotFound, -1, -1, false},
        {24, 4, nQOAPALS100::kStatusNotFound, -1, -1, false},
        {72, 4, nQOAPALS100::kStatusNotFound, -1, -1, false},
    };
    for (const Case& c : cases) {
        bus.clearLog();
        // Cases that sample start from 0; cases that do not sample start from -1, so any write to
        // sum would show.
        i32 sum = c.sampled ? 0 : -1;
        i32 scale = -1;
        EXPECT_EQ(read(c.channel, c.count, sum, scale), c.code) << c.channel;
        EXPECT_EQ(sum, c.sum) << c.channel;
        EXPECT_EQ(scale, c.scale) << c.channel;
        // Every sampled request writes 0x60 once, even with count 0, where sum and scale come out
        // 0.
        EXPECT_EQ(writesAt(0x60).size(), c.sampled ? 1u : 0u) << c.channel;
    }
    // Sampling leaves the sensor powered.
    EXPECT_TRUE(model.sensorPowered());
}

// Steps from -1280 to 4800, that is -40 × 32 to 150 × 32 with both ends included, are accepted;
// one step beyond either end gives HardwareCheckFailed.
TEST_F(MorvexTemperature, ReadingsOutsideTheSensorRangeFail) {
    ASSERT_EQ(init(), 0);
    struct Case {
        i32 steps;
        i64 code;
    } cases[] = {
        {-40 * 32, 0},
        {150 * 32, 0},
        {-40 * 32 - 1, nQOAPALS100::kStatusHardwareCheckFailed},
        {150 * 32 + 1, nQOAPALS100::kStatusHardwareCheckFailed},
        {-8192, nQOAPALS100::kStatusHardwareCheckFailed},
    };
    for (const Case& c : cases) {
        model.setTemperatureSteps(c.steps);
        i32 sum = 0;
        i32 scale = 0;
        EXPECT_EQ(read(21, 2, sum, scale), c.code) << c.steps;
        // With 2 samples the scale is 2 × 32 = 64.
        EXPECT_EQ(scale, 64) << c.steps;  // set after a failed reading too
        if (c.code == 0) EXPECT_EQ(sum, 2 * c.steps);
    }
}

// The cap is 65536 samples: 65536 reaches the board and fails at the read-back, while 65537 and
// above give BadSize before any write at 0x60 and leave the scale untouched.
TEST_F(MorvexTemperature, CountsAboveTheCapAreRefusedBeforeSampling) {
    ASSERT_EQ(init(), 0);
    model.setTemperatureSteps(150 * 32);
    // The board's read-back fails, so an accepted count stops at its first reading.
    bus.failAt(kBoardBase + 0x64, -51007);
    struct Case {
        u32 count;
        i64 code;
    } cases[] = {
        {65536, -51007},
        {65537, nQOAPALS100::kStatusBadSize},
        {447392, nQOAPALS100::kStatusBadSize},
        {0x00E00000, nQOAPALS100::kStatusBadSize},  // the old 150 x count guard let this through
        {0xFFFFFFFF, nQOAPALS100::kStatusBadSize},
    };
    for (const Case& c : cases) {
        bus.clearLog();
        i32 sum = 0;
        i32 scale = -1;
        EXPECT_EQ(read(21, c.count, sum, scale), c.code) << c.count;
        // No case adds to sum, because the first read-back already fails.
        EXPECT_EQ(sum, 0) << c.count;
        if (c.code == nQOAPALS100::kStatusBadSize) {
            EXPECT_EQ(scale, -1);
            EXPECT_TRUE(writesAt(0x60).empty());
        }
    }
}

// Without init() there is no health primitive, so the request gives NotFound.
TEST_F(MorvexTemperature, WithoutAHealthPrimitiveTheRequestFails) {
    i32 sum = 0;
    i32 scale = 1;
    EXPECT_EQ(read(21, 1, sum, scale), nQOAPALS100::kStatusNotFound);
}

}  // namespace
}  // namespace morvex_test
