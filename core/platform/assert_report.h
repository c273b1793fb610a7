// The two entry points for a failed or doubtful assertion: a line on the trace stream, and a halt
// unless the assertion is only a warning.
#pragma once

#include "core/platform/types.h"

extern "C" {

// One trace line: header (tag 105, plain), then "ASSERTION FAILED: " for kind "default",
// "ASSERTION WARNING: " for "warning", otherwise "ASSERTION FAILED (<kind>): ", then the text.
// A null kind reads as "default".
void reportAssertion(const char* kind, const char* component, u32 version, u32 number, const char* file,
                     const char* text);
// Halts with "APAL debug break" unless kind is "warning" (a null kind halts).
void debugBreak(const char* kind);

}  // extern "C"
