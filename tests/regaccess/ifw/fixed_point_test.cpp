// Fixed-point numbers: the value type's comparisons and the integer-only conversions, as tables.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/regaccess/ifw/fixed_point.h"

namespace {

using nQOAPALS100::tStatus;
using qofxptype::Configuration;
using qofxptype::Number;

// The default configuration is unsigned, 1 bit wide, with 1 integer bit; a default number has raw
// bits 0 and that configuration.
TEST(FixedPoint, DefaultsAndComparisons) {
    const Configuration d;
    EXPECT_EQ(d, Configuration(false, 1, 1));
    EXPECT_EQ(Number().getRawBits(), 0u);
    EXPECT_EQ(Number().getConfiguration(), d);
    const Configuration s8(true, 8, 8);
    // Raw bits compare as signed 64-bit values: all bits set is -1.
    EXPECT_FALSE(Number(5, s8) < Number(~u64{0}, s8));
    EXPECT_TRUE(Number(~u64{0}, s8) < Number(5, s8));
    // Equality covers the configuration too: the same raw 5 with 8 versus 7 integer bits is
    // unequal.
    EXPECT_NE(Number(5, Configuration(true, 8, 8)), Number(5, Configuration(true, 8, 7)));
    EXPECT_EQ(Number(5, s8), Number(5, s8));
    EXPECT_NE(Configuration(true, 8, 8), Configuration(false, 8, 8));
}

struct ConvertCase {
    u64 raw;
    Configuration from;
    Configuration to;
    i64 code;
    u64 expected;
};

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, Table) {
    const auto& c = GetParam();
    // out is preset to raw 0xDEAD, so a failing conversion can be seen to leave its raw bits
    // untouched.
    Number out(0xDEAD, Configuration(false, 16, 16));
    tStatus status;
    qofxptype::convert(Number(c.raw, c.from), c.to, out, status);
    EXPECT_EQ(status.getCode(), c.code);
    if (c.code == 0) {
        EXPECT_EQ(out.getRawBits(), c.expected);
        EXPECT_EQ(out.getConfiguration(), c.to);
    } else {
        EXPECT_EQ(out.getRawBits(), 0xDEADu);  // untouched
    }
}

// Named by sign, width and integer bits: U8_4 is unsigned, 8 bits wide, with 4 integer and 4
// fraction bits, so raw 0x18 = 24/16 = 1.5; U36_7 has 29 fraction bits, so 0x20000000 = 2^29 is
// 1.0.
const Configuration U8_4(false, 8, 4), S8_4(true, 8, 4), U8_8(false, 8, 8), S8_8(true, 8, 8), U4_4(false, 4, 4),
    S4_4(true, 4, 4), U64_0(false, 64, 0), S64_64(true, 64, 64), U64_64(false, 64, 64), U36_7(false, 36, 7),
    U16_2(false, 16, 2);

// Ties round away from zero: S8_4 0xD8 is -40/16 = -2.5, which gives -3, or 0xFD in eight bits.
// Results are written in the target's width, so -8 in S4_4 is raw 0x08. U36_7 1.0 becomes 2^14 =
// 0x4000 in U16_2, which has 14 fraction bits. U36_7's all-ones word is just under 128, past
// U16_2's limit of just under 4. Widths 0 and 65 are refused with -52003.
INSTANTIATE_TEST_SUITE_P(
    Cases, Convert,
    ::testing::Values(
        ConvertCase{0x18, U8_4, U8_8, 0, 0x02},          // 1.5 -> 2 (tie away from zero)
        ConvertCase{0x17, U8_4, U8_8, 0, 0x01},          // 1.4375 -> 1
        ConvertCase{0x28, S8_4, S8_8, 0, 0x03},          // 2.5 -> 3
        ConvertCase{0xD8, S8_4, S8_8, 0, 0xFD},          // -2.5 -> -3
        ConvertCase{0xF8, S8_4, S8_8, 0, 0xFF},          // -0.5 -> -1
        ConvertCase{0xF9, S8_4, S8_8, 0, 0x00},          // -0.4375 -> 0
        ConvertCase{0x7F, U8_8, U4_4, -52003, 0},        // 127 does not fit 4 bits
        ConvertCase{0xF8, U8_4, U4_4, -52003, 0},        // 15.5 rounds up to 16: over the edge
        ConvertCase{0xE8, U8_4, U4_4, 0, 0x0F},          // 14.5 -> 15, the largest
        ConvertCase{0x80, S8_8, S4_4, -52003, 0},        // -128
        ConvertCase{0xF8, S8_8, S4_4, 0, 0x08},          // -8, the smallest
        ConvertCase{0xF8, S8_4, U8_4, -52003, 0},        // negative into unsigned
        ConvertCase{0x01, U8_8, U64_0, -52003, 0},       // 1 needs an integer bit
        ConvertCase{0xFFFFFFFFFFFFFFFFull, U64_0, U64_64, 0, 1},  // 1 - 2^-64 rounds to 1
        ConvertCase{0x8000000000000000ull, S64_64, S8_8, -52003, 0},
        ConvertCase{0xFFFFFFFFFFFFFFFFull, S64_64, S8_8, 0, 0xFF},
        ConvertCase{0x0000000FFFFFFFFFull, U36_7, U16_2, -52003, 0},  // 127.99...: far over U16_2
        ConvertCase{0x0000000020000000ull, U36_7, U16_2, 0, 0x4000},  // 1.0
        ConvertCase{0x01, U8_4, Configuration(false, 0, 0), -52003, 0},
        ConvertCase{0x01, Configuration(false, 65, 0), U8_4, -52003, 0}));

