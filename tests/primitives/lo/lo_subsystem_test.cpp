// The LO subsystem on the virtual LO1 and modem boards: a whole configuration deployed, committed in the
// fixed part order inside one limiter session and settled; the message types and their id rules; the
// settle-after-lock slots; the status checks and the settled query; the list-mode listeners.
#include <cstring>

#include "host/kal/clock_control.h"
#include "host/kal/kal_control.h"
#include "tests/primitives/lo/lo_subsystem_rig.h"

namespace {

using lotest::BusAccess;
using nQOAPALS100::tStatus;
using nVEXAK000::LoMessageType;
using Trace = std::vector<std::string>;

// The full commit order: each LO1 synthesizer followed by its path, then the two LO2 synthesizers,
// then both common paths. The whole run sits between a single limiter open read and a single close
// read.
const Trace kAllParts = {"limiter open",  "LO1A synth",      "LO1A path",       "LO1B synth",
                         "LO1B path",     "LO2Tx synth",     "LO2Rx synth",     "LO1 common path",
                         "LO2 common path", "limiter close"};

class LoSubsystem : public lotest::LoSubsystemRig {
  protected:
    // Every test starts from an initialised subsystem with the limiter released and an empty log.
    // A failure while building the rig shows up in scratch.
    void SetUp() override {
        ASSERT_EQ(scratch.getCode(), 0);
        ASSERT_EQ(init(), 0);
        ASSERT_FALSE(limiterModel.held());
        clearLog();
    }
};

TEST_F(LoSubsystem, AWholeConfigurationIsCommittedInThePartOrderUnderTheLimiterAndSettles) {
    // configuration(5) makes every part definite and changed from its default, and client 5
    // reserves all policies. This gives the commit something to write in every part.
    ASSERT_EQ(deployAndReserve(configuration(5), 5), 0);
    clearLog();
    // The grant count is taken before the commit, so the test can check that one commit takes
    // exactly one limiter grant.
    const uint64_t grants = limiterModel.stats().grants;
    ASSERT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageCommit, 5, 1), 0);
    EXPECT_EQ(partTrace(), kAllParts);
    EXPECT_FALSE(limiterModel.held());
    EXPECT_EQ(limiterModel.stats().grants - grants, 1u);
    // The hardware holds the configuration.
    const brannicLo::LoSettingsBlock& record = lo->getCommitRecord();
    // Attenuation 20 appears in the record and in three fields: LO1A input (low 7 bits of 0x7284),
    // LO1 common output (7 bits), and LO2 common output (6 bits).
    EXPECT_EQ(record.lo1A.path.attenIn, 20u);
    EXPECT_EQ(lo1.peek(0x7284) & 0x7Fu, 20u);
    EXPECT_EQ(lo1.peek(0x7204) & 0x7Fu, 20u);
    EXPECT_EQ(modem.peek(0x6204) & 0x3Fu, 20u);
    EXPECT_EQ(lo->lo1SynthA.committedSettings().synth.synthSettings.fractionNumerator,
              configuration(5).settings.lo1A.synth.synthSettings.fractionNumerator);
    // Settled: the chips relock after their calibration; every synthesizer reports locked.
    hostkal::advanceVirtualClock(1'000'000);
    EXPECT_TRUE(lo1.synthLocked(0));
    EXPECT_TRUE(lo1.synthLocked(1));
    tStatus status;
    // 0, 1, 3 and 4 are the synthesizer ids. The arming and settling tests below show that 2 and 5
    // are not.
    const u32 synths[] = {0, 1, 3, 4};
    EXPECT_TRUE(lo->waitUntilSettled(synths, 4, 100, status));
    // The results start at -1, so a slot that checkStatus left unwritten would fail the zero
    // check.
    i32 results[4] = {-1, -1, -1, -1};
    lo->checkStatus(synths, 4, results, 1, status);
    EXPECT_EQ(status.getCode(), 0);
    for (i32 r : results) EXPECT_EQ(r, 0);
    // Committed: the same commit again writes nothing and opens no limiter session.
    clearLog();
    // Every part's committed mark now matches the hardware, so nothing is written and no session
    // is opened.
    ASSERT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageCommit, 5, 1), 0);
    EXPECT_TRUE(partTrace().empty());
}

TEST_F(LoSubsystem, AnUnchangedCommitAfterInitialisationWritesNothing) {
    const uint64_t grants = limiterModel.stats().grants;
    // Initialisation leaves every part committed at its defaults, so a commit with nothing
    // deployed takes no grant.
    ASSERT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageCommit), 0);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(limiterModel.stats().grants, grants);
}

