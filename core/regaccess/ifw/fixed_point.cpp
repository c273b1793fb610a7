#include "core/regaccess/ifw/fixed_point.h"

#include "core/platform/codes/platform_codes.h"

namespace qofxptype {

using nQOAPALS100::tStatus;

namespace {

using u128 = unsigned __int128;

// Magnitudes travel as 128-bit values with a sign beside them, so that a 64-bit word shifted by up to
// 64 places or multiplied by a 64-bit scale never overflows.
struct Magnitude {
    bool negative;
    u128 value;
};

Magnitude magnitudeOf(const Number& number) {
    const Configuration& c = number.configuration;
    const u64 mask = c.wordLength >= 64 ? ~u64{0} : (u64{1} << c.wordLength) - 1;
    const u64 word = number.rawBits & mask;
    if (c.isSigned && (word >> (c.wordLength - 1) & 1) != 0) {
        // Two's complement magnitude of a negative word.
        return {true, static_cast<u128>(((~word) & mask) + 1)};
    }
    return {false, static_cast<u128>(word)};
}

// value / 2^shift rounded to nearest, ties away from zero (on the magnitude). At exactly 128 places
// the quotient is below one and rounds up when the value is at least half of 2^128; beyond, it is
// below one half for any 128-bit value.
u128 shiftRightRounded(u128 value, u32 shift) {
    if (shift == 0) return value;
    if (shift == 128) return value >> 127;
    if (shift > 128) return 0;
    const u128 half = static_cast<u128>(1) << (shift - 1);
    const u128 kept = value >> shift;
    const u128 rest = value & ((static_cast<u128>(1) << shift) - 1);
    return rest >= half ? kept + 1 : kept;
}

// numerator / denominator rounded to nearest, ties away from zero, by shift and subtract (no library
// division of 128-bit values in the kernel). denominator is not 0.
u128 divideRounded(u128 numerator, u128 denominator) {
    u128 quotient = 0;
    u128 remainder = 0;
    for (i32 bit = 127; bit >= 0; --bit) {
        const bool carry = (remainder >> 127) != 0;
        remainder = remainder << 1 | ((numerator >> bit) & 1);
        if (carry || remainder >= denominator) {
            remainder -= denominator;
            quotient |= static_cast<u128>(1) << bit;
        }
    }
    if (remainder >= denominator - remainder) ++quotient;
    return quotient;
}

// numerator x 2^shift / denominator rounded to nearest, ties away from zero, for any shift: the
// numerator's bits and then shift zero bits are divided in one pass, so nothing is shifted out.
// False when the quotient reaches 2^65 before the end (no word of 64 bits can hold the result).
bool divideShiftedRounded(u64 numerator, u32 shift, u64 denominator, u128& quotient) {
    quotient = 0;
    u128 remainder = 0;
    const u64 bits = 64 + u64{shift};
    for (u64 i = bits; i-- > 0;) {
        const u64 bit = i >= shift ? (numerator >> (i - shift)) & 1 : 0;
        remainder = remainder << 1 | bit;  // below 2 x denominator: fits
        quotient <<= 1;
        if (remainder >= denominator) {
            remainder -= denominator;
            quotient |= 1;
        }
        if ((quotient >> 65) != 0) return false;
        if (numerator == 0) break;  // nothing to divide
    }
    if (remainder >= denominator - remainder) ++quotient;
    return true;
}

// Stores the magnitude as a word of format to, or -52003 when it does not fit.
bool storeWord(const Magnitude& m, const Configuration& to, Number& out, tStatus& status) {
    const u32 bits = to.wordLength;
    bool fits;
    if (to.isSigned) {
        const u128 limit = static_cast<u128>(1) << (bits - 1);  // |min|; max is limit - 1
        fits = m.negative ? m.value <= limit : m.value < limit;
    } else {
        fits = !m.negative || m.value == 0;
        if (fits && bits < 64) fits = m.value < (static_cast<u128>(1) << bits);
        if (fits && bits == 64) fits = (m.value >> 64) == 0;
    }
    if (!fits) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    const u64 mask = bits >= 64 ? ~u64{0} : (u64{1} << bits) - 1;
    const u64 low = static_cast<u64>(m.value);
    out = Number((m.negative ? (~low + 1) : low) & mask, to);
    return true;
}

}  // namespace

i64 integerValue(const Number& number, tStatus& status) {
    if (status.isFatal()) return 0;
    if (!number.configuration.isConvertible()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return 0;
    }
    const Magnitude m = magnitudeOf(number);
    const u64 low = static_cast<u64>(m.value);
    // An unsigned 64-bit word above the signed range has no i64 value: refused, not wrapped to a
    // negative one.
    if (!m.negative && (low >> 63) != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return 0;
    }
    return m.negative ? static_cast<i64>(~low + 1) : static_cast<i64>(low);
}

void convert(const Number& from, const Configuration& to, Number& out, tStatus& status) {
    if (status.isFatal()) return;
    if (!from.configuration.isConvertible() || !to.isConvertible()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    Magnitude m = magnitudeOf(from);
    const i32 shift = to.fractionLength() - from.configuration.fractionLength();
    if (shift >= 0) {
        // More fraction bits: exact, unless the value leaves the word.
        if (shift >= 64 && m.value != 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        if (shift < 64) m.value <<= shift;
    } else {
        m.value = shiftRightRounded(m.value, static_cast<u32>(-shift));
        if (m.value == 0) m.negative = false;
    }
    Number result;
    if (storeWord(m, to, result, status)) out = result;
}

i64 toScaledInteger(const Number& number, u64 unitsPerOne, tStatus& status) {
    if (status.isFatal()) return 0;
    if (!number.configuration.isConvertible()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return 0;
    }
    const Magnitude m = magnitudeOf(number);
    // The word has at most 64 bits and the scale 64: the product fits in 128.
    u128 product = m.value * unitsPerOne;
    const i32 fraction = number.configuration.fractionLength();
    if (fraction >= 0) {
        product = shiftRightRounded(product, static_cast<u32>(fraction));
    } else {
        const u32 up = static_cast<u32>(-fraction);
        if (product != 0 && (up >= 128 || (product >> (127 - up)) != 0)) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return 0;
        }
        product <<= up;
    }
    const u128 limit = static_cast<u128>(1) << 63;
    if (m.negative ? product > limit : product >= limit) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return 0;
    }
    const u64 low = static_cast<u64>(product);
    return m.negative ? static_cast<i64>(~low + 1) : static_cast<i64>(low);
}

void fromScaledInteger(i64 units, u64 unitsPerOne, const Configuration& to, Number& out, tStatus& status) {
    if (status.isFatal()) return;
    if (unitsPerOne == 0 || !to.isConvertible()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    Magnitude m{units < 0, units < 0 ? static_cast<u128>(~static_cast<u64>(units) + 1)
                                     : static_cast<u128>(static_cast<u64>(units))};
    const i32 fraction = to.fractionLength();
    if (fraction >= 0) {
        // units x 2^fraction / unitsPerOne: a pure fraction of 64 bits (or finer) holds small values
        // of a fine unit, such as 1 ps as a fraction of a second, so no fraction length is refused
        // before the quotient is known.
        u128 quotient = 0;
        if (!divideShiftedRounded(static_cast<u64>(m.value), static_cast<u32>(fraction), unitsPerOne, quotient)) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        m.value = quotient;
    } else {
        // One step of the word is 2^down: units / (unitsPerOne x 2^down). Beyond 64 places the
        // quotient is below one half for any 64-bit units.
        const u32 down = static_cast<u32>(-fraction);
        m.value = down > 64 ? 0 : divideRounded(m.value, static_cast<u128>(unitsPerOne) << down);
    }
    if (m.value == 0) m.negative = false;
    Number result;
    if (storeWord(m, to, result, status)) out = result;
}

}  // namespace qofxptype
