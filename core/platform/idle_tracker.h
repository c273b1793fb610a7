// The composite idle tracker: identifiers that name a client's hardware activity, with a reference
// count and an idle status. Reservation client identifiers are its identifiers.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

extern "C" {

// A new identifier (never 0) holding one reference; 0 with the failure in the status.
u32 rfCompositeIdleTracker_createIdleID(nQOAPALS100::tStatus& status);
// Adds a reference; an identifier not known yet is created with one reference. 0 is refused.
void rfCompositeIdleTracker_increaseReferenceCount(u32 id, nQOAPALS100::tStatus& status);
// Drops a reference; the identifier goes with its last one. Unknown identifiers are refused.
void rfCompositeIdleTracker_releaseIdleID(u32 id, nQOAPALS100::tStatus& status);
// 1 while the identifier's activity is idle, 0 while it is busy.
i32 rfCompositeIdleTracker_getStatus(u32 id, nQOAPALS100::tStatus& status);
void rfCompositeIdleTracker_setStatus(u32 id, bool idle, nQOAPALS100::tStatus& status);

}  // extern "C"
