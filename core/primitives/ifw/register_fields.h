// Field writes with immediate flush on the generated instruction-framework register records: the
// cached value takes the field, and the register is written when that changed it or it was dirty.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace wqtifwprim {

template <typename Record>
void writeField(Record& record, u64 mask, u32 shift, u64 fieldValue, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    using Value = decltype(record.value);
    const u64 merged = (static_cast<u64>(record.value) & ~mask) | ((fieldValue << shift) & mask);
    record.store(static_cast<Value>(merged));
    record.flush(status, false);
}

// A field write that reaches the register on every call, changed or not.
template <typename Record>
void writeFieldAlways(Record& record, u64 mask, u32 shift, u64 fieldValue, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    using Value = decltype(record.value);
    const u64 merged = (static_cast<u64>(record.value) & ~mask) | ((fieldValue << shift) & mask);
    record.store(static_cast<Value>(merged));
    record.flush(status, true);
}

// The whole register.
template <typename Record>
void writeWhole(Record& record, u64 value, nQOAPALS100::tStatus& status) {
    writeField(record, ~u64{0}, 0, value, status);
}

// Type, Edge, Level and MinImportPulseDuration of a trigger control register in one write.
template <typename Record>
void writeTriggerControl(Record& record, u64 type, u64 edge, u64 level, u64 minimumPulseDuration,
                         nQOAPALS100::tStatus& status) {
    constexpr u64 kMask = 0xFFull | (1ull << 8) | (1ull << 10) | (0xFFFFull << 48);
    const u64 fields = (type & 0xFF) | (edge & 1) << 8 | (level & 1) << 10 | (minimumPulseDuration & 0xFFFF) << 48;
    writeField(record, kMask, 0, fields, status);
}

// Low (bits 0-31) or high (bits 32-63) half of a 64-bit register.
template <typename Record>
void writeHalf(Record& record, bool high, u32 value, nQOAPALS100::tStatus& status) {
    writeField(record, high ? 0xFFFFFFFF00000000ull : 0xFFFFFFFFull, high ? 32 : 0, value, status);
}

}  // namespace wqtifwprim
