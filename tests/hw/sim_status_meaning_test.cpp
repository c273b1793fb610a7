// Every status vexak-sim shows comes with its meaning, from the one table made at build time of the codes'
// definitions in core/: in text as "-52018 (its meaning)", in a --json document as a meaning member beside
// each status member, the status members kept as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "core/fpga/download/download_codes.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/platform/codes/kal_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/regaccess_codes.h"
#include "core/storage/storage_codes.h"
#include "tests/hw/sim_program.h"
#include "tools/vexak-sim/status_meaning.h"

namespace {

using simtest::runProgram;
using simtest::simProgram;
using Json = nlohmann::json;

// Codes of each code set, named by their constants: the table has each under its value.
TEST(SimStatusTable, HoldsTheCodesOfEveryCodeSetWithTheirMeanings) {
    const struct {
        int64_t code;
        const char* meaning;  // a part of it
    } rows[] = {
        {0, "success"},
        {nQOAPALS100::kStatusHardwareCheckFailed, "a hardware check failed"},
        {nQOAPALS100::kStatusInvalidParameter, "bad argument"},
        {nQOKALCodes::kCopyFailed, "a copy to or from user memory failed"},
        {nQOKALCodes::kInternal, "an internal error of the layer"},
        {qokova::kStatusSessionInvalidatedByReset, "the session is stale"},
        {qokova::kStatusWaitsAbortedByReset, "ended by a reset or an abort"},
        {qokova::kStatusHardwareFault, "a hardware handshake timed out"},
        {qoifw::kStatusPortFault, "the register port reported a fault"},
        {qoregitools::kStatusMalformedVersion, "malformed version text"},
        {qoregitools::kStatusVersionWarning, "warning: the version asked for is newer"},
        {wqtk::kWarningRewrittenInPlace, "warning: a committed rewrite"},
        {-12345, "an error code the driver does not define"},
        {12345, "a warning code the driver does not define"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const std::string meaning = simstatus::meaning(row.code);
        EXPECT_NE(meaning.find(row.meaning), std::string::npos) << meaning;
        EXPECT_EQ(simstatus::withMeaning(row.code),
                  row.code == 0 ? "0" : std::to_string(row.code) + " (" + meaning + ")");
    }
}

// The lookup searches the table by halves: it must be in order, each meaning fit to stand in parentheses.
TEST(SimStatusTable, IsInOrderAndEveryCodeHasAMeaningFitForParentheses) {
    ASSERT_GT(statustable::kCount, 100u);
    for (size_t i = 0; i < statustable::kCount; ++i) {
        const statustable::Code& code = statustable::kCodes[i];
        SCOPED_TRACE(code.value);
        if (i > 0) EXPECT_LT(statustable::kCodes[i - 1].value, code.value);
        EXPECT_GT(std::strlen(code.meaning), 0u);
        EXPECT_EQ(std::strpbrk(code.meaning, "()"), nullptr) << code.meaning;
        EXPECT_EQ(simstatus::find(code.value), &code);
    }
}

// The last line of output, without its line break.
std::string lastLine(const std::string& output) {
    const std::string text = output.substr(0, output.find_last_not_of('\n') + 1);
    return text.substr(text.rfind('\n') + 1);
}

std::string shown(int64_t code) {
    return simstatus::withMeaning(code);
}

TEST(SimStatusMeanings, TextShowsEachStatusWithItsMeaning) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    std::string run;
    EXPECT_EQ(runProgram({"run", "--fail", "power"}, run), 1) << run;
    EXPECT_EQ(lastLine(run), "failed: stage 'power': stored basecard status " + shown(-52018)) << run;
    EXPECT_NE(run.find("stored statuses: flash 0, basecard " + shown(-52018) + ", "), std::string::npos)
        << run;

    std::string call;
    EXPECT_EQ(runProgram({"call", "rfplat_getTemperature", "{}"}, call), 1) << call;
    EXPECT_EQ(lastLine(call), "failed: the reply's status is the error " + shown(-52003)) << call;
    EXPECT_NE(call.find("\n  status = " + shown(-52003) + "\n"), std::string::npos) << call;

    // The step that expects a refusal says what the refusal means; a stale session's answer too.
    std::string whole;
    EXPECT_EQ(runProgram({"run"}, whole), 0) << whole;
    EXPECT_NE(whole.find("ioctl 0, status " + shown(-1074097770) + "\n"), std::string::npos) << whole;
    // Every command's statuses in the one form, a 32-bit instrument code as its signed value: the stale
    // session's answer, and each register call's status (a success "0" alone).
    const struct {
        simtest::Words arguments;
        int exitCode;
        std::string shown;
    } rows[] = {
        {{"fpga"}, 0,
         "the session opened before answers " + shown(qokova::kStatusSessionInvalidatedByReset) +
             ", a new session reads with status 0\n"},
        {{"regs", "read", "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap", "0x12345678"}, 1,
         "\nstatus " + shown(-52005) + "\n"},
        {{"regs", "get", "TICDCE18005RegMap_Ver2.0.0d0", "OutputDivider0"}, 0,
         "\nstatus " + shown(qoregitools::kStatusVersionWarning) + "\n"},
        {{"regs", "get", "TICDCE18005RegMap_Ver1.0.0d0", "OutputDivider0"}, 0, "\nstatus 0\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown());
        std::string output;
        EXPECT_EQ(runProgram(row.arguments, output), row.exitCode) << output;
        EXPECT_NE(output.find(row.shown), std::string::npos) << output;
    }
}

// Each of an object's named status members has its meaning member: "status" its "meaning", another its
// name with "Meaning" after it.
void expectMeanings(const Json& object, std::initializer_list<const char*> statuses) {
    for (const char* name : statuses) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(object.contains(name)) << object.dump();
        const std::string meaning = std::strcmp(name, "status") == 0 || std::strcmp(name, "code") == 0
                                        ? "meaning"
                                        : std::string(name) + "Meaning";
        ASSERT_TRUE(object.contains(meaning)) << object.dump();
        EXPECT_EQ(object[meaning], simstatus::meaning(object[name].get<int64_t>())) << object.dump();
    }
}

// A statuses object and its meanings, member by member.
void expectMeaningsOf(const Json& statuses, const Json& meanings) {
    ASSERT_TRUE(statuses.is_object() && meanings.is_object()) << statuses.dump() << meanings.dump();
    ASSERT_EQ(statuses.size(), meanings.size());
    for (const auto& [name, code] : statuses.items())
        EXPECT_EQ(meanings[name], simstatus::meaning(code.get<int64_t>())) << name;
}

Json document(const simtest::Words& arguments, int exitCode) {
    std::string output;
    EXPECT_EQ(runProgram(arguments + simtest::Words{"--json"}, output), exitCode)
        << arguments.shown() << "\n" << output;
    return Json::parse(output, nullptr, false);
}

TEST(SimStatusMeanings, JsonDocumentsHaveAMeaningBesideEachStatus) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const Json failed = document({"run", "--fail", "power"}, 1);
    ASSERT_TRUE(failed.is_object());
    EXPECT_EQ(failed["storedStatus"], -52018);
    expectMeanings(failed, {"storedStatus"});
    expectMeanings(failed["plug"], {"code"});
    expectMeaningsOf(failed["statuses"], failed["statusMeanings"]);
    EXPECT_EQ(failed["statusMeanings"]["basecard"], simstatus::meaning(-52018));

