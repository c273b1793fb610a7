// Fixed-point numbers as the engines' registers hold them: a raw bit pattern with its format
// (signedness, word length, integer word length; the rest of the word is fraction). Beside the value
// type, integer-only conversions (no floating point in the driver): into another format, and to and
// from an integer count of a finer unit, each rounded to nearest with ties away from zero.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qofxptype {

class Configuration {
  public:
    Configuration() : isSigned(false), wordLength(1), integerWordLength(1) {}
    Configuration(bool signedness, u8 bits, i16 integerBits)
        : isSigned(signedness), wordLength(bits), integerWordLength(integerBits) {}
    Configuration(const Configuration&) = default;
    Configuration& operator=(const Configuration&) = default;

    bool operator==(const Configuration& other) const {
        return isSigned == other.isSigned && wordLength == other.wordLength &&
               integerWordLength == other.integerWordLength;
    }
    bool operator!=(const Configuration& other) const { return !(*this == other); }

    // Word lengths 1 to 64 can be converted; the fraction may be negative or longer than the word.
    bool isConvertible() const { return wordLength >= 1 && wordLength <= 64; }
    i32 fractionLength() const { return static_cast<i32>(wordLength) - integerWordLength; }

    bool isSigned;
    u8 wordLength;
    i16 integerWordLength;
};

class Number {
  public:
    Number() : rawBits(0), configuration() {}
    Number(u64 bits, const Configuration& format) : rawBits(bits), configuration(format) {}
    Number(const Number&) = default;
    Number& operator=(const Number&) = default;

    const Configuration& getConfiguration() const { return configuration; }
    Configuration& getConfiguration() { return configuration; }
    u64 getRawBits() const { return rawBits; }

    bool operator==(const Number& other) const {
        return rawBits == other.rawBits && configuration == other.configuration;
    }
    bool operator!=(const Number& other) const { return !(*this == other); }
    // Raw bits compared as signed 64-bit integers; the formats are not looked at.
    bool operator<(const Number& other) const {
        return static_cast<i64>(rawBits) < static_cast<i64>(other.rawBits);
    }

    u64 rawBits;
    Configuration configuration;
};

// The value of the word as an integer count of 2^-fractionLength (bits above the word ignored,
// sign-extended when signed). -52003 for a format that cannot be converted, and for an unsigned
// 64-bit word above the signed 64-bit range.
i64 integerValue(const Number& number, nQOAPALS100::tStatus& status);

// The number re-expressed in format to: rounded to nearest (ties away from zero) where fraction bits
// are dropped; -52003 when the value does not fit the new word (also after rounding) or a format
// cannot be converted. Nothing is stored on failure.
void convert(const Number& from, const Configuration& to, Number& out, nQOAPALS100::tStatus& status);

// value x unitsPerOne, rounded to nearest (ties away from zero): e.g. a time in seconds as a count of
// picoseconds with unitsPerOne 10^12. -52003 when it does not fit in 64 signed bits.
i64 toScaledInteger(const Number& number, u64 unitsPerOne, nQOAPALS100::tStatus& status);

// The number nearest to units / unitsPerOne in format to (ties away from zero); -52003 when it does
// not fit or unitsPerOne is 0.
void fromScaledInteger(i64 units, u64 unitsPerOne, const Configuration& to, Number& out,
                       nQOAPALS100::tStatus& status);

}  // namespace qofxptype
