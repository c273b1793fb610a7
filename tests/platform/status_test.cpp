/*
 * Checks the platform status types. The cases cover how a code is stored over an earlier one, how
 * the extended form shortens component and file text and keeps the line, and how merge carries a
 * short or extended source into an extended one. They also cover what dump writes and the two
 * translation tables between platform and kernel codes. In these rules negative codes are errors
 * and positive ones are warnings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/status_translation.h"

using nQOAPALS100::tStatus;
using nQOAPALS100::tStatusExtended;

TEST(Status, StoringRules) {
    struct Case {
        i64 first;
        i64 second;
        i64 expected;
        bool secondTaken;
    };
    const Case cases[] = {
        {0, 0, 0, false},               // a clean status given 0 stays clean
        {5, -1, -1, true},              // an error replaces a warning
        {-1, -2, -1, false},            // the first error wins
        {-1, 5, -1, false},             // an error is never replaced by a warning
        {5, 7, 5, false},               // a warning keeps the first warning
        {0, 7, 7, true},                // success takes a warning
    };
    // Stores first when it is nonzero, then checks whether QO_SET_STATUS reports second as taken
    // and which code remains.
    for (const Case& c : cases) {
        tStatus status;
        if (c.first != 0) ASSERT_TRUE(QO_SET_STATUS(status, c.first));
        EXPECT_EQ(QO_SET_STATUS(status, c.second), c.secondTaken) << c.first << " then " << c.second;
        EXPECT_EQ(status.getCode(), c.expected);
    }
}

TEST(Status, ExtendedFormCutsFileAndComponent) {
    tStatusExtended status;
    std::string file;
    for (int i = 0; i < 150; ++i) file.push_back(static_cast<char>('a' + i % 26));
    // component12 is cut to its first 9 characters. The 150-character file name becomes its first
    // 49 and last 49 characters joined by "..", 100 characters in all. The line is kept whole, and
    // the first stack entry reads 0.
    ASSERT_TRUE(status.setCode(-52000, "component12", file.c_str(), 77));
    EXPECT_STREQ(status.getComponent(), "component");
    const std::string expected = file.substr(0, 49) + ".." + file.substr(150 - 49);
    EXPECT_EQ(std::string(status.getFile()), expected);
    EXPECT_EQ(std::strlen(status.getFile()), 100u);
    EXPECT_EQ(status.getLine(), 77u);
    EXPECT_EQ(status.getStackTrace()[0], 0u);
}

TEST(Status, ShortSourceMergedIntoExtended) {
    tStatus source;
    QO_SET_STATUS(source, -52006);
    tStatusExtended destination;
    destination.merge(source);
    EXPECT_EQ(destination.getCode(), -52006);
    EXPECT_STREQ(destination.getComponent(), "");
    EXPECT_STREQ(destination.getFile(), "");
    EXPECT_EQ(destination.getLine(), 0u);
}

TEST(Status, ExtendedSourceMergeCarriesLocation) {
    tStatusExtended source;
    source.setCode(-52005, "vexak", "core/x.cpp", 12);
    tStatusExtended destination;
    destination.merge(source);
    EXPECT_EQ(destination.getCode(), -52005);
    EXPECT_STREQ(destination.getComponent(), "vexak");
    EXPECT_STREQ(destination.getFile(), "core/x.cpp");
    EXPECT_EQ(destination.getLine(), 12u);
}

TEST(Status, Dump) {
    tStatus status;
    QO_SET_STATUS(status, -52002);
    char small[8];
    // An 8-byte buffer is too small and dump returns -1. Otherwise it returns the length written,
    // and the extended form adds component, file, line and stack trace lines.
    EXPECT_EQ(status.dump(small, sizeof small), -1);
    char buffer[256];
    const i64 n = status.dump(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "\ntStatus contents:\n\tcode = -52002\n");
    EXPECT_EQ(n, static_cast<i64>(std::strlen(buffer)));

    tStatusExtended extended;
    extended.setCode(-1, "vexak", "f.cpp", 3);
    const i64 m = extended.dump(buffer, sizeof buffer);
    EXPECT_STREQ(buffer,
                 "\ntStatus contents:\n\tcode = -1\n\tcomponent name = vexak\n\tfile name: f.cpp\n"
                 "\tline number = 3\n\tstack trace:\n\t\t0x0000000000000000\n");
    EXPECT_EQ(m, static_cast<i64>(std::strlen(buffer)));
}

TEST(StatusTranslation, BothTables) {
    const std::pair<i64, i32> outward[] = {
        {0, 0},           {-52000, -51352}, {-52001, -51353}, {-52002, -51256}, {-52003, -51150},
        {-52005, -51009}, {-52006, -51101}, {-52007, -51550}, {-52008, -51202}, {-52010, -51104},
        {-52013, -51000}, {-52018, -51152}, {-52019, -51409}, {-52020, -51300}, {-52023, -51405},
        {-52024, -51401}, {-52031, -51106}, {7, -51001},      {-52004, -51001}, {-240001, -51001},
        {-52000 - (i64{1} << 32), -51001},
    };
    // Each listed platform code maps to its kernel code. Anything else maps to -51001, including a
    // positive warning and a value that differs from -52000 only above bit 31, so codes are not
    // cut to 32 bits.
    for (auto [platform, kernel] : outward) EXPECT_EQ(nQOAPALS100::toKernelStatus(platform), kernel) << platform;

    const std::pair<i32, i64> inward[] = {
        {0, 0},           {-51000, -52013}, {-51009, -52005}, {-51101, -52006}, {-51104, -52010},
        {-51106, -52031}, {-51400, -52007}, {-51401, -52024}, {-51409, -52019}, {-51150, -52003},
        {-51152, -52018}, {-51202, -52008}, {-51256, -52002}, {-51300, -52020}, {-51352, -52000},
        {-51353, -52001}, {-51405, -52023}, {-51550, -52008}, {-51001, -52008}, {12, -52008},
    };
    // The tables are not exact inverses: -52007 goes out as -51550 but -51550 comes back as
    // -52008, and unknown kernel codes, -51001 among them, also give -52008.
    for (auto [kernel, platform] : inward) EXPECT_EQ(nQOAPALS100::fromKernelStatus(kernel), platform) << kernel;
}
