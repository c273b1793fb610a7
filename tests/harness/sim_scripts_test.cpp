// The README's two commands, tools/sim.sh and tools/test.sh, configure the build only when it has never
// been configured (the configure runs the register-map generator: most of a warm call's time), and the
// build regenerates a changed register map on its own. sim.sh runs the tool where it was called, keeps a
// good build quiet, says what a cold one builds and shows a failed one's errors; both take the build's
// jobs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/hw/sim_program.h"
#include "tools/vexak-sim/shown.h"

namespace {

namespace fs = std::filesystem;
using simtest::Words;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The repository this test was built from, as the build's cache names it.
fs::path sourceFolder() {
    return simtest::sourceFolder();
}

void writeScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// How a script finds the build: configured or not, vexak-sim built or not, and whether the build fails
// (with a compiler's error among its progress lines).
struct Build {
    bool configured = true;
    bool built = true;
    bool fails = false;
};

struct ScriptRun {
    int exitCode = -1;
    std::string output;  // the script's and the tool's, both streams
    std::string calls;   // what was asked of cmake, ctest and vexak-sim, one a line
};

// Makes the stand-in build's vexak-sim in the build folder below root: it records how it was called and
// where, in the log the environment names.
void makeTool(const fs::path& root) {
    writeScript(root / "build" / "tools" / "vexak-sim",
                "echo \"vexak-sim $* in $(pwd)\" >> \"$SIM_SCRIPTS_LOG\"");
}

// The folder runScript makes its copy of the repository in, named name (a name of its own by default).
fs::path scriptsRoot(const std::string& name = "") {
    return fs::path(::testing::TempDir()) / (name.empty() ? "sim-scripts-" + std::to_string(::getpid()) : name);
}

// A script run from a copy of the repository's tools (in scriptsRoot(folder)), called as "bash
// ../tools/SCRIPT ARGUMENTS" from a folder beside them, with cmake, ctest and the bootstrap standing in:
// each records how it was called, and vexak-sim where it ran too. The stand-in build makes vexak-sim, or
// fails as build.fails says.
ScriptRun runScript(const std::string& script, const Words& arguments, const Build& build,
                    const std::string& folder = "") {
    const fs::path root = scriptsRoot(folder);
    EXPECT_TRUE(fs::exists(sourceFolder() / "tools" / script)) << sourceFolder();
    fs::remove_all(root);
    fs::create_directories(root / "tools");
    fs::create_directories(root / "elsewhere");
    for (const char* file : {script.c_str(), "checkout-path.sh"})
        fs::copy_file(sourceFolder() / "tools" / file, root / "tools" / file);
    writeScript(root / "tools" / "bootstrap", "exit 0");
    // The stand-ins write to the log the environment names, whatever the folder's name holds; the build
    // runs in the checkout's folder, where it makes the tool as makeTool does.
    const std::string building =
        "mkdir -p build/tools && printf '%s\\n' '#!/bin/sh' "
        "'echo \"vexak-sim $* in $(pwd)\" >> \"$SIM_SCRIPTS_LOG\"' >build/tools/vexak-sim && "
        "chmod +x build/tools/vexak-sim";
    const std::string failing =
        "echo '[1/2] Building CXX object a.o'; echo 'a.cpp:1:1: error: expected declaration' >&2; exit 1";
    writeScript(root / "bin" / "cmake", "echo \"cmake $*\" >> \"$SIM_SCRIPTS_LOG\"\ncase \"$1\" in --build) " +
                                            (build.fails ? failing : building) + ";; esac");
    writeScript(root / "bin" / "ctest",
                "echo \"ctest $*\" >> \"$SIM_SCRIPTS_LOG\"\n"
                "if [ -n \"${VEXAK_TEST_JOBS-}\" ]; then\n"
                "  echo \"tests' jobs $VEXAK_TEST_JOBS\" >> \"$SIM_SCRIPTS_LOG\"\n"
                "fi");
    if (build.built) makeTool(root);
    if (build.configured) std::ofstream(root / "build" / "build.ninja") << "\n";
    childprocess::Command command;
    command.argv = Words{"bash", "../tools/" + script} + arguments;
    command.folder = (root / "elsewhere").string();
    const char* path = std::getenv("PATH");
    command.environment = {"SIM_SCRIPTS_LOG=" + (root / "calls").string(), "VEXAK_TEST_JOBS",
                           "PATH=" + (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
    ScriptRun run;
    run.exitCode = childprocess::run(command, run.output);
    run.calls = readFile(root / "calls");
    fs::remove_all(root);
    return run;
}

TEST(SimScripts, TheBuildIsConfiguredOnlyWhenItNeverWas) {
    for (const char* script : {"sim.sh", "test.sh"}) {
        for (const bool configured : {false, true}) {
            SCOPED_TRACE(std::string(script) + (configured ? ", configured" : ", never configured"));
            const ScriptRun run = runScript(script, {"version"}, Build{configured});
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.calls.find("cmake --preset default") != std::string::npos, !configured)
                << run.calls;
            EXPECT_NE(run.calls.find("cmake --build --preset default"), std::string::npos) << run.calls;
        }
    }
}

// sim.sh runs the tool where it was called, so a relative path the user gives is read there.
TEST(SimScripts, SimShRunsTheToolWhereItWasCalled) {
    const ScriptRun run = runScript("sim.sh", {"call", "--state", "pf"}, Build{});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const fs::path caller = scriptsRoot() / "elsewhere";
    EXPECT_NE(run.calls.find("vexak-sim call --state pf in " + caller.string() + "\n"), std::string::npos)
        << run.calls;
}

// What sim.sh says of its build: nothing of a good build but one line first of a cold one; a failed
// build's errors without its progress lines, and the tool is not run.
TEST(SimScripts, SimShKeepsAGoodBuildQuietSaysWhatAColdOneBuildsAndShowsAFailedOnesErrors) {
    const struct {
        const char* what;
        Build build;
        bool ok;
        std::string output;  // all the script says before the tool's own output ("" for nothing)
    } rows[] = {
        {"warm", Build{true, true, false}, true, ""},
        {"never configured", Build{false, false, false}, true, "sim.sh: building vexak-sim"},
        {"configured, never built", Build{true, false, false}, true, "sim.sh: building vexak-sim"},
        {"a failed build", Build{true, true, true}, false, "a.cpp:1:1: error: expected declaration\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ScriptRun run = runScript("sim.sh", {"version"}, row.build);
        EXPECT_EQ(run.exitCode == 0, row.ok) << run.output;
        EXPECT_EQ(run.calls.find("vexak-sim version") != std::string::npos, row.ok) << run.calls;
        EXPECT_EQ(run.output.rfind(row.output, 0), 0u) << run.output;
        // One line for a cold build, nothing for a warm one; a failed one says so last.
        const auto lines = std::count(run.output.begin(), run.output.end(), '\n');
        EXPECT_EQ(lines, row.output.empty() ? 0 : row.ok ? 1 : 2) << run.output;
        EXPECT_EQ(run.output.find("[1/2]"), std::string::npos) << run.output;
    }
}

// A jobs setting sets the build's jobs: sim.sh's when it comes before the command, wherever it stands
// among the tool's options there (the command is the first word that is neither an option nor an
// option's value, as the tool finds it; the rest goes to the tool as it is, in its order, a -j after the
// command among it), test.sh's (-j or ctest's --parallel or --jobs) wherever it stands among ctest's
// options, which ctest still gets; of
// several the last counts, in both. A jobs setting that is no number from 1 to 1024 is refused before
// anything is built, wherever it stands among them.
TEST(SimScripts, AJobsSettingReachesTheBuildAndTheTests) {
    const struct {
        const char* script;
        Words arguments;
        int exitCode;
        std::string calls;  // what was asked of cmake, ctest and the tool after the configure
    } rows[] = {
        {"sim.sh", {"-j", "3", "version"}, 0, "cmake --build --preset default --target vexak-sim -j 3\nvexak-sim version in "},
        {"sim.sh", {"-j3", "run", "--json"}, 0, "cmake --build --preset default --target vexak-sim -j 3\nvexak-sim run --json in "},
        {"sim.sh", {"version"}, 0, "cmake --build --preset default --target vexak-sim\nvexak-sim version in "},
        // After the command it is the tool's (which refuses it as an unknown option).
        {"sim.sh", {"run", "-j", "3"}, 0, "cmake --build --preset default --target vexak-sim\nvexak-sim run -j 3 in "},
        // Among the tool's options before the command it is the script's; the tool gets the rest in order.
        {"sim.sh", {"--json", "-j", "2", "version"}, 0,
         "cmake --build --preset default --target vexak-sim -j 2\nvexak-sim --json version in "},
        {"sim.sh", {"--model", "varnel", "-j3", "--json", "run", "--state", "s"}, 0,
         "cmake --build --preset default --target vexak-sim -j 3\nvexak-sim --model varnel --json run --state s in "},
        {"sim.sh", {"--json", "-j", "x", "version"}, 2, ""},
        // An option's value is never the command, nor a jobs setting: the tool refuses it as a value.
        {"sim.sh", {"--state", "-j", "2", "run"}, 0,
         "cmake --build --preset default --target vexak-sim\nvexak-sim --state -j 2 run in "},
        {"sim.sh", {"-j", "x", "version"}, 2, ""},
        {"sim.sh", {"-j"}, 2, ""},
        // Several before the command: the last counts, and none reaches the tool.
        {"sim.sh", {"-j", "2", "-j", "3", "version"}, 0, "cmake --build --preset default --target vexak-sim -j 3\nvexak-sim version in "},
        {"sim.sh", {"-j2", "-j3", "-j", "4", "run"}, 0, "cmake --build --preset default --target vexak-sim -j 4\nvexak-sim run in "},
        {"sim.sh", {"-j", "1024", "version"}, 0, "cmake --build --preset default --target vexak-sim -j 1024\nvexak-sim version in "},
        {"sim.sh", {"-j", "99999999999999999999", "version"}, 2, ""},
        {"sim.sh", {"-j", "1025", "version"}, 2, ""},
        {"sim.sh", {"-j", "0", "version"}, 2, ""},
        {"sim.sh", {"-j", "x", "-j", "3", "version"}, 2, ""},
        {"sim.sh", {"-j", "3", "-j", "x", "version"}, 2, ""},
        {"test.sh", {"-j", "2", "-R", "sim", "-j", "3"}, 0, "cmake --build --preset default -j 3\nctest --preset default -j 2 -R sim -j 3\n"},
        {"test.sh", {"-j", "99999999999999999999"}, 2, ""},
        {"test.sh", {"-j", "1025"}, 2, ""},
        {"test.sh", {"-j", "x", "-j", "3"}, 2, ""},
        {"test.sh", {"-j", "5"}, 0, "cmake --build --preset default -j 5\nctest --preset default -j 5\n"},
        {"test.sh", {"-R", "sim", "-j7"}, 0, "cmake --build --preset default -j 7\nctest --preset default -R sim -j7\n"},
        {"test.sh", {"-R", "sim"}, 0, "cmake --build --preset default\nctest --preset default -R sim\n"},
        {"test.sh", {"-j", "0"}, 2, ""},
        // ctest's long forms set the build's jobs as -j does, and reach ctest as they are.
        {"test.sh", {"--parallel", "2"}, 0, "cmake --build --preset default -j 2\nctest --preset default --parallel 2\n"},
        {"test.sh", {"-R", "sim", "--jobs", "3"}, 0, "cmake --build --preset default -j 3\nctest --preset default -R sim --jobs 3\n"},
        {"test.sh", {"--parallel=4"}, 0, "cmake --build --preset default -j 4\nctest --preset default --parallel=4\n"},
        {"test.sh", {"-j", "2", "--jobs=5"}, 0, "cmake --build --preset default -j 5\nctest --preset default -j 2 --jobs=5\n"},
        {"test.sh", {"--parallel", "0"}, 2, ""},
        {"test.sh", {"--jobs=x"}, 2, ""},
        {"test.sh", {"--jobs"}, 2, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.script) + " " + row.arguments.shown());
        const ScriptRun run = runScript(row.script, row.arguments, Build{});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
        EXPECT_EQ(run.calls.substr(0, row.calls.size()), row.calls) << run.calls;
        if (row.calls.empty()) {
            EXPECT_EQ(run.calls, "");
            EXPECT_NE(run.output.find("-j takes a number"), std::string::npos) << run.output;
        }
    }
    // test.sh hands its jobs to the tests (VEXAK_TEST_JOBS), for the build the quoted-checkout test makes;
    // without a setting, none.
    const struct {
        Words arguments;
        const char* jobs;
    } handed[] = {
        {{"-j", "5"}, "5"}, {{"-R", "sim", "--parallel=4"}, "4"}, {{"-j", "1"}, "1"}, {{"-R", "sim"}, ""}};
    for (const auto& row : handed) {
        SCOPED_TRACE(row.arguments.shown());
        const ScriptRun run = runScript("test.sh", row.arguments, Build{});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const size_t line = run.calls.find("tests' jobs ");
        const std::string handedJobs = line == std::string::npos ? "" : run.calls.substr(line + 12);
        EXPECT_EQ(handedJobs, *row.jobs ? std::string(row.jobs) + "\n" : "") << run.calls;
    }
    // Each script says so in its usage; test.sh gives its own wherever -h or --help stands, building nothing.
    for (const Words& arguments : {Words{"--help"}, Words{"-j", "2", "--help"}, Words{"-R", "sim", "-h"},
                                   Words{"-j", "x", "--help"}}) {
        SCOPED_TRACE(arguments.shown());
        const ScriptRun help = runScript("test.sh", arguments, Build{});
        EXPECT_EQ(help.exitCode, 0) << help.output;
        EXPECT_EQ(help.calls, "");
        EXPECT_NE(help.output.find("usage: bash " + (scriptsRoot() / "tools" / "test.sh").string() + " [-j N]"),
                  std::string::npos)
            << help.output;
        EXPECT_NE(help.output.find("-j N runs N build jobs and N test programs at once"), std::string::npos)
            << help.output;
        EXPECT_NE(help.output.find("without it, the build\n  tool's default jobs and 8 test programs at once"),
                  std::string::npos)
            << help.output;
        EXPECT_NE(help.output.find("1 to 1024; of several -j the last counts"), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("--parallel N, --jobs N, --parallel=N or --jobs=N"), std::string::npos)
            << help.output;
        EXPECT_NE(help.output.find("other options go to ctest"), std::string::npos) << help.output;
    }
    for (const Words& arguments :
         {Words{"-j", "x"}, Words{"help"}, Words{"--help"}, Words{"--json", "help"}, Words{"--json", "--help"}}) {
        const ScriptRun usage = runScript("sim.sh", arguments, Build{});
        EXPECT_NE(usage.output.find("usage: bash " + (scriptsRoot() / "tools" / "sim.sh").string() +
                                    " [-j N] [OPTION...] COMMAND"),
                  std::string::npos)
            << arguments.shown() << ": " << usage.output;
        EXPECT_NE(usage.output.find("-j N: build with N jobs, 1 to 1024"), std::string::npos)
            << arguments.shown() << ": " << usage.output;
    }
}

// Where help is, as each script says it, runs pasted as printed from any folder: the script by its
// absolute path, quoted for a POSIX shell (the copy's folder holds a space and a quote).
TEST(SimScripts, TheScriptsNameThemselvesByAPathThatRunsFromAnyFolder) {
    const std::string folder = "sim scripts' hints-" + std::to_string(::getpid());
    const struct {
        const char* script;
        Words arguments;
        const char* before;  // what the line to be run follows
        const char* after;   // and what follows it
    } rows[] = {
        {"sim.sh", {"-j", "x", "version"}, "usage: ", " [-j N]"},
        {"test.sh", {"-j", "x"}, "(", " --help)"},
        {"test.sh", {"--help"}, "usage: ", " [-j N]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.script) + " " + row.arguments.shown());
        const ScriptRun run = runScript(row.script, row.arguments, Build{}, folder);
        const std::string line = "bash " + simtext::shellWord((scriptsRoot(folder) / "tools" / row.script).string());
        EXPECT_NE(run.output.find(row.before + line + row.after), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("bash tools/"), std::string::npos) << run.output;
    }
}

// A checkout whose path the build cannot be made in (CMake, Ninja or the compiler cache cannot take a
// double quote, '$', '\\', ';', '#', '<', '>', '|', '*', '?', '[' or a control character in it) is
// refused by both scripts before anything is set up or built, naming the path (exit 2); one with spaces,
// single quotes and the other characters is built.
TEST(SimScripts, ACheckoutPathTheBuildCannotTakeIsRefusedBeforeAnythingIsBuilt) {
    const std::string pid = std::to_string(::getpid());
    const struct {
        std::string folder;
        bool refused;
    } rows[] = {
        {"a \"quoted\" copy-" + pid, true},   {"a $HOME copy-" + pid, true},    {"a;b-" + pid, true},
        {"a\\b-" + pid, true},                  {"a#b-" + pid, true},             {"a<b>c-" + pid, true},
        {"a|b-" + pid, true},                   {"a\tb-" + pid, true},            {"a\nb-" + pid, true},
        {"a*b-" + pid, true},                   {"a?b-" + pid, true},             {"a[bc]d-" + pid, true},
        // (No ':' here: it would split the stand-ins' folder on PATH.)
        {"a user's copy-" + pid, false},        {"x!%()+,=@]^{}~&`y-" + pid, false},
        {"\xC3\xA9t\xC3\xA9-" + pid, false},
    };
    for (const auto& row : rows) {
        for (const char* script : {"sim.sh", "test.sh"}) {
            SCOPED_TRACE(std::string(script) + " in " + simtext::escaped(row.folder));
            const ScriptRun run = runScript(script, {"version"}, Build{}, row.folder);
            EXPECT_EQ(run.exitCode, row.refused ? 2 : 0) << run.output;
            EXPECT_EQ(run.calls.empty(), row.refused) << run.calls;
            std::string named;
            if (row.refused) {
                // The path as bash's printf %q writes it, so that a tab or a line feed stays visible.
                const std::string path = scriptsRoot(row.folder).string();
                ASSERT_EQ(childprocess::run({"bash", "-c", "printf %q \"$1\"", "-", path}, named), 0);
                EXPECT_NE(run.output.find(std::string(script) + ": the checkout " + named + " cannot be built in"),
                          std::string::npos)
                    << run.output;
            }
        }
    }
}

// What the build does with a changed map, read from the build's own graph: the build file depends on
// every map description (a change runs the configure again, which lists the generator's outputs anew),
// and each generated map depends on its description (a change runs the generator again).
TEST(SimScripts, AChangedMapIsRegeneratedByTheBuild) {
    const std::string build = simtest::buildFolder();
    if (!fs::exists(fs::path(build) / "build.ninja")) GTEST_SKIP() << "not a Ninja build";
    const std::string toml = (sourceFolder() / "core" / "regmaps" / "basecard" / "host_regmap.toml").string();
    ASSERT_TRUE(fs::exists(toml));
    std::string manifest;
    ASSERT_EQ(childprocess::run({"ninja", "-C", build, "-t", "query", "build.ninja"}, manifest), 0) << manifest;
    EXPECT_NE(manifest.find(toml), std::string::npos) << manifest.substr(0, 2000);
    std::string header;
    const std::string generated = "generated/core/regmaps/basecard/host_regmap.h";
    ASSERT_EQ(childprocess::run({"ninja", "-C", build, "-t", "query", generated}, header), 0) << header;
    EXPECT_NE(header.find(toml), std::string::npos) << header;
}

}  // namespace
