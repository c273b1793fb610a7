/*
 * Drives eight front-end switches of one head through four cached registers, each switch a 2-bit
 * field placed by kLayout. The constructor finds each switch's policy, builds its component
 * identifier, adds two listeners per switch and the shared timers, then sets every policy to its
 * default position. Clients deploy a position to the policy whose identifier matches. commit
 * writes every policy's agreed position into its field, flushes the four registers when enabled
 * and starts the settling timer of each switch whose position changed.
 */
#include "core/accessories/sulmar/primitives/sulmar_switch.h"

namespace nVEXAK000 {

using namespace nSulmarPrimitives;

namespace {

enum tSwitchRegister : u8 { kTxSw1, kRxSw1, kP0, kP1 };
struct tSwitchLayout {
    u8 head0;
    u8 head1;
    u8 side;
    u8 number;  // the switch number of its side's policy
    tSwitchRegister reg;
    u8 shift;
    u8 defaultPosition;
};
// Order 5, for example, is component 166 on head 0 or 186 on head 1, switch 2 of side 1, bits
// 12-13 of P1; side 1's components run in reverse, 167 down to 164.
constexpr tSwitchLayout kLayout[tSulmarRFInOutSwitchPrimitiveImpl::kSwitches] = {
    {160, 180, 0, 1, kRxSw1, 0, 2}, {161, 181, 0, 2, kP0, 12, 1}, {162, 182, 0, 5, kP0, 4, 2},
    {163, 183, 0, 6, kP0, 0, 1},    {167, 187, 1, 1, kTxSw1, 0, 2}, {166, 186, 1, 2, kP1, 12, 1},
    {165, 185, 1, 5, kP1, 4, 2},    {164, 184, 1, 6, kP1, 0, 1},
};
constexpr u32 kPositionMask = 0x3;

}  // namespace

tSulmarRFInOutSwitchPrimitiveImpl::tSulmarRFInOutSwitchPrimitiveImpl(u8 headIndex, tSwitches* switches,
                                                                     SharedTimerManager* timers,
                                                                     tSulmarReservationPolicies* policies,
                                                                     bool enabled, ListenerVector& listeners,
                                                                     tStatus& status)
    : switches_(switches), timers_(timers), enabled_(enabled), components_{}, policies_{}, uids_{},
      timersAdded_(false) {
    for (u32 i = 0; i < kSwitches; ++i) {
        // Without policies every entry stays null, so init and commit skip the policy calls and
        // agree on 0, and a deploy ends in not found.
        if (policies == nullptr) break;
        // Each lookup has its own status, so a failed lookup never fails construction.
        tStatus lookup;
        policies_[i] = kLayout[i].side == 0 ? policies->getFemSide0SwitchPolicy(kLayout[i].number, lookup)
                                            : policies->getFemSide1SwitchPolicy(kLayout[i].number, lookup);
    }
    setComponentIds(headIndex, status);
    for (u32 i = 0; i < kSwitches; ++i) uids_[i] = uidOf(ConfigV1ki::kSwitchGroup, components_[i]);
    for (const auto& uid : uids_) {
        addListener(listeners, uid, kRFConfigFamily, kReceiveSide, kSwitchPrimitiveId, status);
        addListener(listeners, uid, kRFConfigFamily, kTransmitSide, kSwitchPrimitiveId, status);
    }
    // After an invalid head index or a listener error the timers are not added and init does not
    // run; timersAdded_ then stays false and the destructor removes nothing.
    if (status.isFatal()) return;
    addSharedTimers(timers_, uids_, kSwitches, status);
    timersAdded_ = status.isNotFatal();
    init(status);
}

tSulmarRFInOutSwitchPrimitiveImpl::~tSulmarRFInOutSwitchPrimitiveImpl() {
    if (timersAdded_) removeSharedTimers(timers_, uids_, kSwitches);
}

void tSulmarRFInOutSwitchPrimitiveImpl::setComponentIds(u8 headIndex, tStatus& status) {
    for (u32 i = 0; i < kSwitches; ++i) components_[i] = kNoComponent;
    if (headIndex > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    for (u32 i = 0; i < kSwitches; ++i) components_[i] = headIndex == 0 ? kLayout[i].head0 : kLayout[i].head1;
}

arm::tCachedRecord<u32>& tSulmarRFInOutSwitchPrimitiveImpl::registerOf(u32 order) {
    switch (kLayout[order].reg) {
        case kTxSw1: return switches_->SwitchControl_TxSw1;
        case kRxSw1: return switches_->SwitchControl_RxSw1;
        case kP0: return switches_->SwitchControl_P0;
        default: return switches_->SwitchControl_P1;
    }
}

void tSulmarRFInOutSwitchPrimitiveImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    // Switch 1 of each side defaults to 2, switches 2 and 6 to 1, switch 5 to 2.
    for (u32 i = 0; i < kSwitches; ++i) setAgreedValue(policies_[i], kLayout[i].defaultPosition);
}

void tSulmarRFInOutSwitchPrimitiveImpl::deploySwitchSetting(const ConfigV1ki::SwitchSetting& setting,
                                                            rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    for (u32 i = 0; i < kSwitches; ++i) {
        // The first switch whose identifier matches gets the value, passed on unchanged to its
        // policy.
        if (sameUid(setting.target, uids_[i])) {
            deployTo(policies_[i], client, setting.value, status);
            return;
        }
    }
    // No match leaves every policy untouched.
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
}

void tSulmarRFInOutSwitchPrimitiveImpl::commit(u32 id, const ConfigV1ki::SessionInformation& session, tStatus& status,
                                               bool force) {
    // Without a register map commit does nothing and reports nothing.
    if (status.isFatal() || switches_ == nullptr) return;
    if (id != kSwitchPrimitiveId) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    u32 agreed[kSwitches] = {};
    u32 old[kSwitches] = {};
    for (u32 i = 0; i < kSwitches; ++i) {
        // Every policy is marked, whether or not its position changes.
        markPolicyDirty(policies_[i]);
        agreed[i] = agreedValue(policies_[i]);
        // Old positions come from the caches, not the hardware, and are all read before any field
        // is replaced.
        old[i] = fieldOf(registerOf(i).value, kLayout[i].shift, kPositionMask);
    }
    // putField keeps 2 bits, so an agreed position of 5 is written as 1.
    for (u32 i = 0; i < kSwitches; ++i) putField(registerOf(i), kLayout[i].shift, kPositionMask, agreed[i]);
    // When disabled only the caches change, yet the settling timers below still start for moved
    // switches, in the bank that session.direction picks.
    if (enabled_) {
        // Flushes run RxSw1, TxSw1, P0, P1; the first error skips the later flushes and every
        // timer start.
        if (!flushIf(switches_->SwitchControl_RxSw1, force, status)) return;
        if (!flushIf(switches_->SwitchControl_TxSw1, force, status)) return;
        if (!flushIf(switches_->SwitchControl_P0, force, status)) return;
        if (!flushIf(switches_->SwitchControl_P1, force, status)) return;
    }
    // The unmasked position is compared, so a position above 3 restarts its timer at every commit.
    for (u32 i = 0; i < kSwitches; ++i)
        if (force || agreed[i] != old[i]) startSharedTimer(timers_, session.direction, uids_[i], status);
}

}  // namespace nVEXAK000
