// The built vexak-sim program, run as a user or a script runs it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace simtest {

// The program's path next to the test programs' folder; empty when it is not built.
inline std::string simProgram() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));
    path = path.substr(0, path.rfind('/')) + "/tools/vexak-sim";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// Runs the program with arguments; its exit code (-1 when it did not exit), its output added to output.
inline int runProgram(const std::string& arguments, std::string& output) {
    FILE* pipe = popen((simProgram() + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace simtest
