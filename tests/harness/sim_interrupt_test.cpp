// vexak-sim stopped while it makes the instrument's state, or started several times at once on a new
// state folder: a folder holds each medium whole or not at all, the next run uses what is there and
// makes the rest, one run makes each medium while the others use it, a run stopped by a signal while it
// makes its media ends at once, and a temporary state goes with a run stopped by any signal that ends a
// program, a reader closing its pipe among them, what it printed kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/board_identity.h"
#include "host/hw/storage/nor_eeprom.h"
#include "host/hw/storage/provisioning.h"
#include "tests/hw/sim_program.h"
#include "tools/vexak-sim/shown.h"

namespace {

namespace fs = std::filesystem;
using hosthw::storage::InstrumentState;
using hosthw::storage::ProvisioningStep;
using simtest::runProgram;
using simtest::simProgram;
using simtest::startProgram;

// The media a first run with one head makes, in the order it makes them.
const char* const kMedia[] = {"eeprom.img", "basecard-flash.img", "head0-flash.img"};

// Every signal whose default action ends a program and that a program can catch, but a fault's own (the
// real-time signals by their first and last).
const int kEndingSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGABRT, SIGPIPE, SIGUSR1,
                              SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
                              SIGPWR,    SIGSTKFLT, SIGRTMIN, SIGRTMAX};

// A folder of its own for the test, removed with the object.
struct Scratch {
    explicit Scratch(const std::string& name)
        : root(::testing::TempDir() + "sim-interrupt-" + name + "-" + std::to_string(::getpid())) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Scratch() { fs::remove_all(root); }
    std::string root;
};

std::string contents(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The media as a first run makes them, to compare against.
std::string factoryState(const std::string& folder) {
    std::string error;
    EXPECT_TRUE(InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error,
                                      {{0, hosthw::storage::HeadKind::kGrovan}}))
        << error;
    return folder;
}

uint64_t sizeOf(const std::string& medium) {
    return medium == kMedia[0] ? hosthw::storage::NorEeprom::kSize : InstrumentState::kBasecardFlashSize;
}

// What a folder holds besides whole media of a first run, each compared with factory's when given, else
// by its size: "" when nothing.
std::string besidesWholeMedia(const std::string& folder, const std::string& factory = "") {
    std::string found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const bool medium = std::find(std::begin(kMedia), std::end(kMedia), name) != std::end(kMedia);
        const bool whole =
            medium && (factory.empty() ? fs::file_size(entry.path()) == sizeOf(name)
                                       : contents(entry.path()) == contents(fs::path(factory) / name));
        if (!whole) found += name + (medium ? " (not whole); " : " (not a medium); ");
    }
    return found;
}

// The folder's state after the run stopped: the next run succeeds on it.
void runsAgain(const std::string& folder) {
    std::string output;
    EXPECT_EQ(runProgram({"run", "--head", "grovan", "--state", folder}, output), 0) << output;
}

// Whether the process has ended (it is left to be reaped).
bool ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until folder holds an entry whose name begins with prefix, or the process ended first ("").
// No deadline: a creation in the folder wakes the wait, and it looks now and then whether the process
// ended.
std::string awaitEntry(const std::string& folder, const std::string& prefix, pid_t pid) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    std::string found;
    while (found.empty()) {
        std::error_code code;
        for (const auto& entry : fs::directory_iterator(folder, code)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) found = name;
        }
        if (!found.empty() || ended(pid)) break;
        pollfd events{watch, POLLIN, 0};
        poll(&events, 1, 100);
        char drained[4096];
        while (read(watch, drained, sizeof drained) > 0) {
        }
    }
    close(watch);
    return found;
}

int reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Where the process below stops: the medium and the point of its making.
std::string stopImage;
ProvisioningStep stopStep = ProvisioningStep::kMade;

// A first run making the media of folder (with one head), killed at one point of one medium's making.
void firstRunKilledAt(const std::string& folder, const std::string& image, ProvisioningStep step) {
    fs::remove_all(folder);
    stopImage = image;
    stopStep = step;
    hosthw::storage::setProvisioningProbe([](const std::string& name, ProvisioningStep at) {
        if (name == stopImage && at == stopStep) raise(SIGKILL);
    });
    std::string error;
    InstrumentState::open(folder, nVEXAK000::board::kSubsystemTessor, &error,
                          {{0, hosthw::storage::HeadKind::kGrovan}});
    _exit(0);  // the point was never reached
}

