/*
 * Holds the transmit-side gain and switch primitives, which keep requested values in reservation
 * policies or entry maps and write them only in commit. The gain side maps components 200..202
 * onto three policies. On commit it stages their current codes into the IfTx attenuator register,
 * flushes, and marks committed only the stages that were written. The switch side writes the IF LO
 * switch into IfLo bit 28 and the two IfTx switches into bits 9-8 and 13-12. A non-zero override
 * entry forces the first IfTx switch to 0 in the register.
 */
#include "core/primitives/rf/rf_out_primitives.h"

#include "core/primitives/rf/rf_attenuator_stages.h"

namespace nVEXAK000 {

using ConfigV1ki::ComponentUID;

// ---- RF-out gain ---------------------------------------------------------------------------------

tTessorRFOutGainPrimitiveImpl::tTessorRFOutGainPrimitiveImpl(nIfTxRegMap::tIfTxRegMap* ifTx,
                                                             cbak::SettlingTimerHandler* transmitHandler,
                                                             tTessorReservationPolicies& policies,
                                                             ListenerVector& listeners, tStatus& status)
    : ifTx_(ifTx), transmitHandler_(transmitHandler), dsa_{&policies.aux0Dsa1, &policies.aux0Dsa2, &policies.aux0Dsa3} {
    // One listener per stage component, 200, 201 and 202, all under kGainTargetId. init then gives
    // every stage the power-on code 63.
    for (u32 i = 0; i < kStageCount; ++i) {
        addListener(listeners, uidOf(ConfigV1ki::kGainGroup, static_cast<u8>(kFirstStage + i)), kRFConfigFamily,
                    kTransmitSide, kGainTargetId, status);
    }
    init(status);
}

void tTessorRFOutGainPrimitiveImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    for (auto* policy : dsa_) policy->setCoercedSettings(kPowerOnCode);
}

// Accepts codes 0..63. Every value counts as invalid when status is already fatal.
bool tTessorRFOutGainPrimitiveImpl::isValidGain(u32 value, tStatus& status) const {
    return status.isNotFatal() && value < kCodeLimit;
}

void tTessorRFOutGainPrimitiveImpl::setGain(const ConfigV1ki::GainSetting& setting,
                                            rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    const ComponentUID& uid = setting.target;
    // Example: component 201 gives stage 1 and policy aux0Dsa2; component 203 gives stage 3 and is
    // rejected. A component below 200 makes the unsigned subtraction wrap, and that case is
    // rejected as well.
    const u32 stage = static_cast<u32>(uid.component) - kFirstStage;
    if (uid.group != ConfigV1ki::kGainGroup || uid.component < kFirstStage || stage >= kStageCount) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    dsa_[stage]->deploySettings(client, setting.value, status);
}

// Always null: the gain stages are policies, not switch entries.
RFSwitchSettings* tTessorRFOutGainPrimitiveImpl::findSwitchSetting(u32, tStatus&) {
    return nullptr;
}

void tTessorRFOutGainPrimitiveImpl::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting,
                                                       tStatus& status) {
    if (status.isFatal()) return;
    transmitHandler_->setSettlingAfterIO(setting, status);
}

void tTessorRFOutGainPrimitiveImpl::commit(u32 targetId, ConfigV1_MessageType type,
                                           const ConfigV1ki::SessionInformation&, tStatus& status, bool force) {
    auto& attenuator = ifTx_->Attenuator;
    // openCommit checks targetId against kGainTargetId; a false return ends the commit before any
    // stage is read.
    if (!openCommit(attenuator, targetId, kGainTargetId, status)) return;
    u32 values[kStageCount];
    for (u32 i = 0; i < kStageCount; ++i) {
        dsa_[i]->commitPending = true;
        values[i] = dsa_[i]->currentSettings;
    }
    u32 old[kStageCount];
    bool written[kStageCount];
    // The raise-pass flag is true only for kAttenuationRaisePass. old receives each stage's
    // previous register code, and written tells which stages were staged; only those are marked
    // committed below.
    stageAttenuatorCodes(attenuator, values, type == kAttenuationRaisePass, old, written);
    attenuator.flush(status, force);
    // Only a stage the register now holds is committed; a failed write leaves every stage dirty, so its
    // holder is told so and the next commit (forced by the wrapper) writes again.
    if (status.isNotFatal()) {
        for (u32 i = 0; i < kStageCount; ++i) {
            if (written[i]) dsa_[i]->markSettingsCommitted(status);
        }
    }
    // Runs whatever the flush result, with the requested codes and the previous ones, and receives
    // the current status.
    startStageSettling(transmitHandler_, kFirstStage, values, old, force, status);
}

// The list may have written the attenuator, so the next commit must read it back first.
void tTessorRFOutGainPrimitiveImpl::onListAbort(tStatus&) {
    ifTx_->Attenuator.dirty = true;
}

// ---- RF-out switch -------------------------------------------------------------------------------

