// Copies between kernel memory and the caller's memory for the register access by name: the lookup
// name, the registration list and names, the field format. A failed copy leaves the layer's code,
// translated, in the status.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace armki {

// Copy length bytes from the user address into destination; nothing when the status holds an error
// or length is 0.
void copyFromUser(void* destination, u64 userSource, u64 length, nQOAPALS100::tStatus& status);
// Copy length bytes from source to the user address; nothing when the status holds an error or
// length is 0.
void copyToUser(u64 userDestination, const void* source, u64 length, nQOAPALS100::tStatus& status);

}  // namespace armki
