/*
 * Implements the status object's rules: a code is stored only when it outranks the one held, and
 * the extended form also keeps the component, a shortened source path, the line and a zero-ended
 * stack of up to ten entries. merge feeds another status through the same setCode rule, dump
 * formats the contents into a caller's buffer, and allocate places a short status on the kernel
 * heap.
 */
#include "core/platform/status.h"

#include "core/platform/qokal_memory.h"
#include "core/platform/rtl.h"

#include <new>

namespace nQOAPALS100 {

namespace {

// Copies at most size bytes of text, zero-filling after its end (strncpy semantics).
void copyZeroFilled(char* destination, const char* text, u64 size) {
    u64 i = 0;
    if (text != nullptr) {
        for (; i < size && text[i] != '\0'; ++i) destination[i] = text[i];
    }
    for (; i < size; ++i) destination[i] = '\0';
}

}  // namespace

tStatus::tStatus(u64 structureSize) : structureSize_(structureSize), code_(0) {
    // tStatusExtended declares its fields without initialisers, so these writes made from the base
    // constructor survive its construction.
    if (structureSize >= kExtendedSize) {
        auto* extended = static_cast<tStatusExtended*>(this);
        extended->component_[0] = '\0';
        extended->file_[0] = '\0';
        extended->line_ = 0;
        extended->stack_[0] = 0;
    }
}

tStatusExtended::tStatusExtended() : tStatus(kExtendedSize) {}

bool tStatus::setCode(i64 code, const char* component, const char* file, u64 line) {
    // Zero accepts any non-zero code, a stored warning (positive) yields only to an error
    // (negative), and a stored error is never replaced. With 5 stored, -3 is taken; 7 over 5 and
    // -3 over -3 are refused.
    if (code_ == 0) {
        if (code == 0) return false;
    } else if (!(code_ > 0 && code < 0)) {
        return false;
    }
    code_ = code;
    if (!isExtended()) return true;

    auto* extended = static_cast<tStatusExtended*>(this);
    copyZeroFilled(extended->component_, component, sizeof(extended->component_));
    extended->component_[sizeof(extended->component_) - 1] = '\0';
    copyZeroFilled(extended->file_, file, sizeof(extended->file_));
    extended->file_[sizeof(extended->file_) - 1] = '\0';
    const u64 fileLength = file == nullptr ? 0 : qort::strlen(file);
    // For a 150-character path, indices 0-48 keep its start, 49 and 50 hold dots, 51-99 take
    // characters 101-149, and index 100 ends it: 100 characters in all.
    if (fileLength > 100) {
        // Keep the first 49 characters, "..", and the last 49.
        extended->file_[49] = '.';
        extended->file_[50] = '.';
        for (u64 i = 0; i < 49; ++i) extended->file_[51 + i] = file[fileLength - 49 + i];
        extended->file_[100] = '\0';
    }
    extended->line_ = line;
    extended->stack_[0] = 0;
    return true;
}

void tStatus::merge(const tStatus& source) {
    const char* component = "";
    const char* file = "";
    u64 line = 0;
    const auto* extendedSource = static_cast<const tStatusExtended*>(&source);
    if (source.isExtended()) {
        component = extendedSource->component_;
        file = extendedSource->file_;
        line = extendedSource->line_;
    }
    // A refused code leaves this status untouched, location and stack included.
    if (!setCode(source.code_, component, file, line)) return;
    if (isExtended() && source.isExtended()) {
        auto* extended = static_cast<tStatusExtended*>(this);
        for (u32 i = 0; i < 10; ++i) {
            extended->stack_[i] = extendedSource->stack_[i];
            if (extendedSource->stack_[i] == 0) break;
        }
    }
}

i64 tStatus::dump(char* buffer, i64 size) const {
    if (buffer == nullptr || size <= 0) return -1;
    i64 n = 0;
    // The bounded formatter reports overflow as -1; any piece that does not fit ends the dump.
    auto fits = [&](int written) {
        // written must stay below the remaining room so the terminator fits: with size 64 and n
        // 40, a 24-character piece ends the dump.
        if (written < 0 || written >= size - n) return false;
        n += written;
        return true;
    };
    if (!fits(qort::snprintf(buffer, static_cast<u64>(size), "\ntStatus contents:\n\tcode = %ld\n", code_))) {
        return -1;
    }
    if (isExtended() && code_ != 0) {
        const auto* extended = static_cast<const tStatusExtended*>(this);
        if (!fits(qort::snprintf(buffer + n, static_cast<u64>(size - n),
                                 "\tcomponent name = %s\n\tfile name: %s\n\tline number = %lu\n\tstack trace:\n",
                                 extended->component_, extended->file_, extended->line_))) {
            return -1;
        }
        for (u32 i = 0; i < 10; ++i) {
            if (!fits(qort::snprintf(buffer + n, static_cast<u64>(size - n), "\t\t0x%016lx\n",
                                     extended->stack_[i]))) {
                return -1;
            }
            // The zero entry that ends the stack is itself printed before the loop stops.
            if (extended->stack_[i] == 0) break;
        }
    }
    return n;
}

tStatus* tStatus::allocate() {
    void* block = nQOKAL100_malloc(sizeof(tStatus));
    if (block == nullptr) return nullptr;
    return new (block) tStatus(kShortSize);
}

}  // namespace nQOAPALS100
