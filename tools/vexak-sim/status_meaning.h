// What a status code means, for every output of vexak-sim and its --json documents: one table, made at
// build time from the codes' definitions in core/ and the comments beside them (tools/statusgen), so a
// meaning cannot drift from its code. The texts live in host programs only, never in the core.
#pragma once

#include <cstdint>
#include <string>

#include "tools/statusgen/status_table.h"

namespace simstatus {

// The table's entry for status, or null when no constant of core/ has that value.
inline const statustable::Code* find(int64_t status) {
    size_t low = 0, high = statustable::kCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (statustable::kCodes[middle].value < status)
            low = middle + 1;
        else
            high = middle;
    }
    return low < statustable::kCount && statustable::kCodes[low].value == status ? &statustable::kCodes[low]
                                                                                 : nullptr;
}

// "success" for 0, the table's meaning for a code of the driver, else what kind of status it is.
inline const char* meaning(int64_t status) {
    if (status == 0) return "success";
    if (const statustable::Code* code = find(status)) return code->meaning;
    return status < 0 ? "an error code the driver does not define"
                      : "a warning code the driver does not define";
}

// A status as text shows it: "-52018 (a hardware check failed: ...)"; a success is "0" alone.
inline std::string withMeaning(int64_t status) {
    return status == 0 ? std::string("0") : std::to_string(status) + " (" + meaning(status) + ")";
}

}  // namespace simstatus
