// Programs a test starts, each from its argument vector: no shell reads any word of it, so a path or any
// other text the test builds reaches the program as it is, whatever it holds (a space, a quote, "$(...)").
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace childprocess {

// A program's words, each passed as one argument.
struct Words : std::vector<std::string> {
    using std::vector<std::string>::vector;
    Words operator+(const Words& more) const {
        Words all = *this;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    bool has(const std::string& word) const {
        for (const auto& own : *this)
            if (own == word) return true;
        return false;
    }
    // The words with spaces between them, for a test's trace (not to be run).
    std::string shown() const {
        std::string text;
        for (const auto& word : *this) text += (text.empty() ? "" : " ") + word;
        return text;
    }
};

// Where one of the program's standard streams goes: a file (made, or emptied), a descriptor of the
// caller's, nowhere (the program starts without it), or, when none of these is given, the capture that
// finish() reads.
struct Stream {
    std::string file;
    int descriptor = -1;
    bool closed = false;
    bool captured() const { return file.empty() && descriptor < 0 && !closed; }
};

struct Command {
    Words argv;          // argv[0] is looked for on the program's PATH when it holds no '/'
    std::string folder;  // its working directory ("" for the caller's)
    Words environment;   // "NAME=VALUE" sets a variable, "NAME" alone removes it; the rest is the caller's
    Stream output;       // standard output
    Stream errors;       // standard error, unless errorsWithOutput
    bool errorsWithOutput = false;               // standard error goes where standard output goes
    std::vector<std::pair<int, rlim_t>> limits;  // resource limits (soft and hard) set for the program
    bool ignoringSIGPIPE = false;    // started with SIGPIPE ignored, as some callers start programs
    void (*beforeExec)() = nullptr;  // run in the child last before the program (async-signal-safe only)
};

struct Started {
    pid_t pid = -1;
    int capture = -1;  // the reading end of the capture, when a stream goes there
};

// Starts the program and returns at once. Standard input is /dev/null. Fails (pid -1) when the process
// cannot be made; a program that cannot be run exits 127, as a shell's would.
inline Started start(const Command& command) {
    // Everything the child needs is made here: between fork and exec a process with threads may only
    // make system calls.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    for (const auto& change : command.environment) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(environment,
                      [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; });
        if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    Words argvWords = command.argv;
    std::vector<char*> argv;
    for (auto& word : argvWords) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The files to try, in order: PATH's folders as a shell tries them, a relative one (an empty one is the
    // working folder) read from the program's working folder.
    std::vector<std::string> candidates;
    const std::string name = argvWords.empty() ? std::string() : argvWords[0];
    if (name.find('/') != std::string::npos) {
        candidates.push_back(name);
    } else if (!name.empty()) {
        std::string path = "/usr/local/bin:/usr/bin:/bin";
        for (const auto& variable : environment)
            if (variable.rfind("PATH=", 0) == 0) path = variable.substr(5);
        for (size_t at = 0;;) {
            const size_t end = path.find(':', at);
            const std::string folder =
                path.substr(at, end == std::string::npos ? std::string::npos : end - at);
            candidates.push_back((folder.empty() ? "." : folder) + "/" + name);
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    const bool capturing =
        command.output.captured() || (!command.errorsWithOutput && command.errors.captured());
    int ends[2] = {-1, -1};
    if (capturing && pipe2(ends, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid != 0) {
        if (capturing) close(ends[1]);
        if (pid < 0 && capturing) close(ends[0]);
        return {pid, pid < 0 ? -1 : ends[0]};
    }
    // The child.
    const auto place = [&](const Stream& stream, int target) {
        if (stream.closed) return close(target) == 0 || errno == EBADF;
        int from = stream.descriptor;
        if (!stream.file.empty()) {
            from = open(stream.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (from < 0) return false;
        } else if (stream.captured()) {
            from = ends[1];
        }
        return dup2(from, target) == target;
    };
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || dup2(input, STDIN_FILENO) != STDIN_FILENO) _exit(127);
    if (!place(command.output, STDOUT_FILENO)) _exit(127);
    if (command.errorsWithOutput
            ? (command.output.closed ? close(STDERR_FILENO) != 0
                                     : dup2(STDOUT_FILENO, STDERR_FILENO) != STDERR_FILENO)
            : !place(command.errors, STDERR_FILENO))
        _exit(127);
    if (!command.folder.empty() && chdir(command.folder.c_str()) != 0) _exit(127);
    for (const auto& [resource, value] : command.limits) {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) _exit(127);
    }
    if (command.ignoringSIGPIPE) signal(SIGPIPE, SIG_IGN);
    if (command.beforeExec != nullptr) command.beforeExec();
    for (const auto& candidate : candidates) execve(candidate.c_str(), argv.data(), envp.data());
    const char said[] = ": cannot be run\n";
    (void)!write(STDERR_FILENO, name.data(), name.size());
    (void)!write(STDERR_FILENO, said, sizeof said - 1);
    _exit(127);
}

// Reads the capture to its end (into output, added) and waits for the program: its exit code, -1 when it
// did not exit (a signal ended it).
inline int finish(const Started& started, std::string& output) {
    if (started.pid < 0) return -1;
    if (started.capture >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(started.capture, buffer, sizeof buffer);
            if (got > 0)
                output.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                break;
        }
        close(started.capture);
    }
    int status = 0;
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program to its end: its exit code (-1 when it did not exit), what it wrote to the capture (both
// streams unless the command sends them elsewhere) added to output.
inline int run(const Command& command, std::string& output) {
    return finish(start(command), output);
}

// The same for a program started with its words alone, in the caller's folder and environment.
inline int run(const Words& argv, std::string& output) {
    Command command;
    command.argv = argv;
    return run(command, output);
}

}  // namespace childprocess
