#include "tools/vexak-sim/state_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace statecleanup {

namespace {

// Every signal whose default action ends a program and that a program can catch, the real-time ones
// too, but the signals of the program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS):
// the sanitizers and a debugger take those as they come.
constexpr int kNamedSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGABRT, SIGPIPE, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

template <typename TEach>
void forEachSignal(TEach each) {
    for (int signal : kNamedSignals) each(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

// Written only while the signals are held: the handler never reads it half written.
char folderPath[PATH_MAX];

sigset_t signalSet() {
    sigset_t set;
    sigemptyset(&set);
    forEachSignal([&](int signal) { sigaddset(&set, signal); });
    return set;
}

// Only what a signal handler may call: the folder's entries are read with the system call itself.
void removeFolder() {
    if (folderPath[0] == '\0') return;
    const int folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        struct Entry {
            uint64_t inode;
            int64_t offset;
            unsigned short length;
            unsigned char type;
            char name[1];
        };
        alignas(8) char buffer[4096];
        // Entries removed while the folder is read may hide others: read it again until none is left.
        for (bool removed = true; removed;) {
            removed = false;
            lseek(folder, 0, SEEK_SET);
            for (long n; (n = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;) {
                for (long at = 0; at < n;) {
                    const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
                    at += entry->length;
                    if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
                    removed = unlinkat(folder, entry->name, 0) == 0 || removed;
                }
            }
        }
        close(folder);
    }
    rmdir(folderPath);
}

// What a run makes for the state folder the user gave: written only while the signals are held and
// before the run starts any thread; read by a signal's handler while armed.
struct Made {
    std::string folder;                   // the folder, as opened: a medium's path is in it
    std::string folderShown;              // as the messages show it
    std::vector<std::string> missing;     // the folders on the way that were missing, outermost first
    std::vector<std::string> missingShown;
    std::vector<std::string> media;       // named in the folder
    std::string naming;                   // the medium about to take its name ("" for none)
    std::string namingPath;
};
Made made;
std::atomic<bool> madeArmed{false};
std::atomic<bool> madeSaid{false};

void say(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}
void say(const char* text) { say(text, std::strlen(text)); }
void say(const std::string& text) { say(text.data(), text.size()); }

// Only what a signal handler may call: the folders there now are found with stat, and each line is
// written as the run would have written it.
void sayWhatWasMade() {
    if (!madeArmed.load() || madeSaid.exchange(true)) return;
    size_t there = 0;
    struct stat info {};
    while (there < made.missing.size() && stat(made.missing[there].c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        ++there;
    const bool all = there == made.missing.size();
    if (there > 0) {
        say("vexak-sim: made ");
        say(all ? "the state folder " : "the folders on the way to the state folder ");
        say(made.folderShown);
        const size_t ways = all ? there - 1 : there;
        if (ways > 0) say(all ? ", and the folders on its way: " : ": ");
        for (size_t i = 0; i < ways; ++i) {
            if (i > 0) say(", ");
            say(made.missingShown[i]);
        }
        say("\n");
    }
    const bool naming = !made.naming.empty() && lstat(made.namingPath.c_str(), &info) == 0;
    if (made.media.empty() && !naming) return;
    say("vexak-sim: provisioned new media in ");
    say(made.folderShown);
    say(": ");
    for (size_t i = 0; i < made.media.size(); ++i) {
        if (i > 0) say(", ");
        say(made.media[i]);
    }
    if (naming) {
        if (!made.media.empty()) say(", ");
        say(made.naming);
    }
    say("\n");
}

void onEnding(int signal, siginfo_t* info, void*) {
    // The kernel's own SIGXFSZ for a file grown past the file-size limit (sent as by the program itself):
    // the call that met the limit fails with EFBIG, and the program refuses what it could not write.
    if (signal == SIGXFSZ && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
    const int saved = errno;
    removeFolder();
    sayWhatWasMade();
    // Raised again with its default action and let through at once, the signal stops the program as it
    // would have, here: held until the handler returned, it would show as held back meanwhile.
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    sigaction(signal, &original, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(signal);
    errno = saved;
}

}  // namespace

HoldSignals::HoldSignals() {
    const sigset_t set = signalSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

HoldSignals::~HoldSignals() {
    const sigset_t set = signalSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void catchEndings() {
    struct sigaction action {};
    action.sa_sigaction = onEnding;
    // No other of the signals while one removes the folder; a call a returning handler interrupted goes on.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_mask = signalSet();
    forEachSignal([&](int signal) {
        // A signal the program was started to ignore (nohup, a shell's trap '' PIPE) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    });
}

void removeOnSignal(const std::string& folder) {
    if (folder.size() >= sizeof folderPath) return;
    std::memcpy(folderPath, folder.c_str(), folder.size() + 1);
}

void forget() {
    HoldSignals held;
    folderPath[0] = '\0';
}

void nameWhatIsMade(const std::string& folder, const std::string& folderShown, const std::vector<std::string>& missing,
                    const std::vector<std::string>& missingShown) {
    made = {folder, folderShown, missing, missingShown, {}, {}, {}};
    madeSaid = false;
    madeArmed = true;
}

void mediumNaming(const std::string& name) {
    made.naming = name;
    made.namingPath = made.folder + "/" + name;
}

void mediumNamed(const std::string& name) {
    made.media.push_back(name);
    made.naming.clear();
}

void whatWasMadeSaid() {
    madeArmed = false;
}

}  // namespace statecleanup
