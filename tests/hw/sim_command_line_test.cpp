// vexak-sim's command line as a user meets it: bad input refused with exit 2 and a reason, a call whose
// reply holds an error status failing, help's examples running as written, exactly one JSON document
// with --json whatever happens, output that cannot be written failing the program, and the register-map
// names regs list prints working as printed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/regaccess/regaccess_codes.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/hw/sim_program.h"
#include "tools/vexak-sim/arm_client.h"
#include "tools/vexak-sim/reg_names.h"
#include "tools/vexak-sim/regs_reply.h"
#include "tools/vexak-sim/shown.h"
#include "tools/vexak-sim/status_meaning.h"

namespace {

using simtest::JsonDocument;
using simtest::runProgram;
using simtest::simProgram;

const std::string kLmx = "Lo1_Lo1CommonRegMap_Lo1A_SynthWin_Lo1SynthRegMap_Lmx2592Win_Lmx2592RegMap";

// The driver on a plugged Tessor with "brannic_vexak" open, reached by register name as regs reaches it;
// closed, unplugged and unloaded cleanly at the end.
struct OpenCard {
    OpenCard() {
        if (harness.load(nQOAPAL200_driverEntry) != 0 || !harness.plug(board->function()).bound) return;
        file = harness.open("brannic_vexak");
        if (file) client.emplace(harness, *file);
    }
    ~OpenCard() {
        if (!file) return;
        harness.close(*file);
        EXPECT_TRUE(harness.unplug(board->function()));
        EXPECT_TRUE(harness.unload().clean());
    }
    bool open() const { return client.has_value(); }