struct ScaleCase {
    u64 raw;
    Configuration format;
    u64 unitsPerOne;
    i64 code;
    i64 expected;
};

class ToScaled : public ::testing::TestWithParam<ScaleCase> {};

// toScaledInteger multiplies the value by unitsPerOne and rounds to the nearest integer; it
// returns 0 with -52003 when the result leaves the signed 64-bit range.
TEST_P(ToScaled, Table) {
    const auto& c = GetParam();
    tStatus status;
    EXPECT_EQ(qofxptype::toScaledInteger(Number(c.raw, c.format), c.unitsPerOne, status), c.expected);
    EXPECT_EQ(status.getCode(), c.code);
}

// Traced: 2^-29 s times 10^12 is 1862.6, which rounds to 1863. S8_8 0x80 is -128, and times 3 is
// -384. With 10 integer bits in an 8-bit width each raw step is 4, so raw 1 gives 4. Width 70 is
// refused. A format with -64 integer bits has 128 fraction bits, so raw 2^63 is 2^-65; times
// nearly 2^64 that is just under half, which rounds to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToScaled,
    ::testing::Values(ScaleCase{0x20000000, U36_7, 1000000000000ull, 0, 1000000000000},  // 1 s in ps
                      ScaleCase{0x00000001, U36_7, 1000000000000ull, 0, 1863},           // 2^-29 s = 1862.6 ps
                      ScaleCase{0x18, U8_4, 1, 0, 2},                                    // 1.5 -> 2
                      ScaleCase{0xD8, S8_4, 1, 0, -3},                                   // -2.5 -> -3
                      ScaleCase{0x80, S8_8, 3, 0, -384},
                      ScaleCase{0xFFFFFFFFFFFFFFFFull, U64_64, 2, -52003, 0},            // 2^65 - 2
                      ScaleCase{0x8000000000000000ull, S64_64, 1, 0, INT64_MIN},         // the edge itself
                      ScaleCase{0x7FFFFFFFFFFFFFFFull, S64_64, 1, 0, INT64_MAX},
                      ScaleCase{0x01, Configuration(false, 8, 10), 1, 0, 4},             // integer bits past the word
                      ScaleCase{0x01, Configuration(false, 70, 0), 1, -52003, 0},
                      // A shift of exactly 128 places still rounds: (2^64 - 1)^2 / 2^128 is nearly 1.
                      ScaleCase{~0ull, Configuration(false, 64, -64), ~0ull, 0, 1},
                      ScaleCase{0x8000000000000000ull, Configuration(false, 64, -64), ~0ull, 0, 0},
                      ScaleCase{~0ull, Configuration(true, 64, -64), ~0ull, 0, 0},     // -2^-128 of a unit
                      ScaleCase{~0ull, Configuration(false, 64, -65), ~0ull, 0, 0}));  // below half

struct FromScaledCase {
    i64 units;
    u64 unitsPerOne;
    Configuration to;
    i64 code;
    u64 expected;
};

class FromScaled : public ::testing::TestWithParam<FromScaledCase> {};

