// Runs a script of the project as a runner starts it, for the tests that stop one part way: in a process
// group of its own, with stand-ins found first on PATH, and killed outright should the test end first.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/child_process.h"

namespace scriptrun {

// Waits until done() holds, for at most the seconds given: whether it does.
template <typename TCheck>
bool within(int seconds, TCheck done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// PATH with the folder of stand-ins first.
inline std::string pathWith(const std::filesystem::path& standIns) {
    const char* path = std::getenv("PATH");
    return "PATH=" + standIns.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// A started script, reaped without waiting.
class Script {
  public:
    explicit Script(childprocess::Command& command) {
        command.beforeExec = [] {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
        };
        pid_ = childprocess::start(command).pid;
    }
    pid_t pid() const { return pid_; }
    // Whether it ended (and was reaped).
    bool reap() { return ended_ || (ended_ = waitpid(pid_, &status_, WNOHANG) == pid_); }
    // Ends its group outright where it has not ended, within a few seconds.
    bool end() {
        if (reap()) return true;
        kill(-pid_, SIGKILL);
        return within(5, [this] { return reap(); });
    }

  private:
    pid_t pid_ = 0;
    int status_ = 0;
    bool ended_ = false;
};

}  // namespace scriptrun
