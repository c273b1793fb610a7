/*
 * Implements the Sulmar head's gain primitives. A set call either records a value or deploys it to
 * a reservation policy. A commit turns the values into register codes and reads each field's old
 * code. It writes into the cached register shadows only the moves that stepMoves or pathMoves
 * allow, flushes what changed, and starts settling timers for the components that moved. The LO-in
 * and RF chain gains keep their values locally and use their own settling handler. The RF in/out
 * and LO common gains read agreed values from policies and use shared timers. A fatal status on
 * entry makes every method return without effect.
 */
#include "core/accessories/sulmar/primitives/sulmar_gains.h"

#include "core/accessories/sulmar/sulmar_amp_helper.h"
#include "core/platform/features.h"

namespace nVEXAK000 {

using namespace nSulmarPrimitives;

namespace {

// Six-bit attenuator step field, so values 0–63 fit; kDefault 63 is the field's largest value.
constexpr u32 kLoStepMask = 0x3F;
// The IF step sits in bits 2–5 of the IF attenuator register.
constexpr u32 kIfShift = 2;
constexpr u32 kIfMask = 0xF;
constexpr u32 kNibble = 0xF;
// The RF in/out amplifier path occupies bits 8–11 of each port's switch control register.
constexpr u32 kL2PathShift = 8;
constexpr u32 kL2PathMask = 0xF;
// Bit offsets of the three six-bit LO common steps in one register: step 0 at bits 0–5, step 1 at
// 8–13, step 2 at 16–21.
constexpr u32 kLoCommonShifts[3] = {0, 8, 16};

// Force overrides the first-pass flag, so a forced commit is never judged as a first pass by
// stepMoves or pathMoves.
bool firstPassOf(ConfigV1_MessageType type, bool force) { return type == kMessageCommitFirstPass && !force; }

}  // namespace

// LO-in gain.

tSulmarLOInGainPrimitiveImpl::tSulmarLOInGainPrimitiveImpl(bool tx, u8 headIndex, tSulmarDSAs* dsas,
                                                           cbak::SettlingTimerHandler* handler, bool enabled,
                                                           ListenerVector& listeners, tStatus& status)
    : tx_(tx), dsas_(dsas), handler_(handler), enabled_(enabled), uid_{}, recorded_(kDefault) {
    // componentFor chooses by headIndex: Tx uses 124 on head 0 and 144 on head 1, Rx uses 131 and
    // 151.
    const u8 component = tx ? componentFor(headIndex, 124, 144, status) : componentFor(headIndex, 131, 151, status);
    uid_ = uidOf(ConfigV1ki::kGainGroup, component);
    addListener(listeners, uid_, kLOConfigFamily, tx ? kTransmitSide : kReceiveSide, kLoGainPrimitiveId, status);
    // The register map is refreshed only when the dual-bias toggle is on and construction has not
    // already failed.
    if (featureToggleZR1LinkDualBias() && status.isNotFatal() && dsas_ != nullptr) dsas_->refreshRegMap(status);
    recorded_ = kDefault;
}

void tSulmarLOInGainPrimitiveImpl::setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID,
                                           tStatus& status) {
    if (status.isFatal()) return;
    // Only the component byte is compared. The value gets no range check here and stays recorded
    // until the next commit.
    if (setting.target.component != uid_.component) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    recorded_ = setting.value;
}

void tSulmarLOInGainPrimitiveImpl::init(tStatus& status) {
    // Resets only the recorded value; hardware changes on the next commit.
    if (status.isNotFatal()) recorded_ = kDefault;
}

void tSulmarLOInGainPrimitiveImpl::commit(u32, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation&,
                                          tStatus& status, bool force) {
    if (status.isFatal() || dsas_ == nullptr) return;
    auto& reg = dsas_->DigAttnCtrl_LODSA;
    // The old field is read before any write so stepMoves can judge the transition from old to
    // new.
    const u32 old = reg.value & kLoStepMask;
    // The ready-wait happens only when enabled; a disabled primitive still edits the shadow.
    if (enabled_) waitAttenuatorReady(reg, status, aborts_);
    if (status.isFatal()) return;
    if (stepMoves(firstPassOf(type, force), old, recorded_ & kLoStepMask)) putField(reg, 0, kLoStepMask, recorded_);
    // Dirty is captured before the flush so the timer decision reflects what this commit put into
    // the shadow.
    const bool wasDirty = reg.dirty;
    // A failed flush skips the timers. When the primitive is disabled nothing is flushed, but a
    // dirty shadow still starts the timers.
    if (enabled_ && !flushIf(reg, force, status)) return;
    if (force || wasDirty) startHandlerTimers(handler_, uid_, status);
}