    std::unique_ptr<hosthw::VirtualBasecard> board = hosthw::VirtualBasecard::make("tessor");
    hostharness::Harness harness;
    std::optional<hostharness::File> file;
    std::optional<armclient::Client> client;
};

TEST(VexakSimCommandLine, BadInputIsRefusedWithExitTwoAndAReason) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    // A plain file where a state folder would be, for the options a command does not take.
    const std::string plainFile = ::testing::TempDir() + "sim-plain-file-" + std::to_string(::getpid());
    std::ofstream(plainFile) << "not a state folder\n";
    const struct {
        simtest::Words arguments;
        std::string reason;  // part of what the program says
    } rows[] = {
        // buffer sizes out of range
        {{"call", "rfplat_getFlashDevices", R"({"buffer":"buffer:-1"})"}, "a buffer's size is 0 to 16777216 bytes"},
        {{"call", "rfplat_getFlashDevices", R"({"buffer":"buffer:99999999999"})"}, "a buffer's size is 0 to 16777216"},
        // numbers: decimal and 0x hexadecimal that fit their field, nothing else
        {{"call", "rfplat_getTemperature", R"({"sensor":012})"}, "octal is not read"},
        {{"call", "rfplat_getTemperature", R"({"sensor":true})"}, "'true' is not an integer"},
        {{"call", "rfplat_getTemperature", R"({"sensor":-1})"}, "'sensor' is a 32-bit unsigned field: -1 is out of its range, 0 to 4294967295"},
        {{"call", "rfplat_getTemperature", R"({"sensor":99999999999})"}, "99999999999 is out of its range"},
        {{"call", "rfplat_getTemperature", R"({"sensor":1.5})"}, "'1.5' is not an integer"},
        {{"call", "rfplat_getTemperature", R"({"sensor":0x1G})"}, "'0x1G' is not an integer"},
        {{"call", "rfplat_getTemperature", R"({"sensor":[10]})"}, "'sensor' takes one number, not a list"},
        {{"regs", "write", kLmx, "Register1", "010"}, "octal is not read"},
        {{"regs", "write", kLmx, "Register1", "0x100000000"}, "out of range: 0 to 4294967295"},
        {{"regs", "read", kLmx, "010"}, "octal is not read"},
        // an unknown code name says where the names are
        {{"call", "rfplat_getTemprature", R"({"sensor":10})"}, "no ioctl code is named 'rfplat_getTemprature' (call list shows"},
        {{"call", "help", "rfplat_getTemprature"}, "no ioctl code is named 'rfplat_getTemprature' (call list shows"},
        // a wrong field name lists the fields there are
        {{"call", "rfplat_getFlashDevices", R"({"count":2})"}, "its fields: buffer, bufferSize, status"},
        // options
        {{"devices", "--force"}, "--force applies to regs write and regs flush only"},
        {{"regs", "read", kLmx, "Register1", "--force"}, "--force applies to regs write and regs flush only"},
        {{"devices", "--model"}, "option '--model' needs a value"},
        {{"devices", "--state"}, "option '--state' needs a value"},
        {{"devices", "--model", "quorn"}, "unknown model 'quorn'"},
        {{"regs", "list", "NoSuchMap"}, "no map description ends 'NoSuchMap'"},
        // a map that no map has, whether the register is named or numbered, and whether the name has a
        // description (that the driver registered nothing under) or not
        {{"regs", "read", "NoSuchMap", "Register1"}, "no map is named 'NoSuchMap' (regs list shows the names of the registered maps)"},
        {{"regs", "read", "NoSuchMap", "0x80A84029"}, "no map is named 'NoSuchMap' (regs list shows the names"},
        {{"regs", "read", "Spare_Lmx2592RegMap", "0x80A84029"}, "no map is named 'Spare_Lmx2592RegMap' (regs list shows"},
        // a dot without a field
        {{"regs", "read", kLmx, "Register1."}, "'Register1.': a field name follows the dot"},
        // an option's value is never another option, nor empty, and the option is given once
        {{"run", "--state", "--json"}, "option '--state' needs a value, not '--json'"},
        {{"run", "--model", "--state"}, "option '--model' needs a value, not '--state'"},
        {{"run", "--state", ""}, "option '--state' needs a value; '' gives none"},
        {{"devices", "--model", "tessor", "--model", "pellin"}, "option '--model' is given twice"},
        {{"devices", "--state=" + ::testing::TempDir() + "sim-once", "--state", ::testing::TempDir() + "sim-twice"},
         "option '--state' is given twice"},
        {{"devices", "--fail", "lo"}, "option '--fail' applies to run only, not to devices"},
        // The hint for a name that begins with '-' is given where the value is a folder, and only there
        // (the reason's line ends where the hint would begin).
        {{"devices", "--state", "-x"},
         "option '--state' needs a value, not '-x' (a folder whose name begins with '-' can be given as "
         "./-x)"},
        {{"devices", "--model", "--state"}, "option '--model' needs a value, not '--state'\n"},
        {{"run", "--fail", "--head"}, "option '--fail' needs a value, not '--head'\n"},
        // A word that is no option: a command's name after help, else refused as what it is.
        {{"help", "nosuchcommand"}, "unknown command 'nosuchcommand'"},
        {{"help", "run", "devices"}, "one command at most, not 'devices'"},
        {{"run", "extra-arg"}, "'extra-arg' is not an option, and run takes no operands"},
        {{"version", "extra-arg"}, "'extra-arg' is not an option, and version takes no operands"},
        // A map instance that no registered map has, whether listed or its register named.
        {{"regs", "list", "DioAux2_AuxInterfaceRegMap"},
         "no map is named 'DioAux2_AuxInterfaceRegMap' (regs list shows"},
        {{"regs", "read", "DioAux2_AuxInterfaceRegMap", "OutputDivider1"},
         "no map is named 'DioAux2_AuxInterfaceRegMap' (regs"},
        // What runs no instrument takes no option but --json, whatever the option's value.
        {{"version", "--state", plainFile}, "option '--state' does not apply to version"},
        {{"version", "--model", "tessor"}, "option '--model' does not apply to version"},
        {{"help", "--model", "tessor"}, "option '--model' does not apply to help"},
        {{"call", "list", "--state", plainFile}, "option '--state' does not apply to call list"},
        {{"call", "help", "rfplat_getTemperature", "--state", plainFile},
         "option '--state' does not apply to call help"},
        {{"call", "list", "--head", "grovan"}, "option '--head' does not apply to call list"},
        // Options without a command, unless one of them is no option at all.
        {{"--model", "pellin"}, "no command given"},
        {{"--head", "grovan", "--model", "tessor"}, "no command given"},
        {{"-x"}, "unknown option '-x'"},
        {{"--model", "pellin", "--bogus"}, "unknown option '--bogus'"},
        // A head model that only the heads build cables, and a port where run takes none, say so.
        {{"run", "--head", "drevik"}, "unknown head 'drevik': a Drevik head needs the heads build"},
        {{"run", "--head", "grovan,Sulmar"}, "unknown head 'grovan,Sulmar': a Sulmar head needs the heads build"},
        {{"devices", "--head", "drevik:1"}, "unknown head 'drevik:1': a Drevik head needs the heads build"},
        {{"run", "--head", "grovan:1"}, "':PORT' is taken by the other commands (devices, fpga, regs, ifw, listmode, call)"},
        {{"devices", "--head", "grovan+morvex"}, "'+morvex' and a second head after ',' are taken by run only"},
        // A list gives each of its field's elements: a short one is refused as a long one is.
        {{"call", "LOConfigV1_setSynthOutputEnable", R"({"notInterpreted":[]})"}, "'notInterpreted' holds 3 elements, not 0"},
        {{"call", "LOConfigV1_setSynthOutputEnable", R"({"notInterpreted":[1,2,3,4]})"},
         "'notInterpreted' holds 3 elements, not 4"},
        // A map name whose version the driver cannot read, whatever the operation, naming what is wrong.
        {{"regs", "list", "TICDCE18005RegMap_Verxyz"},
         "the version 'xyz' of 'TICDCE18005RegMap_Verxyz' is malformed: 'x' at character 1 where MAJOR, one digit "
         "belongs"},
        {{"regs", "format", "TICDCE18005RegMap_Verxyz", "OutputDivider0"}, "'x' at character 1 where MAJOR, one digit belongs"},
        {{"regs", "read", "TICDCE18005RegMap_Verxyz", "0x80000000"}, "'x' at character 1 where MAJOR, one digit belongs"},
        {{"regs", "list", "TICDCE18005RegMap_Ver1.0.0x0"},
         "'x' at character 6 where a phase letter (d, a, b or f) belongs"},
        {{"regs", "read", "TICDCE18005RegMap_Ver1.0", "OutputDivider0"}, "'1.0' of 'TICDCE18005RegMap_Ver1.0' is malformed: it ends where a dot belongs"},
        {{"regs", "format", "TICDCE18005RegMap_Ver1.0.0d0z", "OutputDivider0"}, "'z' after the build, where the version ends"},
        {{"regs", "list", "TICDCE18005RegMap_Ver300.0.0d0"},
         "the version '300.0.0d0' of 'TICDCE18005RegMap_Ver300.0.0d0' is out of range: MAJOR is 0 to 255"},
        {{"regs", "write", "TICDCE18005RegMap_Ver300.0.0d0", "OutputDivider0", "1"}, "is out of range: MAJOR is 0 to 255"},
        // A name that several maps share, a namespace or a default name, names each by a name that runs,
        // whatever the operation: a registered map as regs list prints it, the others as regs list MAP
        // describes them, said to be reached by nothing else.
        {{"regs", "list", "nVEXAK000::nVYX3"},
         "'nVEXAK000::nVYX3' names 5 maps: TICDCE18005RegMap_Ver1.0.0d0; TallowbyBrigoCoreRegMap_Ver1.0.0d0, "
         "BrigoConfigPortBaseRegMap_Ver1.0.0d0, BrigoConfigPortParallelRegMap_Ver1.0.0d0, "
         "BrigoConfigPortSPIRegMap_Ver1.0.0d0 (the driver registers no map of these on a Tessor: regs list NAME "
         "describes each, and no other operation reaches it); each of these names one of them alone"},
        {{"regs", "format", "nVEXAK000::nVYX3", "BrigoId"}, "'nVEXAK000::nVYX3' names 5 maps: TICDCE18005RegMap_Ver1.0.0d0; "},
        {{"regs", "list", "nVEXAK000::nVYX3_Ver1.0.0d0"}, "'nVEXAK000::nVYX3' names 5 maps: TICDCE18005RegMap_Ver1.0.0d0; "},
        {{"regs", "list", "nVEXAK000::nVYX3", "--model", "pellin"}, "(the driver registers no map of these on a Pellin: "},
        {{"regs", "list", "MemInterfaceRegMap"},
         "'MemInterfaceRegMap' names 4 maps: Modem_ModemCommonRegMap_CalFlashWin_MemInterfaceRegMap; "
         "nShared::nMemInterfaceRegMap, nZR1B::nMemInterfaceRegMap, nZR1::nMemInterfaceRegMap (the driver "
         "registers no map of these on a Tessor"},
        // A description the driver registered no map under gets one answer from every operation, listed
        // by its bare name too.
        {{"regs", "list", "TallowbyBrigoCoreRegMap"}, "no map is named 'TallowbyBrigoCoreRegMap' (regs list shows"},
        {{"regs", "read", "TallowbyBrigoCoreRegMap", "BrigoId"}, "no map is named 'TallowbyBrigoCoreRegMap' (regs list shows"},
        {{"regs", "list", "BrigoConfigPortSPIRegMap_Ver0.9.0d0"}, "no map is named 'BrigoConfigPortSPIRegMap_Ver0.9.0d0'"},
        // A register or field the map lacks names the list that shows them, by a name it takes.
        {{"regs", "read", "TICDCE18005RegMap_Ver0.9.0d0", "NoSuchReg"},
         "TICDCE18005RegMap has no register 'NoSuchReg' (regs list TICDCE18005RegMap_Ver1.0.0d0 shows them)"},
        {{"regs", "read", "TICDCE18005RegMap_Ver", "NoSuchReg"}, "(regs list TICDCE18005RegMap_Ver1.0.0d0 shows them)"},
        {{"regs", "get", "TICDCE18005RegMap", "OutputDivider0.NoSuchField"},
         "OutputDivider0 has no field 'NoSuchField' (regs list TICDCE18005RegMap_Ver1.0.0d0 shows them)"},
        {{"regs", "read", "DioAux0_AuxInterfaceRegMap_Ver1.0.0d0", "NoSuchReg"},
         "(regs list DioAux0_AuxInterfaceRegMap shows them)"},
        // A long register or field name is cut as every long value is, its length given.
        {{"regs", "read", "TICDCE18005RegMap_Ver1.0.0d0", std::string(5000, 'r')},
         "has no register '" + std::string(simtext::kShownBytes, 'r') + "...' (5000 bytes) (regs list"},
        {{"regs", "read", "TICDCE18005RegMap_Ver1.0.0d0", std::string(5000, 'r') + ":read"},
         "has no register '" + std::string(simtext::kShownBytes, 'r') + "...' (5000 bytes) (regs list"},
        {{"regs", "read", "TICDCE18005RegMap_Ver1.0.0d0", "OutputDivider0." + std::string(5000, 'f')},
         "has no field '" + std::string(simtext::kShownBytes, 'f') + "...' (5000 bytes) (regs list"},
        // Every option is given once, one without a value too.
        {{"regs", "write", "--force", "--force", kLmx, "Register1", "1"}, "option '--force' is given twice"},
        // What the user typed is echoed visibly, on one line, and a long value is cut with its length.
        {{"run", "--head", "grovan\001"}, "unknown head 'grovan\\x01'"},
        {{"run", "--model", "tessor\n"}, "unknown model 'tessor\\n'"},
        {{"devices", "--head", "grovan\t:1"}, "unknown head 'grovan\\t:1'"},
        {{"run", "--fail", std::string(100000, 'f')},
         "unknown stage '" + std::string(simtext::kShownBytes, 'f') + "...' (100000 bytes)"},
        {{"call", "rfplat_getTemperature", R"({"sen\u0001sor":1})"}, "has no field 'sen\\x01sor'"},
        // A name-valued option takes any letter case, but only a name it knows.
        {{"run", "--head", "GROVAN:0"}, "unknown head 'GROVAN:0'"},
        {{"devices", "--head", "GROVAN:2"}, "unknown head 'GROVAN:2'"},
        {{"run", "--fail", "NOSUCHSTAGE"}, "unknown stage 'NOSUCHSTAGE'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown().substr(0, 200));
        std::string output;
        EXPECT_EQ(runProgram(row.arguments, output), 2) << output;
        EXPECT_NE(output.find(row.reason), std::string::npos) << output;
        // Whatever the user typed, a reason stays short enough to read.
        EXPECT_LT(output.size(), 1000u) << output;
        // What was wrong and where help is, not the whole help: the program as it was started.
        if (!row.arguments.has("--json")) {
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
            EXPECT_NE(output.find("vexak-sim: the commands and options are listed by: " +
                                  simtext::commandWord(simProgram()) + " help\n"),
                      std::string::npos)
                << output;
        }
    }
    std::remove(plainFile.c_str());
    // Where help is runs pasted as printed into a plain shell, the program started as the README starts it
    // (bash tools/sim.sh) or directly, with no vexak-sim on the path.
    const simtest::ThroughSimSh readme("hint");
    ASSERT_FALSE(readme.findsTheProgram());
    for (const bool script : {true, false}) {
        for (const simtest::Words& arguments :
             {simtest::Words{"regs", "list", "NoSuchMap"}, simtest::Words{"devices", "--model", "quorn"},
              simtest::Words{"-x"}}) {
            SCOPED_TRACE(arguments.shown() + (script ? ", through sim.sh" : ", directly"));
            std::string output;
            EXPECT_EQ(script ? readme.run(arguments, output) : runProgram(arguments, output), 2) << output;
            const std::string before = "the commands and options are listed by: ";
            const size_t at = output.find(before);
            ASSERT_NE(at, std::string::npos) << output;
            const std::string line = output.substr(at + before.size(), output.find('\n', at) - at - before.size());
            std::string help;
            EXPECT_EQ(readme.paste(line, help), 0) << line << "\n" << help;
            EXPECT_NE(help.find("usage: vexak-sim <command> [options]"), std::string::npos) << line << "\n" << help;
            EXPECT_NE(help.find("begins with the program as\nit was started"), std::string::npos) << help;
        }
    }
}

// Started by its name, the program names itself so in a line it prints only where PATH finds it from any
// folder, through a folder given from the root; found through a folder of PATH given relative ("bin", ".",
// an empty entry), it names itself by its absolute path. Either line runs pasted in another folder with
// the same PATH. A name holding = is quoted, as the line's first word.
TEST(VexakSimCommandLine, ALineToRunNamesTheProgramByAWordThatFindsItFromAnyFolder) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / ("sim-by-name-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "elsewhere");
    fs::create_symlink(simProgram(), root / "bin" / "vexak-sim");
    fs::create_symlink(simProgram(), root / "bin" / "vx=1");
    const struct {
        std::string path;  // PATH, before /usr/bin:/bin
        fs::path where;    // the folder the program is started in
        bool byName;       // the line names it by its name, else by its absolute path
        std::string name = "vexak-sim";
        std::string word = "vexak-sim";  // how the line names it by its name
    } rows[] = {
        {(root / "bin").string(), root, true},
        {"bin", root, false},
        {".", root / "bin", false},
        {"", root / "bin", false},
        // A name holding '=' is quoted: bare, the shell would read the line as an assignment.
        {(root / "bin").string(), root, true, "vx=1", "'vx=1'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + " with PATH=" + row.path + ":/usr/bin:/bin in " + row.where.string());
        childprocess::Command byName;
        byName.argv = {row.name, "regs", "list", "NoSuchMap"};
        byName.folder = row.where.string();
        byName.environment = {"PATH=" + row.path + ":/usr/bin:/bin"};
        std::string output;
        EXPECT_EQ(childprocess::run(byName, output), 2) << output;
        const std::string before = "the commands and options are listed by: ";
        const size_t at = output.find(before);
        ASSERT_NE(at, std::string::npos) << output;
        const std::string line = output.substr(at + before.size(), output.find('\n', at) - at - before.size());
        EXPECT_EQ(line, (row.byName ? row.word : simtext::commandWord(simProgram())) + " help");
        childprocess::Command pasted = byName;
        pasted.argv = {"bash", "-c", line};
        pasted.folder = (root / "elsewhere").string();
        std::string help;
        EXPECT_EQ(childprocess::run(pasted, help), 0) << line << "\n" << help;
        EXPECT_NE(help.find("usage: vexak-sim <command> [options]"), std::string::npos) << line << "\n" << help;
    }
    fs::remove_all(root);
}

// Every command a refusal names runs as named: the list a missing register or field points to, and each
// map a shared name names, listed by the name given, and reached by the other operations exactly where
// the message says the driver registered it.
TEST(VexakSimCommandLine, EveryCommandARefusalNamesRuns) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const simtest::Words hints[] = {
        {"regs", "read", "TICDCE18005RegMap_Ver0.9.0d0", "NoSuchReg"},
        {"regs", "read", "TICDCE18005RegMap", "NoSuchReg"},
        {"regs", "read", "TICDCE18005RegMap_Ver", "NoSuchReg"},
        {"regs", "read", "DioAux0_AuxInterfaceRegMap_Ver1.0.0d0", "NoSuchReg"},
        {"regs", "get", "TICDCE18005RegMap_Ver0.9.0d0", "OutputDivider0."},
        {"regs", "format", "TICDCE18005RegMap", "OutputDivider0.NoSuchField"},
        {"regs", "read", "NoSuchMap", "Register1"},
    };
    for (const auto& arguments : hints) {
        SCOPED_TRACE(arguments.shown());
        std::string output;
        EXPECT_EQ(runProgram(arguments, output), 2) << output;
        const size_t start = output.find("(regs list");
        const size_t end = output.find(" shows", start);
        ASSERT_NE(end, std::string::npos) << output;
        const std::string command = output.substr(start + 1, end - start - 1);
        std::string listed;
        EXPECT_EQ(simtest::runPrinted(command, listed), 0) << command << "\n" << listed;
    }
    const struct {
        simtest::Words arguments;
        size_t registered;  // how many of the maps the message names as registered, first
        size_t described;   // how many as descriptions the driver registered nothing of
    } shared[] = {
        {{"regs", "list", "nVEXAK000::nVYX3"}, 1, 4},
        {{"regs", "write", "nVEXAK000::nVYX3", "BrigoId", "1"}, 1, 4},
        {{"regs", "list", "MemInterfaceRegMap"}, 1, 3},
        {{"regs", "read", "MemInterfaceRegMap", "FlashOpSetup", "--model", "varnel"}, 1, 3},
    };
    for (const auto& row : shared) {
        SCOPED_TRACE(row.arguments.shown());
        std::string output;
        EXPECT_EQ(runProgram(row.arguments, output), 2) << output;
        const size_t start = output.find(" maps: ");
        const size_t end = output.find("; each of these names one of them alone");
        ASSERT_LT(start, end) << output;
        std::string each = output.substr(start + 7, end - start - 7);
        each = each.substr(0, each.find(" ("));  // what the described maps are is said after them
        std::vector<std::string> registered, described;
        for (size_t at = 0; at <= each.size();) {
            const size_t next = each.find_first_of(",;", at);
            const std::string name = each.substr(at, next == std::string::npos ? std::string::npos : next - at);
            (described.empty() && registered.size() < row.registered ? registered : described).push_back(name);
            if (next == std::string::npos) break;
            at = next + 2;
        }
        EXPECT_EQ(registered.size(), row.registered) << each;
        EXPECT_EQ(described.size(), row.described) << each;
        for (const auto& name : registered) {
            SCOPED_TRACE(name);
            std::string listed, got;
            EXPECT_EQ(runProgram({"regs", "list", name}, listed), 0) << listed;
            EXPECT_EQ(runProgram({"regs", "get", name, std::to_string(regnames::lookupId(name))}, got), 0) << got;
        }
        for (const auto& name : described) {
            SCOPED_TRACE(name);
            std::string listed, got;
            EXPECT_EQ(runProgram({"regs", "list", name}, listed), 0) << listed;
            EXPECT_EQ(runProgram({"regs", "get", name, std::to_string(regnames::lookupId(name))}, got), 2) << got;
            EXPECT_NE(got.find("no map is named '" + name + "'"), std::string::npos) << got;
        }
    }
}

TEST(VexakSimCommandLine, CallFailsOnAnErrorInTheReplysStatusAndHelpsExamplesRun) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    std::string failed;
    EXPECT_EQ(runProgram({"call", "rfplat_getTemperature", R"({"sensor":99})"}, failed), 1) << failed;
    EXPECT_NE(failed.find("status = -52003"), std::string::npos) << failed;
    EXPECT_NE(failed.find("failed: the reply's status is the error -52003"), std::string::npos) << failed;
    std::string json;
    EXPECT_EQ(runProgram({"call", "rfplat_getTemperature", R"({"sensor":99})", "--json"}, json), 1) << json;
    EXPECT_NE(json.find("\"exitCode\":1"), std::string::npos) << json;

