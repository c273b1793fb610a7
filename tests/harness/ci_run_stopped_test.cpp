// CI (.ci/run) stopped while its tests run leaves nothing running and nothing in the machine's temporary
// folder, its tests' fixtures included: killed outright with its whole process group (as a runner's time
// limit does; no exit trap runs, whether or not it is reaped at once), or ended by SIGTERM or SIGINT to
// its main process. It runs in a stand-in of the checkout whose builds and tests only sleep.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/harness/script_run.h"
#include "tests/hw/sim_program.h"

namespace ci_run_stopped_test {

namespace fs = std::filesystem;
using scriptrun::within;

// The processes, zombies aside, whose environment holds the word: every process of one run of the
// stand-in, whatever group it moved to.
std::vector<pid_t> processesWith(const std::string& word) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/environ", std::ios::binary);
        const std::string environment{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (environment.find(word) != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// What a folder holds, each name after a space.
std::string namesIn(const fs::path& folder) {
    std::string names;
    for (const auto& entry : fs::directory_iterator(folder)) names += " " + entry.path().filename().string();
    return names;
}

void writeScript(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST(CiRunStopped, LeavesNothingRunningNorOnDisk) {
    const fs::path source = simtest::sourceFolder();
    if (!fs::exists(source / ".ci" / "run")) GTEST_SKIP() << "no checkout at " << source;
    const fs::path root = fs::path(::testing::TempDir()) / ("ci-run-stopped-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path checkout = root / "checkout";
    fs::create_directories(checkout / ".ci");
    fs::create_directories(checkout / "tools");
    fs::copy_file(source / ".ci" / "run", checkout / ".ci" / "run");
    for (const char* tool : {"ci-watchdog.sh"})
        if (fs::exists(source / "tools" / tool))
            fs::copy_file(source / "tools" / tool, checkout / "tools" / tool);
    writeScript(checkout / "tools" / "bootstrap", "#!/bin/sh\n");
    // The test command: a fixture in its temporary folders, a step that the build tool would run in a
    // process group of its own (as ninja runs each command), which goes on writing there, then a long
    // test. Bounded, so that nothing of a stand-in outlives it long should all else fail.
    writeScript(checkout / "tools" / "test.sh",
                "#!/bin/sh\n"
                "mkdir \"${TMPDIR:-/tmp}/fixture.$$\"\n"
                "if [ -n \"${TEST_TMPDIR-}\" ]; then mkdir -p \"$TEST_TMPDIR/fixture.$$\"; fi\n"
                "setsid sh -c 'for i in $(seq 6000); do mkdir -p \"$0/step/$i\"; sleep 0.02; done' "
                "\"${TMPDIR:-/tmp}\" &\n"
                "echo $$ >>\"$STANDIN_TESTS\"\n"
                "sleep 120\n");
    // The tools on PATH: the builds of the other configurations run long, in a process group of their
    // own as the build tool's commands do, the default one at once; the checkout's files as git would
    // list them.
    writeScript(root / "bin" / "cmake",
                "#!/bin/sh\ncase \"$*\" in *heads* | *asan* | *tsan*) exec setsid sleep 120 ;; esac\n");
    writeScript(root / "bin" / "ctest", "#!/bin/sh\n");
    writeScript(root / "bin" / "git", "#!/bin/sh\nexec find . -type f -printf '%P\\0'\n");
    // The machine's temporary folder, which the run must leave as it found it.
    const fs::path temporary = root / "tmp";
    const struct {
        int signal;
        bool group;   // sent to the run's whole process group, else to its main process
        bool reaped;  // the run reaped at once, else only once it left nothing
    } rows[] = {{SIGKILL, true, true}, {SIGKILL, true, false}, {SIGTERM, false, true}, {SIGINT, false, true}};
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) +
                     (row.group ? " to its group" : " to its main process") +
                     (row.reaped ? "" : ", not reaped"));
        const std::string token =
            "CI_STANDIN_RUN=" + std::to_string(::getpid()) + "." + std::to_string(++run);
        const fs::path tests = root / "tests";
        fs::remove_all(temporary);
        fs::create_directories(temporary);
        fs::remove(tests);
        childprocess::Command ci;
        ci.argv = {"bash", (checkout / ".ci" / "run").string()};
        ci.environment = {token, "TMPDIR=" + temporary.string(), "TEST_TMPDIR",
                          "STANDIN_TESTS=" + tests.string(),
                          scriptrun::pathWith(root / "bin")};
        ci.output.file = (root / "output").string();
        ci.errorsWithOutput = true;
        // A group of its own, as a runner starts it; killed outright should this test end first, which
        // its watchdog answers as any such kill.
        scriptrun::Script script(ci);
        const pid_t pid = script.pid();
        ASSERT_GT(pid, 0);
        const auto reap = [&] { return script.reap(); };
        EXPECT_TRUE(within(30, [&] { return fs::exists(tests) || reap(); }));
        const bool testing = fs::exists(tests);
        EXPECT_TRUE(testing) << "the run ended before its tests:\n" << std::ifstream(root / "output").rdbuf();
        kill(row.group ? -pid : pid, row.signal);
        if (row.reaped) EXPECT_TRUE(within(15, reap));
        const auto left = [&] { return processesWith(token).empty() && fs::is_empty(temporary); };
        EXPECT_TRUE(within(15, left))
            << "still running: " << processesWith(token).size()
            << " processes; left in the temporary folder:" << namesIn(temporary) << "\n"
            << std::ifstream(root / "output").rdbuf();
        for (const pid_t straggler : processesWith(token)) kill(straggler, SIGKILL);
        EXPECT_TRUE(script.end());
        if (!testing) break;
    }
    fs::remove_all(root);
}

}  // namespace ci_run_stopped_test
