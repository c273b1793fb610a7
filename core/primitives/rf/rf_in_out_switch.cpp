/*
 * Moves the four shared IF switches using reservation policies and the IF board's registers.
 * setSwitch only records a requested position in the IF0, IF1 or cross policy. commit then asks
 * takes whether the committing session may move each IF switch, and rejects positions the cross
 * switches forbid before anything is written. Each taken IF switch is applied through a one-shot
 * quick command, and the cached Switches register is updated to match. A failed command restores
 * that cache, and commitPending flags are put back so a later commit retries. init must run before
 * the commit that may take the switches regardless of holder.
 */
#include "core/primitives/rf/rf_in_out_switch.h"

namespace nVEXAK000 {

using ConfigV1ki::ComponentUID;

tTessorRFInOutSwitchPrimitiveImpl::tTessorRFInOutSwitchPrimitiveImpl(
    nIfTrxRegMap::tIfTrxRegMap* ifTrx, SharedTimerManager* sharedTimers, cbak::SettlingTimerHandler* receiveHandler,
    cbak::SettlingTimerHandler* transmitHandler, tTessorReservationPolicies& policies, ListenerVector& listeners,
    tStatus& status)
    : ifTrx_(ifTrx),
      sharedTimers_(sharedTimers),
      receiveHandler_(receiveHandler),
      transmitHandler_(transmitHandler),
      if0_(&policies.if0Switch),
      if1_(&policies.if1Switch),
      rxCross_(&policies.rxCrossSwitch),
      txCross_(&policies.txCrossSwitch),
      takeOnNextCommit_(false) {
    // The IF switches commit on messages of both sides, each cross switch on its own side's.
    addListener(listeners, kIf0, kRFConfigFamily, kReceiveSide, kSwitchTargetId, status);
    addListener(listeners, kIf1, kRFConfigFamily, kReceiveSide, kSwitchTargetId, status);
    addListener(listeners, kIf0, kRFConfigFamily, kTransmitSide, kSwitchTargetId, status);
    addListener(listeners, kIf1, kRFConfigFamily, kTransmitSide, kSwitchTargetId, status);
    addListener(listeners, kTxCross, kRFConfigFamily, kTransmitSide, kSwitchTargetId, status);
    addListener(listeners, kRxCross, kRFConfigFamily, kReceiveSide, kSwitchTargetId, status);
    // Only IF0 and IF1 are added to the shared timer manager, sorted once both are in. The cross
    // switches settle through the receive and transmit handlers instead, as setSettlingAfterIO and
    // the apply methods show.
    if (status.isNotFatal()) {
        sharedTimers_->addComponent(kIf0, status);
        sharedTimers_->addComponent(kIf1, status);
        sharedTimers_->sortComponents(status);
    }
    // init runs last and does nothing if any step above left status fatal, so takeOnNextCommit_ is
    // set only after listeners and timers were added.
    init(status);
}

tTessorRFInOutSwitchPrimitiveImpl::~tTessorRFInOutSwitchPrimitiveImpl() {
    // Errors are dropped. Each removal gets a fresh status, so the first removal's result is not
    // carried into the second.
    tStatus ignored;
    sharedTimers_->removeComponent(kIf0, ignored);
    tStatus ignoredToo;
    sharedTimers_->removeComponent(kIf1, ignoredToo);
}

void tTessorRFInOutSwitchPrimitiveImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    // The list-mode policies' coerced settings come with no holder.
    if0_->setCoercedSettings(kPowerOnPosition);
    if1_->setCoercedSettings(kPowerOnPosition);
    rxCross_->setCoercedSettings(kPowerOnPosition);
    txCross_->setCoercedSettings(kPowerOnPosition);
    // Consumed by the next commit, which then takes both IF switches if it is forced, whatever
    // holder or list-mode state the policies show.
    takeOnNextCommit_ = true;
}