    // Every example that help gives for call runs as written (a continued example is indented further).
    std::string help;
    ASSERT_EQ(runProgram({"help"}, help), 0);
    const size_t call = help.find("\n  call NAME [JSON]");
    ASSERT_NE(call, std::string::npos) << help;
    help = help.substr(call + 1, help.find("\n  help ") - call);
    std::vector<std::string> examples;
    for (size_t start = 0; start < help.size();) {
        size_t end = help.find('\n', start);
        if (end == std::string::npos) end = help.size();
        const std::string line = help.substr(start, end - start);
        start = end + 1;
        const size_t text = line.find_first_not_of(' ');
        if (text == std::string::npos) continue;
        if (line.compare(text, 5, "call ") == 0 && line.find("NAME") == std::string::npos)
            examples.push_back(line.substr(text + 5));
        else if (!examples.empty() && line[text] == '\'' && examples.back().find('\'') == std::string::npos)
            examples.back() += " " + line.substr(text);
    }
    ASSERT_GE(examples.size(), 2u) << help;
    for (const auto& example : examples) {
        std::string output;
        EXPECT_EQ(simtest::runPrinted("call " + example, output), 0) << example << "\n" << output;
        // The user memory a "buffer:N" field asked for is named by its field, with its size.
        if (example.find("\"buffer\":\"buffer:32\"") != std::string::npos)
            EXPECT_NE(output.find("\nuser memory at buffer (32 bytes): "), std::string::npos) << output;
    }
}