// RF-out and RF-in chains.

namespace {
using tChain = tSulmarRFChainGainImpl;
// Tx chain: IF step, RF step A, RF step B, path. The path field is four bits wide, and modes 0, 1,
// 2 give codes 5, 10, 0.
constexpr tChain::tLayout kOutLayout = {
    {tChain::tElement::ifStep, tChain::tElement::rfStepA, tChain::tElement::rfStepB, tChain::tElement::path},
    {120, 121, 122, 123},
    {140, 141, 142, 143},
    kTransmitSide,
    0xF,
    {5, 10, 0},
};
// Rx chain puts the RF steps before the IF step, with the path on component 127. Its path field is
// six bits wide, with codes 34, 17, 0.
constexpr tChain::tLayout kInLayout = {
    {tChain::tElement::rfStepA, tChain::tElement::rfStepB, tChain::tElement::ifStep, tChain::tElement::path},
    {128, 129, 130, 127},
    {148, 149, 150, 147},
    kReceiveSide,
    0x3F,
    {34, 17, 0},
};
// Indexed by tElement value, not chain position: in the Rx layout element 2 is ifStep and gets 15.
// The path default 2 selects code 0 in both layouts.
constexpr u32 kChainDefaults[] = {15, 11, 11, 2};  // IF step, RF step A, RF step B, path mode
u32 defaultOf(tChain::tElement kind) { return kChainDefaults[static_cast<u32>(kind)]; }
}  // namespace

// Records start at value 0. The final init overwrites them with the kind defaults after the
// listeners are registered.
tSulmarRFChainGainImpl::tSulmarRFChainGainImpl(const tLayout& layout, u8 headIndex, tSulmarDSAs* dsas,
                                               arm::tCachedRecord<u32>* pathReg, cbak::SettlingTimerHandler* handler,
                                               bool enabled, ListenerVector& listeners, tStatus& status)
    : layout_(layout), dsas_(dsas), pathReg_(pathReg), handler_(handler), enabled_(enabled), records_{} {
    for (u32 i = 0; i < kElements; ++i) {
        const u8 component = componentFor(headIndex, layout.head0[i], layout.head1[i], status);
        records_[i] = RFGainSettings{uidOf(ConfigV1ki::kGainGroup, component), 0};
    }
    for (u32 i = 0; i < kElements; ++i)
        addListener(listeners, records_[i].uid, kRFConfigFamily, layout.listenerSide, kGainPrimitiveId, status);
    if (featureToggleZR1LinkDualBias() && status.isNotFatal() && dsas_ != nullptr) dsas_->refreshRegMap(status);
    init(status);
}

// Linear search; the first matching component wins, and nullptr means no element owns it.
RFGainSettings* tSulmarRFChainGainImpl::getSetting(u8 component) {
    for (RFGainSettings& r : records_)
        if (r.uid.component == component) return &r;
    return nullptr;
}

void tSulmarRFChainGainImpl::setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID,
                                     tStatus& status) {
    if (status.isFatal()) return;
    RFGainSettings* r = getSetting(setting.target.component);
    if (r == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    // The pointer difference gives the element index, which selects the element's kind in the
    // layout.
    const u32 element = static_cast<u32>(r - records_);
    // Only the IF step is bounded here. RF steps and path modes are checked at commit by
    // getControlWord and getPathSwitchCode.
    if (layout_.kinds[element] == tElement::ifStep && setting.value > kMaxIfStep) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    r->value = setting.value;
}

// An unknown component here reports kStatusBadSize rather than kStatusNotFound, and no per-kind
// limit applies.
void tSulmarRFChainGainImpl::setSettingValue(u8 component, u32 value, tStatus& status) {
    if (status.isFatal()) return;
    RFGainSettings* r = getSetting(component);
    if (r == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    r->value = value;
}

u32 tSulmarRFChainGainImpl::getPathSwitchCode(u32 mode, tStatus& status) const {
    if (status.isFatal()) return 0;
    // Modes index pathCodes, so only 0–2 exist: mode 1 returns 10 on the Tx chain and 17 on the Rx
    // chain.
    if (mode > 2) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return 0;
    }
    return layout_.pathCodes[mode];
}

void tSulmarRFChainGainImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    for (u32 i = 0; i < kElements; ++i) records_[i].value = defaultOf(layout_.kinds[i]);
}

