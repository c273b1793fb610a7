/*
 * Holds two receive-side blocks of the IF receiver. The first is a three-stage gain whose codes
 * sit in a map until commit writes them to the attenuator register. The second is a pair of
 * reservable switches plus an override entry, written to the Switches register. Both commit
 * through openCommit, which reads a register back once onListAbort or a failed write has marked it
 * dirty. Both start per-component settling timers on the receive handler when a code changes or
 * the commit is forced, and the gain block can also save and later restore its stage codes.
 */
#include "core/primitives/rf/rf_in_primitives.h"

#include "core/primitives/rf/rf_attenuator_stages.h"

namespace nVEXAK000 {

using ConfigV1ki::ComponentUID;

// ---- RF-in gain ----------------------------------------------------------------------------------

tTessorRFInGainPrimitiveImpl::tTessorRFInGainPrimitiveImpl(nIfRxRegMap::tIfRxRegMap* ifRx,
                                                           cbak::SettlingTimerHandler* receiveHandler,
                                                           ListenerVector& listeners, tStatus& status)
    : haveSaved_(false), ifRx_(ifRx), receiveHandler_(receiveHandler) {
    // Each stage is keyed by its component number, kFirstStage onwards, with value 0 until init; a
    // key already present stops the loop with Missing.
    for (u32 i = 0; i < kStageCount && status.isNotFatal(); ++i) {
        const u8 component = static_cast<u8>(kFirstStage + i);
        if (gains_.find(component) != nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            break;
        }
        gains_.insert(component, RFGainSettings{uidOf(ConfigV1ki::kGainGroup, component), 0}, status);
    }
    // Listeners are still added after a partial fill; addListener does nothing once status is
    // fatal.
    for (u32 i = 0; i < kStageCount; ++i) {
        addListener(listeners, uidOf(ConfigV1ki::kGainGroup, static_cast<u8>(kFirstStage + i)), kRFConfigFamily,
                    kReceiveSide, kGainTargetId, status);
    }
    init(status);
}

RFGainSettings* tTessorRFInGainPrimitiveImpl::stage(u8 component) {
    RFGainSettingsMap::Element* element = gains_.find(component);
    return element != nullptr ? &element->value : nullptr;
}

void tTessorRFInGainPrimitiveImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    for (u32 i = 0; i < kStageCount; ++i) {
        RFGainSettings* entry = stage(static_cast<u8>(kFirstStage + i));
        // Returns at the first missing stage, leaving earlier stages at the power-on code and
        // later ones as they were.
        if (entry == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        entry->value = kPowerOnCode;
    }
}

bool tTessorRFInGainPrimitiveImpl::isValidGain(u32 value, tStatus& status) const {
    return status.isNotFatal() && value < kCodeLimit;
}

void tTessorRFInGainPrimitiveImpl::setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID,
                                           tStatus& status) {
    if (status.isFatal()) return;
    RFGainSettings* entry = stage(setting.target.component);
    if (entry == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    // No range check or reservation here; isValidGain covers the range, and commit masks the code
    // to six bits.
    entry->value = setting.value;
}

RFSwitchSettings* tTessorRFInGainPrimitiveImpl::findSwitchSetting(u32, tStatus&) {
    // The gain block owns no switch entries, so every lookup yields null.
    return nullptr;
}

void tTessorRFInGainPrimitiveImpl::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting,
                                                      tStatus& status) {
    if (status.isFatal()) return;
    receiveHandler_->setSettlingAfterIO(setting, status);
}

void tTessorRFInGainPrimitiveImpl::commit(u32 targetId, ConfigV1_MessageType type,
                                          const ConfigV1ki::SessionInformation&, tStatus& status, bool force) {
    auto& attenuator = ifRx_->Attenuator;
    // Reads the attenuator back first if it was marked dirty, so the old codes compared below are
    // what the hardware holds.
    if (!openCommit(attenuator, targetId, kGainTargetId, status)) return;
    u32 values[kStageCount];
    for (u32 i = 0; i < kStageCount; ++i) {
        const RFGainSettings* entry = stage(static_cast<u8>(kFirstStage + i));
        if (entry == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        values[i] = entry->value;
    }
    u32 old[kStageCount];
    bool written[kStageCount];
    // On the raise pass a stage is written only when its code rises or stays. Example: cached {10,
    // 20, 30}, requested {12, 20, 25}: stages 0 and 1 are written now, while stage 2 keeps 30
    // until a pass that writes every stage.
    stageAttenuatorCodes(attenuator, values, type == kAttenuationRaisePass, old, written);
    attenuator.flush(status, force);
    // Timers compare requested codes with those cached before staging, starting at component
    // kFirstStage; force starts all three.
    startStageSettling(receiveHandler_, kFirstStage, values, old, force, status);
}

void tTessorRFInGainPrimitiveImpl::saveDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    // The map is counted first so saved_ is sized in one resize; codes are copied in the map's
    // iteration order.
    u64 count = 0;
    for (auto* e = gains_.first(); e != nullptr; e = gains_.next(e)) ++count;
    saved_.resize(count, status);
    if (status.isFatal()) return;
    u64 i = 0;
    for (auto* e = gains_.first(); e != nullptr; e = gains_.next(e)) saved_[i++] = e->value;
    haveSaved_ = true;
}