// A record nested depth levels deep ({"a":{"a":...), open at its end, closed with a value and its braces
// when closed.
std::string nested(size_t depth, bool closed = false) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return closed ? text + "1" + std::string(depth, '}') : text;
}

TEST(VexakSimCommandLine, WithJsonEveryOutcomePrintsExactlyOneDocument) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    // A plain file whose name is not UTF-8, where a state folder's parent would be.
    const std::string notUtf8File = ::testing::TempDir() + "sim-\xff\xfe-" + std::to_string(::getpid());
    std::ofstream(notUtf8File) << "not a folder\n";
    const struct {
        simtest::Words arguments;
        int exitCode;
        std::string member;  // part of the document
    } rows[] = {
        {{"help", "--json"}, 0, "\"help\":\"usage: vexak-sim"},
        // A command's help.
        {{"help", "run", "--json"}, 0, "\"help\":\"usage: vexak-sim"},
        // Options before the command.
        {{"--json", "help"}, 0, "\"help\":\"usage: vexak-sim"},
        {{"--json", "--model", "varnel", "devices"}, 0, "\"model\":\"Varnel\""},
        // A property's number is a JSON number, its hexadecimal beside it.
        {{"devices", "--json"}, 0, "{\"name\":\"basecard-Tessor/busType\",\"value\":544236393,\"hex\":\"0x20706369\"}"},
        {{"listmode", "--json"}, 0, "],\"exitCode\":0}"},
        {{"version", "--json"}, 0, "\"version\":"},
        {{"devices", "--head", "grovan", "--json"}, 0, "\"head\":{\"head\":\"grovan\""},
        {{"regs", "list", "--head", "grovan:1", "--json"}, 0, "\"names\":["},
        {{"ifw", "--head", "grovan", "--json"}, 0, "\"head\":{"},
        {{"nosuchcommand", "--json"}, 2, "\"errors\":[\"unknown command 'nosuchcommand'\"]"},
        {{"-x", "--json"}, 2, "\"errors\":[\"unknown option '-x'\"]"},
        {{"regs", "list", "TICDCE18005RegMap_Verxyz", "--json"}, 2, "\"errors\":[\"regs list: the version 'xyz' of"},
        // Options without a command.
        {{"--json"}, 2, "\"errors\":[\"no command given"},
        {{"--json", "--model", "pellin"}, 2, "\"errors\":[\"no command given"},
        // Bytes that are not UTF-8, as the user gave them: escaped in a message, replaced in a path.
        {{"run", "--model", "\xff\xfe", "--json"}, 2, "unknown model '\\\\xff\\\\xfe'"},
        {{"call", "rfplat_getTemperature", "{\"\xff\":1}", "--json"}, 2, "ill-formed UTF-8"},
        {{"devices", "--json", "--state", notUtf8File + "/state"}, 2, "cannot use state folder"},
        // A record nested deeper than a record nests.
        {{"call", "rfplat_getTemperature", nested(20000), "--json"}, 2,
         "nests deeper than 32 levels"},
        {{"devices", "--json", "--nosuchoption"}, 2, "unknown option '--nosuchoption'"},
        {{"devices", "--json", "--model"}, 2, "option '--model' needs a value"},
        {{"call", "rfplat_getTemperature", R"({"sensor":1.5})", "--json"}, 2, "'1.5' is not an integer"},
        {{"regs", "read", "NoSuchMap", "Register1", "--json"}, 2, "\"exitCode\":2"},
        // Refused once the driver found no map of the name: still one document.
        {{"regs", "read", "Spare_Lmx2592RegMap", "0x80A84029", "--json"}, 2,
         "{\"errors\":[\"regs: no map is named 'Spare_Lmx2592RegMap' (regs list shows the names of the registered "
         "maps)\"],\"exitCode\":2}"},
        {{"regs", "list", "NoSuchMap", "--json"}, 2, "no map description ends 'NoSuchMap'"},
        {{"regs", "list", "nVEXAK000::nVYX3", "--json"}, 2,
         "{\"errors\":[\"regs list: 'nVEXAK000::nVYX3' names 5 maps: TICDCE18005RegMap_Ver1.0.0d0; "},
        // An option given twice, one without a value too.
        {{"devices", "--json", "--json"}, 2, "{\"errors\":[\"option '--json' is given twice\"],\"exitCode\":2}"},
        {{"--json", "help", "--json"}, 2, "option '--json' is given twice"},
        // A version the driver refuses: its answer and the map's versions, listed or not.
        {{"regs", "list", "TICDCE18005RegMap_Ver", "--json"}, 1,
         "{\"op\":\"list\",\"map\":\"TICDCE18005RegMap_Ver\",\"status\":-240023,\"meaning\":\"a versioned map "
         "asked without a version\",\"versions\":\"TICDCE18005RegMap has the version 1.0.0d0: regs list shows it as "
         "TICDCE18005RegMap_Ver1.0.0d0 (the oldest version it takes: 1.0.0d0)\",\"exitCode\":1}"},
        {{"regs", "format", "TICDCE18005RegMap_Ver", "OutputDivider0", "--json"}, 1,
         "\"status\":-240023,\"meaning\":\"a versioned map asked without a version\",\"ioctlMeaning\":\"success\","
         "\"versions\":\"TICDCE18005RegMap has the version 1.0.0d0: regs list shows it as TICDCE18005RegMap_Ver1.0.0d0"},
        // The code names and their records, without a driver.
        {{"call", "list", "--json"}, 0,
         "{\"name\":\"rfplat_getTemperature\",\"code\":2114050,\"interface\":\"brannic_vexak\",\"input\":[\"sensor\","},
        {{"call", "help", "rfplat_getTemperature", "--json"}, 0, "\"input\":{\"bytes\":12,\"fields\":[{\"name\":\"sensor\","},
        // A value wider than its field: the map cuts it, the reply says to what.
        {{"regs", "write", kLmx, "Register1.Bits0_2", "9", "--json"}, 0,
         "\"cut\":{\"field\":\"Register1.Bits0_2\",\"width\":3,\"took\":1,"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown().substr(0, 200));
        std::string output;  // standard output and standard error together
        EXPECT_EQ(runProgram(row.arguments, output), row.exitCode) << output;
        EXPECT_TRUE(JsonDocument::isOne(output)) << output;
        // A document any JSON reader takes: valid UTF-8 among the rest.
        EXPECT_TRUE(nlohmann::json::accept(output)) << output;
        EXPECT_NE(output.find(row.member), std::string::npos) << output;
    }
    std::remove(notUtf8File.c_str());
}

