// tools/check-quoted-checkout.sh stopped while it builds its copy of the checkout leaves no copy behind:
// killed outright (SIGKILL, alone or with its process group, which runs no exit trap) or ended by a
// signal it handles, its copy under TMPDIR goes, and the build it started there ends with it, also while
// the script, killed outright, waits to be reaped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/child_process.h"
#include "tests/harness/script_run.h"
#include "tests/hw/sim_program.h"

namespace {

namespace fs = std::filesystem;
using scriptrun::within;

// Whether the process is gone: ended, or ended and not yet reaped by whoever inherited it.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t name = line.rfind(')');
    return name != std::string::npos && line.compare(name + 1, 3, " Z ") == 0;
}

TEST(QuotedCheckoutScript, AStoppedCheckLeavesNoCopyBehind) {
    const fs::path source = simtest::sourceFolder();
    if (!fs::exists(source / "tools" / "check-quoted-checkout.sh"))
        GTEST_SKIP() << "no checkout at " << source;
    const fs::path root =
        fs::path(::testing::TempDir()) / ("quoted-check-stopped-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "checkout" / "tools");
    fs::create_directories(root / "bin");
    fs::copy_file(source / "tools" / "check-quoted-checkout.sh",
                  root / "checkout" / "tools" / "check-quoted-checkout.sh");
    // The build: it says it runs, and runs until it is stopped.
    std::ofstream(root / "bin" / "cmake")
        << "#!/bin/sh\necho $$ >>\"$QUOTED_CHECK_BUILDS\"\nexec sleep 600\n";
    fs::permissions(root / "bin" / "cmake", fs::perms::owner_all, fs::perm_options::add);
    const struct {
        int signal;
        bool group;   // sent to the script's whole process group
        bool reaped;  // the script reaped at once, else only once its copy went
    } rows[] = {{SIGKILL, true, true}, {SIGKILL, false, true}, {SIGKILL, true, false},
                {SIGINT, true, true},  {SIGTERM, false, true}, {SIGHUP, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.group ? " to its group" : " to the script") +
                     (row.reaped ? "" : ", not reaped"));
        const fs::path temporary = root / "tmp";
        const fs::path builds = root / "builds";
        fs::remove_all(temporary);
        fs::create_directories(temporary);
        fs::remove(builds);
        childprocess::Command check;
        check.argv = {"bash", (root / "checkout" / "tools" / "check-quoted-checkout.sh").string()};
        check.environment = {"TMPDIR=" + temporary.string(), "QUOTED_CHECK_BUILDS=" + builds.string(),
                             "VEXAK_CI_QUOTED_COPY", "VEXAK_TEST_JOBS",
                             scriptrun::pathWith(root / "bin")};
        check.output.file = (root / "output").string();
        check.errorsWithOutput = true;
        // A group of its own, as a run that is killed with its group has; killed outright should this
        // test end first, which the script's watchdog answers as any such kill.
        scriptrun::Script script(check);
        const pid_t pid = script.pid();
        ASSERT_GT(pid, 0);
        const auto reap = [&] { return script.reap(); };
        ASSERT_TRUE(within(60, [&] { return fs::exists(builds) || reap(); }));
        pid_t build = 0;
        std::ifstream(builds) >> build;
        ASSERT_GT(build, 0) << "the check ended before it built:\n" << std::ifstream(root / "output").rdbuf();
        kill(row.group ? -pid : pid, row.signal);
        // Bounded: a script that does not end (a signal it was started ignoring) fails the row.
        if (row.reaped) EXPECT_TRUE(within(30, reap));
        EXPECT_TRUE(within(30, [&] { return fs::is_empty(temporary) && gone(build); }));
        EXPECT_TRUE(within(30, reap));
        EXPECT_TRUE(fs::is_empty(temporary));
        EXPECT_TRUE(gone(build));
        if (!gone(build)) kill(build, SIGKILL);
        EXPECT_TRUE(script.end());
    }
    fs::remove_all(root);
}

// In CI's own run in a quoted copy of the checkout, which runs the whole suite there, the check builds no
// second copy: it says so, and ctest counts it skipped (77).
TEST(QuotedCheckoutScript, SkipsInCisOwnQuotedRun) {
    const fs::path script = fs::path(simtest::sourceFolder()) / "tools" / "check-quoted-checkout.sh";
    if (!fs::exists(script)) GTEST_SKIP() << "no checkout at " << script;
    const fs::path temporary =
        fs::path(::testing::TempDir()) / ("quoted-check-skipped-" + std::to_string(::getpid()));
    fs::remove_all(temporary);
    fs::create_directories(temporary);
    childprocess::Command check;
    // Nothing on PATH: a check that went on would fail at once.
    check.argv = {"/bin/bash", script.string()};
    check.environment = {"VEXAK_CI_QUOTED_COPY=1", "TMPDIR=" + temporary.string(), "PATH=/nonexistent"};
    check.errorsWithOutput = true;
    std::string output;
    EXPECT_EQ(childprocess::run(check, output), 77) << output;
    EXPECT_NE(output.find("skipped"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_empty(temporary));
    fs::remove_all(temporary);
}

}  // namespace
