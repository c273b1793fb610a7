// The basecard LO policy set: deploy of a whole settings block, the commit preparation with its changed
// flags, the commits and resets, the synthesizer query, and the deploy gate.
#include "core/reservation/lo_policy_set.h"
#include "tests/reservation/support.h"

namespace {

using namespace restest;
using brannicLo::LoSettingsBlock;
using nVEXAK000::tDeployGate;
using nVEXAK000::tTessorLoReservationPolicies;

LoSettingsBlock defaults() {
    LoSettingsBlock block;
    brannicLo::setLoSettingsBlockDefaults(block);
    return block;
}

// A block whose every part is definite (not a suggestion).
LoSettingsBlock definite(u32 tag) {
    LoSettingsBlock block = defaults();
    for (auto* lo1 : {&block.lo1A, &block.lo1B}) {
        lo1->synth.isSuggestion = lo1->bridge.isSuggestion = lo1->path.isSuggestion =
            lo1->gateLagPath.isSuggestion = 0;
        lo1->path.attenIn = tag;
    }
    for (auto* lo2 : {&block.lo2Tx, &block.lo2Rx}) {
        lo2->synth.isSuggestion = lo2->bridge.isSuggestion = lo2->path.isSuggestion = 0;
        lo2->path.startDSA = tag;
    }
    for (auto* common : {&block.lo1CommonPath, &block.lo2CommonPath}) {
        common->switchSettings.isSuggestion = common->outputSettings.isSuggestion = 0;
    }
    block.lorvaneLo.isSuggestion = 0;
    return block;
}

class LoSetFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        tStatus status;
        set = std::make_unique<tTessorLoReservationPolicies>(&resources.reservationManager(), status);
        ASSERT_TRUE(status.isSuccess());
    }
    void deploy(u32 c, const LoSettingsBlock& block) {
        tStatus status;
        set->deploySettings(block, client(c), status);
        ASSERT_TRUE(status.isSuccess());
    }
    i64 reserveAll(u32 c, std::vector<reservation_ReservationDirtiness>* dirt = nullptr) {
        rfvrdreserve::PolicyIDList list;
        tStatus status;
        for (u32 i = 0; i < 20; ++i) list.push_back(set->id(i), status);
        rfvrdreserve::DirtinessList d;
        rfvrdreserve::ReserveErrorInfo info{};
        resources.reservationManager().reserve(client(c), list, d, info, status);
        if (dirt != nullptr) dirt->assign(d.begin(), d.end());
        return status.getCode();
    }

    rfvrdreserve_impl::ReservationClientExternalResources resources{kGeneral, kGeneral, kGeneral, kGeneral,
                                                                    kGeneral, kGeneral, false};
    std::unique_ptr<tTessorLoReservationPolicies> set;
};