// Killed at each point of each medium's making, a first run leaves each medium whole or missing and
// nothing else; the next run takes the whole ones and makes the missing ones.
TEST(SimInterruptDeathTest, AFirstRunKilledAtAnyPointOfMakingItsStateLeavesMediaWholeOrMissing) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    // The process that is killed starts afresh rather than as a fork of this one with its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The folders are this process's; the processes it starts for the kills find them in the environment
    // it hands on.
    constexpr const char* kRootVariable = "VEXAK_TEST_KILLED_FIRST_RUNS";
    if (std::getenv(kRootVariable) == nullptr) {
        const std::string own = ::testing::TempDir() + "sim-interrupt-steps-" + std::to_string(::getpid());
        setenv(kRootVariable, own.c_str(), 1);
    }
    const std::string root = std::getenv(kRootVariable);
    const ProvisioningStep steps[] = {ProvisioningStep::kMade, ProvisioningStep::kWritten,
                                      ProvisioningStep::kPublished};
    struct Point {
        std::string folder;
        std::string image;
        ProvisioningStep step;
    };
    std::vector<Point> points;
    for (const char* image : kMedia)
        for (const ProvisioningStep step : steps)
            points.push_back({root + "/" + std::to_string(points.size()), image, step});
    // Every kill first: the process that runs one starts this test again up to it.
    for (const Point& point : points) {
        SCOPED_TRACE(point.folder + ": " + point.image + " at step " +
                     std::to_string(static_cast<int>(point.step)));
        EXPECT_EXIT(firstRunKilledAt(point.folder, point.image, point.step),
                    ::testing::KilledBySignal(SIGKILL), "");
    }
    const std::string factory = factoryState(root + "/factory");
    for (const Point& point : points) {
        SCOPED_TRACE(point.folder + ": " + point.image + " at step " +
                     std::to_string(static_cast<int>(point.step)));
        EXPECT_EQ(besidesWholeMedia(point.folder, factory), "");
        // The medium being made is there only once it was named.
        EXPECT_EQ(fs::exists(point.folder + "/" + point.image), point.step == ProvisioningStep::kPublished);
        runsAgain(point.folder);
    }
    fs::remove_all(root);
}

// The program itself killed as each medium appears (the folder first): whatever it was doing then, the
// next run succeeds.
TEST(SimInterrupt, AFirstRunKilledAsItsMediaAppearIsFollowedByARunThatSucceeds) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    Scratch scratch("kill");
    const std::vector<std::string> points = {"", kMedia[0], kMedia[1], kMedia[2]};
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("killed as '" + points[i] + "' appeared");
        const std::string name = std::to_string(i);
        const std::string folder = scratch.root + "/" + name;
        const pid_t pid = startProgram({"run", "--head", "grovan", "--state", folder});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(awaitEntry(scratch.root, name, pid), name);
        if (!points[i].empty()) EXPECT_EQ(awaitEntry(folder, points[i], pid), points[i]);
        kill(pid, SIGKILL);
        const int status = reap(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(besidesWholeMedia(folder), "");
        runsAgain(folder);
    }
}

// First runs started together on a new folder: one makes the media, and every run uses them.
TEST(SimInterrupt, FirstRunsStartedTogetherUseTheMediaOneOfThemMade) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    Scratch scratch("together");
    const std::string folder = scratch.root + "/state";
    constexpr int kRuns = 4;
    std::vector<pid_t> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(startProgram({"devices", "--head", "grovan", "--state", folder}, {},
                                    scratch.root + "/out" + std::to_string(i)));
    int provisioned = 0;
    for (int i = 0; i < kRuns; ++i) {
        const int status = reap(runs[i]);
        const std::string run = contents(scratch.root + "/out" + std::to_string(i));
        SCOPED_TRACE(run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        provisioned += run.find("provisioned new media") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(provisioned, 1);
    EXPECT_EQ(besidesWholeMedia(folder, factoryState(scratch.root + "/factory")), "");
}

// Whether the process waits for the flock of a folder (as /proc/locks shows a waiter: "-> FLOCK ...").
bool waitsForAFolderLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        const size_t waiter = line.find("-> ");
        if (waiter == std::string::npos) continue;
        std::istringstream fields(line.substr(waiter + 3));
        std::string type, advisory, mode;
        pid_t holder = 0;
        if (fields >> type >> advisory >> mode >> holder && type == "FLOCK" && holder == pid) return true;
    }
    return false;
}