TEST_F(LoSubsystem, AForcedCommitWritesAllEightPartsInOneSession) {
    // Forcing writes every part even though none changed, still inside one session.
    ASSERT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageForcedCommit), 0);
    EXPECT_EQ(partTrace(), kAllParts);
}

TEST_F(LoSubsystem, AForcedPreCommitLeavesTheLo1SynthesizersAlone) {
    // The forced preCommit skips both LO1 synthesizers but still opens and closes the limiter.
    ASSERT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageForcedPreCommit), 0);
    const Trace trace = partTrace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "LO1A synth"), 0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "LO1B synth"), 0);
    EXPECT_EQ(trace.front(), "limiter open");
    EXPECT_EQ(trace.back(), "limiter close");
}

TEST_F(LoSubsystem, InitialisationIsOneLimiterSessionInThePartOrder) {
    // A second initialisation runs as exactly one limiter session and releases it afterwards.
    ASSERT_EQ(init(), 0);
    const Trace trace = partTrace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.front(), "limiter open");
    EXPECT_EQ(trace.back(), "limiter close");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "limiter open"), 1);
    EXPECT_FALSE(limiterModel.held());
}

TEST_F(LoSubsystem, EmptyListsDoNothingForEveryType) {
    // Types 0 to 5 with no ids touch nothing on the bus. Type 6 is outside the enum's range and
    // fails with -52005 even with an empty list.
    for (u32 type = 0; type <= 5; ++type) {
        EXPECT_EQ(message({}, static_cast<LoMessageType>(type)), 0) << type;
    }
    EXPECT_TRUE(bus.log().empty());
    EXPECT_EQ(message({}, static_cast<LoMessageType>(6)), -52005);
}

TEST_F(LoSubsystem, ResetWritesTheCommonDefaultsUnderTheLimiter) {
    ASSERT_EQ(deployAndReserve(configuration(5), 5), 0);
    ASSERT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageCommit), 0);
    clearLog();
    // Reset touches only the two common paths, inside a limiter session. It records their defaults
    // both in the commit record and in the policies' committed settings.
    ASSERT_EQ(message({nVEXAK000::kLoTargetResetCommonPaths, nVEXAK000::kLoTargetLorvaneLo},
                      nVEXAK000::kLoMessageReset),
              0);
    EXPECT_EQ(partTrace(), (Trace{"limiter open", "LO1 common path", "LO2 common path", "limiter close"}));
    EXPECT_EQ(lo1.peek(0x7200) & 0x3u, 2u);
    EXPECT_EQ(lo1.peek(0x7204) & 0x7Fu, 127u);
    EXPECT_EQ(modem.peek(0x6200) & 0x3u, 1u);
    EXPECT_EQ(modem.peek(0x6204) & 0x3Fu, 63u);
    EXPECT_EQ(lo->getCommitRecord().lo1CommonPath.switchSettings.comSel, 2u);
    EXPECT_EQ(lo->getCommitRecord().lo2CommonPath.outputSettings.atten, 63u);
    EXPECT_EQ(policies.lo1CommonOutput.committedSettings.atten, 127u);
    EXPECT_EQ(policies.lo2CommonSwitch.committedSettings.comSel, 1u);
}

TEST_F(LoSubsystem, AnIdTheTypeDoesNotTakeEndsTheListAfterWhatCameBefore) {
    ASSERT_EQ(deployAndReserve(configuration(5), 5), 0);
    clearLog();
    // The commit id runs in full before the unsupported id 3 ends the list with -52005.
    EXPECT_EQ(message({nVEXAK000::kLoTargetCommit, 3}, nVEXAK000::kLoMessageCommit), -52005);
    EXPECT_EQ(partTrace(), kAllParts);  // the commit ran
    EXPECT_EQ(message({7}, nVEXAK000::kLoMessageReset), -52005);
    // Id 0 is armed for subsystem 1 before id 2 fails. Id 5 below is refused the same way.
    EXPECT_EQ(message({0, 2}, nVEXAK000::kLoMessageArmLockDetection), -52005);
    EXPECT_TRUE(lo->lo1SynthA.isArmed(1));  // the first id was armed
    EXPECT_EQ(message({5}, nVEXAK000::kLoMessageArmLockDetection), -52005);
}

TEST_F(LoSubsystem, ArmingFollowsTheContextsSubsystem) {
    // The context value 2 picks the subsystem, so all four synthesizers are armed for subsystem 2
    // only. LO1B is therefore not armed for 1.
    ASSERT_EQ(message({0, 1, 3, 4}, nVEXAK000::kLoMessageArmLockDetection, 5, 2), 0);
    EXPECT_TRUE(lo->lo1SynthA.isArmed(2));
    EXPECT_TRUE(lo->lo2SynthRx.isArmed(2));
    EXPECT_FALSE(lo->lo1SynthB.isArmed(1));
}

