// Output services of the kernel abstraction layer: formatting, the debugger print and halt.
#pragma once

#include <cstdarg>

#include "core/platform/types.h"

extern "C" {

// Formats into at most size bytes; -1 when the text did not fit.
int nQOKAL100_vsnPrintf(char* buffer, u64 size, const char* format, va_list arguments);
int nQOKAL100_vsprintf(char* buffer, const char* format, va_list arguments);
// Receives one finished line.
void nQOKAL100_printToDebugger(const char* line);
// Ends the kernel; does not return.
[[noreturn]] void nQOKAL250_halt(const char* component, const char* file, u64 line, const char* message);

}  // extern "C"