// Whether the process holds signal back: blocked, and pending for it.
bool holdsBack(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const uint64_t bit = uint64_t{1} << (signal - 1);
    bool blocked = false, pending = false;
    for (std::string line; std::getline(status, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        if (name != "SigBlk" && name != "ShdPnd" && name != "SigPnd") continue;
        const bool set = (std::strtoull(line.c_str() + colon + 1, nullptr, 16) & bit) != 0;
        if (name == "SigBlk")
            blocked = set;
        else
            pending = pending || set;
    }
    return blocked && pending;
}

// A first run on a state folder stopped by any signal that ends a program while it makes its media ends
// by the signal at once, not once they are all made. The test holds the folder's lock, so the run waits for it
// at a known point of their making; the signal must end it while the lock is still held, and it leaves no
// medium.
TEST(SimInterrupt, AFirstRunStoppedWhileItMakesItsMediaEndsAtOnce) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    Scratch scratch("prompt");
    for (const int signal : kEndingSignals) {
        SCOPED_TRACE(strsignal(signal));
        const std::string folder = scratch.root + "/" + std::to_string(signal);
        fs::create_directories(folder);
        const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const pid_t pid = startProgram({"run", "--head", "grovan", "--state", folder});
        ASSERT_GT(pid, 0);
        while (!ended(pid) && !waitsForAFolderLock(pid)) poll(nullptr, 0, 10);
        kill(pid, signal);
        // It ends, or it holds the signal back until it has made the media: whichever shows first.
        bool heldBack = false;
        while (!ended(pid) && !(heldBack = holdsBack(pid, signal))) poll(nullptr, 0, 10);
        EXPECT_FALSE(heldBack) << "the signal waits until the media are made";
        close(lock);
        const int status = reap(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

// A run that finds another holding its state folder's lock says once that it waits for that run, naming
// the folder, and goes on waiting: it runs when the lock is let go, and a signal still stops it at once
// meanwhile, leaving the folder as it was.
TEST(SimInterrupt, ARunWaitingForItsFoldersLockSaysSoOnceAndGoesOn) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    Scratch scratch("waits");
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped while it waits" : "the lock let go");
        const std::string folder = scratch.root + "/" + (stopped ? "stopped" : "let-go");
        const std::string output = scratch.root + "/output-" + (stopped ? "stopped" : "let-go");
        fs::create_directories(folder);
        const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const pid_t pid = startProgram({"devices", "--json", "--state", folder}, {}, output);
        ASSERT_GT(pid, 0);
        while (!ended(pid) && !waitsForAFolderLock(pid)) poll(nullptr, 0, 10);
        EXPECT_FALSE(ended(pid));
        // Said before the wait began.
        const std::string said = contents(output);
        const std::string notice = "waiting for another run that holds the state folder " + simtext::quoted(folder);
        EXPECT_NE(said.find(notice), std::string::npos) << said;
        int status = 0;
        if (stopped) {
            kill(pid, SIGTERM);
            status = reap(pid);
            close(lock);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            EXPECT_TRUE(fs::is_empty(folder));
        } else {
            close(lock);
            status = reap(pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        // Said once, and the document is still the only thing on standard output.
        const std::string all = contents(output);
        size_t times = 0;
        for (size_t at = all.find(notice); at != std::string::npos; at = all.find(notice, at + 1)) ++times;
        EXPECT_EQ(times, 1u) << all;
        if (!stopped) EXPECT_NE(all.find("\"exitCode\":0}"), std::string::npos) << all;
    }
}

// A run without a state folder stopped by SIGINT, SIGTERM or SIGHUP, while it makes its temporary state
// or once it is made, leaves nothing in the temporary folder and ends as the signal ends it.
TEST(SimInterrupt, ARunStoppedBySIGINTSIGTERMOrSIGHUPRemovesItsTemporaryState) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    Scratch scratch("signals");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool made : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (made ? ", state made" : ", state being made"));
            // The longest run: it is still running when the signal comes.
            const pid_t pid =
                startProgram({"run", "--head", "grovan+morvex,grovan"}, {"TMPDIR=" + scratch.root});
            ASSERT_GT(pid, 0);
            const std::string state = awaitEntry(scratch.root, "vexak-state-", pid);
            EXPECT_FALSE(state.empty());
            if (made && !state.empty()) awaitEntry(scratch.root + "/" + state, kMedia[1], pid);
            kill(pid, signal);
            const int status = reap(pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            EXPECT_TRUE(fs::is_empty(scratch.root));
            fs::remove_all(scratch.root);
            fs::create_directories(scratch.root);
        }
    }
}

