/*
 * Checks the version type against tables of texts and packed words: parsing into major, minor,
 * update, phase letter and build, printing back, ordering, field-wise setting, and the status
 * codes for malformed or out-of-range input.
 */
#include <gtest/gtest.h>

#include "core/regaccess/regaccess_codes.h"
#include "core/regaccess/version.h"

namespace {

using nQOAPALS100::tStatus;
using qoregitools::Version;

// Traced from the first row, the packed word holds major in bits 31-24, minor in 23-20, update in
// 19-16, phase in 15-14 (d 0, a 1, b 2, f 3) and build in 13-0: 24.0.0f91 gives 0x18000000 |
// 0xC000 | 0x5B = 0x1800C05B.
TEST(Version, ParsesTextsIntoPackedForm) {
    struct Row {
        const char* text;
        i64 code;
        u32 packed;
        u32 longBuild;
    };
    // Undotted 123b45 packs like 1.2.3b45; empty and null parse to zero with success; 1.0.0f16384
    // overflows the 14-bit build, so its packed word keeps build 0 and the long build holds 16384.
    const Row rows[] = {
        {"24.0.0f91", 0, 0x1800C05B, 0},
        {"1.0.0d0", 0, 0x01000000, 0},
        {"123b45", 0, 0x0123802D, 0},
        {"1.2.3b45", 0, 0x0123802D, 0},
        {"123b4", 0, 0x01238004, 0},
        {"1.0.0f16384", 0, 0x0100C000, 16384},
        {"2.1.0b7", 0, 0x02108007, 0},
        {"", 0, 0, 0},
        {nullptr, 0, 0, 0},
        {"1.2.3", qoregitools::kStatusMalformedVersion, 0, 0},
        {"1.2.3b", qoregitools::kStatusMalformedVersion, 0, 0},
        {"1.2.3b4x", qoregitools::kStatusMalformedVersion, 0, 0},
        {"1.2.3x4", qoregitools::kStatusMalformedVersion, 0, 0},
        {"123b", qoregitools::kStatusMalformedVersion, 0, 0},
        {"--oldestCompatibleVersion", qoregitools::kStatusMalformedVersion, 0, 0},
        {"x23b45", qoregitools::kStatusMalformedVersion, 0, 0},
        {"1..2.3d0", qoregitools::kStatusMalformedVersion, 0, 0},
        {"256.0.0d0", qoregitools::kStatusVersionOutOfRange, 0, 0},
        {"1.16.0d0", qoregitools::kStatusVersionOutOfRange, 0, 0},
        {"1.0.16d0", qoregitools::kStatusVersionOutOfRange, 0, 0},
        // A build past 32 bits is refused rather than wrapped.
        {"1.0.0d4294967296", qoregitools::kStatusVersionOutOfRange, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(null)");
        tStatus status;
        Version v(row.text, status);
        EXPECT_EQ(status.getCode(), row.code);
        EXPECT_EQ(v.getPackedRaw(), row.packed);
        EXPECT_EQ(v.getLongBuild(), row.longBuild);
    }
}

// Round trips include a long build and the largest fields, 255.15.15a16383.
TEST(Version, TextFormRoundTrips) {
    for (const char* text : {"24.0.0f91", "1.0.0d0", "1.0.0f16384", "255.15.15a16383", "0.0.0d0"}) {
        tStatus status;
        Version v(text, status);
        char buffer[Version::kTextSize];
        v.toString(buffer, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_STREQ(buffer, text);
    }
    tStatus status;
    char buffer[Version::kTextSize];
    Version(0x0123802D).toString(buffer, status);
    EXPECT_STREQ(buffer, "1.2.3b45");
}

// A long build still compares, below the same fields with build 1, but getPacked refuses it with
// its own code and returns 0.
TEST(Version, LongBuildsHaveNoPackedFormAndOrderBelowShortOnes) {
    tStatus status;
    Version longBuild("1.0.0f16384", status);
    Version shortBuild("1.0.0f1", status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_LT(longBuild, shortBuild);
    EXPECT_EQ(longBuild.getPacked(status), 0u);
    EXPECT_EQ(status.getCode(), qoregitools::kStatusVersionNotPackable);
    tStatus fresh;
    EXPECT_EQ(shortBuild.getPacked(fresh), 0x0100C001u);
}

// Phases sort d, a, b, f rather than alphabetically, and builds compare as numbers, so f89
// precedes f91.
TEST(Version, OrdersByFieldsThenPhaseThenBuild) {
    const char* ascending[] = {"0.0.0d0",  "1.0.0d0", "1.0.0a0", "1.0.0b0",   "1.0.0f0",
                               "1.0.0f91", "1.0.1d0", "1.1.0d0", "24.0.0f89", "24.0.0f91"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        tStatus status;
        Version a(ascending[i], status), b(ascending[i + 1], status);
        ASSERT_EQ(status.getCode(), 0);
        EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(b > a);
        EXPECT_TRUE(a != b);
    }
    tStatus status;
    EXPECT_EQ(Version("", status), Version("0.0.0d0", status));
}

// Each row puts one field just past its range; the version must keep its earlier packed word.
TEST(Version, SetRefusesFieldsOutOfRangeAndChangesNothing) {
    struct Row {
        u32 major, minor, update, phase, build;
    };
    for (const Row& r :
         {Row{256, 0, 0, 0, 0}, Row{1, 16, 0, 0, 0}, Row{1, 0, 16, 0, 0}, Row{1, 0, 0, 4, 0}}) {
        tStatus status;
        Version v(0x01000000);
        v.set(r.major, r.minor, r.update, r.phase, r.build, status);
        EXPECT_EQ(status.getCode(), qoregitools::kStatusVersionOutOfRange);
        EXPECT_EQ(v.getPackedRaw(), 0x01000000u);
    }
    tStatus status;
    EXPECT_EQ(Version(24, 0, 0, 3, 91, status), Version(0x1800C05B));
}

TEST(Version, ParserStepsRefuseBadCharacters) {
    tStatus status;
    EXPECT_EQ(Version::letterFromPhase(4, status), '\0');
    EXPECT_EQ(status.getCode(), qoregitools::kStatusMalformedVersion);
    tStatus s2;
    EXPECT_EQ(Version::phaseFromLetter('F', s2), 0u);
    EXPECT_EQ(s2.getCode(), qoregitools::kStatusMalformedVersion);
    tStatus s3;
    EXPECT_EQ(Version::digitValue('7', s3), 7u);
    EXPECT_EQ(s3.getCode(), 0);
}

// A status already carrying a failure makes the constructor do nothing: the version stays default
// and the code is kept.
TEST(Version, DoesNothingOnAFailedStatus) {
    tStatus status;
    QO_SET_STATUS(status, -52007);
    Version v("24.0.0f91", status);
    EXPECT_EQ(v, Version());
    EXPECT_EQ(status.getCode(), -52007);
}

}  // namespace
