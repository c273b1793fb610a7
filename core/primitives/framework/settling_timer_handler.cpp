/*
 * Maps each ComponentUID either to fixed settling pairs (one map for after I/O, one for after
 * lock) or to delta tables (one map for every change, one for rising changes). properties_ records
 * which of the two modes an identifier uses: the first store for an identifier creates its entry,
 * and later stores of the other mode are refused. Starting or applying settling yields a pair of
 * values, which programSettlingTimers loads into control0_ and control1_ in that order. The
 * handler owns the DeltaSettlingData objects and deletes them on destruction; the controls are
 * only borrowed.
 */
#include "core/primitives/framework/settling_timer_handler.h"

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/settling_control.h"

namespace cbak {

// No status check here; setTimerCount checks the status itself.
void setSettlingControlCount(wqtifwprim::SettlingControl** control, u32 count, tStatus& status) {
    if (control == nullptr || *control == nullptr) return;
    (*control)->setTimerCount(count, status);
}

namespace {

// Loads one control, or reports that the instruction framework has not built it.
void loadControl(wqtifwprim::SettlingControl* control, u32 count, tStatus& status) {
    // Skipping on an error means a missing first control also keeps the second one from being
    // loaded.
    if (status.isFatal()) return;
    if (control == nullptr) {
        QO_SET_STATUS(status, kIfwPartNotBuilt);
        return;
    }
    control->setTimerCount(count, status);
}

}  // namespace

SettlingTimerHandler::SettlingTimerHandler(wqtifwprim::SettlingControl* control0,
                                           wqtifwprim::SettlingControl* control1)
    : control0_(control0), control1_(control1) {}

SettlingTimerHandler::~SettlingTimerHandler() {
    destroyTables(delta_);
    destroyTables(deltaRising_);
}

void SettlingTimerHandler::destroyTables(DeltaMap& map) {
    // Repeatedly takes the first element until the map is empty, deleting the owned table before
    // erasing its node.
    while (DeltaMap::Element* element = map.first()) {
        delete element->value;
        map.erase(element);
    }
}

void SettlingTimerHandler::setSettlingControls(wqtifwprim::SettlingControl* control0,
                                               wqtifwprim::SettlingControl* control1) {
    control0_ = control0;
    control1_ = control1;
}

void SettlingTimerHandler::storeFixed(SettingMap& map, const ConfigV1ki::SettlingSetting& setting,
                                      tStatus& status) {
    if (status.isFatal()) return;
    PropertiesMap::Element* properties = properties_.find(setting.target);
    // An identifier already using deltas refuses fixed values.
    if (properties != nullptr && properties->value.deltaEnabled) {
        QO_SET_STATUS(status, kPrimitiveMissing);
        return;
    }
    if (SettingMap::Element* stored = map.find(setting.target)) {
        // An existing entry is overwritten in place, and its properties entry already exists.
        stored->value = setting;
        return;
    }
    PropertiesMap::Element* created = nullptr;
    if (properties == nullptr) {
        created = properties_.insert(setting.target, SettlingDataProperties{false, false}, status);
        if (created == nullptr) return;
    }
    // If the setting cannot be stored, the properties entry created just above is removed, so no
    // half-registered identifier remains.
    if (map.insert(setting.target, setting, status) == nullptr && created != nullptr) properties_.erase(created);
}

void SettlingTimerHandler::setSettlingAfterIO(const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
    storeFixed(afterIO_, setting, status);
}

void SettlingTimerHandler::setSettlingAfterLock(const ConfigV1ki::SettlingSetting& setting, tStatus& status) {
    storeFixed(afterLock_, setting, status);
}

void SettlingTimerHandler::startFrom(const SettingMap& map, const ConfigV1ki::ComponentUID& uid, tStatus& status) {
    if (status.isFatal()) return;
    const SettingMap::Element* stored = map.find(uid);
    // An identifier with no stored setting loads nothing and sets no error.
    if (stored == nullptr) return;
    programSettlingTimers(stored->value.value0, stored->value.value1, status);
}

void SettlingTimerHandler::startSettlingTimers(const ConfigV1ki::ComponentUID& uid, tStatus& status) {
    startFrom(afterIO_, uid, status);
}

void SettlingTimerHandler::startSettlingTimersAfterLock(const ConfigV1ki::ComponentUID& uid, tStatus& status) {
    startFrom(afterLock_, uid, status);
}

const ConfigV1ki::SettlingSetting* SettlingTimerHandler::getSettlingAfterIO(const ConfigV1ki::ComponentUID& uid) const {
    const SettingMap::Element* stored = afterIO_.find(uid);
    return stored != nullptr ? &stored->value : nullptr;
}

const ConfigV1ki::SettlingSetting* SettlingTimerHandler::getSettlingAfterLock(
    const ConfigV1ki::ComponentUID& uid) const {
    const SettingMap::Element* stored = afterLock_.find(uid);
    return stored != nullptr ? &stored->value : nullptr;
}

const SettlingTimerHandler::SettlingDataProperties* SettlingTimerHandler::getProperties(
    const ConfigV1ki::ComponentUID& uid) const {
    const PropertiesMap::Element* element = properties_.find(uid);
    return element != nullptr ? &element->value : nullptr;
}

void SettlingTimerHandler::setDeltaSettling(const ConfigV1ki::ComponentUID& uid, const u32* values,
                                            const u32* xPoints, u32 count, u32 tableIndex, bool risingSeparate,
                                            bool interpolate, tStatus& status) {
    if (status.isFatal()) return;
    PropertiesMap::Element* properties = properties_.find(uid);
    PropertiesMap::Element* created = nullptr;
    bool risingBefore = false;
    if (properties != nullptr) {
        // The identifier is registered for fixed values, so a table is refused.
        if (!properties->value.deltaEnabled) {
            QO_SET_STATUS(status, kPrimitiveMissing);
            return;
        }
        risingBefore = properties->value.risingSeparate;
        // risingSeparate is only ever switched on here. A later call for the every-change table
        // leaves an earlier rising registration in place.
        if (risingSeparate) properties->value.risingSeparate = true;
    } else {
        created = properties_.insert(uid, SettlingDataProperties{true, risingSeparate}, status);
        if (created == nullptr) return;
    }

    DeltaMap& map = risingSeparate ? deltaRising_ : delta_;
    // The target map and the data kind follow the same flag: rising tables go to deltaRising_ with
    // kRisingChanges, and all others go to delta_ with kEveryChange.
    const u32 kind = risingSeparate ? DeltaSettlingData::kRisingChanges : DeltaSettlingData::kEveryChange;
    if (DeltaMap::Element* element = map.find(uid)) {
        element->value->setTable(values, xPoints, count, tableIndex, kind, interpolate, status);
    } else {
        DeltaSettlingData* data =
            new (status, true) DeltaSettlingData(values, xPoints, count, tableIndex, kind, interpolate, status);
        // The new object is deleted when its constructor set an error or the map refused it, so
        // nothing is leaked or half-stored.
        if (data != nullptr && (status.isFatal() || map.insert(uid, data, status) == nullptr)) {
            delete data;
        }
    }
    // A refused table leaves the identifier as it was.
    if (status.isFatal()) {
        // Restores properties_: a fresh entry is erased, and an existing one gets its earlier
        // risingSeparate back.
        if (created != nullptr) {
            properties_.erase(created);
        } else if (properties != nullptr) {
            properties->value.risingSeparate = risingBefore;
        }
    }
}

void SettlingTimerHandler::applyDeltaSettling(const ConfigV1ki::ComponentUID& uid, u32 newValue, u32 oldValue,
                                              tStatus& status) {
    if (status.isFatal()) return;
    const PropertiesMap::Element* properties = properties_.find(uid);
    // An identifier with no properties entry is ignored without error.
    if (properties == nullptr) return;
    if (!properties->value.deltaEnabled) {
        QO_SET_STATUS(status, kPrimitiveMissing);
        return;
    }
    const DeltaSettlingData* data = nullptr;
    u32 x = 0;
    // Only a rising change of an identifier with separate rising tables uses deltaRising_. For
    // example, old 10 to new 25 looks up the rising data with x = 15.
    if (oldValue < newValue && properties->value.risingSeparate) {
        const DeltaMap::Element* element = deltaRising_.find(uid);
        if (element == nullptr) {
            QO_SET_STATUS(status, kPrimitiveDuplicate);
            return;
        }
        data = element->value;
        x = newValue - oldValue;
    } else {
        const DeltaMap::Element* element = delta_.find(uid);
        if (element == nullptr) {
            QO_SET_STATUS(status, kPrimitiveMissing);
            return;
        }
        data = element->value;
        // x is the absolute difference, so 25 to 10 also gives x = 15. Equal values give x = 0.
        x = newValue > oldValue ? newValue - oldValue : oldValue - newValue;
    }
    u32 value0 = 0;
    u32 value1 = 0;
    data->getSettlingValues(x, value0, value1, status);
    programSettlingTimers(value0, value1, status);
}

void SettlingTimerHandler::programSettlingTimers(u32 value0, u32 value1, tStatus& status) {
    // Fixed order: value0 goes to the first control, then value1 to the second.
    loadControl(control0_, value0, status);
    loadControl(control1_, value1, status);
}

}  // namespace cbak