// out starts as 0xBEEF and must keep that value whenever the status is not 0.
TEST_P(FromScaled, Table) {
    const auto& c = GetParam();
    Number out(0xBEEF, U8_8);
    tStatus status;
    // fromScaledInteger divides units by unitsPerOne and rounds to the nearest step of the target
    // format.
    qofxptype::fromScaledInteger(c.units, c.unitsPerOne, c.to, out, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(out.getRawBits(), c.code == 0 ? c.expected : 0xBEEFu);
}

// Traced: one U36_7 step is 2^-29 s, about 1862.6 ps, so 931 ps rounds down to 0 and 932 up to 1.
// 3/2 is 1.5, raw 0x18 in U8_4, and 256 exceeds U8_8's 255. A divisor of 0 is refused. With -10
// integer bits the largest value is under 2^-10, so 1 fails and 0 fits. In U64_0, 2/3 times 2^64
// is 12297829382473034410.67, rounded up to 0xAAAAAAAAAAAAAAAB, and 1 ps is 2^64/10^12, about
// 18446744.07.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromScaled,
    ::testing::Values(FromScaledCase{1000000000000, 1000000000000ull, U36_7, 0, 0x20000000},
                      FromScaledCase{1863, 1000000000000ull, U36_7, 0, 1},
                      FromScaledCase{931, 1000000000000ull, U36_7, 0, 0},    // below half a step
                      FromScaledCase{932, 1000000000000ull, U36_7, 0, 1},    // above half a step
                      FromScaledCase{3, 2, U8_4, 0, 0x18},
                      FromScaledCase{-5, 2, S8_8, 0, 0xFD},                  // -2.5 -> -3
                      FromScaledCase{-5, 2, U8_8, -52003, 0},
                      FromScaledCase{256, 1, U8_8, -52003, 0},
                      FromScaledCase{255, 1, U8_8, 0, 0xFF},
                      FromScaledCase{INT64_MIN, 1, S64_64, 0, 0x8000000000000000ull},
                      FromScaledCase{6, 1, Configuration(false, 8, 10), 0, 0x02},  // step 4: 6 -> 8
                      FromScaledCase{1, 0, U8_8, -52003, 0},
                      FromScaledCase{1, 1, Configuration(false, 64, -10), -52003, 0},
                      FromScaledCase{0, 1, Configuration(false, 64, -10), 0, 0},
                      // Pure fractions of 64 bits and finer formats hold what they can represent.
                      FromScaledCase{1, 1000000000000ull, U64_0, 0, 18446744},            // 1 ps in 2^-64 s
                      FromScaledCase{-1, 1000000000000ull, Configuration(true, 64, 0), 0,
                                     ~u64{18446744} + 1},
                      FromScaledCase{INT64_MAX, u64{1} << 63, U64_0, 0, ~u64{1}},          // 1 - 2^-63 exactly
                      FromScaledCase{1, u64{1} << 63, U64_0, 0, 2},
                      FromScaledCase{1, u64{1} << 62, Configuration(false, 64, -1), 0, 8},  // 65 fraction bits
                      FromScaledCase{1, 3, U64_0, 0, 0x5555555555555555ull},
                      FromScaledCase{2, 3, U64_0, 0, 0xAAAAAAAAAAAAAAABull},                  // rounded up
                      FromScaledCase{1, 1, U64_0, -52003, 0},                                // 1.0 needs an integer bit
                      FromScaledCase{3, 1, Configuration(false, 64, -36), -52003, 0}));

// integerValue reads only the format's width and sign-extends signed formats, so in S8_8 both 0xFF
// and 0x1FF give -1.
TEST(FixedPoint, IntegerValueSignExtendsWithinTheWord) {
    tStatus status;
    EXPECT_EQ(qofxptype::integerValue(Number(0xFF, S8_8), status), -1);
    EXPECT_EQ(qofxptype::integerValue(Number(0x1FF, S8_8), status), -1);  // bits above the word ignored
    EXPECT_EQ(qofxptype::integerValue(Number(0xFF, U8_8), status), 255);
    EXPECT_EQ(qofxptype::integerValue(Number(0x7FFFFFFFFFFFFFFFull, U64_0), status), INT64_MAX);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(FixedPoint, IntegerValueOfAnUnsignedWordAboveTheSignedRangeIsRefused) {
    // An unsigned 64-bit word of 2^63 or more has no int64 value, so 0 comes back with -52003.
    for (u64 raw : {0x8000000000000000ull, ~0ull}) {
        tStatus status;
        EXPECT_EQ(qofxptype::integerValue(Number(raw, U64_64), status), 0);
        EXPECT_EQ(status.getCode(), -52003);
    }
    tStatus status;
    EXPECT_EQ(qofxptype::integerValue(Number(~0ull, S64_64), status), -1);  // signed: -1 as it is
    EXPECT_EQ(status.getCode(), 0);
}

}  // namespace
