#include "tools/vexak-sim/state_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace statecleanup {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

char folderPath[PATH_MAX];

sigset_t signalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) sigaddset(&set, signal);
    return set;
}

// Only what a signal handler may call: the folder's entries are read with the system call itself.
void removeFolder(int signal) {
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
    // The handler was set to run once: the signal raised again now stops the program as it would have.
    raise(signal);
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

void removeOnSignal(const std::string& folder) {
    if (folder.size() >= sizeof folderPath) return;
    std::memcpy(folderPath, folder.c_str(), folder.size() + 1);
    struct sigaction action {};
    action.sa_handler = removeFolder;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = signalSet();
    for (int signal : kSignals) {
        // A signal the program was started to ignore (nohup) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

}  // namespace statecleanup
