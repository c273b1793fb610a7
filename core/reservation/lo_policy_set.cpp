/*
 * Owns the LO chain's twenty reservation policies, registers each one with the given registry, and
 * spreads every LO back-end request over them part by part. On deploy, a client's LoSettingsBlock
 * is split field by field into the matching policies. An LO commit then gathers each part's
 * setting into an out block: list-mode parts report whether they changed, and plain parts are
 * always handed over. markSettingsCommitted then copies current into committed for the eighteen LO
 * parts. The external LO and its reference-clock source stay off that path and are committed
 * together by commitLorvaneLoSettings.
 */
#include "core/reservation/lo_policy_set.h"

namespace nVEXAK000 {

namespace {

// Each policy's five error codes are this one general code. Only the last two policies are given a
// conflict code explicitly; the eighteen LO parts take the default kLoConflictCode.
constexpr i32 kGeneral = rfvrdreserve::kReservationGeneralCode;

// The five codes every policy of the set shares, in constructor order.
#define VEXAK_LO_CODES kGeneral, kGeneral, kGeneral, kGeneral, kGeneral

// A plain part handed over as agreed, always marked pending.
template <typename P, typename T>
void handOver(P& policy, T& out) {
    // Plain policies have no optional-commit rule, so their current agreed setting is written and
    // marked pending whatever the client, and no changed flag is reported for them.
    out = policy.currentSettings;
    policy.commitPending = true;
}

// One flag of a client's deployed synthesizer setting; false when it has none (or the status failed).
template <typename P, typename F>
bool synthFlag(P& policy, const ReservationClientID& client, F flag, tStatus& status) {
    auto* record = policy.getReservation(client, status);
    // The && keeps flag from ever running on a null record.
    return record != nullptr && flag(record->settings);
}

}  // namespace

// Members are initialized in declaration order, so all twenty policies exist before all_ takes
// their addresses. Every policy constructor gets the same status, so a failure reported by one is
// still visible when the body checks it.
tTessorLoReservationPolicies::tTessorLoReservationPolicies(rfvrdreserve::iReservationPolicyRegistry* registry,
                                                           tStatus& status)
    : lo1ASynth("LO1A Synth", VEXAK_LO_CODES, status),
      lo1BSynth("LO1B Synth", VEXAK_LO_CODES, status),
      lo2TxSynth("LO2Tx Synth", VEXAK_LO_CODES, status),
      lo2RxSynth("LO2Rx Synth", VEXAK_LO_CODES, status),
      lo1ABridge("LO1A Common Bridge", VEXAK_LO_CODES, status),
      lo1BBridge("LO1B Common Bridge", VEXAK_LO_CODES, status),
      lo2TxBridge("LO2Tx Common Bridge", VEXAK_LO_CODES, status),
      lo2RxBridge("LO2Rx Common Bridge", VEXAK_LO_CODES, status),
      lo1APath("LO1A Path", VEXAK_LO_CODES, status),
      lo1BPath("LO1B Path", VEXAK_LO_CODES, status),
      lo1AGateLagPath("LO1A Gate Lag Path", VEXAK_LO_CODES, status),
      lo1BGateLagPath("LO1B Gate Lag Path", VEXAK_LO_CODES, status),
      lo2TxPath("LO2Tx Path", VEXAK_LO_CODES, status),
      lo2RxPath("LO2Rx Path", VEXAK_LO_CODES, status),
      lo1CommonSwitch("LO1 Common Switch", VEXAK_LO_CODES, status),
      lo1CommonOutput("LO1 Common Output", VEXAK_LO_CODES, status),
      lo2CommonSwitch("LO2 Common Switch", VEXAK_LO_CODES, status),
      lo2CommonOutput("LO2 Common Output", VEXAK_LO_CODES, status),
      associatedLo("Associated LO", VEXAK_LO_CODES, kLoConflictCode, status),
      associatedLoReferenceClockSource("Associated LO Reference Clock Source", VEXAK_LO_CODES,
                                       kReferenceClockConflictCode, status),
      registry_(registry),
      ids_{},
      all_{&lo1ASynth,       &lo1BSynth,       &lo2TxSynth,      &lo2RxSynth,      &lo1ABridge,
           &lo1BBridge,      &lo2TxBridge,     &lo2RxBridge,     &lo1APath,        &lo1BPath,
           &lo1AGateLagPath, &lo1BGateLagPath, &lo2TxPath,       &lo2RxPath,       &lo1CommonSwitch,
           &lo1CommonOutput, &lo2CommonSwitch, &lo2CommonOutput, &associatedLo,    &associatedLoReferenceClockSource} {
    // With a failed status nothing is registered and ids_ keeps its value-initialized ids, which
    // the destructor tests with isNull before unregistering.
    if (status.isFatal()) return;
    // ids_[i] and all_[i] refer to the same policy, which lets id(index) and policy(index) share
    // one index.
    for (u32 i = 0; i < kPolicyCount; ++i) ids_[i] = registry_->registerPolicy(all_[i], status);
}

#undef VEXAK_LO_CODES

tTessorLoReservationPolicies::~tTessorLoReservationPolicies() {
    for (u32 i = 0; i < kPolicyCount; ++i) {
        if (ids_[i].isNull()) continue;
        // A fresh status for each call keeps one failed unregistration from affecting the next,
        // and a destructor has no way to report it.
        tStatus local;
        registry_->unregisterPolicy(ids_[i], local);
    }
}

void tTessorLoReservationPolicies::deploySettings(const brannicLo::LoSettingsBlock& record,
                                                  const ReservationClientID& client, tStatus& status) {
    lo1ASynth.deploySettings(client, record.lo1A.synth, status);
    lo1BSynth.deploySettings(client, record.lo1B.synth, status);
    lo2TxSynth.deploySettings(client, record.lo2Tx.synth, status);
    lo2RxSynth.deploySettings(client, record.lo2Rx.synth, status);
    lo1ABridge.deploySettings(client, record.lo1A.bridge, status);
    lo1BBridge.deploySettings(client, record.lo1B.bridge, status);
    lo2TxBridge.deploySettings(client, record.lo2Tx.bridge, status);
    lo2RxBridge.deploySettings(client, record.lo2Rx.bridge, status);
    lo1APath.deploySettings(client, record.lo1A.path, status);
    lo1BPath.deploySettings(client, record.lo1B.path, status);
    lo1AGateLagPath.deploySettings(client, record.lo1A.gateLagPath, status);
    lo1BGateLagPath.deploySettings(client, record.lo1B.gateLagPath, status);
    lo2TxPath.deploySettings(client, record.lo2Tx.path, status);
    lo2RxPath.deploySettings(client, record.lo2Rx.path, status);
    lo1CommonSwitch.deploySettings(client, record.lo1CommonPath.switchSettings, status);
    lo1CommonOutput.deploySettings(client, record.lo1CommonPath.outputSettings, status);
    lo2CommonSwitch.deploySettings(client, record.lo2CommonPath.switchSettings, status);
    lo2CommonOutput.deploySettings(client, record.lo2CommonPath.outputSettings, status);
    // These two take the block's external-LO value and its reference-clock source, which
    // prepareSettingsToCommit never collects.
    associatedLo.deploySettings(client, record.lorvaneLo, status);
    associatedLoReferenceClockSource.deploySettings(client, record.lorvaneLoReferenceClockSource, status);
}

void tTessorLoReservationPolicies::deploySettings(const tDeployGate& caller, const brannicLo::LoSettingsBlock& record,
                                                  const ReservationClientID& client, tStatus& status) {
    // A refused client returns before any policy sees the block, so no part gets a record for it.
    if (!caller.admits(client, status)) return;
    deploySettings(record, client, status);
}

void tTessorLoReservationPolicies::prepareSettingsToCommit(brannicLo::LoSettingsBlock& out,
                                                           bool changed[kChangedCount],
                                                           const ReservationClientID& client, tStatus& status) {
    changed[0] = lo1ASynth.prepareSettingsToCommitOptionalCommit(out.lo1A.synth, client, status);
    changed[1] = lo1BSynth.prepareSettingsToCommitOptionalCommit(out.lo1B.synth, client, status);
    // LO2Rx is asked before LO2Tx but still fills slot 3, so the slots follow LO1A, LO1B, LO2Tx,
    // LO2Rx whatever the call order.
    changed[3] = lo2RxSynth.prepareSettingsToCommitOptionalCommit(out.lo2Rx.synth, client, status);
    changed[2] = lo2TxSynth.prepareSettingsToCommitOptionalCommit(out.lo2Tx.synth, client, status);
    // The call stays on the left of ||, so it runs even when the slot is already true. With the
    // operands swapped, short-circuiting would skip it and leave out.lo1A.bridge and its
    // commitPending unset. Example: bridge false, path true, gate-lag false gives slot 4 true.
    changed[4] = lo1ABridge.prepareSettingsToCommitOptionalCommit(out.lo1A.bridge, client, status) || changed[4];
    changed[5] = lo1BBridge.prepareSettingsToCommitOptionalCommit(out.lo1B.bridge, client, status) || changed[5];
    // These hand-overs, and those below, never touch changed, so an LO2 bridge or path, or any LO
    // common part but the LO1 switch, is copied into out with no flag raised.
    handOver(lo2TxBridge, out.lo2Tx.bridge);
    handOver(lo2RxBridge, out.lo2Rx.bridge);
    changed[4] = lo1APath.prepareSettingsToCommitOptionalCommit(out.lo1A.path, client, status) || changed[4];
    changed[5] = lo1BPath.prepareSettingsToCommitOptionalCommit(out.lo1B.path, client, status) || changed[5];
    changed[4] =
        lo1AGateLagPath.prepareSettingsToCommitOptionalCommit(out.lo1A.gateLagPath, client, status) || changed[4];
    changed[5] =
        lo1BGateLagPath.prepareSettingsToCommitOptionalCommit(out.lo1B.gateLagPath, client, status) || changed[5];
    handOver(lo2TxPath, out.lo2Tx.path);
    handOver(lo2RxPath, out.lo2Rx.path);
    // Slot 6 reflects only the LO1 common switch; the LO1 common output is handed over after it
    // without a flag.
    changed[6] = lo1CommonSwitch.prepareSettingsToCommitOptionalCommit(out.lo1CommonPath.switchSettings, client,
                                                                       status);
    handOver(lo1CommonOutput, out.lo1CommonPath.outputSettings);
    handOver(lo2CommonSwitch, out.lo2CommonPath.switchSettings);
    handOver(lo2CommonOutput, out.lo2CommonPath.outputSettings);
}

// Each LO part copies currentSettings into committedSettings and clears commitPending. The
// list-mode parts also move currentHolder into committedHolder, which a leftover suggestion in a
// later reserve resolves to.
void tTessorLoReservationPolicies::markSettingsCommitted(tStatus& status) {
    // Policies 1-18, the LO parts (each does nothing once the status holds an error); the external LO
    // and its reference clock commit on their own.
    lo1ASynth.markSettingsCommitted(status);
    lo1BSynth.markSettingsCommitted(status);
    lo2TxSynth.markSettingsCommitted(status);
    lo2RxSynth.markSettingsCommitted(status);
    lo1ABridge.markSettingsCommitted(status);
    lo1BBridge.markSettingsCommitted(status);
    lo2TxBridge.markSettingsCommitted(status);
    lo2RxBridge.markSettingsCommitted(status);
    lo1APath.markSettingsCommitted(status);
    lo1BPath.markSettingsCommitted(status);
    lo1AGateLagPath.markSettingsCommitted(status);
    lo1BGateLagPath.markSettingsCommitted(status);
    lo2TxPath.markSettingsCommitted(status);
    lo2RxPath.markSettingsCommitted(status);
    lo1CommonSwitch.markSettingsCommitted(status);
    lo1CommonOutput.markSettingsCommitted(status);
    lo2CommonSwitch.markSettingsCommitted(status);
    lo2CommonOutput.markSettingsCommitted(status);
}

// Gives the external LO the pending rule of a list-mode part's optional commit, but without the
// immediate-definite branch. No holder means pending. A holder equal to the client is pending
// unless the client is in list mode and the current setting is a suggestion. A different holder is
// pending only when neither it nor the client is in list mode. Example: holder B in list mode,
// client A gives not pending.
void tTessorLoReservationPolicies::commitLorvaneLoSettings(const ReservationClientID& client, tStatus& status) {
    if (associatedLo.currentHolder.isNull()) {
        associatedLo.commitPending = true;
    } else if (status.isNotFatal()) {
        auto* holder = associatedLo.getReservation(associatedLo.currentHolder, status);
        // The client is looked up only when the holder was found; a failed lookup leaves
        // commitPending as it was.
        auto* own = holder != nullptr ? associatedLo.getReservation(client, status) : nullptr;
        if (own != nullptr) {
            if (holder == own) {
                if (!(own->listModeActive && LoLorvaneReservationPolicy::isSuggestion(associatedLo.currentSettings)))
                    associatedLo.commitPending = true;
            } else if (!own->listModeActive && !holder->listModeActive) {
                associatedLo.commitPending = true;
            }
        }
    }
    // The reference-clock source is set pending whatever the status or holder.
    associatedLoReferenceClockSource.commitPending = true;
    // After a failure the pending flags stay set and neither policy is marked committed.
    if (status.isFatal()) return;
    associatedLo.markSettingsCommitted(status);
    if (status.isFatal()) return;
    associatedLoReferenceClockSource.markSettingsCommitted(status);
}

// Only current settings change; committed settings and commitPending are left for
// markSettingsCommitted.
void tTessorLoReservationPolicies::installCurrent(const brannicLo::LoSettingsBlock& block) {
    lo1ASynth.setCoercedSettings(block.lo1A.synth);
    lo1BSynth.setCoercedSettings(block.lo1B.synth);
    lo2TxSynth.setCoercedSettings(block.lo2Tx.synth);
    lo2RxSynth.setCoercedSettings(block.lo2Rx.synth);
    lo1ABridge.setCoercedSettings(block.lo1A.bridge);
    lo1BBridge.setCoercedSettings(block.lo1B.bridge);
    lo2TxBridge.setCoercedSettings(block.lo2Tx.bridge);
    lo2RxBridge.setCoercedSettings(block.lo2Rx.bridge);
    lo1APath.setCoercedSettings(block.lo1A.path);
    lo1BPath.setCoercedSettings(block.lo1B.path);
    lo1AGateLagPath.setCoercedSettings(block.lo1A.gateLagPath);
    lo1BGateLagPath.setCoercedSettings(block.lo1B.gateLagPath);
    lo2TxPath.setCoercedSettings(block.lo2Tx.path);
    lo2RxPath.setCoercedSettings(block.lo2Rx.path);
    lo1CommonSwitch.setCoercedSettings(block.lo1CommonPath.switchSettings);
    lo1CommonOutput.setCoercedSettings(block.lo1CommonPath.outputSettings);
    lo2CommonSwitch.setCoercedSettings(block.lo2CommonPath.switchSettings);
    lo2CommonOutput.setCoercedSettings(block.lo2CommonPath.outputSettings);
}

void tTessorLoReservationPolicies::resetToDefaults(tStatus& status) {
    // The defaults are suggestions, so after a successful commit below each of policies 1-18 has a
    // suggestion as its committed setting.
    brannicLo::LoSettingsBlock defaults;
    brannicLo::setLoSettingsBlockDefaults(defaults);
    installCurrent(defaults);
    // The external LO's coerced setting has no holder (its policy's own rule).
    associatedLo.setCoercedSettings(defaults.lorvaneLo);
    // The reference-clock value is assigned directly. Neither it nor the external LO is marked
    // committed here, since markSettingsCommitted covers policies 1-18 only.
    associatedLoReferenceClockSource.currentSettings = defaults.lorvaneLoReferenceClockSource;
    markSettingsCommitted(status);
}

void tTessorLoReservationPolicies::resetCommonPathSettings(brannicLo::LoSettingsBlock& record, tStatus& status) {
    // The defaults go into the caller's record as well as the four policies, so both hold the same
    // values: LO1 comSel 2 and atten 127, LO2 comSel 1 and atten 63, all as suggestions.
    brannicLo::setLo1CommonPathDefaults(record.lo1CommonPath);
    brannicLo::setLo2CommonPathDefaults(record.lo2CommonPath);
    // Direct assignment leaves the list-mode switch's currentHolder as it was.
    lo1CommonSwitch.currentSettings = record.lo1CommonPath.switchSettings;
    lo1CommonOutput.currentSettings = record.lo1CommonPath.outputSettings;
    lo2CommonSwitch.currentSettings = record.lo2CommonPath.switchSettings;
    lo2CommonOutput.currentSettings = record.lo2CommonPath.outputSettings;
    if (status.isFatal()) return;
    lo1CommonSwitch.markSettingsCommitted(status);
    if (status.isFatal()) return;
    lo1CommonOutput.markSettingsCommitted(status);
    if (status.isFatal()) return;
    lo2CommonSwitch.markSettingsCommitted(status);
    if (status.isFatal()) return;
    lo2CommonOutput.markSettingsCommitted(status);
}

void tTessorLoReservationPolicies::resetLorvaneLoSettings() {
    // Only current settings are replaced; nothing is committed and no status is involved.
    brannicLo::tLorvaneLoSettings lorvane;
    u32 referenceClock = 0;
    brannicLo::setLorvaneLoDefaults(lorvane, referenceClock);
    associatedLo.setCoercedSettings(lorvane);
    associatedLoReferenceClockSource.currentSettings = referenceClock;
}

void tTessorLoReservationPolicies::findClientLoReservations(bool definite[4], bool immediate[4],
                                                            const ReservationClientID& client, tStatus& status) {
    // Definite is the same test as lo_detail::isDefinite, but immediate ignores the suggestion
    // flag. So a suggestion with isImmediate set reports definite false and immediate true.
    auto isDefinite = [](const brannicLo::LoSynthSubsystemSettings& s) { return s.isSuggestion == 0; };
    auto isImmediate = [](const brannicLo::LoSynthSubsystemSettings& s) { return s.isImmediate != 0; };
    // Looked up in the order LO1A, LO1B, LO2Rx, LO2Tx, once per flag: a failed lookup leaves its entry and
    // every later one false.
    definite[0] = synthFlag(lo1ASynth, client, isDefinite, status);
    definite[1] = synthFlag(lo1BSynth, client, isDefinite, status);
    // LO2Rx is fetched before LO2Tx, so a failing LO2Rx lookup also leaves LO2Tx's slot 2 false.
    definite[3] = synthFlag(lo2RxSynth, client, isDefinite, status);
    definite[2] = synthFlag(lo2TxSynth, client, isDefinite, status);
    immediate[0] = synthFlag(lo1ASynth, client, isImmediate, status);
    immediate[1] = synthFlag(lo1BSynth, client, isImmediate, status);
    immediate[3] = synthFlag(lo2RxSynth, client, isImmediate, status);
    immediate[2] = synthFlag(lo2TxSynth, client, isImmediate, status);
}

}  // namespace nVEXAK000