// A reply record without fields says so, in place of an empty list of them.
TEST(VexakSimCommandLine, AReplyRecordWithoutFieldsSaysSo) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    std::string output;
    EXPECT_EQ(runProgram({"call", "qokova_releasePersonality"}, output), 0) << output;
    EXPECT_NE(output.find("\nreply record: no fields (the code's reply record has none)\n"), std::string::npos)
        << output;
    std::string json;
    EXPECT_EQ(runProgram({"call", "qokova_releasePersonality", "--json"}, json), 0) << json;
    EXPECT_NE(json.find("\"record\":{}"), std::string::npos) << json;
}

TEST(VexakSimCommandLine, OutputSaysWhatItShows) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    std::string devices;
    EXPECT_EQ(runProgram({"devices", "--model", "varnel"}, devices), 0) << devices;
    EXPECT_EQ(devices.rfind("vexak-sim devices: basecard model Varnel\n", 0), 0u) << devices;
    // A Morvex behind the second of two heads that share a product code: the line says which head, and
    // the switch is driven there.
    std::string run;
    EXPECT_EQ(runProgram({"run", "--head", "grovan,grovan+morvex"}, run), 0) << run;
    EXPECT_NE(run.find("accessory: product code 0x7A42 on port 1 of the basecard (Tessor)"), std::string::npos) << run;
    EXPECT_NE(run.find("accessory: product code 0x7A31 on port 0 of the head on port 1 (product code 0x7A42)"),
              std::string::npos)
        << run;
    EXPECT_NE(run.find(", 4480 after the client's commit\n"), std::string::npos) << run;
    // A position read back from the board is no ioctl, and is not shown as one.
    EXPECT_NE(run.find("  Morvex on head RF1: position on the board      no ioctl: checked on the virtual card, "
                       "passed\n"),
              std::string::npos)
        << run;
    const std::string refused = simstatus::withMeaning(-52005);
    EXPECT_NE(run.find("initialization status by type: 0 (basecard and daughter card) 0, 1 (basecard) 0, "
                       "2 (daughter card) 0, 3 (no such type, refused) " + refused + ", 4 (no such type, refused) " +
                       refused + "\n"),
              std::string::npos)
        << run;
}

