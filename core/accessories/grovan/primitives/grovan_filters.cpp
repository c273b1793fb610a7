/*
 * Implements the LO, RF-in and RF-out filter primitives of a Grovan head. Each one writes fields
 * of a path control register on the bias board and starts settling timers after a write. The
 * topology index (checked by acceptHeadIndex) picks each primitive's component numbers from the
 * per-head tables. The LO filter keeps no value of its own: deploy hands the value to a
 * SuggestedSettingsListModePolicy, and commit asks grovanPolicyDemandsWrite whether to write it.
 * The in and out filters keep pending values in their element table, write them on commit and
 * start settling timers when forced or when the register changed.
 */
#include "core/accessories/grovan/primitives/grovan_filters.h"

namespace nVEXAK000 {

namespace {

constexpr u8 kLoFilterComponents[2] = {63, 67};
constexpr u8 kInFilterComponents[2] = {62, 66};
constexpr u8 kOutFilterAComponents[2] = {60, 64};
constexpr u8 kOutFilterBComponents[2] = {61, 65};
constexpr u8 kOutSwitchComponents[2] = {150, 152};

constexpr u32 kFilterField = 0x03000000;  // bits 24-25 of RxPathControl and TxPathControl
constexpr u32 kFilterShift = 24;
constexpr u32 kOutFilterBField = 0x00000F00;  // bits 8-11 of TxPathControl
constexpr u32 kOutFilterBShift = 8;

u32 bank(const ConfigV1ki::SessionInformation& session) {
    // A session direction of 1 uses the receive timer bank; any other direction uses the transmit
    // bank.
    return session.direction == 1 ? SharedTimerManager::kReceiveBank : SharedTimerManager::kTransmitBank;
}

}  // namespace

bool grovanPolicyDemandsWrite(SuggestedSettingsListModePolicy& policy, rfvrdreserve::ReservationClientID client,
                              u32& value, tStatus& status) {
    const u32 current = policy.currentSettings;
    const bool suggestion = policy.isSuggestion(current);
    // When the current setting is a suggestion, the suggested value is the one to write.
    value = suggestion ? policy.getSuggestedValue(current) : current;
    bool write = false;
    const rfvrdreserve::ReservationClientID holder = policy.currentHolder;
    // With no holder, the value is always written.
    if (holder.isNull()) {
        write = true;
    } else if (status.isNotFatal()) {
        auto* holderRecord = policy.getReservation(holder, status);
        // The client's reservation is fetched only when the holder's was found; if either is
        // missing, nothing is written.
        auto* clientRecord = holderRecord != nullptr ? policy.getReservation(client, status) : nullptr;
        if (clientRecord != nullptr) {
            if (holder == client) {
                // Example: the holder is the client, its list mode is active and the value is a
                // suggestion, so no write happens. Any other combination for the holder writes.
                write = !(clientRecord->listModeActive && suggestion);
            } else {
                // For a client that is not the holder, the write happens only when neither side is
                // in list mode.
                write = !clientRecord->listModeActive && !holderRecord->listModeActive;
            }
        }
    }
    // commitPending is set only when a write is chosen.
    if (write) policy.commitPending = true;
    return write;
}

void grovanDeployToPolicy(SuggestedSettingsListModePolicy& policy, rfvrdreserve::ReservationClientID client,
                          u32 value, tStatus& status) {
    policy.deploySettings(client, value, status);
}

// ---- LO filter -----------------------------------------------------------------------------------

tGrovanLOFilterPrimitiveImpl::tGrovanLOFilterPrimitiveImpl(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                                           SharedTimerManager* sharedTimers,
                                                           SuggestedSettingsListModePolicy* policy,
                                                           ListenerVector& listeners, tStatus& status)
    : bias_(bias),
      sharedTimers_(sharedTimers),
      policy_(policy),
      component_(kGrovanUnsetComponent),
      uid_{},
      timerAdded_(false) {
    if (status.isFatal() || !acceptHeadIndex(topologyIndex, status)) return;
    component_ = kLoFilterComponents[topologyIndex];
    uid_ = uidOf(ConfigV1ki::kFilterGroup, component_);
    // The filter answers LO messages of both engines.
    addListener(listeners, uid_, kLOConfigFamily, kTransmitSide, kGrovanLoFilterSettingId, status);
    addListener(listeners, uid_, kLOConfigFamily, kReceiveSide, kGrovanLoFilterSettingId, status);
    if (status.isFatal()) return;
    sharedTimers_->addComponent(uid_, status);
    if (status.isFatal()) return;
    // Set only after addComponent succeeded, so the destructor removes only a component that was
    // actually added.
    timerAdded_ = true;
    // Components are sorted again after every addition.
    sharedTimers_->sortComponents(status);
    reset(status);
}

tGrovanLOFilterPrimitiveImpl::~tGrovanLOFilterPrimitiveImpl() {
    if (!timerAdded_) return;
    tStatus ignored;
    sharedTimers_->removeComponent(uid_, ignored);
}

bool tGrovanLOFilterPrimitiveImpl::isValidFilter(u32, tStatus&) const {
    // Every filter value is accepted.
    return true;
}

void tGrovanLOFilterPrimitiveImpl::deploy(const ConfigV1ki::FilterSetting& setting,
                                          rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    if (setting.target.component != component_) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    // The value goes to the policy; commit later decides whether to write it.
    grovanDeployToPolicy(*policy_, client, setting.value, status);
}

u32* tGrovanLOFilterPrimitiveImpl::findSwitchValue(u8, tStatus& status) {
    // The LO filter has no switch, so a lookup reports not supported and returns null.
    if (status.isNotFatal()) cbak::reportNotSupported(status);
    return nullptr;
}

void tGrovanLOFilterPrimitiveImpl::reset(tStatus& status) {
    if (status.isFatal()) return;
    // The default becomes the policy's coerced setting, not a register write.
    policy_->setCoercedSettings(kDefaultValue);
}

void tGrovanLOFilterPrimitiveImpl::commit(u32 settingId, const ConfigV1ki::SessionInformation& session, bool force,
                                          tStatus& status) {
    if (status.isFatal()) return;
    if (settingId != kGrovanLoFilterSettingId) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    u32 value = 0;
    const bool write = grovanPolicyDemandsWrite(*policy_, session.client, value, status);
    auto& reg = bias_->LoPathControl;
    // storeField takes a mask and an already shifted value, as in the in and out filters; here the
    // mask is bit 0 of LoPathControl.
    if (write || force) storeField(reg, 1u, value);
    // Without force, an unchanged register is neither flushed nor timed.
    if (force || reg.dirty) {
        reg.flush(status, true);
        sharedTimers_->startTimer(bank(session), uid_, status);
    }
    // Settings are marked committed only when nothing failed.
    if (status.isNotFatal()) policy_->markSettingsCommitted(status);
}

void tGrovanLOFilterPrimitiveImpl::setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting& setting,
                                                      tStatus& status) {
    if (status.isFatal()) return;
    // A nonzero ioKind selects the transmit bank and zero selects the receive bank.
    sharedTimers_->setTimerCount(ioKind != 0 ? SharedTimerManager::kTransmitBank : SharedTimerManager::kReceiveBank,
                                 setting, status);
}