// A run without a state folder, its output into a pipe as small as a pipe can be, which the run's output
// overfills: the temporary folder it uses and the file its standard error goes to are the test's own.
struct PipedRun {
    explicit PipedRun(const std::string& name) : scratch(name), temporary(scratch.root + "/tmp") {
        fs::create_directories(temporary);
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
    }
    ~PipedRun() {
        closeEnd(0);
        closeEnd(1);
    }
    pid_t start(bool ignoringSIGPIPE = false) {
        simtest::Start how;
        how.environment = {"TMPDIR=" + temporary};
        how.output = ends[1];
        how.errors = scratch.root + "/errors";
        how.ignoringSIGPIPE = ignoringSIGPIPE;
        const pid_t pid = startProgram({"run", "--head", "grovan+morvex,grovan"}, how);
        closeEnd(1);
        return pid;
    }
    void closeEnd(int end) {
        if (ends[end] >= 0) close(ends[end]);
        ends[end] = -1;
    }
    // What the run said on standard error.
    std::string errors() const { return contents(scratch.root + "/errors"); }

    Scratch scratch;
    std::string temporary;
    int ends[2] = {-1, -1};
};

// Whether the process waits to write into a pipe that is full (as its wait channel shows; where the
// system hides that, once the pipe holds what it printed).
bool blockedWritingInto(pid_t pid, int pipe) {
    int held = 0;
    if (ioctl(pipe, FIONREAD, &held) != 0 || held == 0) return false;
    std::ifstream channel("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    channel >> where;
    return where.find("pipe_write") != std::string::npos || where.empty() || where == "0";
}

// A run whose output is blocked (a pipe nobody reads) and which any signal whose default action ends a
// program then stops: it ends as the signal ends it, says nothing, and leaves nothing in the temporary
// folder.
TEST(SimInterrupt, ARunStoppedByAnySignalThatEndsAProgramRemovesItsTemporaryState) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    for (const int signal : kEndingSignals) {
        SCOPED_TRACE(strsignal(signal));
        PipedRun run("endings");
        const pid_t pid = run.start();
        ASSERT_GT(pid, 0);
        while (!ended(pid) && !blockedWritingInto(pid, run.ends[0])) poll(nullptr, 0, 10);
        EXPECT_FALSE(ended(pid)) << "its output fits the pipe";
        kill(pid, signal);
        const int status = reap(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(run.errors(), "");
        EXPECT_TRUE(fs::is_empty(run.temporary));
    }
}

// A reader that closes the pipe early: the run says nothing of it and ends, its temporary state removed,
// by SIGPIPE, or, started with SIGPIPE ignored, by the failed write (exit 1).
TEST(SimInterrupt, ARunWhoseReaderClosesThePipeEarlyEndsQuietlyAndRemovesItsTemporaryState) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    for (const bool ignoring : {false, true}) {
        SCOPED_TRACE(ignoring ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        PipedRun run("closed");
        const pid_t pid = run.start(ignoring);
        ASSERT_GT(pid, 0);
        char first = 0;
        EXPECT_EQ(read(run.ends[0], &first, 1), 1);
        run.closeEnd(0);
        const int status = reap(pid);
        if (ignoring)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
        EXPECT_EQ(run.errors(), "");
        EXPECT_TRUE(fs::is_empty(run.temporary));
    }
}

// Starts a command traced and holds its process stopped right after the count-th system call that picked
// takes returned: its process id, or -1 when it cannot be traced or ended before. Only the first thread of
// the process is traced: the program's (started itself, or exec'd by sim.sh in that process), which
// makes the state and prints.
pid_t startHeldAfter(childprocess::Command command, bool (*picked)(const __ptrace_syscall_info& entry),
                     int count = 1) {
    command.beforeExec = [] { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); };
    const pid_t pid = childprocess::start(command).pid;
    int status = 0;
    // Stopped as the command began: from there, the entry and the exit of each of its system calls.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    bool taken = false;  // the call under way is one picked takes
    int handOn = 0;      // a signal that came meanwhile, for the program
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, handOn) != 0 || waitpid(pid, &status, 0) != pid ||
            !WIFSTOPPED(status))
            return -1;
        handOn = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0) return -1;
            if (call.op == PTRACE_SYSCALL_INFO_ENTRY)
                taken = picked(call);
            else if (call.op == PTRACE_SYSCALL_INFO_EXIT && taken && --count == 0)
                return pid;
        } else if (WSTOPSIG(status) != SIGTRAP) {
            handOn = WSTOPSIG(status);  // not the tracing's own (an exec)
        }
    }
}

