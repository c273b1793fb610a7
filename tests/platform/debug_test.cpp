/*
 * Tests the debug printing layer through the host's captured print lines. It covers the
 * fixed-width prefix of tag, path and line number, the 255-character limit, level filtering
 * against qosdbg_threshold, and the buffer helpers. It also covers error reports that print before
 * setting a status, and halts and failed assertions, which run as death tests. SetUp clears the
 * capture and TearDown restores the threshold to 0x1000, so a test that raises it does not affect
 * the next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/startup.h"
#include "host/kal/kal_control.h"

namespace {

// Builds the expected prefix. Paths over 32 characters keep their last 32 and shorter ones are
// left-padded with blanks to 32; with the four-digit line this gives 12 + 32 + 1 + 4 + 2 = 51
// characters.
std::string prefix(const std::string& path, const std::string& line) {
    std::string file =
        path.size() > 32 ? path.substr(path.size() - 32) : std::string(32 - path.size(), ' ') + path;
    return "[     vexak|" + file + "|" + line + "] ";
}

class DebugPrinting : public ::testing::Test {
  protected:
    void SetUp() override { hostkal::clearPrintedLines(); }
    void TearDown() override { qosdbg_threshold = 0x1000; }
};

}  // namespace

TEST_F(DebugPrinting, PrefixedLineLayout) {
    const qosdbg_Location location{"a/b/file", 42, "\n"};
    qosdbg_printfAt(&location, "hello %d", 5);
    const auto lines = hostkal::takePrintedLines();
    ASSERT_EQ(lines.size(), 1u);
    // 24 blanks before the eight-character path; 51 characters of prefix in all.
    EXPECT_EQ(lines[0], "[     vexak|                        a/b/file|0042] hello 5\n");
    EXPECT_EQ(prefix("a/b/file", "0042").size(), 51u);
}

TEST_F(DebugPrinting, LongPathKeepsItsLast32Characters) {
    const std::string path = "core/some/very/deep/folder/with/a/long/name/source_file.cpp";
    const qosdbg_Location location{path.c_str(), 7, "\n"};
    qosdbg_printfAt(&location, "x");
    EXPECT_EQ(hostkal::takePrintedLines().at(0), prefix(path, "0007") + "x\n");
}

TEST_F(DebugPrinting, LineNumberColumn) {
    // The column keeps the last four digits: 9 prints as 0009 and 12345 as 2345.
    const std::pair<u32, const char*> cases[] = {{0, "0000"}, {9, "0009"}, {1234, "1234"}, {12345, "2345"}};
    for (const auto& [number, text] : cases) {
        const qosdbg_Location location{"f", number, "\n"};
        qosdbg_printfAt(&location, "m");
        EXPECT_EQ(hostkal::takePrintedLines().at(0), prefix("f", text) + "m\n") << number;
    }
}

TEST_F(DebugPrinting, LongMessageIsCutSoThatTheLineEndFits) {
    const std::string message(300, 'm');
    struct Case {
        const char* lineEnd;
        size_t messageKept;
    };
    // 255 characters in all: 51 of prefix, the message, the line end.
    const Case cases[] = {{"\n", 203}, {"", 204}, {"\r\n", 202}};
    // With "\n", 51 + 203 + 1 = 255; an empty end leaves room for 204 and "\r\n" for 202, so the
    // cut always makes room for the whole line end.
    for (const Case& c : cases) {
        const qosdbg_Location location{"a/b/file", 1, c.lineEnd};
        qosdbg_printfAt(&location, "%s", message.c_str());
        const std::string line = hostkal::takePrintedLines().at(0);
        EXPECT_EQ(line, prefix("a/b/file", "0001") + message.substr(0, c.messageKept) + c.lineEnd);
        EXPECT_EQ(line.size(), 255u);
    }
}

// Without a prefix all 255 characters go to the message, and no line end is added.
TEST_F(DebugPrinting, UnprefixedLineIsCutAt255) {
    const std::string message(400, 'q');
    qosdbg_printf("%s", message.c_str());
    EXPECT_EQ(hostkal::takePrintedLines().at(0), message.substr(0, 255));
}

TEST_F(DebugPrinting, LevelFilter) {
    const qosdbg_Location location{"f", 1, "\n"};
    struct Case {
        i32 level;
        bool printed;
    };
    // A level prints when it is at least the threshold of 0x1000, so 0x0FFF and the negative level
    // are dropped; the plain and located forms follow the same rule.
    const Case cases[] = {{0x0FFF, false}, {0x1000, true}, {0x4000, true}, {-0x4000, false}};
    for (const Case& c : cases) {
        qosdbg_printfLevel(c.level, "plain");
        qosdbg_printfLevelAt(c.level, &location, "prefixed");
        EXPECT_EQ(hostkal::takePrintedLines().size(), c.printed ? 2u : 0u) << c.level;
    }
    // Raising the threshold to 0x5000 silences level 0x4000.
    qosdbg_threshold = 0x5000;
    qosdbg_printfLevelAt(0x4000, &location, "error");
    EXPECT_TRUE(hostkal::takePrintedLines().empty());
}

TEST_F(DebugPrinting, PadCopy) {
    struct Case {
        const char* text;
        u64 width;
        char fill;
        u64 size;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 6, '.', 16, "...abc"},     // shorter text is preceded by fill
        {"abcdef", 3, ' ', 16, "def"},     // longer text keeps its last width characters
        {"abcdef", 0, ' ', 16, "abcdef"},  // width 0 copies the whole text
        {"abc", 6, '.', 5, "...a"},        // never past size - 1
        {"abcdef", 0, ' ', 1, ""},         // room for the NUL only
        {nullptr, 2, '0', 16, "00"},       // null text counts as empty
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The 'Z' fill makes a missing terminator show up as trailing Z's in the comparison, and
        // end must point at the NUL.
        std::memset(buffer, 'Z', sizeof buffer);
        char* end = qosdbg_padCopy(buffer, c.size, c.text, c.width, c.fill);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(end, buffer + std::strlen(c.expected));
    }
    char untouched = 'Z';
    // With size 0 nothing is written, not even a NUL, and the buffer pointer itself is returned.
    EXPECT_EQ(qosdbg_padCopy(&untouched, 0, "abc", 0, ' '), &untouched);
    EXPECT_EQ(untouched, 'Z');
}

TEST_F(DebugPrinting, ConcatCopyAndLength) {
    char buffer[8];
    // The third argument counts the strings; a null one adds nothing, and the copy stops at 7
    // characters plus NUL in the 8-byte buffer.
    char* end = qosdbg_concat(buffer, sizeof buffer, 3, "ab", nullptr, "cdefghij");
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(end, buffer + 7);
    // A size of 4 keeps 3 characters, and the returned pointer is at the NUL.
    end = qosdbg_copy(buffer, "0123456789", 4);
    EXPECT_STREQ(buffer, "012");
    EXPECT_EQ(end, buffer + 3);
    EXPECT_EQ(qosdbg_length("four"), 4u);
    EXPECT_EQ(qosdbg_length(nullptr), 0u);
    EXPECT_EQ(qosdbg_passThrough(0xDEADBEEF), 0xDEADBEEFu);
}

TEST_F(DebugPrinting, ErrorReportPrintsThenSetsTheCode) {
    nQOAPALS100::tStatus status;
    // The number of the report line, so the printed four-digit column can be rebuilt with %04d.
    const int line = __LINE__ + 1;
    QO_REPORT_ERROR(status, nQOAPALS100::kStatusBadSize, "BadSize", "offset %u beyond %u", 12u, 8u);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);
    const auto lines = hostkal::takePrintedLines();
    ASSERT_EQ(lines.size(), 1u);
    char number[8];
    std::snprintf(number, sizeof number, "%04d", line);
    // The line shows the code and its name before the formatted message, and only then does the
    // status carry the code.
    EXPECT_EQ(lines[0],
              prefix(QO_SOURCE_FILE, number) + "Error -52005 (StatusCode::BadSize): offset 12 beyond 8\n");

    // Above the threshold nothing prints; the code is set all the same (first error wins).
    qosdbg_threshold = 0x7000;
    nQOAPALS100::tStatus quiet;
    QO_REPORT_ERROR(quiet, -52018, "HardwareCheckFailed", "no arguments");
    EXPECT_EQ(quiet.getCode(), -52018);
    QO_REPORT_ERROR(quiet, -52003, "InvalidParameter", "second");
    EXPECT_EQ(quiet.getCode(), -52018);
    EXPECT_TRUE(hostkal::takePrintedLines().empty());
}

TEST_F(DebugPrinting, VarLines) {
    const qosdbg_Location location{"x/selftest", 88, "\n"};
    // One prefixed line goes out at the given location, and getName returns the name the line was
    // created with.
    qosdbg_VarLine line(location, "Clock");
    line.print("%s%s(%ld)%s", line.getName(), "FAIL", -3L, "");
    EXPECT_EQ(hostkal::takePrintedLines().at(0), prefix("x/selftest", "0088") + "ClockFAIL(-3)\n");

    char buffer[8];
    qosdbg_VarLineToBuffer toBuffer(location, "Clock", buffer, sizeof buffer);
    toBuffer.print("%s%s(%ld)", "Clock", "PASS", 0L);
    // The buffer form writes into the 8-byte buffer instead of printing, keeping 7 characters plus
    // NUL, so the capture stays empty.
    EXPECT_STREQ(buffer, "ClockPA");
    EXPECT_TRUE(hostkal::takePrintedLines().empty());
}

TEST_F(DebugPrinting, PassingAssertionPrintsNothing) {
    QO_ASSERT(1 + 1 == 2, "arithmetic");
    EXPECT_TRUE(hostkal::takePrintedLines().empty());
}

using DebugPrintingDeathTest = DebugPrinting;

TEST_F(DebugPrintingDeathTest, HaltDefaults) {
    // With no location and no message, the halt falls back to a location in debug.cpp and the text
    // "halt"; EXPECT_DEATH matches the regex against the child's stderr.
    EXPECT_DEATH(qosdbg_halt(nullptr, nullptr), "halt in vexak at core/platform/debug.cpp:330: halt");
    const qosdbg_Location location{"a/b/file", 42, "\n"};
    EXPECT_DEATH(qosdbg_halt(&location, "stop"), "halt in vexak at a/b/file:42: stop");
}

TEST_F(DebugPrintingDeathTest, FailedAssertionPrintsThePatternAndHalts) {
    // The printed lines are echoed to stderr so the dying child's output can be matched.
    EXPECT_DEATH(
        {
            hostkal::setEchoPrints(true);
            QO_ASSERT(1 + 1 == 3, " Arithmetic is broken");
        },
        "\\[vexak\\|tests/platform/debug_test.cpp\\|[0-9]+\\] !!ASSERT!!\n"
        "\\[     vexak\\| *tests/platform/debug_test.cpp\\|[0-9]{4}\\] ASSERT\\(1 \\+ 1 == 3\\)\n"
        "\\[     vexak\\| *tests/platform/debug_test.cpp\\|[0-9]{4}\\]  Arithmetic is broken\n"
        "vexak host: halt in vexak at tests/platform/debug_test.cpp:[0-9]+: ASSERT\\(1 \\+ 1 == 3\\)");
}

TEST_F(DebugPrintingDeathTest, PureVirtualTrap) {
    // The trap prints an assertion header and a fixed message before halting, and the regex
    // matches all three lines in order.
    EXPECT_DEATH(
        {
            hostkal::setEchoPrints(true);
            nQOAPALS100::pureVirtualTrap();
        },
        "\\[vexak\\|core/platform/pure_virtual.cpp\\|[0-9]+\\] !!ASSERT!!\n"
        "BUG: A call to a pure virtual function was made!\n"
        "vexak host: halt in vexak at core/platform/pure_virtual.cpp:[0-9]+: ASSERT\n");
}
