/*
 * Holds two lookup tables that map rising x points to values, and returns one value from each for
 * a given x. The constructor fixes the kind and loads one table; setTable reloads either table,
 * but only for that kind. getSettlingValues needs both tables filled.
 */
#include "core/primitives/framework/delta_settling_data.h"

#include "core/primitives/framework/framework_codes.h"

namespace cbak {

DeltaSettlingData::DeltaSettlingData(const u32* values, const u32* xPoints, u32 count, u32 tableIndex, u32 kind,
                                     bool interpolate, tStatus& status)
    : kind_(kind) {
    tables_[0].interpolate = interpolate;
    setTable(values, xPoints, count, tableIndex, kind, interpolate, status);
}

DeltaSettlingData::~DeltaSettlingData() = default;

void DeltaSettlingData::setTable(const u32* values, const u32* xPoints, u32 count, u32 tableIndex, u32 kind,
                                 bool interpolate, tStatus& status) {
    if (status.isFatal()) return;
    // A different kind is refused, so both tables share the constructor's kind.
    if (kind != kind_) {
        QO_SET_STATUS(status, kPrimitiveDuplicate);
        return;
    }
    // An index above 1 is ignored without an error.
    if (tableIndex > 1) return;
    if (count != 0 && (values == nullptr || xPoints == nullptr)) {
        QO_SET_STATUS(status, kPrimitiveMissing);
        return;
    }
    // x points must rise strictly; interpolated tables also need non-decreasing values, which
    // keeps the step in lookup from going negative.
    for (u32 i = 1; i < count; ++i) {
        if (xPoints[i] <= xPoints[i - 1] || (interpolate && values[i] < values[i - 1])) {
            QO_SET_STATUS(status, kPrimitiveDuplicate);
            return;
        }
    }
    // Built aside and swapped in, so a failed allocation keeps the table as it was.
    Table fresh;
    fresh.values.append(values, values + count, status);
    fresh.x.append(xPoints, xPoints + count, status);
    if (status.isFatal()) return;
    fresh.interpolate = interpolate;
    Table& table = tables_[tableIndex];
    table.values = static_cast<qohtl::Vector<u32>&&>(fresh.values);
    table.x = static_cast<qohtl::Vector<u32>&&>(fresh.x);
    table.interpolate = interpolate;
}

u32 DeltaSettlingData::lookup(u32 tableIndex, u32 x) const {
    if (tableIndex > 1) return 0;
    const Table& table = tables_[tableIndex];
    const u64 n = table.x.size();
    if (n == 0) return 0;
    // x at or below the first point gives the first value, at or above the last point the last
    // value; a single point answers every x.
    if (n == 1 || x <= table.x[0]) return table.values[0];
    if (x >= table.x[n - 1]) return table.values[n - 1];
    // First point at or above x: x[i - 1] < x <= x[i].
    u64 low = 1;
    u64 high = n - 1;
    while (low < high) {
        const u64 mid = low + (high - low) / 2;
        if (table.x[mid] < x) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    const u64 i = low;
    // Without interpolation the upper point's value is used: points {10, 20} with values {100,
    // 200} give 200 for x = 15.
    if (!table.interpolate) return table.values[i];
    // The step of the values times the distance into the interval needs 64 bits; the quotient is at most
    // the step, so the sum stays within the two values.
    const u64 step = static_cast<u32>(table.values[i] - table.values[i - 1]);
    const u64 into = x - table.x[i - 1];
    const u64 width = table.x[i] - table.x[i - 1];
    // With interpolation the same x gives 100 + 100 * 5 / 10 = 150.
    return table.values[i - 1] + static_cast<u32>(step * into / width);
}

void DeltaSettlingData::getSettlingValues(u32 x, u32& value0, u32& value1, tStatus& status) const {
    if (status.isFatal()) return;
    // An empty table leaves both outputs untouched.
    if (tables_[0].x.empty() || tables_[1].x.empty()) {
        QO_SET_STATUS(status, kPrimitiveMissing);
        return;
    }
    value0 = lookup(0, x);
    value1 = lookup(1, x);
}

}  // namespace cbak