// Starts the program traced, its standard output into the file output (standard error thrown away), and
// holds it stopped right after its first write to standard output returned: its process id, or -1 when it
// cannot be traced or ended without writing.
pid_t startHeldAfterItsFirstWrite(const simtest::Words& arguments, const simtest::Words& environment,
                                  const std::string& output) {
    childprocess::Command command;
    command.argv = simtest::Words{simProgram()} + arguments;
    command.environment = environment;
    command.output.file = output;
    command.errors.file = "/dev/null";
    return startHeldAfter(
        command,
        [](const __ptrace_syscall_info& call) {
            return call.entry.nr == SYS_write && call.entry.args[0] == STDOUT_FILENO;
        });
}

// SIGINT with the output in a file: what the program printed before the signal is in the file, whole
// lines of it, though the program ends by the signal long before its end; its temporary state goes.
// The program is held right after its first write and stopped there: a program that keeps what it
// prints until its end writes first at its end.
TEST(SimInterrupt, WhatARunPrintedBeforeSIGINTIsInTheFileItsOutputGoesTo) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    Scratch scratch("printed");
    const std::string temporary = scratch.root + "/tmp";
    const std::string output = scratch.root + "/output";
    fs::create_directories(temporary);
    // The head's lines come first; the rest of the command's output only after the card's whole start.
    const pid_t pid =
        startHeldAfterItsFirstWrite({"devices", "--head", "grovan"}, {"TMPDIR=" + temporary}, output);
    if (pid < 0) GTEST_SKIP() << "the program cannot be traced here";
    kill(pid, SIGINT);
    ptrace(PTRACE_DETACH, pid, nullptr, 0);
    const int status = reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    const std::string printed = contents(output);
    EXPECT_EQ(printed.rfind("head grovan on DIO aux port 0: linked\n", 0), 0u) << printed;
    EXPECT_TRUE(!printed.empty() && printed.back() == '\n') << printed;
    EXPECT_EQ(printed.find("unload:"), std::string::npos) << printed;
    EXPECT_TRUE(fs::is_empty(temporary));
}

