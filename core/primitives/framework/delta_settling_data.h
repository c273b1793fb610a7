// cbak::DeltaSettlingData: two lookup tables that turn the size of a change (a frequency step, say) into
// the values of an engine's two settling timers, by steps or by linear interpolation.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace cbak {

using nQOAPALS100::tStatus;

class DeltaSettlingData : public nQOAPALS100::tHeapObject {
  public:
    // Kinds: a table for every change, or one used only for rising changes.
    static constexpr u32 kEveryChange = 0;
    static constexpr u32 kRisingChanges = 1;

    // Empty tables of the given kind, then setTable with the same arguments.
    DeltaSettlingData(const u32* values, const u32* xPoints, u32 count, u32 tableIndex, u32 kind, bool interpolate,
                      tStatus& status);
    virtual ~DeltaSettlingData();
    DeltaSettlingData(const DeltaSettlingData&) = delete;
    DeltaSettlingData& operator=(const DeltaSettlingData&) = delete;

    // Replaces table 0 or 1 with the first count points (another index changes nothing). -52003 for a kind
    // other than the object's, x points that do not strictly ascend (two equal points would divide by
    // zero), or an interpolating table whose values fall (its line would wrap below zero); -52005 for
    // a missing array. A refused table leaves the one before.
    void setTable(const u32* values, const u32* xPoints, u32 count, u32 tableIndex, u32 kind, bool interpolate,
                  tStatus& status);
    // value0 from table 0, value1 from table 1; -52005 while either table has no points.
    void getSettlingValues(u32 x, u32& value0, u32& value1, tStatus& status) const;

    u32 kind() const { return kind_; }
    // One table's answer for x (0 for an empty table).
    u32 lookup(u32 tableIndex, u32 x) const;

  private:
    struct Table {
        qohtl::Vector<u32> values;
        qohtl::Vector<u32> x;
        bool interpolate = false;
    };

    Table tables_[2];
    u32 kind_;
};

}  // namespace cbak