void tGrovanLOFilterPrimitiveImpl::onListAbort(tStatus& status) {
    // Re-reads LoPathControl into its cached value after a list abort.
    bias_->LoPathControl.refresh(status);
}

// ---- Shared part of the in and out filters -------------------------------------------------------

void tGrovanFilterPrimitiveBase::storeSettings(const ConfigV1ki::FilterSetting* settings, u32 count, u16 group,
                                               tStatus& status) {
    if (!acceptSettingList(settings, count, status)) return;
    for (u32 i = 0; i < count; ++i) {
        const ConfigV1ki::FilterSetting& setting = settings[i];
        // A setting must match the group and a known component; on the first miss the loop stops
        // with kPrimitiveNotFound, but earlier entries of the list stay stored.
        RFFilterSettings* e = setting.target.group == group ? element(setting.target.component) : nullptr;
        if (e == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
            return;
        }
        e->value = setting.value;
    }
}

// ---- RF in filter --------------------------------------------------------------------------------

tGrovanRFInFilterPrimitive::tGrovanRFInFilterPrimitive(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                                       cbak::SettlingTimerHandler* acquisition,
                                                       ListenerVector& listeners, tStatus& status)
    : tGrovanFilterPrimitiveBase(bias, acquisition), component_(kGrovanUnsetComponent) {
    if (status.isFatal() || !acceptHeadIndex(topologyIndex, status)) return;
    component_ = kInFilterComponents[topologyIndex];
    addElement(component_, uidOf(ConfigV1ki::kFilterGroup, component_), status);
    // The in filter listens on the receive side only.
    addListener(listeners, uidOf(ConfigV1ki::kFilterGroup, component_), kRFConfigFamily, kReceiveSide,
                kGrovanFilterSettingId, status);
    reset(status);
}