void tSulmarRFChainGainImpl::commit(u32, ConfigV1_MessageType type, const ConfigV1ki::SessionInformation&,
                                    tStatus& status, bool force) {
    // A chain built with null switches has a null pathReg_ and commits nothing.
    if (status.isFatal() || dsas_ == nullptr || pathReg_ == nullptr) return;
    auto& rf = dsas_->DigAttnCtrl_RFDSAs;
    auto& ifReg = dsas_->DigAttnCtrl_IFDSA;
    // 1. Codes of the recorded values.
    u32 codes[kElements] = {};
    // All four values are converted first, so a conversion that leaves the status fatal ends the
    // commit before any register is touched.
    for (u32 i = 0; i < kElements && status.isNotFatal(); ++i) {
        const u32 value = records_[i].value;
        switch (layout_.kinds[i]) {
            case tElement::ifStep: codes[i] = value; break;
            case tElement::rfStepA:
            case tElement::rfStepB: codes[i] = tSulmarADRF5474Helper::getControlWord(value, status); break;
            case tElement::path: codes[i] = getPathSwitchCode(value, status); break;
        }
    }
    if (status.isFatal()) return;
    // 2. The codes the shadows hold now.
    const u32 oldIf = fieldOf(ifReg.value, kIfShift, kIfMask);
    const u32 oldA = fieldOf(rf.value, 0, kNibble);
    const u32 oldB = fieldOf(rf.value, 4, kNibble);
    const u32 oldPath = fieldOf(pathReg_->value, 0, layout_.pathMask);
    // 3. Both attenuators ready.
    if (enabled_) {
        waitAttenuatorReady(rf, status, aborts_);
        waitAttenuatorReady(ifReg, status, aborts_);
        if (status.isFatal()) return;
    }
    // 4. Into the shadows, the first pass moving codes one way only.
    const bool firstPass = firstPassOf(type, force);
    // Step A and step B share the RF register, so rfOld keeps each step's pre-commit code; step 6
    // uses it to tell which nibble changed.
    u32 rfOld[kElements] = {};
    for (u32 i = 0; i < kElements; ++i) {
        const u32 code = codes[i];
        switch (layout_.kinds[i]) {
            case tElement::ifStep:
                if (stepMoves(firstPass, oldIf, code)) putField(ifReg, kIfShift, kIfMask, code);
                break;
            case tElement::rfStepA:
                rfOld[i] = oldA;
                if (stepMoves(firstPass, oldA, code)) putField(rf, 0, kNibble, code);
                break;
            case tElement::rfStepB:
                rfOld[i] = oldB;
                if (stepMoves(firstPass, oldB, code)) putField(rf, 4, kNibble, code);
                break;
            case tElement::path:
                // pathMoves receives the codes of modes 0 and 1 to judge the path transition.
                if (pathMoves(firstPass, oldPath, code, layout_.pathCodes[0], layout_.pathCodes[1]))
                    putField(*pathReg_, 0, layout_.pathMask, code);
                break;
        }
    }
    const bool rfDirty = rf.dirty;
    const bool ifDirty = ifReg.dirty;
    const bool pathDirty = pathReg_->dirty;
    // 5. Write what changed.
    if (enabled_) {
        // Flush order is RF, IF, then the board's path register through flushPath. A failed RF or
        // IF flush skips the remaining flushes and every timer.
        if (!flushIf(rf, force, status) || !flushIf(ifReg, force, status)) return;
        flushPath(force, status);
        if (status.isFatal()) return;
    }
    // 6. Settling timers of what moved.
    for (u32 i = 0; i < kElements; ++i) {
        bool moved = force;
        switch (layout_.kinds[i]) {
            case tElement::ifStep: moved = moved || ifDirty; break;
            case tElement::rfStepA:
            // Dirty alone cannot say which RF step moved. For example, if A stays at code 3 and B
            // goes from 4 to 6, the register is dirty but only B's timer starts.
            case tElement::rfStepB: moved = moved || (codes[i] != rfOld[i] && rfDirty); break;
            case tElement::path: moved = moved || pathDirty; break;
        }
        if (moved) startHandlerTimers(handler_, records_[i].uid, status);
    }
}

