// How the user started the program, as the words that start it again from any folder: what a line the
// program prints to be run begins with (a way back, where help is). tools/sim.sh names itself in
// VEXAK_SIM_SCRIPT, since a user who runs the program through it may have no vexak-sim on PATH; run
// directly, the program is named as it was called, by its name when PATH finds this very program by it
// from any folder (through a folder of PATH given from the root), else by its absolute path. Each path
// is one shell word, quoted as a folder in a way back is, and as the command's first word (an '=').
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "tools/vexak-sim/shown.h"

namespace startedas {

// The words; "vexak-sim" until remember() is called.
inline std::string& words() {
    static std::string held = "vexak-sim";
    return held;
}

namespace detail {

inline bool sameFile(const std::string& a, const std::string& b) {
    struct stat one {}, two {};
    return stat(a.c_str(), &one) == 0 && stat(b.c_str(), &two) == 0 && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

// The first executable file of that name on PATH, as a shell would find it ("" when none). A folder of
// PATH given relative (".", "bin", or an empty entry) finds it only from where the program runs.
inline std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    const std::string folders = path;
    for (size_t at = 0; at <= folders.size();) {
        const size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = end == at ? "." : folders.substr(at, end - at);
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

}  // namespace detail

// Takes how the program was started: the script that started it, else argv[0].
inline void remember(const char* argv0) {
    const char* script = std::getenv("VEXAK_SIM_SCRIPT");
    struct stat info {};
    if (script != nullptr && script[0] == '/' && stat(script, &info) == 0 && S_ISREG(info.st_mode)) {
        words() = "bash " + simtext::shellWord(script);
        return;
    }
    const std::string called = argv0 != nullptr ? argv0 : "";
    const std::string found =
        called.empty() || called.find('/') != std::string::npos || called[0] == '-' ? "" : detail::onPath(called);
    if (!found.empty() && found[0] == '/' && detail::sameFile(found, "/proc/self/exe")) {
        words() = simtext::commandWord(called);
        return;
    }
    char resolved[PATH_MAX];
    if (called.find('/') != std::string::npos && realpath(called.c_str(), resolved) != nullptr) {
        words() = simtext::commandWord(resolved);
        return;
    }
    const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) words() = simtext::commandWord(std::string(resolved, static_cast<size_t>(n)));
}

}  // namespace startedas