void tTessorRFInGainPrimitiveImpl::restoreDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    // Without a saved list the entries stay as they are.
    if (!haveSaved_) return;
    u64 i = 0;
    // Codes go back in the iteration order saveDeployedSettings used, stopping when either the map
    // or the saved list runs out; this relies on the map's entries and order being unchanged since
    // the save.
    for (auto* e = gains_.first(); e != nullptr && i < saved_.size(); e = gains_.next(e)) e->value = saved_[i++];
}

void tTessorRFInGainPrimitiveImpl::onListAbort(tStatus&) {
    // Marks the cache untrusted, so the next commit's openCommit reads the attenuator back.
    ifRx_->Attenuator.dirty = true;
}

// ---- RF-in switch --------------------------------------------------------------------------------

tTessorRFInSwitchPrimitiveImpl::tTessorRFInSwitchPrimitiveImpl(nIfRxRegMap::tIfRxRegMap* ifRx,
                                                               cbak::SettlingTimerHandler* receiveHandler,
                                                               tTessorReservationPolicies& policies,
                                                               ListenerVector& listeners, tStatus& status)
    : ifRx_(ifRx),
      receiveHandler_(receiveHandler),
      first_(&policies.aux1Switch1),
      second_(&policies.aux1Switch2) {
    // Only the override has an entry here; the two switches' positions live in the reservation
    // policies.
    addSwitchEntries(entries_, {kSecondOverride}, status);
    addListener(listeners, kSecondSwitch, kRFConfigFamily, kReceiveSide, kSwitchTargetId, status);
    addListener(listeners, kFirstSwitch, kRFConfigFamily, kReceiveSide, kSwitchTargetId, status);
    addListener(listeners, kSecondOverride, kRFConfigFamily, kReceiveSide, kSwitchTargetId, status);
    init(status);
}

RFSwitchSettings* tTessorRFInSwitchPrimitiveImpl::entry(const ComponentUID& uid) {
    return findSwitchEntry(entries_, uid);
}

void tTessorRFInSwitchPrimitiveImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    // Both policies go to their power-on positions, and the override is cleared so the second
    // switch follows its policy.
    first_->setCoercedSettings(kFirstPowerOn);
    second_->setCoercedSettings(kSecondPowerOn);
    RFSwitchSettings* override = entry(kSecondOverride);
    if (override == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    override->value = 0;
}

void tTessorRFInSwitchPrimitiveImpl::setSwitch(const ConfigV1ki::SwitchSetting& setting,
                                               rfvrdreserve::ReservationClientID client, tStatus& status) {
    // The override is set directly, without a reservation.
    deploySwitchSetting(setting, client,
                        ReservableSwitchPair<tTessorReservationPolicies::Exclusive>{
                            kFirstSwitch.component, first_, kSecondSwitch.component, second_},
                        entries_, status);
}

void tTessorRFInSwitchPrimitiveImpl::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting,
                                                        tStatus& status) {
    if (status.isFatal()) return;
    receiveHandler_->setSettlingAfterIO(setting, status);
}

void tTessorRFInSwitchPrimitiveImpl::commit(u32 targetId, const ConfigV1ki::SessionInformation&, tStatus& status,
                                            bool force) {
    auto& switches = ifRx_->Switches;
    if (!openCommit(switches, targetId, kSwitchTargetId, status)) return;
    const RFSwitchSettings* override = entry(kSecondOverride);
    if (override == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    const u32 old2 = switches.getBits4_5();
    const u32 old1 = switches.getBits0_1();
    // An override holds the switch at 0 in the register only: the holder's position stays in the policy
    // and comes back once the override is cleared.
    const bool overridden = override->value != 0;
    // Each policy is marked pending before the flush, so a failed write leaves both dirty for the
    // next commit.
    second_->commitPending = true;
    // Only the low two bits reach the register. Example: override 1 with the second policy at 3
    // writes 0 and keeps the policy pending, so a commit after the override clears writes 3 again.
    const u32 value2 = overridden ? 0 : second_->currentSettings;
    switches.setBits4_5(static_cast<u8>(value2 & 3));
    first_->commitPending = true;
    const u32 value1 = first_->currentSettings;
    switches.setBits0_1(static_cast<u8>(value1 & 3));
    switches.flush(status, force);
    if (status.isNotFatal()) {
        first_->markSettingsCommitted(status);
        // While overridden the hardware does not hold the policy's position: it stays dirty.
        if (!overridden) second_->markSettingsCommitted(status);
    }
    // A timer starts for each switch whose position differs from the field read before the change,
    // or for both when forced.
    if (value2 != old2 || force) receiveHandler_->startSettlingTimers(kSecondSwitch, status);
    if (value1 != old1 || force) receiveHandler_->startSettlingTimers(kFirstSwitch, status);
}

void tTessorRFInSwitchPrimitiveImpl::onListAbort(tStatus&) {
    // The next commit then reads Switches back before comparing old positions.
    ifRx_->Switches.dirty = true;
}

}  // namespace nVEXAK000
