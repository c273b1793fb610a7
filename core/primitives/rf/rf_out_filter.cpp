/*
 * Records transmit filter requests and turns them into two fields of the IfTx switches register.
 * ConfigV1_setFilters stores a path number (0..3) in the path map, whose one entry is created by
 * the constructor. ConfigV1_setReservableSwitches hands a filter-switch position to the
 * reservation policy. Neither of these touches hardware. commit reads both values back: a non-zero
 * switch position selects the bypass codes, otherwise the path's row from the shared
 * FilterUtilities table, and the result is written to bits 1-0 and 5-4. saveDeployedSettings and
 * restoreDeployedSettings copy the path map's values to saved_ and back around a list.
 */
#include "core/primitives/rf/rf_out_filter.h"

#include "core/primitives/rf/rf_out_filter_paths.h"

namespace nVEXAK000 {

// The path map gets one entry, keyed by kPath's component with value 0; finding that key already
// present is reported as kPrimitiveMissing. Both listeners are registered under kFilterTargetId
// even when status is fatal, and resetSettings then sets path and switch to 0 without writing the
// register.
tTessorRFOutFilterPrimitive::tTessorRFOutFilterPrimitive(nIfTxRegMap::tIfTxRegMap* ifTx,
                                                         cbak::SettlingTimerHandler* transmitHandler,
                                                         tTessorReservationPolicies& policies,
                                                         ListenerVector& listeners, tStatus& status)
    : haveSaved_(false), ifTx_(ifTx), transmitHandler_(transmitHandler), filterSwitch_(&policies.aux0Switch1) {
    if (status.isNotFatal()) {
        if (paths_.find(kPath.component) != nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        } else {
            paths_.insert(kPath.component, 0, status);
        }
    }
    addListener(listeners, kPath, kRFConfigFamily, kTransmitSide, kFilterTargetId, status);
    addListener(listeners, kFilterSwitch, kRFConfigFamily, kTransmitSide, kFilterTargetId, status);
    if (status.isNotFatal()) resetSettings(status);
}

// Null only when the constructor did not insert the path entry; every caller treats that as
// kPrimitiveMissing.
u32* tTessorRFOutFilterPrimitive::pathEntry() {
    PathMap::Element* element = paths_.find(kPath.component);
    return element != nullptr ? &element->value : nullptr;
}

void tTessorRFOutFilterPrimitive::ConfigV1_sendMessage(const u32&, const ConfigV1_MessageType&, tStatus&) {}

// Settings are applied in order and the first bad one ends the call, so earlier entries keep their
// new values. Example: [{value 2}, {value 5}] stores path 2, then fails on 5 with
// kPrimitiveMissing. Only components already in the map are accepted, which here means kPath's.
void tTessorRFOutFilterPrimitive::ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting* settings, u32 count,
                                                      tStatus& status) {
    if (status.isFatal()) return;
    if (count == 0 || settings == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const ConfigV1ki::FilterSetting& setting = settings[i];
        if (setting.value > kHighestPath) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        if (setting.target.group != ConfigV1ki::kFilterGroup) {
            QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
            return;
        }
        PathMap::Element* element = paths_.find(setting.target.component);
        if (element == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
            return;
        }
        element->value = setting.value;
    }
}

// Every setting must name exactly kFilterSwitch; its value is handed to the policy for client. The
// loop also stops once deploySettings leaves status fatal.
void tTessorRFOutFilterPrimitive::ConfigV1_setReservableSwitches(u32, const ConfigV1ki::SwitchSetting* settings,
                                                                 u32 count, rfvrdreserve::ReservationClientID client,
                                                                 tStatus& status) {
    if (status.isFatal()) return;
    if (count == 0 || settings == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        const ConfigV1ki::SwitchSetting& setting = settings[i];
        if (setting.target.group != kFilterSwitch.group || setting.target.component != kFilterSwitch.component) {
            QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
            return;
        }
        filterSwitch_->deploySettings(client, setting.value, status);
    }
}