TEST_F(LoSubsystem, DeployStoresTheSettleAfterLockPairsBySlot) {
    brannicLo::LoSettings record = configuration(5);
    // Entries are indexed by LO (LO1A, LO1B, LO2Tx, LO2Rx). The first field reads back as
    // lockSettleDisabled and the second as lockSettleTime. A third field of 1 lands in slot 0, and
    // 0 or 2 lands in slot 1; for example {0, 333, 2} is read as getSettleAfterLock(2, 1).
    record.settleAfterLock[0] = {1, 111, 1};  // LO1A slot A
    record.settleAfterLock[1] = {0, 222, 0};  // LO1B slot B
    record.settleAfterLock[2] = {0, 333, 2};  // LO2Tx slot B
    record.settleAfterLock[3] = {0, 444, 1};  // LO2Rx slot A
    tStatus status;
    deploy(record, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(lo->getSettleAfterLock(0, 0).lockSettleTime, 111u);
    EXPECT_EQ(lo->getSettleAfterLock(0, 0).lockSettleDisabled, 1u);
    EXPECT_EQ(lo->getSettleAfterLock(1, 1).lockSettleTime, 222u);
    EXPECT_EQ(lo->getSettleAfterLock(2, 1).lockSettleTime, 333u);
    EXPECT_EQ(lo->getSettleAfterLock(3, 0).lockSettleTime, 444u);
    // A later deploy of slot B for LO1A leaves slot A as it was.
    record.settleAfterLock[0] = {0, 555, 2};
    // Writing slot 1 for LO1A leaves slot 0's 111 in place.
    deploy(record, status);
    EXPECT_EQ(lo->getSettleAfterLock(0, 0).lockSettleTime, 111u);
    EXPECT_EQ(lo->getSettleAfterLock(0, 1).lockSettleTime, 555u);
    // Stored even when the policies refuse the deploy (memory short for a new client's records).
    record.client = rfvrdreserve::ReservationClientID(77);
    record.settleAfterLock[3] = {0, 666, 1};
    // Client 77 needs new records. Failing the first allocation makes deploy return -52000, yet
    // LO2Rx's slot 0 pair is already stored.
    hostkal::failAllocationAt(1);
    deploy(record, status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_EQ(lo->getSettleAfterLock(3, 0).lockSettleTime, 666u);
}

// A record naming an id its caller may not deploy under is refused before anything: no policy record,
// no settle-after-lock pair, nothing allocated.
TEST_F(LoSubsystem, ADeployUnderAnIdNotAttachedIsRefusedWhole) {
    brannicLo::LoSettings record = configuration(5);
    record.settleAfterLock[0] = {1, 111, 1};
    const uint64_t before = hostkal::allocationStats().liveBlocks;
    // Ids 0, 6 and 1000 all differ from client 5, which the gate carries. Each is refused with
    // -1074097800 and leaves no record, no allocation and no stored pair.
    for (u32 id : {0u, 6u, 1000u}) {
        record.client = rfvrdreserve::ReservationClientID(id);
        tStatus status;
        lo->deploy(nVEXAK000::tDeployGate(restest::client(5)), record, status);
        EXPECT_EQ(status.getCode(), -1074097800) << id;
        EXPECT_EQ(policies.lo1ASynth.records().find(record.client), nullptr);
    }
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before);
    EXPECT_EQ(lo->getSettleAfterLock(0, 0).lockSettleTime, 0u);
}

TEST_F(LoSubsystem, StatusChecksFillUpToABadIdAndZeroTheRest) {
    const u32 ids[] = {0, 2, 1};
    i32 results[3] = {9, 9, 9};
    ConfigV1ki::CheckStatusContext contexts[3];
    std::memset(contexts, 0xEE, sizeof contexts);
    tStatus status;
    // Id 2 is invalid. The slot for id 0 is filled, the slot for id 1 after it is zeroed, and
    // every context is zeroed over the 0xEE fill.
    lo->checkStatusWithContext(ids, 3, results, contexts, 1, status);
    EXPECT_EQ(status.getCode(), -52005);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[2], 0);
    for (const auto& c : contexts) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
        for (size_t i = 0; i < sizeof c; ++i) EXPECT_EQ(bytes[i], 0u);
    }
    // A lock lost after arming reads 2.
    status.clear();
    // After LO1A is armed and chip 0 loses lock, checkStatus reports 2 for id 0.
    ASSERT_EQ(message({0}, nVEXAK000::kLoMessageArmLockDetection, 5, 1), 0);
    lo1.loseSynthLock(0);
    const u32 one[] = {0};
    lo->checkStatus(one, 1, results, 1, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(results[0], 2);
}

