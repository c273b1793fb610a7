// Small register steps the Drevik power sequences share.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::drevikpower {

using nQOAPALS100::tStatus;

// The cached value with `set` bits set and `clear` bits cleared, written every time.
template <typename TRegister>
void writeBits(TRegister& reg, u32 set, u32 clear, tStatus& status) {
    if (status.isFatal()) return;
    reg.store((reg.value & ~clear) | set);
    reg.flush(status, true);
}

// Reads the register now; its cached value when the read fails or the status holds an error.
template <typename TRegister>
u32 readNow(TRegister& reg, tStatus& status) {
    reg.refresh(status);
    return reg.value;
}

// A step on a fresh status merged into the caller's afterwards, so it runs whatever came before.
template <typename TStep>
void onFreshStatus(tStatus& into, TStep&& step) {
    tStatus fresh(into.getStructureSize());
    step(fresh);
    into.merge(fresh);
}

}  // namespace nVEXAK000::drevikpower