void tTessorRFInOutSwitchPrimitiveImpl::setSwitch(const ConfigV1ki::SwitchSetting& setting,
                                                  rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    const ComponentUID& uid = setting.target;
    // Only components of the switch group are handled; anything else is reported as not found
    // without touching a policy.
    if (uid.group != ConfigV1ki::kSwitchGroup) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    // Each component records into its own policy; no register is written until commit.
    switch (uid.component) {
        case kIf0.component:
            if0_->deploySettings(client, setting.value, status);
            return;
        case kRxCross.component:
            rxCross_->deploySettings(client, setting.value, status);
            return;
        case kTxCross.component:
            txCross_->deploySettings(client, setting.value, status);
            return;
        case kIf1.component:
            if1_->deploySettings(client, setting.value, status);
            return;
        default:
            QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
            return;
    }
}

void tTessorRFInOutSwitchPrimitiveImpl::setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting,
                                                           tStatus& status) {
    if (status.isFatal()) return;
    // Cross switches settle on their own side's handler. Every other target sets the shared timer
    // count of a bank picked by ioKind: 0 selects the receive bank, any other value the transmit
    // bank.
    if (setting.target == kTxCross) {
        transmitHandler_->setSettlingAfterIO(setting, status);
    } else if (setting.target == kRxCross) {
        receiveHandler_->setSettlingAfterIO(setting, status);
    } else {
        sharedTimers_->setTimerCount(ioKind == 0 ? SharedTimerManager::kReceiveBank : SharedTimerManager::kTransmitBank,
                                     setting, status);
    }
}

bool tTessorRFInOutSwitchPrimitiveImpl::takes(IfPolicy& policy, const ConfigV1ki::SessionInformation& session,
                                              bool forceTake, u32& value, tStatus& status) {
    const u32 settings = policy.currentSettings;
    const bool suggestion = policy.isSuggestion(settings);
    // value is filled even when status is already fatal. A suggested position is unwrapped to its
    // value, while the suggestion flag still decides the same-holder case below.
    value = suggestion ? policy.getSuggestedValue(settings) : settings;
    if (status.isFatal()) return false;
    bool take = false;
    const rfvrdreserve::ReservationClientID holder = policy.currentHolder;
    // With no holder, any session takes the switch.
    if (holder.isNull()) {
        take = true;
    } else {
        auto* holderRecord = policy.getReservation(holder, status);
        auto* clientRecord = policy.getReservation(session.client, status);
        // Both reservation records must be found; if either lookup fails, take stays false, and a
        // fatal lookup status also blocks forceTake below.
        if (holderRecord != nullptr && clientRecord != nullptr) {
            if (holder == session.client) {
                // A list that only suggests this position leaves the switch to the list.
                take = !(clientRecord->listModeActive && suggestion);
            } else {
                // A switch held by another client is taken only when neither that holder nor this
                // client runs a list.
                take = !holderRecord->listModeActive && !clientRecord->listModeActive;
            }
        }
    }
    // Only a regular take marks the policy pending; the forced path returns true with the flag as
    // it was.
    if (take) {
        policy.commitPending = true;
        return true;
    }
    // A session that may not take the switch never moves it, however its commit is forced: only the
    // first commit after the power-on positions does.
    return forceTake && status.isNotFatal();
}

void tTessorRFInOutSwitchPrimitiveImpl::flushQuick(bool force, const SwitchesCache& before, tStatus& status) {
    if (status.isFatal()) return;
    // force goes to the quick register's flush. The Switches cache is not flushed here: it only
    // records what the quick command sets.
    ifTrx_->IfTrxQuick.flush(status, force);
    if (status.isNotFatal()) return;
    // A refused command: the cache goes back to what the switches held and the command is dropped, so
    // the retry starts the timers of the switches it moves and no later command carries this one.
    ifTrx_->Switches.value = before.value;
    ifTrx_->Switches.dirty = before.dirty;
    ifTrx_->IfTrxQuick.value = 0;
    ifTrx_->IfTrxQuick.dirty = false;
}

