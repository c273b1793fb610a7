/*
 * Drives the head's RF switches through the bias map's two path-control registers. The in/out path
 * primitive keeps twelve switch settings in per-switch policies. Its commit reads each policy's
 * value and write flag, writes the transmit register and then the receive one, and starts the
 * shared timer of its uid for each switch that moved. The RF-in switch owns bit 28 of the same
 * receive register, holds its one setting in elements_, and re-reads the register when it is dirty
 * before changing it. After a list abort the path primitive refreshes both registers, while the
 * RF-in switch marks its register dirty so the next commit rereads and rewrites it.
 */
#include "core/accessories/grovan/primitives/grovan_switches.h"

#include "core/accessories/grovan/primitives/grovan_filters.h"

namespace nVEXAK000 {

namespace {

// Components of switch n, by topology index.
constexpr u8 kSwitchComponents[2][tGrovanRFInOutPathSwitchPrimitive::kSwitchCount] = {
    {44, 45, 46, 47, 48, 49, 50, 58, 59, 60, 61, 62}, {51, 52, 53, 54, 55, 56, 57, 63, 64, 65, 66, 67}};

// The reg member is not read by commit, which picks the register through kTxOrder and kRxOrder.
enum class PathRegister { kRx, kTx };
struct SwitchField {
    PathRegister reg;
    u32 mask;
    u32 shift;
    // The value init gives each switch's policy.
    u32 defaultValue;
};
// Field and default of switch n.
constexpr SwitchField kSwitchFields[tGrovanRFInOutPathSwitchPrimitive::kSwitchCount] = {
    {PathRegister::kRx, 0x3, 0, 1},  {PathRegister::kRx, 0x10, 4, 0},  {PathRegister::kRx, 0x8, 3, 1},
    {PathRegister::kRx, 0x4, 2, 1},  {PathRegister::kRx, 0x20, 5, 0},  {PathRegister::kRx, 0x40, 6, 1},
    {PathRegister::kRx, 0x80, 7, 0}, {PathRegister::kTx, 0x80, 7, 1},  {PathRegister::kTx, 0x2, 1, 1},
    {PathRegister::kTx, 0x3C, 2, 1}, {PathRegister::kTx, 0x40, 6, 1},  {PathRegister::kRx, 0x100, 8, 1}};
// Commit order: the transmit switches, then the receive ones.
constexpr u32 kTxOrder[] = {7, 8, 9, 10};
// Switch 11 lives in the receive register (mask 0x100), so it belongs to the receive order despite
// its number.
constexpr u32 kRxOrder[] = {0, 1, 2, 3, 4, 5, 6, 11};

constexpr u8 kInSwitchComponents[2] = {154, 155};
// Disjoint from bits 0-8 used by the path switch, so the two primitives' masked stores on
// RxPathControl do not overlap.
constexpr u32 kInSwitchBit = 1u << 28;
// Group of the shared-timer uid; its component is the topology index.
constexpr u16 kPathTimerGroup = 0x8000;

}  // namespace

// ---- In/out path switch --------------------------------------------------------------------------

tGrovanRFInOutPathSwitchPrimitive::tGrovanRFInOutPathSwitchPrimitive(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                                                     SharedTimerManager* sharedTimers,
                                                                     tGrovanSwitchPolicyCollection* policies,
                                                                     ListenerVector& listeners, tStatus& status)
    : topologyIndex_(topologyIndex),
      bias_(bias),
      sharedTimers_(sharedTimers),
      timerUid_{kPathTimerGroup, topologyIndex, 0},
      policies_(policies),
      timerAdded_(false) {
    // A non-head index sets a status and returns before a timer is added, so timerAdded_ stays
    // false and the destructor removes nothing.
    if (status.isFatal() || !acceptHeadIndex(topologyIndex, status)) return;
    sharedTimers_->addComponent(timerUid_, status);
    if (status.isFatal()) return;
    timerAdded_ = true;
    sharedTimers_->sortComponents(status);
    // Every switch commits on messages of both engines.
    for (u32 n = 0; n < kSwitchCount; ++n) {
        const ConfigV1ki::ComponentUID uid = uidOf(ConfigV1ki::kSwitchGroup, component(n));
        addListener(listeners, uid, kRFConfigFamily, kReceiveSide, kGrovanSwitchSettingId, status);
        addListener(listeners, uid, kRFConfigFamily, kTransmitSide, kGrovanSwitchSettingId, status);
    }
    // Runs after the listeners are added, with the same status.
    init(status);
}

// Removal errors are discarded, since a destructor cannot report them.
tGrovanRFInOutPathSwitchPrimitive::~tGrovanRFInOutPathSwitchPrimitive() {
    if (!timerAdded_) return;
    tStatus ignored;
    sharedTimers_->removeComponent(timerUid_, ignored);
}

// An index above 1 or a switch number of 12 or more yields kGrovanUnsetComponent (255).
u8 tGrovanRFInOutPathSwitchPrimitive::component(u32 n) const {
    if (topologyIndex_ > 1 || n >= kSwitchCount) return kGrovanUnsetComponent;
    return kSwitchComponents[topologyIndex_][n];
}

// For example, switch 9 (transmit mask 0x3C) starts with coerced setting 1.
void tGrovanRFInOutPathSwitchPrimitive::init(tStatus& status) {
    if (status.isFatal()) return;
    for (u32 n = 0; n < kSwitchCount; ++n) policies_->getPolicy(n)->setCoercedSettings(kSwitchFields[n].defaultValue);
}

// Only switch-group targets are looked up; an unknown component or another group reports
// kPrimitiveNotFound.
void tGrovanRFInOutPathSwitchPrimitive::setSwitch(const ConfigV1ki::SwitchSetting& setting,
                                                  rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    SuggestedSettingsListModePolicy* policy = setting.target.group == ConfigV1ki::kSwitchGroup
                                                  ? policies_->findPolicyForComponent(setting.target.component)
                                                  : nullptr;
    if (policy == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    grovanDeployToPolicy(*policy, client, setting.value, status);
}

// A non-zero ioKind raises the transmit bank's timer count; zero raises the receive bank's.
void tGrovanRFInOutPathSwitchPrimitive::setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting,
                                                           tStatus& status) {
    if (status.isFatal()) return;
    sharedTimers_->raiseTimerCount(ioKind != 0 ? SharedTimerManager::kTransmitBank : SharedTimerManager::kReceiveBank,
                                   setting, status);
}

// Each policy answer packs the value in its low 32 bits, and any set high bit means the value
// should be written. For example, 0x100000002 gives value 2 with write set. With force, every
// field is stored and every switch starts a timer.
void tGrovanRFInOutPathSwitchPrimitive::commit(u32 settingId, const ConfigV1ki::SessionInformation& session,
                                               tStatus& status, bool force) {
    if (status.isFatal()) return;
    if (settingId != kGrovanSwitchSettingId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    u32 values[kSwitchCount] = {};
    bool write[kSwitchCount] = {};
    for (u32 n = 0; n < kSwitchCount; ++n) {
        const unsigned long answer = policies_->getSettingToCommit(n, session.client, status);
        values[n] = static_cast<u32>(answer & 0xFFFFFFFFul);
        write[n] = (answer >> 32) != 0;
    }
    // Direction 1 selects the receive bank; any other direction selects the transmit bank.
    const u32 bank = session.direction == 1 ? SharedTimerManager::kReceiveBank : SharedTimerManager::kTransmitBank;
    // One register at a time: its fields, one write, then a timer start for each switch that moved.
    auto commitRegister = [&](auto& reg, const u32* order, u32 count) {
        const u32 oldValue = reg.value;
        for (u32 k = 0; k < count; ++k) {
            const SwitchField& f = kSwitchFields[order[k]];
            if (write[order[k]] || force) storeField(reg, f.mask, values[order[k]] << f.shift);
        }
        if (force || reg.dirty) reg.flush(status, true);
        for (u32 k = 0; k < count; ++k) {
            const u32 n = order[k];
            const SwitchField& f = kSwitchFields[n];
            // The shifted value is compared with the register's content from before the stores.
            // For example, switch 9 with value 5 gives 0x14 under mask 0x3C.
            const bool changed = write[n] && ((values[n] << f.shift) & f.mask) != (oldValue & f.mask);
            if (changed || force) sharedTimers_->startTimer(bank, timerUid_, status);
        }
    };
    commitRegister(bias_->TxPathControl, kTxOrder, sizeof(kTxOrder) / sizeof(kTxOrder[0]));
    commitRegister(bias_->RxPathControl, kRxOrder, sizeof(kRxOrder) / sizeof(kRxOrder[0]));
    // Called only after both registers have been handled.
    policies_->markAllCommitted(status);
}

// Reloads both cached registers from the hardware.
void tGrovanRFInOutPathSwitchPrimitive::onListAbort(tStatus& status) {
    bias_->TxPathControl.refresh(status);
    bias_->RxPathControl.refresh(status);
}

// ---- RF in switch --------------------------------------------------------------------------------

tGrovanRFInSwitchPrimitiveImpl::tGrovanRFInSwitchPrimitiveImpl(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                                               cbak::SettlingTimerHandler* acquisition,
                                                               ListenerVector& listeners, tStatus& status)
    : bias_(bias), settling_(acquisition), component_(kGrovanUnsetComponent) {
    // Only the receive side is listened to. Element value 0 is the default that init also sets.
    if (status.isFatal() || !acceptHeadIndex(topologyIndex, status)) return;
    component_ = kInSwitchComponents[topologyIndex];
    elements_.insert(component_, RFSwitchSettings{uidOf(ConfigV1ki::kSwitchGroup, component_), 0}, status);
    addListener(listeners, uidOf(ConfigV1ki::kSwitchGroup, component_), kRFConfigFamily, kReceiveSide,
                kGrovanSwitchSettingId, status);
    init(status);
}

// Null when the constructor returned before inserting the element.
RFSwitchSettings* tGrovanRFInSwitchPrimitiveImpl::element() {
    RFSwitchSettingsMap::Element* e = elements_.find(component_);
    return e != nullptr ? &e->value : nullptr;
}

void tGrovanRFInSwitchPrimitiveImpl::init(tStatus& status) {
    if (status.isFatal()) return;
    RFSwitchSettings* e = element();
    if (e == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    e->value = 0;
}

// Always rejected, so the value changes only through init and restoreDeployedSettings.
void tGrovanRFInSwitchPrimitiveImpl::setSwitch(const ConfigV1ki::SwitchSetting&, rfvrdreserve::ReservationClientID,
                                               tStatus& status) {
    if (status.isFatal()) return;
    cbak::reportNotSupported(status);
}

void tGrovanRFInSwitchPrimitiveImpl::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting,
                                                        tStatus& status) {
    if (status.isFatal()) return;
    settling_->setSettlingAfterIO(setting, status);
}

// The re-read runs before the setting-id check. A register that was dirty stays dirty through
// rereadForRewrite, so it is always flushed here.
void tGrovanRFInSwitchPrimitiveImpl::commit(u32 settingId, const ConfigV1ki::SessionInformation&, tStatus& status,
                                            bool force) {
    if (status.isFatal()) return;
    auto& reg = bias_->RxPathControl;
    rereadForRewrite(reg, status);
    if (status.isFatal()) return;
    if (settingId != kGrovanSwitchSettingId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    const RFSwitchSettings* e = element();
    if (e == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    storeField(reg, kInSwitchBit, e->value != 0 ? kInSwitchBit : 0);
    if (!force && !reg.dirty) return;
    reg.flush(status, true);
    // Settling timers start only after an actual write.
    settling_->startSettlingTimers(uidOf(ConfigV1ki::kSwitchGroup, component_), status);
}

// Holds a single copy. If the element is missing, the resized entry is left as it is.
void tGrovanRFInSwitchPrimitiveImpl::saveDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    saved_.resize(1, status);
    if (status.isFatal()) return;
    const RFSwitchSettings* e = element();
    if (e != nullptr) saved_[0] = *e;
}

// Does nothing until saveDeployedSettings has filled the copy.
void tGrovanRFInSwitchPrimitiveImpl::restoreDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    RFSwitchSettings* e = element();
    if (e != nullptr && saved_.size() > 0) *e = saved_[0];
}

// Marking the register dirty makes the next commit read it back, then rewrite the whole register.
void tGrovanRFInSwitchPrimitiveImpl::onListAbort(tStatus&) {
    bias_->RxPathControl.dirty = true;
}

}  // namespace nVEXAK000