TEST_F(LoSetFixture, NothingIsCleanUntilTheFirstCommit) {
    deploy(5, definite(1));
    std::vector<reservation_ReservationDirtiness> dirt;
    ASSERT_EQ(reserveAll(5, &dirt), 0);
    for (u32 d : dirt) EXPECT_EQ(d, 0u);
    tStatus status;
    LoSettingsBlock out = defaults();
    bool changed[7] = {};
    set->prepareSettingsToCommit(out, changed, client(5), status);
    set->markSettingsCommitted(status);
    set->commitLorvaneLoSettings(client(5), status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_EQ(reserveAll(5, &dirt), 0);
    for (u32 d : dirt) EXPECT_EQ(d, 1u);
    // Between a preparation and the commit every prepared part reports dirty again.
    set->prepareSettingsToCommit(out, changed, client(5), status);
    ASSERT_EQ(reserveAll(5, &dirt), 0);
    for (u32 i = 0; i < 18; ++i) EXPECT_EQ(dirt[i], 0u) << i;
}

TEST_F(LoSetFixture, ADeployStopsAtTheFirstFailingPart) {
    tStatus status;
    hostkal::failAllocationAt(5);  // record, buckets of the first two parts; the third part's record
    set->deploySettings(definite(1), client(5), status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_NE(set->lo1ASynth.records().find(client(5)), nullptr);
    EXPECT_NE(set->lo1BSynth.records().find(client(5)), nullptr);
    EXPECT_EQ(set->lo2TxSynth.records().find(client(5)), nullptr);
    EXPECT_EQ(set->associatedLoReferenceClockSource.records().find(client(5)), nullptr);
}

TEST_F(LoSetFixture, DeploysOnlyUnderTheCallersAttachedId) {
    tStatus status;
    const uint64_t before = liveBlocks();
    for (u32 id = 100; id < 300; ++id) {
        tStatus s;
        set->deploySettings(tDeployGate(client(7)), defaults(), client(id), s);
        EXPECT_EQ(s.getCode(), kGeneral);
    }
    tStatus none;
    set->deploySettings(tDeployGate(ReservationClientID()), defaults(), ReservationClientID(), none);
    EXPECT_EQ(none.getCode(), kGeneral);
    EXPECT_EQ(liveBlocks(), before);
    set->deploySettings(tDeployGate(client(7)), defaults(), client(7), status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_NE(set->lo1ASynth.records().find(client(7)), nullptr);
}

TEST_F(LoSetFixture, ImmediateSynthesizerOfAListModeClientIsWrittenAtOnce) {
    LoSettingsBlock mine = definite(1);
    mine.lo1A.synth.isImmediate = 1;
    mine.lo1A.synth.synthSettings.rDivider = 42;
    deploy(5, definite(1));
    deploy(6, mine);
    tStatus status;
    // Client 5 holds the agreed LO1A setting; client 6 joins in list mode with an immediate one.
    ASSERT_EQ(reserveAll(5), 0);
    resources.reservationManager().setIsListModeActive(client(6), true, status);
    ASSERT_TRUE(status.isSuccess());
    LoSettingsBlock immediate = mine;
    tStatus s;
    set->lo1ASynth.deploySettings(client(6), immediate.lo1A.synth, s);
    LoSettingsBlock out = defaults();
    bool changed[7] = {};
    set->prepareSettingsToCommit(out, changed, client(6), s);
    EXPECT_TRUE(changed[0]);
    EXPECT_EQ(out.lo1A.synth.synthSettings.rDivider, 42u);
    // The other parts carry the agreed settings.
    EXPECT_EQ(out.lo1B.synth.synthSettings.rDivider, set->lo1BSynth.currentSettings.synthSettings.rDivider);
    EXPECT_EQ(out.lo2Tx.path.startDSA, set->lo2TxPath.currentSettings.startDSA);
}

TEST_F(LoSetFixture, ChangedFlagsGroupTheLo1PathsAndAlwaysHandOverTheRest) {
    tStatus status;
    LoSettingsBlock out = defaults();
    bool changed[7] = {};
    // No holder anywhere: every list-mode part is to be written.
    set->lo2TxPath.commitPending = false;
    set->prepareSettingsToCommit(out, changed, client(5), status);
    for (bool c : changed) EXPECT_TRUE(c);
    EXPECT_TRUE(set->lo2TxPath.commitPending);
    // A holder in list mode and a caller that is not: nothing of the list-mode parts, but the LO2 parts
    // are still copied and marked pending.
    deploy(5, definite(1));
    deploy(6, definite(1));
    ASSERT_EQ(reserveAll(5), 0);
    resources.reservationManager().setIsListModeActive(client(5), true, status);
    set->markSettingsCommitted(status);
    bool none[7] = {};
    set->prepareSettingsToCommit(out, none, client(6), status);
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(none[i]) << i;
    EXPECT_TRUE(set->lo2RxBridge.commitPending);
    EXPECT_TRUE(set->lo2CommonOutput.commitPending);
    // One LO1A path part alone flags the whole group.
    resources.reservationManager().setIsListModeActive(client(5), false, status);
    set->lo1AGateLagPath.currentHolder = ReservationClientID();
    bool one[7] = {};
    set->prepareSettingsToCommit(out, one, client(6), status);
    EXPECT_TRUE(one[4]);
}

TEST_F(LoSetFixture, TheExternalLoCommitsWhateverTheListModes) {
    LoSettingsBlock block = definite(1);
    deploy(5, block);
    ASSERT_EQ(reserveAll(5), 0);
    tStatus status;
    resources.reservationManager().setIsListModeActive(client(5), true, status);
    set->commitLorvaneLoSettings(client(5), status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(set->associatedLo.commitPending);
    EXPECT_FALSE(set->associatedLoReferenceClockSource.commitPending);
    // With an error on entry nothing is committed; the pending marks stay.
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    set->resetLorvaneLoSettings();
    set->commitLorvaneLoSettings(client(5), failed);
    EXPECT_TRUE(set->associatedLo.commitPending);  // its holder is null after the reset
    EXPECT_TRUE(set->associatedLoReferenceClockSource.commitPending);
    // A holder without a record: not found.
    set->associatedLo.currentHolder = client(9);
    tStatus missing;
    set->commitLorvaneLoSettings(client(5), missing);
    EXPECT_EQ(missing.getCode(), kGeneral);
}

TEST_F(LoSetFixture, SynthesizerQueryAndResets) {
    bool definiteFlags[4] = {true, true, true, true}, immediateFlags[4] = {true, true, true, true};
    tStatus status;
    set->findClientLoReservations(definiteFlags, immediateFlags, client(5), status);
    EXPECT_EQ(status.getCode(), kGeneral);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(definiteFlags[i] || immediateFlags[i]);

    LoSettingsBlock block = definite(1);
    block.lo2Tx.synth.isImmediate = 1;
    block.lo1B.synth.isSuggestion = 1;
    deploy(5, block);
    tStatus ok;
    set->findClientLoReservations(definiteFlags, immediateFlags, client(5), ok);
    EXPECT_TRUE(ok.isSuccess());
    EXPECT_TRUE(definiteFlags[0]);
    EXPECT_FALSE(definiteFlags[1]);
    EXPECT_TRUE(immediateFlags[2]);
    EXPECT_FALSE(immediateFlags[3]);

    // The common-path reset changes the caller's block as well as the four policies, and commits them.
    LoSettingsBlock record = definite(9);
    record.lo1CommonPath.switchSettings.comSel = 77;
    set->resetCommonPathSettings(record, ok);
    EXPECT_EQ(record.lo1CommonPath.switchSettings.comSel, 2u);
    EXPECT_EQ(record.lo2CommonPath.outputSettings.atten, 63u);
    EXPECT_EQ(set->lo1CommonSwitch.committedSettings.comSel, 2u);
    EXPECT_FALSE(set->lo2CommonOutput.commitPending);

    // The full reset installs every default and commits policies 1-18, not the external LO.
    set->resetToDefaults(ok);
    const LoSettingsBlock d = defaults();
    EXPECT_EQ(set->lo2RxPath.committedSettings.ifLoDestSwitch, d.lo2Rx.path.ifLoDestSwitch);
    EXPECT_FALSE(set->lo1ASynth.commitPending);
    EXPECT_TRUE(set->associatedLo.commitPending);
    // With an error the defaults are installed but not committed.
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    set->lo1APath.currentSettings.attenIn = 5;
    set->lo1APath.commitPending = true;
    set->resetToDefaults(failed);
    EXPECT_EQ(set->lo1APath.currentSettings.attenIn, 127u);
    EXPECT_TRUE(set->lo1APath.commitPending);
}

}  // namespace
