/*
 * Turns the gain settings of a Grovan head into attenuator fields and, on the transmit side, the
 * on/off bit. Each Impl keeps one element per component: a setting only updates an element's
 * value, and commit writes the codes into DsaControlRx or DsaControlTx. Commit flushes a register
 * when forced or dirty, and starts settling timers for each component whose field moved.
 * onListAbort marks the registers dirty, so the next commit is forced and rewrites and re-settles
 * everything.
 */
#include "core/accessories/grovan/primitives/grovan_gains.h"

namespace nVEXAK000 {

namespace {

// Rows are indexed by head topology index and columns by element. The receive side uses only two
// columns (count_ is 2), so its trailing 0 is never copied.
constexpr u8 kInGainComponents[2][3] = {{230, 231, 0}, {234, 235, 0}};
constexpr u8 kOutGainComponents[2][3] = {{210, 211, 212}, {213, 214, 215}};
// Each attenuator is a 7-bit field. Codes are value + 1, so the valid values 0..63 give codes
// 1..64, all within the mask.
constexpr u32 kAttenuatorMask = 0x7F;
constexpr u32 kInShifts[2] = {16, 24};
constexpr u32 kOutShifts[2] = {0, 8};
constexpr u32 kOutEnable = 1u << 16;  // TxPathControl
constexpr u32 kOutEnableElement = 2;

}  // namespace

void tGrovanGainImplBase::build(u8 topologyIndex, const u8 (*components)[3], u32 side, ListenerVector& listeners,
                                tStatus& status) {
    // A rejected index returns here, leaving components_ at kGrovanUnsetComponent and adding no
    // elements or listener records.
    if (status.isFatal() || !acceptHeadIndex(topologyIndex, status)) return;
    for (u32 i = 0; i < count_; ++i) components_[i] = components[topologyIndex][i];
    for (u32 i = 0; i < count_ && status.isNotFatal(); ++i) {
        elements_.add(components_[i], uidOf(ConfigV1ki::kGainGroup, components_[i]), status);
    }
    for (u32 i = 0; i < count_; ++i) {
        addListener(listeners, uidOf(ConfigV1ki::kGainGroup, components_[i]), kRFConfigFamily, side,
                    kGrovanGainSettingId, status);
    }
}

void tGrovanGainImplBase::setGain(const ConfigV1ki::GainSetting& setting, rfvrdreserve::ReservationClientID,
                                  tStatus& status) {
    if (status.isFatal()) return;
    // Only stores the value; no register is touched until commit. The reservation client is
    // ignored, so the last setting from any client wins.
    RFGainSettings* e = element(setting.target.component);
    if (e == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    e->value = setting.value;
}

template <typename TRegister>
bool tGrovanGainImplBase::applyAttenuator(TRegister& reg, u32 i, u32 shift, bool forced, ConfigV1_MessageType type,
                                          tStatus& status) {
    // Worked case: value 4 gives code 5. With an old field of 10, a first pass (message 6) leaves
    // 10 and reports no change, and the later full commit writes 5. Raising from 5 to 10 is
    // written on either pass.
    const u32 code = valueOf(i, status) + 1;
    if (status.isFatal()) return false;
    const u32 mask = kAttenuatorMask << shift;
    const u32 old = fieldOf(reg.value, mask, shift);
    // The first pass only raises attenuation: a lower code waits for the second pass.
    if (!forced && type == kMessageCommitFirstPass && code < old) return false;
    storeField(reg, mask, code << shift);
    // The result reports whether the field itself moved, and that decides whether this component's
    // settling timers start.
    return fieldOf(reg.value, mask, shift) != old;
}

// ---- RF in gain ----------------------------------------------------------------------------------

tGrovanRFInGainPrimitiveImpl::tGrovanRFInGainPrimitiveImpl(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                                           cbak::SettlingTimerHandler* acquisition,
                                                           ListenerVector& listeners, tStatus& status)
    : tGrovanGainImplBase(bias, acquisition, 2) {
    build(topologyIndex, kInGainComponents, kReceiveSide, listeners, status);
    init(status);
}

void tGrovanRFInGainPrimitiveImpl::init(tStatus& status) {
    for (u32 i = 0; i < count_; ++i) setValue(i, kDefaultAttenuation, status);
}

void tGrovanRFInGainPrimitiveImpl::commit(u32 settingId, ConfigV1_MessageType type,
                                          const ConfigV1ki::SessionInformation&, tStatus& status, bool force) {
    if (status.isFatal()) return;
    auto& reg = bias_->DsaControlRx;
    // This is taken before the attenuators are applied. A register left dirty by onListAbort
    // therefore forces the write, allows a first pass to lower codes, and starts every settling
    // timer.
    const bool forced = force || reg.dirty;
    if (settingId != kGrovanGainSettingId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    bool changed[2] = {};
    for (u32 i = 0; i < 2; ++i) changed[i] = applyAttenuator(reg, i, kInShifts[i], forced, type, status);
    if (status.isFatal()) return;
    if (forced || reg.dirty) reg.flush(status, true);
    for (u32 i = 0; i < 2; ++i) {
        if (forced || changed[i]) settling_->startSettlingTimers(uidOf(ConfigV1ki::kGainGroup, components_[i]), status);
    }
}

void tGrovanRFInGainPrimitiveImpl::onListAbort(tStatus&) {
    // The hardware may still hold a list's value. Marking the shadow dirty makes the next commit
    // forced, so it rewrites both fields.
    bias_->DsaControlRx.dirty = true;
}

// ---- RF out gain ---------------------------------------------------------------------------------

tGrovanRFOutGainPrimitiveImpl::tGrovanRFOutGainPrimitiveImpl(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                                             cbak::SettlingTimerHandler* generation,
                                                             ListenerVector& listeners, tStatus& status)
    : tGrovanGainImplBase(bias, generation, 3) {
    build(topologyIndex, kOutGainComponents, kTransmitSide, listeners, status);
    init(status);
}

void tGrovanRFOutGainPrimitiveImpl::init(tStatus& status) {
    setValue(0, kDefaultAttenuation, status);
    setValue(1, kDefaultAttenuation, status);
    setValue(kOutEnableElement, 0, status);
}

void tGrovanRFOutGainPrimitiveImpl::commit(u32 settingId, ConfigV1_MessageType type,
                                           const ConfigV1ki::SessionInformation&, tStatus& status, bool force) {
    if (status.isFatal()) return;
    auto& dsa = bias_->DsaControlTx;
    auto& path = bias_->TxPathControl;
    const bool forced = force || dsa.dirty;
    rereadForRewrite(path, status);
    if (status.isFatal()) return;
    if (settingId != kGrovanGainSettingId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    bool changed[2] = {};
    for (u32 i = 0; i < 2; ++i) changed[i] = applyAttenuator(dsa, i, kOutShifts[i], forced, type, status);
    if (status.isFatal()) return;
    if (forced || dsa.dirty) dsa.flush(status, true);
    for (u32 i = 0; i < 2; ++i) {
        if (forced || changed[i]) settling_->startSettlingTimers(uidOf(ConfigV1ki::kGainGroup, components_[i]), status);
    }
    const u32 enable = valueOf(kOutEnableElement, status);
    if (status.isFatal()) return;
    const u32 oldEnable = fieldOf(path.value, kOutEnable, 16);
    // The first pass only switches the output off; switching it on waits for the second, even forced.
    if (!(type == kMessageCommitFirstPass && enable > oldEnable)) storeField(path, kOutEnable, (enable & 1u) << 16);
    // Only bit 0 of the element is used, so a value of 3 writes 1. Worked case: going from off (0)
    // to on (1) on message 6 stores nothing and enableChanged stays false. The full commit then
    // stores the bit and starts the on/off component's timers.
    const bool enableChanged = fieldOf(path.value, kOutEnable, 16) != oldEnable;
    if (forced || path.dirty) path.flush(status, true);
    if (forced || enableChanged) {
        settling_->startSettlingTimers(uidOf(ConfigV1ki::kGainGroup, components_[kOutEnableElement]), status);
    }
}

void tGrovanRFOutGainPrimitiveImpl::onListAbort(tStatus&) {
    bias_->DsaControlTx.dirty = true;
    // Both registers the transmit commit writes are marked. dsa.dirty alone already makes the next
    // commit forced for the attenuators and the on/off control alike.
    bias_->TxPathControl.dirty = true;
}

}  // namespace nVEXAK000
