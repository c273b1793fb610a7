// The run-time helpers of the system under its own names. The kernel-ready object's run-time
// (core/runtime/) forwards the C library names the compiler emits calls to onto these.
#pragma once

#include <cstdarg>

#include "core/platform/types.h"

namespace qort {

void* memset(void* destination, int value, u64 count);
void* memcpy(void* destination, const void* source, u64 count);
void* memmove(void* destination, const void* source, u64 count);
int memcmp(const void* a, const void* b, u64 count);
u64 strlen(const char* text);
int strcmp(const char* a, const char* b);
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vsprintf(char* buffer, const char* format, va_list arguments);
// Bounded formatting through the debug printer's format hook; -1 on overflow.
int snprintf(char* buffer, u64 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, u64 size, const char* format, va_list arguments);

using tFormatHook = int (*)(char* buffer, u64 size, const char* format, va_list arguments);
// The debug printer's format hook; the layer's vsnPrintf unless replaced.
extern tFormatHook gFormatHook;

}  // namespace qort
