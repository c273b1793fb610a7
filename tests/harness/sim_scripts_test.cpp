// The README's two commands, tools/sim.sh and tools/test.sh, configure the build only when it has never
// been configured (the configure runs the register-map generator: most of a warm call's time), and the
// build regenerates a changed register map on its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/hw/sim_program.h"

namespace {

namespace fs = std::filesystem;
using simtest::runCommand;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The repository this test was built from, as the build's cache names it.
fs::path sourceFolder() {
    const std::string cache = readFile(fs::path(simtest::buildFolder()) / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    const size_t at = cache.find(key);
    if (at == std::string::npos) return {};
    return cache.substr(at + key.size(), cache.find('\n', at) - at - key.size());
}

void writeScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// A script run from a copy of the repository's tools with cmake, ctest and the bootstrap standing in:
// each records how it was called. What the script asked of cmake is returned.
std::string callsOf(const std::string& script, bool configured) {
    const fs::path root = fs::path(::testing::TempDir()) / ("sim-scripts-" + std::to_string(::getpid()));
    EXPECT_TRUE(fs::exists(sourceFolder() / "tools" / script)) << sourceFolder();
    fs::remove_all(root);
    fs::create_directories(root / "tools");
    fs::copy_file(sourceFolder() / "tools" / script, root / "tools" / script);
    writeScript(root / "tools" / "bootstrap", "exit 0");
    const std::string log = (root / "calls").string();
    for (const char* tool : {"cmake", "ctest"})
        writeScript(root / "bin" / tool, std::string("echo \"") + tool + " $*\" >> " + log);
    writeScript(root / "build" / "tools" / "vexak-sim", "echo \"vexak-sim $*\" >> " + log);
    if (configured) std::ofstream(root / "build" / "build.ninja") << "\n";
    std::string output;
    EXPECT_EQ(runCommand("PATH=" + (root / "bin").string() + ":$PATH bash " + (root / "tools" / script).string() +
                             " version",
                         output),
              0)
        << output;
    const std::string calls = readFile(log);
    fs::remove_all(root);
    return calls;
}

TEST(SimScripts, TheBuildIsConfiguredOnlyWhenItNeverWas) {
    for (const char* script : {"sim.sh", "test.sh"}) {
        for (const bool configured : {false, true}) {
            SCOPED_TRACE(std::string(script) + (configured ? ", configured" : ", never configured"));
            const std::string calls = callsOf(script, configured);
            EXPECT_EQ(calls.find("cmake --preset default") != std::string::npos, !configured) << calls;
            EXPECT_NE(calls.find("cmake --build --preset default"), std::string::npos) << calls;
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
    ASSERT_EQ(runCommand("ninja -C " + build + " -t query build.ninja", manifest), 0) << manifest;
    EXPECT_NE(manifest.find(toml), std::string::npos) << manifest.substr(0, 2000);
    std::string header;
    ASSERT_EQ(runCommand("ninja -C " + build + " -t query generated/core/regmaps/basecard/host_regmap.h", header), 0)
        << header;
    EXPECT_NE(header.find(toml), std::string::npos) << header;
}

}  // namespace