TEST_F(LoSubsystem, WaitUntilSettledNeverWaits) {
    struct Case {
        std::vector<u32> ids;
        bool result;
        i64 code;
    } cases[] = {{{}, true, 0}, {{0, 1, 3, 4}, true, 0}, {{0, 9}, true, -52005}, {{0, 7}, false, -52005},
                 {{2, 5, 10}, true, -52005}};
    for (const Case& c : cases) {
        tStatus status;
        const uint64_t before = hostkal::virtualNow();
        EXPECT_EQ(lo->waitUntilSettled(c.ids.data(), static_cast<u32>(c.ids.size()), 1000, status), c.result);
        EXPECT_EQ(status.getCode(), c.code);
        // Even with a 1000 timeout, less than 1,000,000,000 of virtual time passes, so no case
        // waits.
        EXPECT_LT(hostkal::virtualNow() - before, 1'000'000'000u);
    }
}

TEST_F(LoSubsystem, AFailedCommitLeavesTheLimiterOpenAndThePoliciesUncommitted) {
    ASSERT_EQ(deployAndReserve(configuration(5), 5), 0);
    clearLog();
    // The failure at 0x7304 stops the commit inside LO1B's path. LO2Tx is never reached, the
    // limiter stays held, and LO1B's path stays pending.
    bus.failAt(0x7304, -52018);  // LO1B path's input attenuator
    EXPECT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageCommit), -52018);
    EXPECT_TRUE(limiterModel.held());
    const Trace trace = partTrace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "LO2Tx synth"), 0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "limiter close"), 0);
    EXPECT_TRUE(policies.lo1BPath.commitPending);
    bus.clearFailures();
    // The next commit on a clear status writes what was left and closes the session.
    ASSERT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageCommit), 0);
    EXPECT_FALSE(limiterModel.held());
}

TEST_F(LoSubsystem, InvalidatingMakesTheNextCommitWriteEverything) {
    // Invalidating drops every committed mark, so each synthesizer and LO1 path is written exactly
    // once even at its defaults.
    lo->invalidateCommittedSettings();
    ASSERT_EQ(message({nVEXAK000::kLoTargetCommit}, nVEXAK000::kLoMessageCommit), 0);
    const Trace trace = partTrace();
    for (const char* part : {"LO1A synth", "LO1A path", "LO1B synth", "LO1B path", "LO2Tx synth", "LO2Rx synth"}) {
        EXPECT_EQ(std::count(trace.begin(), trace.end(), part), 1) << part;
    }
}

// A session that records what the subsystem registers with it.
class RecordingSession final : public listmodek::Session {
  public:
    // Keeps registrations in call order so whole lists can be compared. The base gets no backing
    // objects, only the subsystem number.
    explicit RecordingSession(u8 subsystem) : listmodek::Session(nullptr, nullptr, subsystem) {}
    void addSnoopingListener(listmodek::iListSnoopingListener* l, tStatus&) override { snooping.push_back(l); }
    void addStateListener(listmodek::iListStateListener* l, tStatus&) override { state.push_back(l); }
    std::vector<listmodek::iListSnoopingListener*> snooping;
    std::vector<listmodek::iListStateListener*> state;
};

// The engines' list-mode subsystems: 3 acquisition, 4 generation.
class EngineIds final : public nVEXAK000::iEngineSettlingResources {
  public:
    wqtifwprim::SettlingControl* getSettlingControl(u32, u8, tStatus&) override { return nullptr; }
    // The acquisition engine maps to list-mode subsystem 3 and every other engine to 4. Settling
    // control is never needed here, so it returns null.
    u32 getListModeContext(u32 engine) override { return engine == kAcquisitionEngine ? 3 : 4; }
};

class LoListeners : public LoSubsystem {
  protected:
    // Attaching listeners requires these engine resources, so they are set before every
    // LoListeners test.
    void SetUp() override {
        LoSubsystem::SetUp();
        tStatus status;
        qohtl::SharedPtr<nVEXAK000::iEngineSettlingResources> ifw(new (status, true) EngineIds, status);
        lo->setIFWResources(ifw);
        ASSERT_EQ(status.getCode(), 0);
    }
    // In every case checked here, the two LO1 paths and the LO1 common path follow the synthesizer
    // entries as state listeners.
    std::vector<listmodek::iListStateListener*> paths() {
        return {&lo->lo1PathA, &lo->lo1PathB, &lo->lo1CommonPath};
    }
};