void tTessorRFOutFilterPrimitive::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting& setting,
                                                     tStatus& status) {
    if (status.isFatal()) return;
    transmitHandler_->setSettlingAfterIO(setting, status);
}

// The entries are counted first because saved_ is sized before the copy. Values are copied in
// iteration order, and restoreDeployedSettings walks the map in the same order to put each value
// back.
void tTessorRFOutFilterPrimitive::saveDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    u64 count = 0;
    for (auto* e = paths_.first(); e != nullptr; e = paths_.next(e)) ++count;
    saved_.resize(count, status);
    if (status.isFatal()) return;
    u64 i = 0;
    for (auto* e = paths_.first(); e != nullptr; e = paths_.next(e)) saved_[i++] = e->value;
    haveSaved_ = true;
}

void tTessorRFOutFilterPrimitive::restoreDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    // Without a saved list the entries stay as they are.
    if (!haveSaved_) return;
    u64 i = 0;
    // Stops at whichever runs out first, the map or saved_, so any entries beyond the saved count
    // keep their current values.
    for (auto* e = paths_.first(); e != nullptr && i < saved_.size(); e = paths_.next(e)) e->value = saved_[i++];
}

void tTessorRFOutFilterPrimitive::onListInitiate(tStatus&) {}

// Marks the switches register dirty, so the next commit's refreshIfDirty reads it back before the
// fields are changed.
void tTessorRFOutFilterPrimitive::onListAbort(tStatus&) {
    ifTx_->Switches.dirty = true;
}

// Power-on state: path 0 and filter switch 0 through setCoercedSettings, with no client. Nothing
// reaches hardware until commit.
void tTessorRFOutFilterPrimitive::resetSettings(tStatus& status) {
    if (status.isFatal()) return;
    u32* path = pathEntry();
    if (path == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    *path = 0;
    filterSwitch_->setCoercedSettings(0);
}

void tTessorRFOutFilterPrimitive::init(tStatus& status) {
    if (status.isFatal()) return;
    resetSettings(status);
    commit(status, true);
}

void tTessorRFOutFilterPrimitive::commit(tStatus& status, bool force) {
    if (status.isFatal()) return;
    auto& switches = ifTx_->Switches;
    // The refresh comes before the old fields are read, so the change test below compares against
    // a register copy that is not stale.
    refreshIfDirty(switches, status);
    if (status.isFatal()) return;
    filterSwitch_->commitPending = true;
    const u32 switchValue = filterSwitch_->currentSettings;
    const u32* path = pathEntry();
    if (path == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    u32 low = kBypassLow;
    u32 high = kBypassHigh;
    // Example: switch 0 and path 1 selects row {1, 2}, giving bits 1-0 = 1 and bits 5-4 = 2. Any
    // non-zero switch gives bits 1-0 = 3 and bits 5-4 = 0.
    if (switchValue == 0) {
        // The table is filled at driver load; a row that is missing there ends the commit.
        const FilterUtilities::RFOutFilterSettings* row = FilterUtilities::findRFOutFilterPath(*path);
        if (row == nullptr) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        low = row->lowCode;
        high = row->highCode;
    }
    const u32 oldLow = switches.getBits0_1();
    const u32 oldHigh = switches.getBits4_5();
    switches.setBits0_1(static_cast<u8>(low)).setBits4_5(static_cast<u8>(high));
    switches.flush(status, force);
    // If either field changed, or on force, timers start for both the path identifier and the
    // switch identifier.
    if (low != oldLow || high != oldHigh || force) {
        transmitHandler_->startSettlingTimers(kPathSettling, status);
        transmitHandler_->startSettlingTimers(kFilterSwitch, status);
    }
    filterSwitch_->markSettingsCommitted(status);
}

}  // namespace nVEXAK000
