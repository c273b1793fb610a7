/*
 * Provides the run-time's memory and string helpers under the qort names, some as plain loops and
 * the rest forwarded to the layer's copy and formatting routines. Bounded formatting goes through
 * gFormatHook, so replacing that pointer changes what snprintf and vsnprintf produce, while
 * sprintf and vsprintf always call the layer's unbounded formatter.
 */
#include "core/platform/rtl.h"

#include "core/platform/qokal_memory.h"
#include "core/platform/qokal_output.h"

namespace qort {

tFormatHook gFormatHook = &nQOKAL100_vsnPrintf;

void* memset(void* destination, int value, u64 count) {
    // Volatile stores must each be performed, so this loop cannot be folded into a call to memset,
    // which the run-time forwards back here.
    auto* bytes = static_cast<volatile u8*>(destination);
    for (u64 i = 0; i < count; ++i) bytes[i] = static_cast<u8>(value);
    return destination;
}

void* memcpy(void* destination, const void* source, u64 count) {
    return nQOKAL180_memCpy(destination, source, count);
}

void* memmove(void* destination, const void* source, u64 count) {
    return nQOKAL180_memMove(destination, source, count);
}

int memcmp(const void* a, const void* b, u64 count) {
    const auto* left = static_cast<const u8*>(a);
    const auto* right = static_cast<const u8*>(b);
    for (u64 i = 0; i < count; ++i) {
        // Bytes compare as unsigned values: 0x01 against 0xFF gives 1 - 255 = -254, not just a
        // sign.
        if (left[i] != right[i]) return static_cast<int>(left[i]) - static_cast<int>(right[i]);
    }
    return 0;
}

u64 strlen(const char* text) {
    u64 length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

int strcmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // Characters compare as signed chars, and a string that ends first compares lower, so "ab"
        // against "abc" gives -1.
        const signed char left = static_cast<signed char>(*a);
        const signed char right = static_cast<signed char>(*b);
        if (left == 0 && right == 0) return 0;
        if (left == 0) return -1;
        if (right == 0) return 1;
        if (left < right) return -1;
        if (left > right) return 1;
    }
}

int vsprintf(char* buffer, const char* format, va_list arguments) {
    return nQOKAL100_vsprintf(buffer, format, arguments);
}

int sprintf(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = nQOKAL100_vsprintf(buffer, format, arguments);
    va_end(arguments);
    return result;
}

int vsnprintf(char* buffer, u64 size, const char* format, va_list arguments) {
    return gFormatHook(buffer, size, format, arguments);
}

int snprintf(char* buffer, u64 size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = gFormatHook(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

}  // namespace qort
