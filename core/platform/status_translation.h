// The fixed translation between the platform's codes and the abstraction layer's code set.
#pragma once

#include "core/platform/types.h"

namespace nQOAPALS100 {

// Platform code to the layer's code a callback hands back; -51001 for anything not in the table.
i32 toKernelStatus(i64 code);
// Layer code to the platform code a wrapper stores; -52008 for anything not in the table.
i64 fromKernelStatus(i32 code);

}  // namespace nQOAPALS100