tTessorRFOutSwitchPrimitiveImpl::tTessorRFOutSwitchPrimitiveImpl(nIfTxRegMap::tIfTxRegMap* ifTx,
                                                                 nIfLoRegMap::tIfLoRegMap* ifLo,
                                                                 cbak::SettlingTimerHandler* transmitHandler,
                                                                 tTessorReservationPolicies& policies,
                                                                 ListenerVector& listeners, tStatus& status)
    : ifTx_(ifTx),
      ifLo_(ifLo),
      transmitHandler_(transmitHandler),
      first_(&policies.aux0Switch2),
      second_(&policies.aux0Switch3) {
    // Only the IF LO switch and the override have map entries; the two IfTx switch positions live
    // in first_ and second_.
    addSwitchEntries(entries_, {kIfLoSwitch, kFirstOverride}, status);
    // The IF LO switch follows LO configuration messages, the IfTx switches RF configuration messages.
    addListener(listeners, kIfLoSwitch, kLOConfigFamily, kTransmitSide, kSwitchTargetId, status);
    addListener(listeners, kFirstSwitch, kRFConfigFamily, kTransmitSide, kSwitchTargetId, status);
    addListener(listeners, kSecondSwitch, kRFConfigFamily, kTransmitSide, kSwitchTargetId, status);
    addListener(listeners, kFirstOverride, kRFConfigFamily, kTransmitSide, kSwitchTargetId, status);
    if (status.isNotFatal()) init(status);
}

// Null when uid is neither kIfLoSwitch nor kFirstOverride.
RFSwitchSettings* tTessorRFOutSwitchPrimitiveImpl::entry(const ComponentUID& uid) {
    return findSwitchEntry(entries_, uid);
}

// Power-on: the IfTx switches get 0 and 2 through their policies, the IF LO switch gets 1 and the
// override 0 (not overriding). The registers are written only by a commit.
void tTessorRFOutSwitchPrimitiveImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    first_->setCoercedSettings(kFirstPowerOn);
    second_->setCoercedSettings(kSecondPowerOn);
    RFSwitchSettings* ifLo = entry(kIfLoSwitch);
    RFSwitchSettings* override = entry(kFirstOverride);
    if (ifLo == nullptr || override == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    ifLo->value = kIfLoPowerOn;
    override->value = 0;
}

// The pair maps components 241 and 242 onto first_ and second_; entries_ supplies the other two.
void tTessorRFOutSwitchPrimitiveImpl::setSwitch(const ConfigV1ki::SwitchSetting& setting,
                                                rfvrdreserve::ReservationClientID client, tStatus& status) {
    // The IF LO switch and the override are set directly, without a reservation.
    deploySwitchSetting(setting, client,
                        ReservableSwitchPair<tTessorReservationPolicies::Exclusive>{
                            kFirstSwitch.component, first_, kSecondSwitch.component, second_},
                        entries_, status);
}

void tTessorRFOutSwitchPrimitiveImpl::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting,
                                                         tStatus& status) {
    if (status.isFatal()) return;
    transmitHandler_->setSettlingAfterIO(setting, status);
}

// commit reads old field values without refreshing, so this has to run first after an abort.
void tTessorRFOutSwitchPrimitiveImpl::refreshSwitchRegisters(tStatus& status) {
    refreshIfDirty(ifLo_->Switches, status);
    refreshIfDirty(ifTx_->Switches, status);
}

void tTessorRFOutSwitchPrimitiveImpl::commit(u32 targetId, const ConfigV1ki::SessionInformation&, tStatus& status,
                                             bool force) {
    if (status.isFatal()) return;
    if (targetId != kSwitchTargetId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    const RFSwitchSettings* ifLoEntry = entry(kIfLoSwitch);
    if (ifLoEntry == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    auto& loSwitches = ifLo_->Switches;
    // Only bit 0 of the entry reaches bit 28; for example, a value of 3 writes 1.
    const u32 oldLo = loSwitches.getBit28();
    loSwitches.setBit28(static_cast<u8>(ifLoEntry->value & 1));
    const RFSwitchSettings* override = entry(kFirstOverride);
    if (override == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    auto& txSwitches = ifTx_->Switches;
    // An override holds the switch at 0 in the register only; the holder's position stays in the policy.
    const bool overridden = override->value != 0;
    first_->commitPending = true;
    // Example: override 1 while first_ holds 2 writes 0 into bits 9-8, and first_ keeps 2. Once
    // the override is cleared, the next commit writes 2 again. Only the low two bits of each value
    // reach the register.
    const u32 value1 = overridden ? 0 : first_->currentSettings;
    const u32 old1 = txSwitches.getBits8_9();
    txSwitches.setBits8_9(static_cast<u8>(value1 & 3));
    second_->commitPending = true;
    const u32 value2 = second_->currentSettings;
    const u32 old2 = txSwitches.getBits12_13();
    txSwitches.setBits12_13(static_cast<u8>(value2 & 3));
    // When status is already fatal, both flushes are skipped, but the cached fields have been set
    // and no policy is marked committed.
    if (status.isNotFatal()) {
        loSwitches.flush(status, force);
        txSwitches.flush(status, force);
        if (status.isNotFatal()) {
            // While overridden the hardware does not hold the first switch's position: it stays dirty.
            if (!overridden) first_->markSettingsCommitted(status);
            second_->markSettingsCommitted(status);
        }
    }
    // Each timer starts when its value differs from what the register held before, or on force.
    // Example: raising the override while first_ holds 2 gives value1 0 against an old value of 2,
    // so the first switch settles.
    if (ifLoEntry->value != oldLo || force) transmitHandler_->startSettlingTimers(kIfLoSwitch, status);
    if (value1 != old1 || force) transmitHandler_->startSettlingTimers(kFirstSwitch, status);
    if (value2 != old2 || force) transmitHandler_->startSettlingTimers(kSecondSwitch, status);
}

// Both switch registers are marked dirty, so refreshSwitchRegisters reads them back before the
// next commit.
void tTessorRFOutSwitchPrimitiveImpl::onListAbort(tStatus&) {
    ifLo_->Switches.dirty = true;
    ifTx_->Switches.dirty = true;
}

}  // namespace nVEXAK000
