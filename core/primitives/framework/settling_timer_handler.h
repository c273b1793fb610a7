// cbak::SettlingTimerHandler: one per engine. It remembers, per ComponentUID, a fixed pair of settling
// values (after I/O, after lock) or delta tables, and loads the engine's two settling controls from
// them. An identifier is driven either by fixed values or by deltas, decided by the first call that
// names it. The controls are absent until the device binds them once the instruction framework exists;
// loading timers meanwhile reports -1074100464.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/map.h"
#include "core/platform/status.h"
#include "core/primitives/framework/config_records.h"
#include "core/primitives/framework/delta_settling_data.h"

namespace wqtifwprim {
class SettlingControl;
}

namespace cbak {

// Loads count into *control when there is one; an absent control is left alone.
void setSettlingControlCount(wqtifwprim::SettlingControl** control, u32 count, tStatus& status);

class SettlingTimerHandler : public nQOAPALS100::tHeapObject {
  public:
    struct SettlingDataProperties {
        bool deltaEnabled;    // driven by delta tables
        bool risingSeparate;  // rising changes use their own tables
    };

    SettlingTimerHandler(wqtifwprim::SettlingControl* control0, wqtifwprim::SettlingControl* control1);
    virtual ~SettlingTimerHandler();
    SettlingTimerHandler(const SettlingTimerHandler&) = delete;
    SettlingTimerHandler& operator=(const SettlingTimerHandler&) = delete;

    // The engine's first and second settling controls (null: not built).
    void setSettlingControls(wqtifwprim::SettlingControl* control0, wqtifwprim::SettlingControl* control1);
    wqtifwprim::SettlingControl* control0() const { return control0_; }
    wqtifwprim::SettlingControl* control1() const { return control1_; }

    // Stores the setting under its target; -52005 for an identifier driven by deltas.
    void setSettlingAfterIO(const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    void setSettlingAfterLock(const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    // Loads both controls from the stored setting; nothing for an identifier without one.
    void startSettlingTimers(const ConfigV1ki::ComponentUID& uid, tStatus& status);
    void startSettlingTimersAfterLock(const ConfigV1ki::ComponentUID& uid, tStatus& status);
    const ConfigV1ki::SettlingSetting* getSettlingAfterIO(const ConfigV1ki::ComponentUID& uid) const;
    const ConfigV1ki::SettlingSetting* getSettlingAfterLock(const ConfigV1ki::ComponentUID& uid) const;

    // Sets table `tableIndex` of the identifier's delta data (the rising data when risingSeparate);
    // -52005 for an identifier driven by fixed values. A refused table changes nothing.
    void setDeltaSettling(const ConfigV1ki::ComponentUID& uid, const u32* values, const u32* xPoints, u32 count,
                          u32 tableIndex, bool risingSeparate, bool interpolate, tStatus& status);
    // Loads the controls with the tables' values for the change from oldValue to newValue.
    void applyDeltaSettling(const ConfigV1ki::ComponentUID& uid, u32 newValue, u32 oldValue, tStatus& status);
    // First control value0, then second control value1; -1074100464 for each absent control.
    void programSettlingTimers(u32 value0, u32 value1, tStatus& status);

    const SettlingDataProperties* getProperties(const ConfigV1ki::ComponentUID& uid) const;

  private:
    using SettingMap = MemoryManagedITLMap<ConfigV1ki::ComponentUID, ConfigV1ki::SettlingSetting>;
    using PropertiesMap = MemoryManagedITLMap<ConfigV1ki::ComponentUID, SettlingDataProperties>;
    using DeltaMap = MemoryManagedITLMap<ConfigV1ki::ComponentUID, DeltaSettlingData*>;

    void storeFixed(SettingMap& map, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    void startFrom(const SettingMap& map, const ConfigV1ki::ComponentUID& uid, tStatus& status);
    static void destroyTables(DeltaMap& map);

    wqtifwprim::SettlingControl* control0_;
    wqtifwprim::SettlingControl* control1_;
    SettingMap afterIO_;
    SettingMap afterLock_;
    PropertiesMap properties_;
    DeltaMap delta_;
    DeltaMap deltaRising_;
};

}  // namespace cbak