// Output that cannot be written (a full disk: /dev/full, a file past the file-size limit, none) fails the
// program, text or --json: exit 1 and a message on standard error naming the failure, and the run still
// removes its temporary state.
TEST(VexakSimCommandLine, OutputThatCannotBeWrittenFailsTheProgramWithAMessage) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string temporary = ::testing::TempDir() + "sim-full-" + std::to_string(::getpid());
    const childprocess::Stream full{"/dev/full"};
    const childprocess::Stream none{"", -1, true};
    const struct {
        simtest::Words arguments;
        childprocess::Stream output;  // /dev/full, none, or a file under a limit of one block
        const char* reason;
    } rows[] = {
        {{"run", "--json"}, full, "No space left on device"},
        {{"devices"}, full, "No space left on device"},
        {{"devices", "--json"}, full, "No space left on device"},
        {{"regs", "list"}, full, "No space left on device"},
        {{"call", "list"}, full, "No space left on device"},
        {{"version"}, full, "No space left on device"},
        {{"help", "--json"}, full, "No space left on device"},
        {{"help"}, {temporary + "-output"}, "File too large"},
        // Started without standard output: its number is no medium's, and a line printed fails.
        {{"devices"}, none, "Bad file descriptor"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown() + " >" + (row.output.closed ? "&-" : row.output.file));
        std::filesystem::remove_all(temporary);
        std::filesystem::create_directories(temporary);
        childprocess::Command command;
        command.argv = simtest::Words{simProgram()} + row.arguments;
        command.environment = {"TMPDIR=" + temporary};
        command.output = row.output;
        if (row.output.file == temporary + "-output") command.limits = {{RLIMIT_FSIZE, 512}};
        std::string output;  // standard error alone
        EXPECT_EQ(childprocess::run(command, output), 1) << output;
        EXPECT_EQ(output, std::string("vexak-sim: write error on standard output: ") + row.reason + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(temporary));
    }
    std::filesystem::remove_all(temporary);
    std::remove((temporary + "-output").c_str());
}

// A record nested however deep is refused as a usage error with one document, also on a small stack.
TEST(VexakSimCommandLine, DeepNestingIsAUsageErrorOnASmallStack) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        childprocess::Command command;
        command.argv = {simProgram(), "call", "rfplat_getTemperature", nested(20000, closed), "--json"};
        command.limits = {{RLIMIT_STACK, 1024 * 1024}};
        std::string output;
        EXPECT_EQ(childprocess::run(command, output), 2) << output.substr(0, 400);
        EXPECT_TRUE(JsonDocument::isOne(output)) << output.substr(0, 400);
        EXPECT_NE(output.find("nests deeper than 32 levels"), std::string::npos) << output.substr(0, 400);
    }
}

// Every name-valued option takes its name in any letter case, as --model does, and means the same.
TEST(VexakSimCommandLine, NameValuedOptionsTakeAnyLetterCase) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const struct {
        simtest::Words arguments;
        int exitCode;
        std::string shown;  // part of what the program says
    } rows[] = {
        {{"devices", "--model", "TESSOR"}, 0, "basecard model Tessor"},
        {{"devices", "--head", "GROVAN"}, 0, "head grovan on DIO aux port 0: linked"},
        {{"ifw", "--head", "Grovan:1"}, 0, "head grovan on DIO aux port 1: linked"},
        {{"run", "--head", "GROVAN+Morvex"}, 0, ", head grovan+morvex"},
        {{"run", "--fail", "LO"}, 1, ", failing stage lo"},
        {{"run", "--fail", "Dma", "--json"}, 1, "\"fail\":\"dma\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown());
        std::string output;
        EXPECT_EQ(runProgram(row.arguments, output), row.exitCode) << output;
        EXPECT_NE(output.find(row.shown), std::string::npos) << output;
    }
}

// The ID regs takes is the identifier regs list MAP shows for a register ("id 0x..."), not its offset
// ("at 0x..."), and help says so.
TEST(VexakSimCommandLine, RegsTakesTheIdRegsListShowsAsHelpSays) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    std::string help;
    ASSERT_EQ(runProgram({"help"}, help), 0);
    std::string words;  // help's text with its line breaks and indents as single spaces
    for (const char c : help)
        if (!(c == ' ' || c == '\n') || (!words.empty() && words.back() != ' ')) words += c == '\n' ? ' ' : c;
    EXPECT_NE(words.find("ID is the identifier that regs list MAP shows for a register or field"), std::string::npos)
        << help;
    EXPECT_NE(words.find("not its offset"), std::string::npos) << help;
    std::string list;
    ASSERT_EQ(runProgram({"regs", "list", kLmx}, list), 0) << list;
    const size_t line = list.find("\n  Register1 at ");
    ASSERT_NE(line, std::string::npos) << list;
    const size_t id = list.find(", id ", line);
    ASSERT_NE(id, std::string::npos) << list;
    std::string read;
    EXPECT_EQ(runProgram({"regs", "read", kLmx, list.substr(id + 5, 10)}, read), 0) << read;
    // Its offset is no identifier.
    const size_t offset = list.find(" at ", line);
    std::string byOffset;
    EXPECT_EQ(runProgram({"regs", "read", kLmx, list.substr(offset + 4, 5)}, byOffset), 1) << byOffset;
    // The document's id is the one the text shows, for every kind of register: a read-only one's (its
    // read layout's), a write-only one's, and one with two layouts, whose read layout's stands beside it
    // as the text shows it. regs read takes it for a register that can be read.
    const struct {
        const char* map;
        const char* reg;
        bool readable;
    } registers[] = {
        {"If_IfCommonRegMap_IfSetupWin_IfSetupRegMap", "IfPowerStatus", true},             // read-only
        {"Modem_ModemCommonRegMap_ModemSetupWin_ModemSetupRegMap", "ModemPowerStatus", true},  // read-only
        {"Modem_ModemCommonRegMap_ModemSetupWin_ModemSetupRegMap", "IrqReg", true},            // two layouts
        {"Modem_ModemCommonRegMap_ModemSetupWin_ModemSetupRegMap", "IrqSerialSetup", false},   // write-only
        {kLmx.c_str(), "Register1", true},                                                    // read/write
    };
    for (const auto& row : registers) {
        SCOPED_TRACE(std::string(row.map) + " " + row.reg);
        std::string text, json;
        ASSERT_EQ(runProgram({"regs", "list", row.map}, text), 0) << text;
        ASSERT_EQ(runProgram({"regs", "list", row.map, "--json"}, json), 0) << json;
        const auto document = nlohmann::json::parse(json, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << json;
        const auto hex = [](uint64_t value) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "0x%08llX", static_cast<unsigned long long>(value));
            return std::string(digits);
        };
        bool found = false;
        for (const auto& reg : document["registers"]) {
            if (reg.value("name", "") != row.reg) continue;
            found = true;
            const size_t at = text.find("\n  " + std::string(row.reg) + " at ");
            ASSERT_NE(at, std::string::npos) << text;
            const std::string shown = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
            const uint64_t id = reg.value("id", uint64_t{0});
            EXPECT_NE(shown.find(", id " + hex(id) + ","), std::string::npos) << shown << "\n" << reg.dump();
            EXPECT_FALSE(reg.contains("readId")) << reg.dump();
            if (reg.contains("readLayoutId"))
                EXPECT_NE(shown.find(", read layout " + hex(reg.value("readLayoutId", uint64_t{0})) + ","), std::string::npos)
                    << shown << "\n" << reg.dump();
            else
                EXPECT_EQ(shown.find("read layout"), std::string::npos) << shown << "\n" << reg.dump();
            if (row.readable) {
                std::string read;
                EXPECT_EQ(runProgram({"regs", "read", row.map, hex(id)}, read), 0) << read;
            }
        }
        EXPECT_TRUE(found) << json;
    }
}