void tTessorRFInOutSwitchPrimitiveImpl::applyIf0Switch(u32 position, u32 rxCross, bool force, u32 bank,
                                                       bool& changed, tStatus& status) {
    if (status.isFatal()) return;
    auto& switches = ifTrx_->Switches;
    // The cache as it was, so flushQuick can put it back if the quick command fails.
    const SwitchesCache before{switches.value, switches.dirty};
    const u32 oldIf0 = switches.getBits0_1();
    const u32 oldRx = switches.getBits4_5();
    switch (position) {
        // Position 2 writes nothing unless forced; changed lets commit send the pair command when
        // IF1 also reached 2 in this commit. When forced, only the IF0 bits are set and Switches
        // is flushed directly.
        case 2:
            changed = true;
            if (force) {
                switches.setBits0_1(2);
                switches.flush(status, false);
            }
            break;
        case 1:
            // RX cross cache bits go to 2 with IF0 at 1. Only IF0's shared timer may start, and
            // only when its bits were not already 1; refuses never rejects position 1 for IF0.
            switches.setBits4_5(2).setBits0_1(1);
            ifTrx_->IfTrxQuick.setBits0_1(2);
            flushQuick(force, before, status);
            if (oldIf0 != 1) sharedTimers_->startTimer(bank, kIf0, status);
            break;
        case 0:
            // commit has already refused this case through refuses(if0Value, 0, rxCross); here it
            // returns before the cache is touched. Example: rxCross 1 gives Duplicate.
            if (rxCross != 0) {
                QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
                return;
            }
            switches.setBits4_5(0).setBits0_1(0);
            ifTrx_->IfTrxQuick.setBits0_1(3);
            flushQuick(force, before, status);
            if (oldIf0 != 0) sharedTimers_->startTimer(bank, kIf0, status);
            if (oldRx != 0) receiveHandler_->startSettlingTimers(kRxCross, status);
            break;
        default:
            QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
            return;
    }
    // Both the IF0 and RX cross policies are marked committed, since the command set both fields.
    // A taken position 2 without force also reaches here; any pair command follows in commit.
    if (status.isFatal()) return;
    if0_->markSettingsCommitted(status);
    rxCross_->markSettingsCommitted(status);
}

void tTessorRFInOutSwitchPrimitiveImpl::applyIf1Switch(u32 position, u32 txCross, bool force, u32 bank,
                                                       bool& changed, tStatus& status) {
    if (status.isFatal()) return;
    auto& switches = ifTrx_->Switches;
    const SwitchesCache before{switches.value, switches.dirty};
    const u32 oldIf1 = switches.getBits12_13();
    const u32 oldTx = switches.getBits8_9();
    switch (position) {
        case 2:
            changed = true;
            if (force) {
                switches.setBits12_13(2);
                switches.flush(status, false);
            }
            break;
        case 1:
            // Mirror of IF0: IF1 at 1 needs TX cross at 0, which commit checks through
            // refuses(if1Value, 1, txCross).
            if (txCross != 0) {
                QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
                return;
            }
            switches.setBits8_9(0).setBits12_13(1);
            ifTrx_->IfTrxQuick.setBits2_3(2);
            flushQuick(force, before, status);
            if (oldIf1 != 1) sharedTimers_->startTimer(bank, kIf1, status);
            if (oldTx != 0) transmitHandler_->startSettlingTimers(kTxCross, status);
            break;
        case 0:
            // IF1 at 0 sets the TX cross cache bits to 2; only IF1's shared timer may start.
            switches.setBits8_9(2).setBits12_13(0);
            ifTrx_->IfTrxQuick.setBits2_3(3);
            flushQuick(force, before, status);
            if (oldIf1 != 0) sharedTimers_->startTimer(bank, kIf1, status);
            break;
        default:
            QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
            return;
    }
    if (status.isFatal()) return;
    if1_->markSettingsCommitted(status);
    txCross_->markSettingsCommitted(status);
}

