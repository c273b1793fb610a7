// Integers as vexak-sim reads them from its command line and its JSON input: decimal or 0x hexadecimal,
// with an optional minus sign, and nothing else. No octal, fractions, exponents or booleans, and a value
// is never cut to the width it goes into: a value that does not fit is refused with the range that would.
#pragma once

#include <cstdint>
#include <string>

#include "tools/vexak-sim/shown.h"

namespace simnumbers {

// A value as written: its sign and magnitude, so that the range check sees what the user meant.
struct Integer {
    bool negative = false;
    uint64_t magnitude = 0;
};

// On failure error says why.
inline bool parse(const std::string& text, Integer& out, std::string& error) {
    out = {};
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    const auto notInteger = [&] {
        error = simtext::quoted(text) + " is not an integer: give it in decimal or as 0x hexadecimal";
        return false;
    };
    const auto tooLarge = [&] {
        error = simtext::quoted(text) + " does not fit in 64 bits";
        return false;
    };
    if (digits.empty()) return notInteger();
    uint64_t value = 0;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        if (digits.size() == 2) return notInteger();
        for (size_t i = 2; i < digits.size(); ++i) {
            const char c = digits[i];
            uint64_t d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<uint64_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<uint64_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<uint64_t>(c - 'A' + 10);
            } else {
                return notInteger();
            }
            if (value >> 60 != 0) return tooLarge();
            value = value << 4 | d;
        }
    } else {
        for (const char c : digits)
            if (c < '0' || c > '9') return notInteger();
        // A leading zero reads as octal in C and as an error in JSON: neither is what a user means here.
        if (digits.size() > 1 && digits[0] == '0') {
            error = simtext::quoted(text) + " starts with 0: octal is not read; write it in decimal without the 0, or as 0x "
                    "hexadecimal";
            return false;
        }
        for (const char c : digits) {
            const uint64_t d = static_cast<uint64_t>(c - '0');
            if (value > (UINT64_MAX - d) / 10) return tooLarge();
            value = value * 10 + d;
        }
    }
    out.negative = negative && value != 0;
    out.magnitude = value;
    return true;
}

// The values an integer of that many bytes holds, as text ("0 to 255", "-128 to 127").
inline std::string range(uint32_t bytes, bool isSigned) {
    const uint32_t bits = bytes * 8;
    if (!isSigned)
        return "0 to " + std::to_string(bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1);
    const uint64_t top = uint64_t{1} << (bits - 1);
    return "-" + std::to_string(top) + " to " + std::to_string(top - 1);
}

// Whether the value fits an integer of that many bytes (1 to 8).
inline bool fits(const Integer& value, uint32_t bytes, bool isSigned) {
    const uint32_t bits = bytes * 8;
    if (!isSigned) return !value.negative && (bits >= 64 || value.magnitude < (uint64_t{1} << bits));
    const uint64_t top = uint64_t{1} << (bits - 1);
    return value.negative ? value.magnitude <= top : value.magnitude < top;
}

// The value's bits, two's complement for a negative one (check fits first).
inline uint64_t bits(const Integer& value) {
    return value.negative ? ~value.magnitude + 1 : value.magnitude;
}

// An unsigned value of that many bytes, as text; on failure error says why and names what.
inline bool parseUnsigned(const std::string& text, uint32_t bytes, const std::string& what, uint64_t& out,
                          std::string& error) {
    Integer value;
    if (!parse(text, value, error)) return false;
    if (!fits(value, bytes, false)) {
        error = what + " " + simtext::escaped(text) + " is out of range: " + range(bytes, false);
        return false;
    }
    out = value.magnitude;
    return true;
}

}  // namespace simnumbers