// regs list MAP's document says whether the map is a container of windows, whose members register under
// their own names, as the text does: its list of registers is empty as a container's, not as an empty map's.
TEST(VexakSimCommandLine, RegsListsDocumentSaysWhetherAMapIsAContainer) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const struct {
        std::string map;
        bool container;
    } rows[] = {{"Tallowby_HostRegMap", true}, {"Modem_ModemCommonRegMap", true}, {kLmx, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.map);
        std::string json, text;
        ASSERT_EQ(runProgram({"regs", "list", row.map, "--json"}, json), 0) << json;
        ASSERT_EQ(runProgram({"regs", "list", row.map}, text), 0) << text;
        const auto document = nlohmann::json::parse(json, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << json;
        EXPECT_EQ(document.value("container", !row.container), row.container) << json;
        EXPECT_EQ(document["registers"].empty(), row.container) << json;
        EXPECT_EQ(text.find("a container; its members register under their own names") != std::string::npos,
                  row.container)
            << text;
    }
}

// regs list prints the names the driver registered: each once, whole, a versioned map's with its
// version, and each is a name the description look-up and the driver both take as printed.
TEST(VexakSimCommandLine, EveryNameRegsListPrintsWorksAsPrintedOnce) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    std::string output;
    ASSERT_EQ(runProgram({"regs", "list", "--json"}, output), 0) << output;
    const size_t list = output.find("\"names\":[");
    ASSERT_NE(list, std::string::npos) << output;
    std::vector<std::string> names;
    for (size_t at = list + 9; at < output.size() && output[at] == '"';) {
        const size_t end = output.find('"', at + 1);
        names.push_back(output.substr(at + 1, end - at - 1));
        at = end + 1 + (output[end + 1] == ',' ? 1 : 0);
    }
    ASSERT_GT(names.size(), 40u) << output;

    OpenCard card;
    ASSERT_TRUE(card.open());
    armclient::Client& client = *card.client;
    // What the driver answers for a name it does not take, or takes only with another version.
    const int32_t nameRefusals[] = {-240000, -240008, -240022, -240023, -240024, -240026};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
        ASSERT_NE(regnames::mapOf(name), nullptr);  // regs list NAME and the register names
        uint32_t value = 0;
        const int32_t status = client.get(name, regnames::lookupId(name), value).status;
        EXPECT_EQ(std::count(std::begin(nameRefusals), std::end(nameRefusals), status), 0) << status;
    }
    // The example of the README and help, on the map whose listed name was cut.
    EXPECT_NE(std::find(names.begin(), names.end(), kLmx), names.end());
    uint32_t id = 0;
    std::string why;
    ASSERT_TRUE(regnames::resolveId(kLmx, "Register1", id, why)) << why;
    uint32_t value = 0;
    EXPECT_GE(client.get(kLmx, id, value).status, 0);
}

// Runs the program once for each of the argument lists, a few at once; each one's exit code and output
// (both streams), in the lists' order.
std::vector<std::pair<int, std::string>> runEach(const std::vector<simtest::Words>& arguments) {
    constexpr size_t kAtOnce = 4;
    std::vector<std::pair<int, std::string>> results(arguments.size());
    for (size_t first = 0; first < arguments.size(); first += kAtOnce) {
        std::vector<childprocess::Started> running;
        for (size_t i = first; i < std::min(first + kAtOnce, arguments.size()); ++i) {
            childprocess::Command command;
            command.argv = simtest::Words{simProgram()} + arguments[i];
            running.push_back(childprocess::start(command));
        }
        for (size_t k = 0; k < running.size(); ++k) {
            auto& [code, output] = results[first + k];
            code = childprocess::finish(running[k], output);
        }
    }
    return results;
}

// Every name regs list prints, on each model, is taken by regs list NAME on a card of that model: a map
// is described with its registers, a container of windows as a container whose members register under
// their own names (it has no register a look-up could reach), exit 0. The card of each model keeps its
// media in a state folder of its own, made once for all its names.
TEST(VexakSimCommandLine, EveryNameRegsListPrintsIsListedByRegsListOnEachModel) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    for (const char* model : {"varnel", "tessor", "pellin"}) {
        SCOPED_TRACE(model);
        const std::string state = ::testing::TempDir() + "sim-every-listed-name-" + model + "-" + std::to_string(::getpid());
        std::filesystem::remove_all(state);
        const simtest::Words card = {"--model", model, "--state", state};
        std::string output;
        ASSERT_EQ(runProgram(simtest::Words{"regs", "list", "--json"} + card, output), 0) << output;
        const auto document = nlohmann::json::parse(output.substr(output.find('{')), nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << output;
        const std::vector<std::string> names = document.value("names", std::vector<std::string>());
        ASSERT_GT(names.size(), 40u) << output;
        std::vector<simtest::Words> listings;
        for (const std::string& name : names) listings.push_back(simtest::Words{"regs", "list", name} + card);
        const auto results = runEach(listings);
        size_t containers = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const auto& [code, listed] = results[i];
            EXPECT_EQ(code, 0) << listed;
            const arm::catalog::tMapEntry* entry = regnames::mapOf(names[i]);
            ASSERT_NE(entry, nullptr);
            const std::string said = std::string(entry->name) + " (" + entry->scope + "): " +
                                     (entry->composite ? "a container; its members register under their own names"
                                                       : std::to_string(entry->registerCount) + " register(s)");
            EXPECT_EQ(listed.rfind(said + "\n", 0), 0u) << listed;
            containers += entry->composite ? 1 : 0;
        }
        // The containers of windows are among them (the host map's, the modem's, the IF's and the LO's).
        EXPECT_GE(containers, 4u);
        std::filesystem::remove_all(state);
    }
}

