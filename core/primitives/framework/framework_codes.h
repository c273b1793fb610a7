// Status codes of the primitive framework.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace cbak {

constexpr i64 kPrimitiveAllocationFailed = nQOAPALS100::kStatusMemoryFull;  // -52000
constexpr i64 kPrimitiveNotSupported = nQOAPALS100::kStatusNotSupported;    // -52002: operation or command
constexpr i64 kPrimitiveDuplicate =
    nQOAPALS100::kStatusInvalidParameter;                         // -52003: duplicate or out of range
constexpr i64 kPrimitiveMissing = nQOAPALS100::kStatusBadSize;    // -52005: null list, no resources
constexpr i64 kPrimitiveNotFound = nQOAPALS100::kStatusNotFound;  // -52006: not registered, bad engine
constexpr i64 kPrimitiveCheckOutOfRange = nQOAPALS100::kStatusHardwareCheckFailed;  // -52018
constexpr i64 kSettlingArgumentOutOfRange = -1074097810;  // settling wait or interrupt count out of range
constexpr i64 kListContextOfNoEngine = -1074097800;       // a list-mode context of neither engine
constexpr i64 kIfwPartNotBuilt = -1074100464;             // instruction-framework part not built

// Reports "not supported" the way the primitive interface's defaults do.
inline void reportNotSupported(nQOAPALS100::tStatus& status) {
    QO_SET_STATUS(status, kPrimitiveNotSupported);
}

}  // namespace cbak