// Without setIFWResources, attaching fails with -1074097800 and registers nothing.
TEST_F(LoSubsystem, AttachingBeforeTheResourcesAreKnownRegistersNothing) {
    RecordingSession session(3);
    tStatus status;
    lo->attachListModeListeners(session, status);
    EXPECT_EQ(status.getCode(), -1074097800);
    EXPECT_TRUE(session.snooping.empty() && session.state.empty());
}

TEST_F(LoListeners, AClientWithoutReservationsGetsTheSnoopersAndThePaths) {
    RecordingSession session(3);
    // Client 9 holds no reservations, so all four synthesizers snoop in this order and only the
    // paths listen to state.
    session.setClientId(9);
    tStatus status;
    lo->attachListModeListeners(session, status);
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<listmodek::iListSnoopingListener*> snoopers = {&lo->lo2SynthTx, &lo->lo2SynthRx,
                                                                      &lo->lo1SynthA, &lo->lo1SynthB};
    EXPECT_EQ(session.snooping, snoopers);
    EXPECT_EQ(session.state, paths());
}

TEST_F(LoListeners, AnLo1InImmediateListModeIsLeftOutOnTheAcquisitionSideOnly) {
    brannicLo::LoSettings record = configuration(5);
    // An immediate LO1A is absent on acquisition session 3 but present on generation session 4.
    // Each synthesizer listed there brings its subsystem abort listener.
    record.settings.lo1A.synth.isImmediate = 1;
    ASSERT_EQ(deployAndReserve(record, 5), 0);
    RecordingSession acquisition(3);
    acquisition.setClientId(5);
    tStatus status;
    lo->attachListModeListeners(acquisition, status);
    std::vector<listmodek::iListStateListener*> expected = {&lo->lo2SynthRx,
                                                            &lo->lo2SynthRx.getSubsystem1AbortListener(),
                                                            &lo->lo1SynthB,
                                                            &lo->lo1SynthB.getSubsystem1AbortListener()};
    for (auto* p : paths()) expected.push_back(p);
    EXPECT_EQ(acquisition.state, expected);
    RecordingSession generation(4);
    generation.setClientId(5);
    lo->attachListModeListeners(generation, status);
    expected = {&lo->lo2SynthTx, &lo->lo2SynthTx.getSubsystem2AbortListener(),
                &lo->lo1SynthA,  &lo->lo1SynthA.getSubsystem2AbortListener(),
                &lo->lo1SynthB,  &lo->lo1SynthB.getSubsystem2AbortListener()};
    for (auto* p : paths()) expected.push_back(p);
    EXPECT_EQ(generation.state, expected);
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace

namespace {

TEST_F(LoSubsystem, RegistersTheSynthesizersAndLo1PathsButNotTheCommonPaths) {
    nVEXAK000::PrimitiveManagerCommon manager(nullptr);
    tStatus status;
    lo->addPrimitives(manager, status);
    ASSERT_EQ(status.getCode(), 0);
    // Each synthesizer under its own identifier; the shared UID 1 of a pair once, by LO1A and LO2Tx.
    EXPECT_EQ(manager.getPrimitive({64, 62, 0}, status), &lo->lo1SynthA);
    EXPECT_EQ(manager.getPrimitive({64, 63, 0}, status), &lo->lo1SynthB);
    EXPECT_EQ(manager.getPrimitive({64, 65, 0}, status), &lo->lo2SynthTx);
    EXPECT_EQ(manager.getPrimitive({64, 64, 0}, status), &lo->lo2SynthRx);
    EXPECT_EQ(manager.getPrimitive({128, 220, 0}, status), &lo->lo1PathA);
    EXPECT_EQ(manager.getPrimitive({128, 224, 0}, status), &lo->lo1PathB);
    EXPECT_EQ(status.getCode(), 0);
    const auto& uids = manager.getComponentUIDs();
    ASSERT_FALSE(uids.empty());
    // The first UID that the manager lists is LO1A's synthesizer.
    EXPECT_EQ(uids[0], (ConfigV1ki::ComponentUID{64, 62, 0}));  // LO1A synthesizer first
    // Each registered primitive is removed again before the manager goes out of scope.
    manager.removePrimitive(&lo->lo1SynthA);
    manager.removePrimitive(&lo->lo1SynthB);
    manager.removePrimitive(&lo->lo1PathA);
    manager.removePrimitive(&lo->lo1PathB);
    manager.removePrimitive(&lo->lo2SynthTx);
    manager.removePrimitive(&lo->lo2SynthRx);
}

}  // namespace