// Both IF switches at position 2 in one commit: one command puts all four switches in their pair
// configuration.
void tTessorRFInOutSwitchPrimitiveImpl::applyPair(tStatus& status) {
    if (status.isFatal()) return;
    auto& switches = ifTrx_->Switches;
    const SwitchesCache before{switches.value, switches.dirty};
    const u32 oldRx = switches.getBits4_5();
    const u32 oldTx = switches.getBits8_9();
    // IF0 and IF1 go to 2 and both cross switches to 1. The flush is never forced, and only the
    // cross switches' timers start, each only if its bits were not already 1.
    switches.setBits0_1(2).setBits4_5(1).setBits8_9(1).setBits12_13(2);
    ifTrx_->IfTrxQuick.setBits4_5(2);
    flushQuick(false, before, status);
    if (oldRx != 1) receiveHandler_->startSettlingTimers(kRxCross, status);
    if (oldTx != 1) transmitHandler_->startSettlingTimers(kTxCross, status);
}

void tTessorRFInOutSwitchPrimitiveImpl::commit(u32 targetId, const ConfigV1ki::SessionInformation& session,
                                               tStatus& status, bool force) {
    // Read and cleared before any early return, so a misaddressed or already failed commit still
    // uses up the take granted by init; forceTake also needs force.
    const bool forceTake = takeOnNextCommit_ && force;
    takeOnNextCommit_ = false;
    if (status.isFatal()) return;
    if (targetId != kSwitchTargetId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    u32 if0Value = 0;
    u32 if1Value = 0;
    // A take marks its switch pending: a commit refused before any move puts both marks back (a switch
    // whose setting differs from the committed one stays pending).
    const bool if0Pending = if0_->commitPending;
    const bool if1Pending = if1_->commitPending;
    // Both takes run; once status is fatal, takes returns false for the second.
    const bool takeIf0 = takes(*if0_, session, forceTake, if0Value, status);
    const bool takeIf1 = takes(*if1_, session, forceTake, if1Value, status);
    // Both switches' refusals before either moves: a refused commit changes nothing.
    if (status.isNotFatal() && ((takeIf0 && refuses(if0Value, 0, rxCross_->currentSettings)) ||
                                (takeIf1 && refuses(if1Value, 1, txCross_->currentSettings))))
        QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
    if (status.isFatal()) {
        // Each IF policy gets back its saved flag, or becomes pending when its setting differs
        // from the committed one, undoing a take's own mark. Example: not pending before, current
        // 1, committed 1 gives false again.
        if0_->commitPending = if0Pending || if0_->currentSettings != if0_->committedSettings;
        if1_->commitPending = if1Pending || if1_->currentSettings != if1_->committedSettings;
        return;
    }
    bool changed0 = false;
    bool changed1 = false;
    if (takeIf0 && status.isNotFatal()) {
        // The cross policy is marked pending before the apply; a failed apply returns before
        // marking it committed, so the mark stays.
        rxCross_->commitPending = true;
        // session.direction picks the shared timer bank for the IF switch's settling.
        applyIf0Switch(if0Value, rxCross_->currentSettings, force, session.direction, changed0, status);
    }
    if (takeIf1 && status.isNotFatal()) {
        txCross_->commitPending = true;
        applyIf1Switch(if1Value, txCross_->currentSettings, force, session.direction, changed1, status);
    }
    // The pair command runs only when both IF switches were taken at position 2 in this commit.
    if (!(changed0 && changed1)) return;
    applyPair(status);
    if (status.isNotFatal()) return;
    // Both switches were marked committed before the pair command that moves them was refused: the
    // hardware may hold neither, so every policy it touched reports dirty again.
    if0_->commitPending = true;
    if1_->commitPending = true;
    rxCross_->commitPending = true;
    txCross_->commitPending = true;
}

}  // namespace nVEXAK000