void tGrovanRFInFilterPrimitive::ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting* settings, u32 count,
                                                     tStatus& status) {
    storeSettings(settings, count, ConfigV1ki::kFilterGroup, status);
}

void tGrovanRFInFilterPrimitive::ConfigV1_sendMessage(const u32&, const ConfigV1_MessageType& type,
                                                      tStatus& status) {
    if (status.isFatal()) return;
    if (type == kMessageCommit) {
        commit(false, status);
    } else if (type == kMessageInitAfterFpgaLoad) {
        // Init after an FPGA load goes through resetAndCommit; every other message type is
        // kPrimitiveMissing.
        resetAndCommit(status);
    } else {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
    }
}

void tGrovanRFInFilterPrimitive::onListAbort(tStatus&) {
    // Marking the register dirty makes the next commit flush it even when the values are
    // unchanged.
    bias_->RxPathControl.dirty = true;
}

void tGrovanRFInFilterPrimitive::reset(tStatus& status) {
    setValue(component_, kDefaultValue, status);
}

void tGrovanRFInFilterPrimitive::commit(bool force, tStatus& status) {
    if (status.isFatal()) return;
    auto& reg = bias_->RxPathControl;
    // The register is re-read before the field is stored, so the other bits written back come from
    // the register.
    rereadForRewrite(reg, status);
    const u32 value = valueOf(component_, status);
    if (status.isFatal()) return;
    // Example: value 2 gives 0x02000000 in bits 24-25. Only this field is changed.
    storeField(reg, kFilterField, value << kFilterShift);
    if (!force && !reg.dirty) return;
    reg.flush(status, true);
    // Settling timers start only after a flush.
    settling_->startSettlingTimers(uidOf(ConfigV1ki::kFilterGroup, component_), status);
}

// ---- RF out filter -------------------------------------------------------------------------------

tGrovanRFOutFilterPrimitive::tGrovanRFOutFilterPrimitive(u8 topologyIndex, tGrovanBiasControlMap* bias,
                                                         cbak::SettlingTimerHandler* generation,
                                                         ListenerVector& listeners, tStatus& status)
    : tGrovanFilterPrimitiveBase(bias, generation),
      filterA_(kGrovanUnsetComponent),
      filterB_(kGrovanUnsetComponent),
      switch_(kGrovanUnsetComponent),
      switchKey_(0) {
    if (status.isFatal() || !acceptHeadIndex(topologyIndex, status)) return;
    filterA_ = kOutFilterAComponents[topologyIndex];
    filterB_ = kOutFilterBComponents[topologyIndex];
    switch_ = kOutSwitchComponents[topologyIndex];
    // The switch key puts the switch group in the upper 16 bits and the component below them, so
    // it cannot collide with the filter elements, which are keyed by component alone.
    switchKey_ = (static_cast<u32>(ConfigV1ki::kSwitchGroup) << 16) | switch_;
    const ConfigV1ki::ComponentUID uids[3] = {uidOf(ConfigV1ki::kFilterGroup, filterA_),
                                              uidOf(ConfigV1ki::kFilterGroup, filterB_),
                                              uidOf(ConfigV1ki::kSwitchGroup, switch_)};
    addElement(filterA_, uids[0], status);
    addElement(filterB_, uids[1], status);
    addElement(switchKey_, uids[2], status);
    for (const auto& uid : uids) {
        addListener(listeners, uid, kRFConfigFamily, kTransmitSide, kGrovanFilterSettingId, status);
    }
    reset(status);
}

