/*
 * Implements the Morvex in/out switch. Construction derives the component from the switch
 * instance, registers listeners for both sides under target 13, adds a shared settling timer and
 * resets the policy to position 0. setSwitch checks a position and hands the raw value to the
 * reservation policy, which is the only state shared between set and commit calls. commit asks
 * decides whether this session may move the switch. If it may, apply writes bits 13-0 of
 * SwitchControl and starts the timer of the session's bank.
 */
#include "core/accessories/morvex/morvex_switch_primitive.h"

#include "core/platform/debug.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

// Instance 3, for example, gives 217; instance 6 gives 255, which the constructor turns into an
// invalid-parameter status.
u8 tMorvexRFInOutSwitchPrimitiveImpl::componentOf(u8 switchInstance) {
    return switchInstance >= 2 && switchInstance <= 5 ? static_cast<u8>(214 + switchInstance) : kNoComponent;
}

bool tMorvexRFInOutSwitchPrimitiveImpl::isValidPosition(u32 position) {
    for (u32 valid : kValidPositions) {
        if (position == valid) return true;
    }
    return false;
}

// uid_ is built from component_; this works because component_ is declared before uid_, and
// members are initialised in declaration order, not in the order of this list.
tMorvexRFInOutSwitchPrimitiveImpl::tMorvexRFInOutSwitchPrimitiveImpl(
    nKelvaraBiasControlRegMap::tKelvaraBiasControlRegMap* control, SharedTimerManager* timers, u8 switchInstance,
    SuggestedSettingsListModePolicy* policy, ListenerVector& listeners, tStatus& status)
    : control_(control),
      timers_(timers),
      component_(componentOf(switchInstance)),
      policy_(policy),
      uid_{ConfigV1ki::kSwitchGroup, component_, 0},
      timerAdded_(false) {
    if (component_ == kNoComponent && status.isNotFatal()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    }
    addListener(listeners, uid_, kRFConfigFamily, kReceiveSide, kTargetId, status);
    addListener(listeners, uid_, kRFConfigFamily, kTransmitSide, kTargetId, status);
    if (status.isNotFatal()) {
        timers_->addComponent(uid_, status);
        // Only a successful add is recorded, so the destructor never removes a component that was
        // not added.
        timerAdded_ = status.isNotFatal();
        timers_->sortComponents(status);
    }
    // init runs even after an earlier step failed, but it returns at once on a fatal status.
    init(status);
}

tMorvexRFInOutSwitchPrimitiveImpl::~tMorvexRFInOutSwitchPrimitiveImpl() {
    if (!timerAdded_) return;
    // Removal errors are dropped, since a destructor has no status to report them to.
    tStatus ignored;
    timers_->removeComponent(uid_, ignored);
}

void tMorvexRFInOutSwitchPrimitiveImpl::init(tStatus& status) {
    // With no policy there is nothing to reset; coerced setting 0 is position 0.
    if (status.isFatal() || policy_ == nullptr) return;
    policy_->setCoercedSettings(0);
}

void tMorvexRFInOutSwitchPrimitiveImpl::setSwitch(const ConfigV1ki::SwitchSetting& setting,
                                                  rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    if (!(setting.target == uid_)) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    // A suggested value carries a large id offset. The offset is stripped only for the check,
    // while the policy is given the value as it came in.
    const u32 position = isLargeOffsetId(setting.value) ? removeLargeIdOffset(setting.value) : setting.value;
    if (!isValidPosition(position)) {
        // The log prints the raw value, offset included, not the position that was checked.
        qosdbg_printfLevel(kQosdbgLevelError, "Kelvara switch position is invalid! Uid:(0x%X, %d) Position:%d\n",
                           static_cast<unsigned>(uid_.group), static_cast<int>(uid_.component),
                           static_cast<int>(setting.value));
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    // The policy keeps the value as given: a suggestion stays one until the commit resolves it.
    policy_->deploySettings(client, setting.value, status);
}

void tMorvexRFInOutSwitchPrimitiveImpl::setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting,
                                                           tStatus& status) {
    if (status.isFatal()) return;
    // Any non-zero ioKind selects the transmit bank; only 0 selects receive.
    timers_->setTimerCount(ioKind != 0 ? SharedTimerManager::kTransmitBank : SharedTimerManager::kReceiveBank,
                           setting, status);
}

void tMorvexRFInOutSwitchPrimitiveImpl::onListAbort(tStatus& status) {
    if (status.isFatal()) return;
    control_->SwitchControl.refresh(status);
}

bool tMorvexRFInOutSwitchPrimitiveImpl::decides(const ConfigV1ki::SessionInformation& session, bool force,
                                                u32& value, tStatus& status) {
    // value is filled before any check, so it holds the current position even when the method
    // returns false.
    const u32 current = policy_->currentSettings;
    const bool suggestion = policy_->isSuggestion(current);
    value = suggestion ? policy_->getSuggestedValue(current) : current;
    const rfvrdreserve::ReservationClientID holder = policy_->currentHolder;
    // With no holder, any session may write, and the commit is marked pending.
    if (holder.isNull()) {
        policy_->commitPending = true;
        return true;
    }
    auto* holderRecord = policy_->getReservation(holder, status);
    auto* callerRecord = policy_->getReservation(session.client, status);
    // If a reservation record is missing for either client, or the lookup failed, nothing is
    // written.
    if (holderRecord == nullptr || callerRecord == nullptr || status.isFatal()) return false;
    // The holder's own session writes unless it is in list mode with a suggested value. In that
    // case only a forced commit writes, and commitPending is left as it was.
    if (holder == session.client) {
        if (!callerRecord->listModeActive || !suggestion) {
            policy_->commitPending = true;
            return true;
        }
        return force;
    }
    // Another client's session waits while either side is in list mode, unless the commit is
    // forced.
    if (holderRecord->listModeActive || callerRecord->listModeActive) return force;
    policy_->commitPending = true;
    return true;
}

void tMorvexRFInOutSwitchPrimitiveImpl::apply(u32 value, u32 bank, bool force, tStatus& status) {
    auto& reg = control_->SwitchControl;
    // Only the low 14 bits are kept; every listed position, up to 8197, is below 16384, so none
    // loses bits.
    reg.setBits0_13(static_cast<u16>(value & 0x3FFF));
    // An unchanged register is not rewritten and its timer is not restarted, unless the commit is
    // forced.
    if (!reg.dirty && !force) return;
    reg.flush(status, true);
    // The session's direction serves as the timer bank.
    timers_->startTimer(bank, uid_, status);
}

void tMorvexRFInOutSwitchPrimitiveImpl::commit(u32 targetId, const ConfigV1ki::SessionInformation& session,
                                               tStatus& status, bool force) {
    if (status.isFatal()) return;
    if (targetId != kTargetId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    u32 value = 0;
    // A refused write leaves status as decides set it.
    if (!decides(session, force, value, status)) return;
    apply(value, session.direction, force, status);
}

}  // namespace nVEXAK000