// Overloads are chosen by the switches pointer's static type. The body never uses the pointer, so
// a null pointer still selects its layout.
const tSulmarRFChainGainImpl::tLayout& rfChainLayout(const nZR1::nTxBiasSwitchesRegMap::tTxBiasSwitchesRegMap*) {
    return kOutLayout;
}
const tSulmarRFChainGainImpl::tLayout& rfChainLayout(const nZR1::nRxBiasSwitchesRegMap::tRxBiasSwitchesRegMap*) {
    return kInLayout;
}

// RF in/out gain: the front end's amplifier paths.

tSulmarRFInOutGainPrimitiveImpl::tSulmarRFInOutGainPrimitiveImpl(u8 headIndex, tSwitches* switches,
                                                                 SharedTimerManager* timers,
                                                                 tSulmarReservationPolicies* policies, bool enabled,
                                                                 ListenerVector& listeners, tStatus& status)
    : tSulmarReservableGainImpl<2>(timers, 0), switches_(switches), enabled_(enabled) {
    // Without a policies source the policies stay null from the base initializer.
    if (policies != nullptr) {
        policies_[0] = policies->getFemP0AmpPathPolicy();
        policies_[1] = policies->getFemP1AmpPathPolicy();
    }
    // Port 0 uses components 125 and 145, port 1 uses 126 and 146; setUp registers each on both
    // sides.
    static constexpr u8 kHead0[2] = {125, 126};
    static constexpr u8 kHead1[2] = {145, 146};
    static constexpr u32 kSides[2] = {kReceiveSide, kTransmitSide};
    setUp(headIndex, kHead0, kHead1, kRFConfigFamily, kGainPrimitiveId, kSides, listeners, status);
    init(status);
}

void tSulmarRFInOutGainPrimitiveImpl::setGain(const ConfigV1ki::GainSetting& setting,
                                              rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    for (u32 port = 0; port < 2; ++port) {
        // The full uid is compared. The value goes to the port's policy rather than being stored
        // here.
        if (sameUid(setting.target, uids_[port])) {
            deployTo(policies_[port], client, setting.value, status);
            return;
        }
    }
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
}

void tSulmarRFInOutGainPrimitiveImpl::commit(u32 id, ConfigV1_MessageType type,
                                             const ConfigV1ki::SessionInformation& session, tStatus& status,
                                             bool force) {
    if (status.isFatal() || switches_ == nullptr) return;
    if (id != kGainPrimitiveId) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    arm::tCachedRecord<u32>* regs[2] = {&switches_->SwitchControl_P0, &switches_->SwitchControl_P1};
    u32 codes[2] = {};
    u32 old[2] = {};
    for (u32 port = 0; port < 2; ++port) {
        // The policy's agreed value, not the last set call, decides each port's mode.
        markPolicyDirty(policies_[port]);
        const u32 mode = agreedValue(policies_[port]);
        // A mode above 2 on either port aborts before any register write; a valid mode of 1 gives
        // code 10.
        if (mode > 2) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        codes[port] = kPathCodes[mode];
        old[port] = fieldOf(regs[port]->value, kL2PathShift, kL2PathMask);
    }
    const bool firstPass = firstPassOf(type, force);
    for (u32 port = 0; port < 2; ++port)
        if (pathMoves(firstPass, old[port], codes[port], kPathCodes[0], kPathCodes[1]))
            putField(*regs[port], kL2PathShift, kL2PathMask, codes[port]);
    // Flushes only when enabled; a failed P0 flush stops P1 and the timers.
    if (enabled_) {
        if (!flushIf(switches_->SwitchControl_P0, force, status)) return;
        if (!flushIf(switches_->SwitchControl_P1, force, status)) return;
    }
    // A timer starts when the requested code differs from the pre-commit field, or when forced.
    // The check uses the requested code, not the register after flushing.
    for (u32 port = 0; port < 2; ++port)
        if (force || codes[port] != old[port]) startSharedTimer(timers_, session.direction, uids_[port], status);
}