// A run on a new state folder, started as the README starts it (bash tools/sim.sh, with no vexak-sim on
// the path), stopped by SIGINT, SIGTERM or SIGHUP at each point of making its state, names on standard
// error what it made by then, in the words a run that ends names it with: the folders it made (those on the
// way alone when the folder itself is not made yet) and each medium named in the folder, the one that took
// its name just then among them; with --json too, whose document the signal keeps from being printed. What
// it names is what the folder holds, and the next run names only what it makes itself.
TEST(SimInterrupt, ARunStoppedWhileItMakesItsStateNamesWhatItMade) {
    if (simProgram().empty()) GTEST_SKIP() << "vexak-sim is not built next to the tests";
    const simtest::ThroughSimSh readme("stopped");
    ASSERT_FALSE(readme.findsTheProgram());
    const auto mkdirs = [](const __ptrace_syscall_info& call) {
        return call.entry.nr == SYS_mkdir || call.entry.nr == SYS_mkdirat;
    };
    const auto links = [](const __ptrace_syscall_info& call) {
        return call.entry.nr == SYS_link || call.entry.nr == SYS_linkat;
    };
    const struct {
        const char* what;
        bool (*picked)(const __ptrace_syscall_info&);
        int count;
        int signal;
        bool json;
        std::vector<std::string> folders;  // below the test's folder, as the message names them
        bool wholeFolder;                  // the state folder itself made
        std::vector<std::string> media;
    } rows[] = {
        {"the first folder made", mkdirs, 1, SIGINT, false, {"/deep"}, false, {}},
        {"the state folder made", mkdirs, 2, SIGTERM, false, {"/deep", "/deep/x"}, true, {}},
        {"the EEPROM named", links, 1, SIGHUP, false, {"/deep", "/deep/x"}, true, {"eeprom.img"}},
        {"the basecard's flash named", links, 2, SIGINT, false, {"/deep", "/deep/x"}, true,
         {"eeprom.img", "basecard-flash.img"}},
        {"the head's flash named", links, 3, SIGTERM, false, {"/deep", "/deep/x"}, true,
         {"eeprom.img", "basecard-flash.img", "head0-flash.img"}},
        {"the EEPROM named, --json", links, 1, SIGTERM, true, {"/deep", "/deep/x"}, true, {"eeprom.img"}},
        {"the basecard's flash named, --json", links, 2, SIGHUP, true, {"/deep", "/deep/x"}, true,
         {"eeprom.img", "basecard-flash.img"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", " + strsignal(row.signal));
        Scratch scratch("named");
        const std::string folder = scratch.root + "/deep/x";
        const std::string errors = scratch.root + "/errors";
        childprocess::Command command =
            readme.at(simtest::Words{"bash", "tools/sim.sh", "run", "--head", "grovan", "--state", folder} +
                      (row.json ? simtest::Words{"--json"} : simtest::Words{}));
        command.output.file = "/dev/null";
        command.errors.file = errors;
        const pid_t pid = startHeldAfter(command, row.picked, row.count);
        if (pid < 0) GTEST_SKIP() << "the program cannot be traced here";
        kill(pid, row.signal);
        ptrace(PTRACE_DETACH, pid, nullptr, 0);
        const int status = reap(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
        // The folders as the program names what it made: a long one cut, the state folder's length beside.
        const std::string shown = simtext::cutPathWithLength(folder);
        const std::string onTheWay = simtext::cutPath(scratch.root + row.folders[0]);
        std::string expected;
        if (!row.wholeFolder) {
            expected = "vexak-sim: made the folders on the way to the state folder " + shown + ": " + onTheWay + "\n";
        } else {
            expected = "vexak-sim: made the state folder " + shown + ", and the folders on its way: " + onTheWay + "\n";
        }
        std::string media;
        for (const auto& medium : row.media) media += (media.empty() ? "" : ", ") + medium;
        if (!media.empty()) expected += "vexak-sim: provisioned new media in " + shown + ": " + media + "\n";
        EXPECT_EQ(contents(errors), expected);
        // What it named is what is there.
        for (const auto& made : row.folders) EXPECT_TRUE(fs::is_directory(scratch.root + made)) << made;
        if (!row.wholeFolder) EXPECT_FALSE(fs::exists(folder));
        if (row.wholeFolder) {
            std::vector<std::string> there;
            for (const auto& entry : fs::directory_iterator(folder)) there.push_back(entry.path().filename().string());
            std::sort(there.begin(), there.end());
            std::vector<std::string> named = row.media;
            std::sort(named.begin(), named.end());
            EXPECT_EQ(there, named);
        }
        // The next run makes the rest, and names that alone.
        std::string next;
        EXPECT_EQ(readme.run({"run", "--head", "grovan", "--state", folder}, next), 0) << next;
        std::vector<std::string> rest;
        for (const char* medium : kMedia)
            if (std::find(row.media.begin(), row.media.end(), medium) == row.media.end()) rest.push_back(medium);
        std::string restNamed;
        for (const auto& medium : rest) restNamed += (restNamed.empty() ? "" : ", ") + medium;
        if (!rest.empty())
            EXPECT_NE(next.find("vexak-sim: provisioned new media in " + shown + ": " + restNamed + "\n"),
                      std::string::npos)
                << next;
        else
            EXPECT_EQ(next.find("provisioned new media"), std::string::npos) << next;
        EXPECT_EQ(next.find("made the state folder") != std::string::npos, !row.wholeFolder) << next;
    }
}

}  // namespace
