// FilterUtilities: the RF-out filter's path table, one for the whole driver. Each of the four filter
// paths is a pair of codes of the IfTx tSwitches fields (bits 1-0, bits 5-4). The table is built and
// filled once, at driver load, by the run-time's init table, and freed at unload; commits only look rows
// up, so two devices committing at once never write it.
#pragma once

#include "core/platform/containers/map.h"
#include "core/platform/types.h"

namespace nVEXAK000::FilterUtilities {

enum RFOutFilterPaths : u32 { kPath0 = 0, kPath1 = 1, kPath2 = 2, kPath3 = 3 };

struct RFOutFilterSettings {
    u32 lowCode;   // tSwitches bits 1-0
    u32 highCode;  // tSwitches bits 5-4
};

using RFOutFilterPathTable = cbak::MemoryManagedITLMap<RFOutFilterPaths, RFOutFilterSettings>;

constexpr u32 kPathCount = 4;

// Init-table entry: builds the table in its static storage, fills its four rows and registers its
// destruction at unload. A row that could not be added stays missing; a commit that needs it fails.
void initializeRFOutFilterPathTable();

// The row of path, or null (no table, or the row is missing).
const RFOutFilterSettings* findRFOutFilterPath(u32 path);

// The table, null before the init table ran or after unload.
RFOutFilterPathTable* rfOutFilterPathTable();

}  // namespace nVEXAK000::FilterUtilities