    const Json run = document({"run"}, 0);
    ASSERT_TRUE(run.is_object());
    ASSERT_FALSE(run["steps"].empty());
    for (const Json& step : run["steps"]) {
        // A check of the virtual card is no ioctl: it has no status to mean anything.
        if (step.value("check", false))
            EXPECT_FALSE(step.contains("status") || step.contains("ioctl")) << step.dump();
        else
            expectMeanings(step, {"status", "ioctl", "expected"});
    }
    expectMeaningsOf(run["afterReset"], run["afterResetMeanings"]);
    ASSERT_EQ(run["initialization"].size(), run["initializationMeanings"].size());
    for (size_t i = 0; i < run["initialization"].size(); ++i)
        EXPECT_EQ(run["initializationMeanings"][i],
                  simstatus::meaning(run["initialization"][i].get<int64_t>()));

    const Json call = document({"call", "rfplat_getTemperature", "{}"}, 1);
    ASSERT_TRUE(call.is_object());
    EXPECT_EQ(call["record"]["status"], -52003);
    EXPECT_EQ(call["statusMeaning"], simstatus::meaning(-52003));
    expectMeanings(call, {"ioctl"});

    const Json devices = document({"devices"}, 0);
    ASSERT_TRUE(devices.is_object());
    expectMeanings(devices, {"loadCode"});
    expectMeanings(devices["plug"], {"code"});
    expectMeanings(devices["open"], {"code", "fpgaInterfaceCode"});
    ASSERT_FALSE(devices["queries"].empty());
    for (const Json& query : devices["queries"]) expectMeanings(query, {"status", "ioctl"});
    const Json head = document({"devices", "--head", "grovan"}, 0);
    ASSERT_TRUE(head.is_object());
    expectMeanings(head["head"], {"recordStatus", "dacStatus", "biasLink"});

    const Json regs = document({"regs", "get", "TICDCE18005RegMap_Ver2.0.0d0", "OutputDivider0"}, 0);
    ASSERT_TRUE(regs.is_object());
    EXPECT_EQ(regs["status"], qoregitools::kStatusVersionWarning);
    expectMeanings(regs, {"status", "ioctl"});

    const Json ifw = document({"ifw"}, 0);
    ASSERT_TRUE(ifw.is_object());
    expectMeanings(ifw, {"portStatus", "discoveryStatus"});
}

}  // namespace
