/*
 * Checks the assertion reporter's printed line and when debugBreak halts, with the run time
 * initialised around each test and printed lines cleared first. A line is a bracketed header built
 * from the module, line number and file base name padded with dashes, then a lead-in chosen by
 * kind. Only "warning" exactly gives the warning lead-in; "fatal" and unknown kinds are named in
 * parentheses, and "default" or null give the plain lead-in. debugBreak returns only for
 * "warning".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/assert_report.h"
#include "core/platform/startup.h"
#include "host/kal/kal_control.h"

namespace {

class AssertionReporter : public ::testing::Test {
  protected:
    void SetUp() override {
        nQOAPALS100::initializeRunTime();
        hostkal::clearPrintedLines();
    }
    void TearDown() override { nQOAPALS100::uninitializeRunTime(); }
};

}  // namespace

TEST_F(AssertionReporter, LeadInByKind) {
    struct Case {
        const char* kind;
        const char* leadIn;
    };
    const Case cases[] = {
        {"default", "ASSERTION FAILED: "},       {"warning", "ASSERTION WARNING: "},
        {"fatal", "ASSERTION FAILED (fatal): "}, {"Warning", "ASSERTION FAILED (Warning): "},
        {nullptr, "ASSERTION FAILED: "},
    };
    // Only the base name of "dir/file.cpp" appears in the header, followed by 29 dashes of
    // padding.
    const std::string header = "[vexak--12--file.cpp" + std::string(29, '-') + "] ";
    for (const Case& c : cases) {
        reportAssertion(c.kind, "vexak", 0x01000000, 12, "dir/file.cpp", "x > 0");
        EXPECT_EQ(hostkal::takePrintedLines(), std::vector<std::string>{header + c.leadIn + "x > 0\n"})
            << (c.kind ? c.kind : "null");
    }
}

TEST_F(AssertionReporter, WarningBreakReturns) {
    debugBreak("warning");
    SUCCEED();
}

using AssertionReporterDeathTest = AssertionReporter;

TEST_F(AssertionReporterDeathTest, EveryOtherBreakHalts) {
    for (const char* kind : {"default", "fatal", static_cast<const char*>(nullptr)}) {
        EXPECT_DEATH(debugBreak(kind), "halt in vexak at core/platform/debug.cpp:330: APAL debug break");
    }
}