// A version after "_Ver" that the driver refuses for its map gets the driver's answer from every operation,
// regs list MAP among them: exit 1, the status with its meaning, and the versions the map has as regs list
// shows its name. An empty version is none, as a name without "_Ver" asks none; regs list MAP answers a
// versioned map asked by its bare name as the driver does.
TEST(VexakSimCommandLine, AVersionTheDriverRefusesGetsOneAnswerFromEveryOperation) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const std::string clock =
        "TICDCE18005RegMap has the version 1.0.0d0: regs list shows it as TICDCE18005RegMap_Ver1.0.0d0 (the oldest "
        "version it takes: 1.0.0d0)";
    const std::string lmx = kLmx + " has no version: regs list shows it as " + kLmx + ", without _Ver";
    const struct {
        simtest::Words arguments;
        int64_t status;
        std::string versions;
    } rows[] = {
        {{"regs", "list", "TICDCE18005RegMap_Ver"}, qoregitools::kStatusVersionRequired, clock},
        {{"regs", "read", "TICDCE18005RegMap_Ver", "0x80000000"}, qoregitools::kStatusVersionRequired, clock},
        {{"regs", "format", "TICDCE18005RegMap_Ver", "OutputDivider0"}, qoregitools::kStatusVersionRequired, clock},
        {{"regs", "format", "TICDCE18005RegMap", "OutputDivider0"}, qoregitools::kStatusVersionRequired, clock},
        {{"regs", "list", "TICDCE18005RegMap"}, qoregitools::kStatusVersionRequired, clock},
        // The driver takes 0.0.0d0 for no version, and the answer says so.
        {{"regs", "list", "TICDCE18005RegMap_Ver0.0.0d0"}, qoregitools::kStatusVersionRequired,
         clock + "; the driver takes the version 0.0.0d0 for none"},
        {{"regs", "read", "TICDCE18005RegMap_Ver0.0.0d0", "OutputDivider0"}, qoregitools::kStatusVersionRequired,
         clock + "; the driver takes the version 0.0.0d0 for none"},
        {{"regs", "list", "TICDCE18005RegMap_Ver0.9.0d0"}, qoregitools::kStatusVersionTooOld, clock},
        {{"regs", "get", "TICDCE18005RegMap_Ver0.9.0d0", "OutputDivider0"}, qoregitools::kStatusVersionTooOld, clock},
        {{"regs", "list", kLmx + "_Ver1.0.0d0"}, qoregitools::kStatusVersionNotSupported, lmx},
        {{"regs", "read", kLmx + "_Ver1.0.0d0", "Register1"}, qoregitools::kStatusVersionNotSupported, lmx},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.shown());
        std::string output;
        EXPECT_EQ(runProgram(row.arguments, output), 1) << output;
        EXPECT_NE(output.find("\nstatus " + simstatus::withMeaning(row.status) + "\n" + row.versions + "\n"),
                  std::string::npos)
            << output;
    }
    // The name the versions give is one regs list prints.
    std::string list;
    ASSERT_EQ(runProgram({"regs", "list"}, list), 0) << list;
    EXPECT_NE(list.find("\n  TICDCE18005RegMap_Ver1.0.0d0\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\n  " + kLmx + "\n"), std::string::npos) << list;
}

// What regs says beside a reply matches what the driver did: the direction a version warning names, and
// the value a map kept of one wider than its field (it cuts such a value without an error).
TEST(VexakSimCommandLine, RegsSaysWhatTheDriverDidWithAVersionOrAValueWiderThanItsField) {
    OpenCard card;
    ASSERT_TRUE(card.open());
    armclient::Client& client = *card.client;

    // The clock chip's map is version 1.0.0d0, its oldest compatible version as well. The answer regs list
    // MAP gives without the driver is the driver's.
    const struct {
        std::string name;
        const char* reg;
        int32_t status;
        const char* meaning;
    } versions[] = {
        {"TICDCE18005RegMap_Ver2.0.0d0", "OutputDivider0", 240000, "the version asked for is newer than the map's own"},
        {"TICDCE18005RegMap_Ver0.9.0d0", "OutputDivider0", -240000, "the version asked for is older than the map's oldest"},
        {"TICDCE18005RegMap_Ver", "OutputDivider0", -240023, "a versioned map asked without a version"},
        {"TICDCE18005RegMap_Ver0.0.0d0", "OutputDivider0", -240023, "a versioned map asked without a version"},
        {"TICDCE18005RegMap", "OutputDivider0", -240023, "a versioned map asked without a version"},
        {"TICDCE18005RegMap_Ver1.0.0d0", "OutputDivider0", 0, "success"},
        {kLmx + "_Ver1.0.0d0", "Register1", -240022, "a version asked of a map that has none"},
        {kLmx, "Register1", 0, "success"},
    };
    for (const auto& row : versions) {
        SCOPED_TRACE(row.name);
        uint32_t id = 0;
        std::string why;
        ASSERT_TRUE(regnames::resolveId(row.name, row.reg, id, why)) << why;
        uint32_t value = 0;
        EXPECT_EQ(client.get(row.name, id, value).status, row.status);
        EXPECT_NE(std::string(simstatus::meaning(row.status)).find(row.meaning), std::string::npos)
            << simstatus::meaning(row.status);
        EXPECT_EQ(regnames::versionAnswer(row.name, *regnames::mapOf(row.name)), row.status);
    }

    const struct {
        const char* field;
        uint32_t value;
        bool cut;
    } values[] = {
        {"Register1.Bits0_2", 9, true},  // a 3-bit field keeps the low bits
        {"Register1.Bits0_2", 8, true},
        {"Register1.Bits0_2", 7, false},
        {"Register0.Bit0", 2, true},     // a flag: any value but 0 sets it
        {"Register0.Bit2", 2, true},     // a bit that keeps bit 0 of the value
        {"Register0.Bit2", 1, false},
    };
    for (const auto& row : values) {
        SCOPED_TRACE(std::string(row.field) + " " + std::to_string(row.value));
        uint32_t id = 0;
        std::string why;
        ASSERT_TRUE(regnames::resolveId(kLmx, row.field, id, why)) << why;
        ASSERT_EQ(client.set(kLmx, id, row.value).status, 0);
        uint32_t kept = 0;
        ASSERT_EQ(client.get(kLmx, id, kept).status, 0);
        const auto cut = regsreply::cutOf(kLmx, id, row.value);
        ASSERT_EQ(cut.has_value(), row.cut);
        EXPECT_EQ(kept != row.value, row.cut) << kept;
        if (!cut) continue;
        EXPECT_EQ(cut->took, kept);
        EXPECT_NE(regsreply::describeCut(*cut, row.value).find(std::string(" is wider than the ") +
                                                               std::to_string(cut->width) + "-bit field " + row.field +
                                                               ": the map took " + std::to_string(kept)),
                  std::string::npos)
            << regsreply::describeCut(*cut, row.value);
    }
}

}  // namespace
