// vexak-sim's register and field names, resolved through the generated catalogue of descriptions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/hw/sim_program.h"
#include "tools/vexak-sim/reg_names.h"

namespace {

using simtest::runProgram;
using simtest::simProgram;

// The registration name of the Lo1A synthesizer's LMX2592, reused by several rows below.
const std::string kLmx = "Lo1_Lo1CommonRegMap_Lo1A_SynthWin_Lo1SynthRegMap_Lmx2592Win_Lmx2592RegMap";

// mapOf matches a registration name to a description by the default map name inside it. The name
// may end a full path, stand alone, or be followed by a version suffix; a null row means no
// description is found.
TEST(RegNames, RegistrationNamesFindTheirMapsDescription) {
    const struct {
        std::string registration;
        const char* map;  // null: none
    } rows[] = {
        {kLmx, "Lmx2592RegMap"},
        {"Lo1_Lo1CommonRegMap_Lo1A_SynthWin_Lo1SynthRegMap", "Lo1SynthRegMap"},
        {"Lo1_Lo1CommonRegMap", "Lo1CommonRegMap"},
        {"TallowbyBrigoCoreRegMap_Ver1.0.0d0", "TallowbyBrigoCoreRegMap"},
        {"NoSuchRegMap", nullptr},
        {"XLmx2592RegMap", nullptr},  // a default name matches only whole or after "_"
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.registration);
        const auto* entry = regnames::mapOf(row.registration);
        if (row.map == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->name, row.map);
        }
    }
}

// resolveId accepts four forms: a hex id as given, a register name giving its whole 0x80 id,
// Register.Field, and a :read suffix giving the read layout's 0xC0 id. Unknown maps, registers,
// fields, missing read layouts and negative numbers are rejected.
TEST(RegNames, NumbersRegistersLayoutsAndFields) {
    const struct {
        std::string map;
        std::string text;
        bool ok;
        uint32_t id;
    } rows[] = {
        {kLmx, "0x00A84029", true, 0x00A84029},
        {kLmx, "Register1", true, 0x80A84029},
        {kLmx, "Register1.Bits0_2", true, 0x00A84029},
        {kLmx, "Register0:read", true, 0xC0AF70BF},
        {kLmx, "Register0.Bit1", true, 0x20AF70BF},
        {kLmx, "Register1:read", false, 0},
        {kLmx, "Register3", false, 0},
        {kLmx, "Register1.Bit7", false, 0},
        {"Lo1_Lo1CommonRegMap_Lo1SetupWin_Lo1SetupRegMap", "Lo1PowerStatus", true, 0x80FAE88A},
        {"Lo1_Lo1CommonRegMap_Lo1SetupWin_Lo1SetupRegMap", "IrqReg.Bit6", true, 0x18601F96},
        {"Unknown", "Register1", false, 0},
        {kLmx, "-1", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.map + " " + row.text);
        uint32_t id = 0;
        std::string why;
        EXPECT_EQ(regnames::resolveId(row.map, row.text, id, why), row.ok) << why;
        if (row.ok) EXPECT_EQ(id, row.id);
        // Every rejected row must leave a reason in why.
        if (!row.ok) EXPECT_FALSE(why.empty());
    }
}

// Ten lines: a header, then the map's three registers and their six fields. Registers are indented
// two spaces and fields four.
TEST(RegNames, DescribeListsRegistersAndFields) {
    const auto* entry = regnames::mapOf("Lo1_Lo1CommonRegMap_Lo1ComWin_Lo1ComRegMap");
    ASSERT_NE(entry, nullptr);
    const auto lines = regnames::describe(*entry);
    ASSERT_EQ(lines.size(), 1u + 3 + 6);
    EXPECT_EQ(lines[1], "  Lo1ComSetup at 0x000, read/write, id 0x800BDA07, reset 0x00000003");
    EXPECT_EQ(lines.back(), "    .Bits3_9 bits 3-9, id 0x30179937, type 1");
}

TEST(RegNames, VexakSimListsAMapAndReadsByName) {
    // Skipped unless vexak-sim was built. runProgram returns the exit code and fills the output
    // string.
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    std::string list;
    EXPECT_EQ(runProgram({"regs", "list", kLmx}, list), 0) << list;
    EXPECT_NE(list.find("Lmx2592RegMap (nShared::nLmx2592RegMap): 43 register(s)"), std::string::npos) << list;
    EXPECT_NE(list.find("  Register64 at 0x0FC, read/write, id 0x805EBDD3"), std::string::npos) << list;
    std::string json;
    EXPECT_EQ(runProgram({"regs", "list", "Lo1_Lo1CommonRegMap_Lo1ComWin_Lo1ComRegMap", "--json"}, json), 0) << json;
    // With --json, registers are listed as objects, and QuickLo1Com appears at decimal offset 8.
    EXPECT_NE(json.find("{\"name\":\"QuickLo1Com\",\"offset\":8"), std::string::npos) << json;
    // A name resolved on the device's core board map, read through the ioctl path.
    std::string read;
    EXPECT_EQ(runProgram({"regs", "read", "Tallowby_HostRegMap_PrivateEndpointWin_PrivateEndpoint_CoreBrdWin_CoreBrdRegMap",
                          "DeviceSignature", "--json"},
                         read),
              0)
        << read;
    EXPECT_NE(read.find("\"id\":2152243516"), std::string::npos) << read;  // 0x8048A13C, the whole register
    EXPECT_NE(read.find("\"status\":0"), std::string::npos) << read;
    EXPECT_NE(read.find("\"offset\":655360"), std::string::npos) << read;  // BAR 0 + 0xA0000
    std::string bad;
    // An unknown register ends with exit code 2 and a message naming it.
    EXPECT_EQ(runProgram({"regs", "read", kLmx, "Register3"}, bad), 2) << bad;
    EXPECT_NE(bad.find("has no register 'Register3'"), std::string::npos) << bad;
}

}  // namespace
