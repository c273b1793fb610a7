// The name a source records for itself (statuses, asserts, halts): its path from the checkout's folder.
// The build maps the checkout's path away from __FILE__ (-ffile-prefix-map=CHECKOUT/=), but Clang reads
// such a map up to the first '=': where the checkout's path holds one, the build names the prefix
// instead (VEXAK_SOURCE_PREFIX), which is skipped here while compiling.
#pragma once

#include <type_traits>

namespace nQOAPALS100 {

constexpr unsigned long sourcePrefixLength(const char* file) {
#ifdef VEXAK_SOURCE_PREFIX
    const char* prefix = VEXAK_SOURCE_PREFIX;
    unsigned long length = 0;
    for (; prefix[length] != '\0'; ++length)
        if (file[length] != prefix[length]) return 0;
    return length;
#else
    (void)file;
    return 0;
#endif
}

}  // namespace nQOAPALS100

#define QO_SOURCE_FILE \
    (&__FILE__[std::integral_constant<unsigned long, ::nQOAPALS100::sourcePrefixLength(__FILE__)>::value])
