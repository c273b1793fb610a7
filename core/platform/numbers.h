// Number formatting and parsing, and the small text helpers of the run-time. Digits are 0-9 then
// upper-case A-Z. A base outside 2..36 has no digits (0 and 1 would never end): the writers use base
// 10 for it.
#pragma once

#include "core/platform/types.h"

namespace qort {

// Room enough for any u64 in any base with its prefix ("2#" and 64 digits) and the NUL.
constexpr u64 kNumberTextSize = 72;

// Digits most significant first; 0 gives "0". Returns the position of the NUL.
char* unsignedToString(char* buffer, u64 value, u64 base);
// Exactly width digits with leading zeros; higher digits are dropped; NUL at buffer[width].
// Returns buffer + width.
char* unsignedToStringWidth(char* buffer, u64 value, u64 width, u64 base);
// Base 16: "0x" and the digits; base 10: the digits; any other base: the base in decimal, "#" and
// the digits. Returns the position of the NUL.
char* unsignedToBasedString(char* buffer, u64 value, u64 base);
// Reads what unsignedToBasedString writes (after white space): "0x"/"0X" selects base 16; else a
// decimal number, which becomes the base of the digits after a following "#". Letters are digits in
// base 16 only. Stops at the first other byte. Null text gives 0.
i64 parseBasedUnsigned(const char* text);
// Null gives 0. Skips white space and a leading "0x"/"0X" whatever the base; accumulates
// value * base + digit for 0-9 and, in base 16 only, a-f/A-F; digits are not checked against the base.
u64 parseUnsigned(const char* text, u64 base);
// Exactly width bytes: the last width bytes of a longer source, a shorter one padded with NULs; NUL at
// destination[width]. Null source counts as empty. Returns destination + width (null destination:
// nothing is written and null comes back).
char* copyStringTail(char* destination, const char* source, u64 width);
// Words separated by white space (bytes 9-13 and space); a word that begins with a double quote runs
// to the next double quote; an unterminated quote ends the text. Null gives 0.
u64 countArguments(const char* text);
// Splits text in place by the same rules: arguments[i] points at word i (after its opening quote);
// the byte that ends each word (white space or closing quote) becomes NUL. arguments must hold
// countArguments(text) pointers. Does nothing when any argument is null; context is not otherwise used.
void splitArguments(const void* context, char* text, char** arguments);

}  // namespace qort
