// The built vexak-sim program, run as a user or a script runs it.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/child_process.h"

namespace simtest {

// The build folder the test programs were built in (the parent of their tests/ folder).
inline std::string buildFolder() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/'));
}

// The program's path next to the test programs' folder; empty when it is not built.
inline std::string simProgram() {
    const std::string path = buildFolder() + "/tools/vexak-sim";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// The repository the tests were built from, as the build's cache names it ("" when it cannot say).
inline std::string sourceFolder() {
    std::ifstream in(buildFolder() + "/CMakeCache.txt");
    const std::string cache{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    const size_t at = cache.find(key);
    if (at == std::string::npos) return {};
    return cache.substr(at + key.size(), cache.find('\n', at) - at - key.size());
}

using childprocess::Words;

// Runs the program with arguments; its exit code (-1 when it did not exit), its output (both streams)
// added to output.
inline int runProgram(const Words& arguments, std::string& output) {
    return childprocess::run(Words{simProgram()} + arguments, output);
}

// Runs a line the program printed to be run after its own name ("regs list NAME", a call's example),
// pasted into a shell as a user pastes it: the program's path is the shell's $0, never part of the line.
inline int runPrinted(const std::string& line, std::string& output) {
    return childprocess::run(Words{"sh", "-c", "exec \"$0\" " + line, simProgram()}, output);
}

// The program run as the README runs it, "bash tools/sim.sh COMMAND ...", with a PATH that has no
// vexak-sim: a copy of the repository's sim.sh in a folder of its own (its name holds a space and a
// quote), beside stand-ins for the bootstrap and the build tool and the built program where the build
// leaves it. Removed with the object.
class ThroughSimSh {
  public:
    explicit ThroughSimSh(const std::string& name)
        : root_(std::filesystem::path(::testing::TempDir()) /
                ("sim sh's " + name + "-" + std::to_string(::getpid()))) {
        namespace fs = std::filesystem;
        fs::remove_all(root_);
        for (const char* folder : {"tools", "bin", "build/tools", "elsewhere"}) fs::create_directories(root_ / folder);
        for (const char* file : {"sim.sh", "checkout-path.sh"})
            fs::copy_file(fs::path(sourceFolder()) / "tools" / file, root_ / "tools" / file);
        const auto script = [&](const fs::path& path, const std::string& body) {
            std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        };
        script(root_ / "tools" / "bootstrap", "exit 0");
        script(root_ / "bin" / "cmake", "exit 0");  // the build, long made
        std::ofstream(root_ / "build" / "build.ninja") << "\n";
        fs::create_symlink(simProgram(), root_ / "build" / "tools" / "vexak-sim");
    }
    ~ThroughSimSh() { std::filesystem::remove_all(root_); }
    ThroughSimSh(const ThroughSimSh&) = delete;
    ThroughSimSh& operator=(const ThroughSimSh&) = delete;

    // The folder the README's commands are run in: the repository's copy.
    std::string root() const { return root_.string(); }
    // A program started there (in the folder below it, when given), with no vexak-sim on PATH.
    childprocess::Command at(const Words& argv, const std::string& below = "") const {
        childprocess::Command command;
        command.argv = argv;
        command.folder = below.empty() ? root() : root() + "/" + below;
        command.environment = {"PATH=" + (root_ / "bin").string() + ":/usr/bin:/bin"};
        return command;
    }
    // Runs "bash tools/sim.sh ARGUMENTS" there; its exit code, its output (both streams) added to output.
    int run(const Words& arguments, std::string& output) const {
        return childprocess::run(at(Words{"bash", "tools/sim.sh"} + arguments), output);
    }
    // Runs a line the program printed, pasted as it is into a plain shell in another folder of the copy,
    // where a path the line holds relative to the copy's folder would name something else.
    int paste(const std::string& line, std::string& output) const {
        return childprocess::run(at({"bash", "-c", line}, "elsewhere"), output);
    }
    // Whether a plain shell there finds a vexak-sim on PATH.
    bool findsTheProgram() const {
        std::string ignored;
        return childprocess::run(at({"sh", "-c", "command -v vexak-sim"}), ignored) == 0;
    }

  private:
    std::filesystem::path root_;
};

// How startProgram starts the program beside its arguments.
struct Start {
    Words environment;                 // "NAME=VALUE" assignments added to the environment
    int output = -1;                   // standard output's descriptor (a pipe's writing end), else:
    std::string outputFile = "/dev/null";  // the file it is written to
    std::string errors;                // standard error's file; "" for standard output's
    rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE
    bool ignoringSIGPIPE = false;      // started with SIGPIPE ignored, as some callers start programs
};

// Starts the program with arguments and returns at once: its process id (for kill and waitpid), or -1.
// It makes no core file, whatever signal ends it.
inline pid_t startProgram(const Words& arguments, const Start& how) {
    childprocess::Command command;
    command.argv = Words{simProgram()} + arguments;
    command.environment = how.environment;
    if (how.output >= 0)
        command.output.descriptor = how.output;
    else
        command.output.file = how.outputFile;
    command.errors.file = how.errors;
    command.errorsWithOutput = how.errors.empty();
    command.limits = {{RLIMIT_CORE, 0}};
    if (how.fileSizeLimit != RLIM_INFINITY) command.limits.emplace_back(RLIMIT_FSIZE, how.fileSizeLimit);
    command.ignoringSIGPIPE = how.ignoringSIGPIPE;
    return childprocess::start(command).pid;
}

// Starts the program with arguments, the environment's assignments added, its output (both streams)
// written to the file output or thrown away, and returns at once: its process id, or -1.
inline pid_t startProgram(const Words& arguments, const Words& environment = {},
                          const std::string& output = "/dev/null") {
    Start how;
    how.environment = environment;
    how.outputFile = output;
    return startProgram(arguments, how);
}

// Whether text is exactly one JSON value, with nothing but white space around it.
class JsonDocument {
  public:
    static bool isOne(const std::string& text) {
        JsonDocument d(text);
        d.space();
        if (!d.value()) return false;
        d.space();
        return d.at_ == text.size();
    }

  private:
    explicit JsonDocument(const std::string& text) : text_(text) {}
    void space() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool take(char c) {
        space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool string() {
        if (!take('"')) return false;
        while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
        return at_++ < text_.size();
    }
    bool word(const char* w) {
        const std::string s(w);
        if (text_.compare(at_, s.size(), s) != 0) return false;
        at_ += s.size();
        return true;
    }
    bool number() {
        const size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        while (at_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+'))
            ++at_;
        return at_ > start;
    }
    template <typename TItem>
    bool sequence(char open, char close, TItem item) {
        if (!take(open)) return false;
        if (take(close)) return true;
        do {
            if (!item()) return false;
        } while (take(','));
        return take(close);
    }
    bool value() {
        space();
        if (at_ >= text_.size()) return false;
        switch (text_[at_]) {
            case '{':
                return sequence('{', '}', [&] { return string() && take(':') && value(); });
            case '[':
                return sequence('[', ']', [&] { return value(); });
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace simtest
