// How a primitive manager hands the settling times of an I/O engine to its primitives: each setting goes
// to the primitive its target names, in order, until one fails. The basecard's manager and the heads'
// share it.
#pragma once

#include "core/primitives/framework/primitive_manager_common.h"

namespace nVEXAK000 {

// A null list with a count is refused with nullListCode and never read; a count of 0 does nothing.
void routeSettlingAfterIO(PrimitiveManagerCommon& common, u32 ioKind, const ConfigV1ki::SettlingSetting* settings,
                          u32 count, i64 nullListCode, tStatus& status);

}  // namespace nVEXAK000
