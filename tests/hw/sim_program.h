// The built vexak-sim program, run as a user or a script runs it.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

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

// Runs a shell command; its exit code (-1 when it did not exit), its output (both streams) added to output.
inline int runCommand(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program with arguments; its exit code (-1 when it did not exit), its output added to output.
inline int runProgram(const std::string& arguments, std::string& output) {
    return runCommand(simProgram() + " " + arguments, output);
}

// Starts the program with arguments, the environment's assignments ("NAME=VALUE ...") added, its output
// (both streams) written to the file output or thrown away, and returns at once: its process id (for
// kill and waitpid), or -1.
inline pid_t startProgram(const std::string& arguments, const std::string& environment = "",
                          const std::string& output = "/dev/null") {
    const std::string command =
        "exec env " + environment + " " + simProgram() + " " + arguments + " >" + output + " 2>&1";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                    nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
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