// LO common gain: the LO bias board's three step attenuators.

tSulmarLOCommonGainPrimitiveImpl::tSulmarLOCommonGainPrimitiveImpl(u8 headIndex, tLoRegs* lo,
                                                                   SharedTimerManager* timers,
                                                                   tSulmarReservationPolicies* policies,
                                                                   ListenerVector& listeners, tStatus& status)
    : tSulmarReservableGainImpl<3>(timers, kDefault), lo_(lo) {
    if (policies != nullptr) {
        policies_[0] = policies->getLoDsa0Policy();
        policies_[1] = policies->getLoDsa1Policy();
        policies_[2] = policies->getLoDsa2Policy();
    }
    // The three steps use components 132–134 on head 0 and 152–154 on head 1.
    static constexpr u8 kHead0[3] = {132, 133, 134};
    static constexpr u8 kHead1[3] = {152, 153, 154};
    static constexpr u32 kSides[2] = {kTransmitSide, kReceiveSide};
    setUp(headIndex, kHead0, kHead1, kLOConfigFamily, kLoGainPrimitiveId, kSides, listeners, status);
    // Refreshed only under the LO-bias toggle, when construction has not failed and the register
    // block exists.
    if (featureToggleZR1LinkLoBias() && status.isNotFatal() && lo_ != nullptr) lo_->refreshRegMap(status);
    init(status);
}

void tSulmarLOCommonGainPrimitiveImpl::setGain(const ConfigV1ki::GainSetting& setting,
                                               rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    for (u32 step = 0; step < 3; ++step) {
        // Only the component byte is compared; an unknown one reports kStatusInvalidParameter.
        if (setting.target.component == uids_[step].component) {
            deployTo(policies_[step], client, setting.value, status);
            return;
        }
    }
    QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
}

void tSulmarLOCommonGainPrimitiveImpl::commit(u32 id, ConfigV1_MessageType type,
                                              const ConfigV1ki::SessionInformation& session, tStatus& status,
                                              bool force) {
    if (status.isFatal() || lo_ == nullptr) return;
    if (id != kLoGainPrimitiveId) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    auto& reg = lo_->RfDigAttnCtrlReg2;
    u32 values[3] = {};
    u32 old[3] = {};
    for (u32 step = 0; step < 3; ++step) {
        markPolicyDirty(policies_[step]);
        // Agreed values are masked to six bits before comparing and writing.
        values[step] = agreedValue(policies_[step]) & kLoStepMask;
        old[step] = fieldOf(reg.value, kLoCommonShifts[step], kLoStepMask);
    }
    // There is no enabled flag here: the sleeping wait and the flush always run.
    waitAttenuatorReadySleeping(reg, status, aborts_);
    if (status.isFatal()) return;
    const bool firstPass = firstPassOf(type, force);
    for (u32 step = 0; step < 3; ++step)
        if (stepMoves(firstPass, old[step], values[step])) putField(reg, kLoCommonShifts[step], kLoStepMask, values[step]);
    if (!flushIf(reg, force, status)) return;
    for (u32 step = 0; step < 3; ++step) {
        // The field as flushed is compared with its pre-commit value, so a step whose write
        // stepMoves held back starts no timer unless forced.
        if (force || fieldOf(reg.value, kLoCommonShifts[step], kLoStepMask) != old[step])
            startSharedTimer(timers_, session.direction, uids_[step], status);
    }
    // Policies are marked committed only after the writes and timers succeeded; null policies are
    // skipped.
    if (status.isFatal()) return;
    for (auto* policy : policies_)
        if (policy != nullptr) policy->markSettingsCommitted(status);
}

}  // namespace nVEXAK000