void tGrovanRFOutFilterPrimitive::ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting* settings, u32 count,
                                                      tStatus& status) {
    if (!acceptSettingList(settings, count, status)) return;
    // Only the two filter elements take filter settings; the path switch is a switch.
    for (u32 i = 0; i < count; ++i) {
        const ConfigV1ki::ComponentUID& uid = settings[i].target;
        // Each filter setting must target the filter group and filter A or B; on the first miss
        // the loop stops, and earlier entries stay set.
        if (uid.group != ConfigV1ki::kFilterGroup || (uid.component != filterA_ && uid.component != filterB_)) {
            QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
            return;
        }
        setValue(uid.component, settings[i].value, status);
        if (status.isFatal()) return;
    }
}

void tGrovanRFOutFilterPrimitive::ConfigV1_setSwitches(u32, const ConfigV1ki::SwitchSetting* settings, u32 count,
                                                       tStatus& status) {
    if (!acceptSettingList(settings, count, status)) return;
    for (u32 i = 0; i < count; ++i) {
        // Only the group is checked, not the component, so every switch-group setting sets the
        // single path switch and the last one in the list wins.
        if (settings[i].target.group != ConfigV1ki::kSwitchGroup) {
            QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
            return;
        }
        setValue(switchKey_, settings[i].value, status);
        if (status.isFatal()) return;
    }
}

void tGrovanRFOutFilterPrimitive::ConfigV1_sendMessage(const u32&, const ConfigV1_MessageType& type,
                                                       tStatus& status) {
    if (status.isFatal()) return;
    // Both commit and init-after-load commit without force; other message types are ignored
    // without an error.
    if (type == kMessageCommit || type == kMessageInitAfterFpgaLoad) commit(false, status);
}

void tGrovanRFOutFilterPrimitive::onListAbort(tStatus&) {
    // Marking the register dirty makes the next commit flush it even when the values are
    // unchanged.
    bias_->TxPathControl.dirty = true;
}

void tGrovanRFOutFilterPrimitive::reset(tStatus& status) {
    setValue(filterA_, kDefaultFilterA, status);
    setValue(filterB_, kDefaultFilterB, status);
    setValue(switchKey_, kDefaultSwitch, status);
}

void tGrovanRFOutFilterPrimitive::commit(bool force, tStatus& status) {
    if (status.isFatal()) return;
    auto& reg = bias_->TxPathControl;
    rereadForRewrite(reg, status);
    const u32 a = valueOf(filterA_, status);
    const u32 b = valueOf(filterB_, status);
    const u32 path = valueOf(switchKey_, status);
    if (status.isFatal()) return;
    // The old fields are read after the re-read and before the store, so the comparisons below are
    // against the register as just read.
    const u32 oldFilter = fieldOf(reg.value, kFilterField, kFilterShift);
    const u32 oldB = fieldOf(reg.value, kOutFilterBField, kOutFilterBShift);
    // Path 1 forces filter field 3, path 2 forces 0, and any other path uses filter A. Example:
    // path 0 and a = 2 store 0x02000000; b = 5 stores 0x500.
    const u32 selected = path == 1 ? 3 : (path == 2 ? 0 : a);
    storeField(reg, kFilterField, selected << kFilterShift);
    storeField(reg, kOutFilterBField, b << kOutFilterBShift);
    if (force || reg.dirty) reg.flush(status, true);
    // The switch timers start when the selected filter field changes, whether filter A or the path
    // caused the change.
    if (force || selected != oldFilter) {
        settling_->startSettlingTimers(uidOf(ConfigV1ki::kSwitchGroup, switch_), status);
    }
    // Filter B has its own settling timers, started only when its field changed or on force.
    if (force || b != oldB) settling_->startSettlingTimers(uidOf(ConfigV1ki::kFilterGroup, filterB_), status);
}

}  // namespace nVEXAK000
