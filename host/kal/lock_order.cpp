// The host's lock validator: per thread, which locks are held when another is taken; orders that
// close a cycle with orders seen before in the run are reported, naming both locks.
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/kal/host_sync_internal.h"
#include "host/kal/sync_control.h"

namespace hostkal {
namespace detail {
namespace {

// How many return addresses are kept per lock; they are taken at the lock's creation and used to
// name it.
constexpr int kCreationFrames = 10;

struct Node {
    LockKind kind;
    std::string explicitName;
    std::string resolvedSite;  // filled lazily at the first report
    bool siteResolved = false;
    void* frames[kCreationFrames];
    int frameCount = 0;
    std::set<uint64_t> after;   // locks taken while this one was held
    std::set<uint64_t> before;  // locks that were held when this one was taken
};

// Process-wide state behind one mutex: the graph keyed by lock id, the failures collected in
// collect mode, and the next id, which only grows. resetLockOrders bumps generation to tell
// threads that their cached orders are stale.
struct Validator {
    std::mutex lock;
    std::unordered_map<uint64_t, Node> nodes;
    std::vector<LockFailure> failures;
    uint64_t nextId = 1;
    std::atomic<uint64_t> generation{1};
    std::atomic<int> mode{-1};  // LockCheckMode, -1 until read from the environment
};

Validator& validator() {
    static Validator* instance = new Validator;  // never destroyed: locks may be released during exit
    return *instance;
}

LockCheckMode currentMode() {
    Validator& v = validator();
    // The mode is read from VEXAK_LOCK_ORDER once: collect or off selects that mode, and anything
    // else, or no variable, gives abort. The compare-exchange makes racing first readers agree,
    // and a mode set earlier by setLockCheckMode is kept.
    int m = v.mode.load(std::memory_order_relaxed);
    if (m < 0) {
        m = static_cast<int>(LockCheckMode::kAbort);
        if (const char* env = std::getenv("VEXAK_LOCK_ORDER")) {
            if (std::strcmp(env, "collect") == 0) m = static_cast<int>(LockCheckMode::kCollect);
            if (std::strcmp(env, "off") == 0) m = static_cast<int>(LockCheckMode::kOff);
        }
        int expected = -1;
        v.mode.compare_exchange_strong(expected, m);
        m = v.mode.load(std::memory_order_relaxed);
    }
    return static_cast<LockCheckMode>(m);
}

struct HeldLock {
    uint64_t id;
    LockKind kind;
};

// The locks the calling thread holds, in the order taken, and the orders it already recorded.
struct ThreadLocks {
    std::vector<HeldLock> held;
    // Pairs (held, taken) that this thread already checked in the current generation; a hit skips
    // the shared lock.
    std::set<std::pair<uint64_t, uint64_t>> knownPairs;
    uint64_t generation = 0;
};

ThreadLocks& threadLocks() {
    thread_local ThreadLocks locks;
    return locks;
}

// What addr2line prints for the addresses of one object file (function and file:line, two lines per
// address), "" when it cannot run. It runs from its argument vector: the file's path, which holds whatever
// folder the program was started from, is never read by a shell.
std::string addr2line(const std::string& file, const std::vector<std::string>& addresses) {
    // The addresses follow the options as separate arguments, so one run answers them all.
    std::vector<std::string> words = {"addr2line", "-C", "-f", "-e", file};
    words.insert(words.end(), addresses.begin(), addresses.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int ends[2];
    // O_CLOEXEC keeps the pipe ends out of other children. This child gets the write end only as
    // its stdout, through the dup2 action.
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "addr2line", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end of file once addr2line exits.
    close(ends[1]);
    std::string output;
    char buffer[4096];
    // Reads until end of file, retrying when a signal interrupts and stopping on other errors;
    // nothing is read when the spawn failed.
    for (ssize_t got; spawned == 0 && (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            output.append(buffer, static_cast<size_t>(got));
        else if (errno != EINTR)
            break;
    }
    close(ends[0]);
    // Reaps the child, retrying on EINTR.
    if (spawned == 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    return output;
}

// Symbolises return addresses with addr2line (function and file:line), one entry per frame; one
// addr2line run per object file.
std::vector<std::pair<std::string, std::string>> symbolize(void* const* frames, int count) {
    // Each entry starts as ?/? and is improved first by dladdr's symbol and file+offset, then by
    // addr2line when it answers.
    std::vector<std::pair<std::string, std::string>> out(static_cast<size_t>(count), {"?", "?"});
    std::vector<std::string> files(static_cast<size_t>(count));
    std::vector<uintptr_t> addresses(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
        if (info.dli_sname != nullptr) out[i].first = info.dli_sname;
        // A return address points after the call, so one less lands inside the calling instruction
        // and the line reported is the call's own.
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]) - 1;  // inside the call
        const auto* header = static_cast<const Elf64_Ehdr*>(info.dli_fbase);
        // For position-independent objects (ET_DYN), addr2line is given the offset from the load
        // base; for other objects, the absolute address.
        const bool relocatable = header != nullptr && header->e_type == ET_DYN;
        addresses[i] = relocatable ? address - reinterpret_cast<uintptr_t>(info.dli_fbase) : address;
        files[i] = info.dli_fname;
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%lx", static_cast<unsigned long>(addresses[i]));
        out[i].second = files[i] + offset;
    }
    std::vector<bool> done(static_cast<size_t>(count), false);
    for (int i = 0; i < count; ++i) {
        // Each object file is asked once: all later frames of the same file join the batch and are
        // marked done.
        if (done[i] || files[i].empty()) continue;
        std::vector<int> batch;
        std::vector<std::string> asked;
        for (int j = i; j < count; ++j) {
            if (files[j] != files[i]) continue;
            done[j] = true;
            batch.push_back(j);
            char text[32];
            std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(addresses[j]));
            asked.push_back(text);
        }
        const std::string answer = addr2line(files[i], asked);
        size_t at = 0;
        const auto line = [&](std::string& into) {
            const size_t end = answer.find('\n', at);
            if (end == std::string::npos) return false;
            into = answer.substr(at, end - at);
            at = end + 1;
            return true;
        };
        for (int j : batch) {
            std::string function, where;
            // addr2line prints two lines per address, in order; a short answer leaves the
            // remaining frames with their fallback.
            if (!line(function) || !line(where)) break;
            if (function != "??") out[j].first = function;
            if (where.rfind("??", 0) != 0) out[j].second = where;
        }
    }
    return out;
}

// Matches, by name prefix, the frames of the lock layer and of backtrace itself, so the site named
// is the code that created the lock.
bool isLockLayerFrame(const std::string& function) {
    static const char* const kLayer[] = {
        "nQOKAL",
        "hostkal::",
        "nVEXAK000::nQOAPAL000::tMutex::",
        "nVEXAK000::nQOAPAL000::tSpinLock::",
        "nVEXAK000::nQOAPAL000::tDPCSpinLock::",
        "nVEXAK000::nQOAPAL000::tWaitable::",
        "nVEXAK000::nQOAPAL000::tEvent::",
        "nVEXAK000::nQOAPAL000::tSemaphore::",
        "__interceptor_",  // the sanitizers' wrapper of backtrace
        "__sanitizer",
        "backtrace",
    };
    for (const char* prefix : kLayer) {
        if (function.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string nodeName(uint64_t id, Node& node) {
    // An explicit name from nameLock wins. Otherwise the creation site is symbolised once and
    // cached; this spawns addr2line, so it happens only when a report needs it.
    if (!node.explicitName.empty()) return node.explicitName;
    if (!node.siteResolved) {
        node.siteResolved = true;
        auto symbols = symbolize(node.frames, node.frameCount);
        for (auto& [function, where] : symbols) {
            if (isLockLayerFrame(function)) continue;
            node.resolvedSite = function + " (" + where + ")";
            break;
        }
    }
    // For example mutex#5 created in f (file:line), or just mutex#5 without a site.
    std::string name = (node.kind == LockKind::kMutex ? "mutex#" : "spinlock#") + std::to_string(id);
    if (!node.resolvedSite.empty()) name += " created in " + node.resolvedSite;
    return name;
}

std::string nameOf(Validator& v, uint64_t id) {
    auto it = v.nodes.find(id);
    // A lock destroyed after its id was recorded, for example one still on a thread's held list,
    // is named by id alone.
    if (it == v.nodes.end()) return "lock#" + std::to_string(id) + " (destroyed)";
    return nodeName(id, it->second);
}

// Is there a path of recorded orders from 'from' to 'to'? Fills the path when there is.
bool reachable(Validator& v, uint64_t from, uint64_t to, std::vector<uint64_t>& path) {
    std::unordered_set<uint64_t> seen;
    // Depth-first over after edges. Each stack entry carries the path that reached it, and seen
    // stops revisits.
    std::vector<std::pair<uint64_t, std::vector<uint64_t>>> stack{{from, {from}}};
    while (!stack.empty()) {
        auto [at, trail] = std::move(stack.back());
        stack.pop_back();
        if (at == to) {
            path = trail;
            return true;
        }
        if (!seen.insert(at).second) continue;
        auto it = v.nodes.find(at);
        if (it == v.nodes.end()) continue;
        for (uint64_t next : it->second.after) {
            auto t = trail;
            t.push_back(next);
            stack.emplace_back(next, std::move(t));
        }
    }
    return false;
}

// Called with the validator's lock held; releases it before aborting.
// A certain deadlock (forceAbort) ends the process whatever the mode, rather than hang it.
void fail(Validator& v, std::unique_lock<std::mutex>& guard, LockFailure failure, bool forceAbort = false) {
    std::fprintf(stderr, "%s\n", failure.report.c_str());
    std::fflush(stderr);
    // In abort mode, or when forced, the validator's lock is released before abort. Otherwise the
    // failure is stored for lockFailures and the caller continues with the lock still held.
    if (forceAbort || currentMode() == LockCheckMode::kAbort) {
        guard.unlock();
        std::abort();
    }
    v.failures.push_back(std::move(failure));
}

std::string heldList(Validator& v, const ThreadLocks& t) {
    std::string out;
    for (const HeldLock& h : t.held) out += "\n    " + nameOf(v, h.id);
    return out.empty() ? "\n    (none)" : out;
}

}  // namespace

void registerLock(HostLock* lock, LockKind kind) {
    Validator& v = validator();
    Node node;
    node.kind = kind;
    // The backtrace is taken outside the validator's lock.
    node.frameCount = backtrace(node.frames, kCreationFrames);
    std::lock_guard<std::mutex> guard(v.lock);
    // Ids start at 1 and are never reused.
    lock->id = v.nextId++;
    lock->kind = kind;
    v.nodes.emplace(lock->id, std::move(node));
}

void unregisterLock(HostLock* lock) {
    Validator& v = validator();
    std::lock_guard<std::mutex> guard(v.lock);
    auto it = v.nodes.find(lock->id);
    if (it == v.nodes.end()) return;
    // Orders through a destroyed lock go with it; ids are never reused, so thread caches stay valid.
    for (uint64_t b : it->second.before) {
        auto other = v.nodes.find(b);
        if (other != v.nodes.end()) other->second.after.erase(lock->id);
    }
    for (uint64_t a : it->second.after) {
        auto other = v.nodes.find(a);
        if (other != v.nodes.end()) other->second.before.erase(lock->id);
    }
    v.nodes.erase(it);
}

void beforeAcquire(HostLock* lock) {
    if (currentMode() == LockCheckMode::kOff) return;
    ThreadLocks& t = threadLocks();
    Validator& v = validator();
    // If a reset happened since this thread last looked, its cache is emptied, so every order is
    // checked again against the cleared graph.
    const uint64_t generation = v.generation.load(std::memory_order_acquire);
    if (t.generation != generation) {
        t.knownPairs.clear();
        t.generation = generation;
    }
    // Taking a lock the thread already holds would block forever, so it ends the process in
    // collect mode too.
    for (const HeldLock& h : t.held) {
        if (h.id == lock->id) {
            std::unique_lock<std::mutex> guard(v.lock);
            const std::string name = nameOf(v, lock->id);
            LockFailure f{"recursive acquisition", name, name,
                          "vexak host: lock check: recursive acquisition of " + name +
                              ", which the thread already holds (self-deadlock)"};
            fail(v, guard, std::move(f), true);
            return;
        }
    }
    // With nothing held there is no order to record.
    if (t.held.empty()) return;
    // Only orders this thread has not recorded yet need the shared graph.
    bool allKnown = true;
    for (const HeldLock& h : t.held) {
        if (t.knownPairs.count({h.id, lock->id}) == 0) {
            allKnown = false;
            break;
        }
    }
    if (allKnown) return;

    std::unique_lock<std::mutex> guard(v.lock);
    for (const HeldLock& h : t.held) {
        if (t.knownPairs.count({h.id, lock->id}) != 0) continue;
        auto held = v.nodes.find(h.id);
        if (held == v.nodes.end() || v.nodes.find(lock->id) == v.nodes.end()) continue;
        // A new edge held -> taken closes a cycle when taken already reaches held. For example,
        // after one thread took A then B (A.after holds B), a thread that holds B and takes A
        // finds the path A -> B and reports it.
        if (held->second.after.count(lock->id) == 0) {
            std::vector<uint64_t> path;
            if (reachable(v, lock->id, h.id, path)) {
                const std::string heldName = nameOf(v, h.id);
                const std::string takenName = nameOf(v, lock->id);
                std::string chain;
                for (size_t i = 0; i < path.size(); ++i) chain += (i ? " -> " : "") + nameOf(v, path[i]);
                std::string report = "vexak host: lock check: lock order inversion\n  taking " + takenName +
                                     "\n  while holding " + heldName +
                                     "\n  but earlier in this run the opposite order was taken: " + chain +
                                     "\n  locks held by this thread:" + heldList(v, t);
                fail(v, guard, LockFailure{"lock order inversion", heldName, takenName, report});
                if (!guard.owns_lock()) return;
                continue;  // not recorded: the graph stays acyclic, so later checks stay meaningful
            }
            // Both directions are recorded so that unregisterLock can remove the edge from either
            // end.
            held->second.after.insert(lock->id);
            v.nodes[lock->id].before.insert(h.id);
        }
        // The pair is cached even when reported, so the same inversion by this thread is reported
        // once per generation.
        t.knownPairs.insert({h.id, lock->id});
    }
}

void afterAcquire(HostLock* lock) {
    if (currentMode() == LockCheckMode::kOff) return;
    // Off mode pushes nothing, so held stays empty while checking is off.
    threadLocks().held.push_back({lock->id, lock->kind});
}

void afterRelease(HostLock* lock) {
    ThreadLocks& t = threadLocks();
    // Searches from the newest entry, so a release out of order removes the right lock. Releasing
    // a lock that was not recorded, for example one taken while checking was off, does nothing.
    for (size_t i = t.held.size(); i-- > 0;) {
        if (t.held[i].id == lock->id) {
            t.held.erase(t.held.begin() + static_cast<long>(i));
            return;
        }
    }
}

void reportLockFailure(const char* kind, const std::string& held, const std::string& taken,
                       const std::string& details) {
    // Off mode reports nothing; abort mode ends the process.
    if (currentMode() == LockCheckMode::kOff) return;
    Validator& v = validator();
    std::unique_lock<std::mutex> guard(v.lock);
    fail(v, guard,
         LockFailure{kind, held, taken, "vexak host: lock check: " + std::string(kind) + ": " + details});
}

void checkMaySleep(const char* operation) {
    if (currentMode() == LockCheckMode::kOff) return;
    ThreadLocks& t = threadLocks();
    // Only the first spin lock held is reported, once per call.
    for (const HeldLock& h : t.held) {
        if (h.kind != LockKind::kSpinLock) continue;
        Validator& v = validator();
        std::unique_lock<std::mutex> guard(v.lock);
        const std::string name = nameOf(v, h.id);
        fail(v, guard,
             LockFailure{
                 "sleep under spin lock", name, operation,
                 std::string("vexak host: lock check: ") + operation + " while holding spin lock " + name});
        return;
    }
}

std::string describeLock(const HostLock* lock) {
    Validator& v = validator();
    std::lock_guard<std::mutex> guard(v.lock);
    return nameOf(v, lock->id);
}

}  // namespace detail

// An explicit name replaces the creation site in every report; null clears it.
void nameLock(void* handle, const char* name) {
    if (handle == nullptr) return;
    auto* lock = static_cast<detail::HostLock*>(handle);
    detail::Validator& v = detail::validator();
    std::lock_guard<std::mutex> guard(v.lock);
    auto it = v.nodes.find(lock->id);
    if (it != v.nodes.end()) it->second.explicitName = name == nullptr ? "" : name;
}

std::string lockName(void* handle) {
    if (handle == nullptr) return "";
    return detail::describeLock(static_cast<detail::HostLock*>(handle));
}

void setLockCheckMode(LockCheckMode mode) {
    // Takes effect at once. When set before the first read, the environment variable is never
    // consulted.
    detail::validator().mode.store(static_cast<int>(mode));
}

LockCheckMode lockCheckMode() {
    return detail::currentMode();
}

std::vector<LockFailure> lockFailures() {
    detail::Validator& v = detail::validator();
    std::lock_guard<std::mutex> guard(v.lock);
    return v.failures;
}

std::vector<LockFailure> takeLockFailures() {
    detail::Validator& v = detail::validator();
    std::lock_guard<std::mutex> guard(v.lock);
    // Returns the collected failures and empties the list.
    return std::exchange(v.failures, {});
}

size_t lockFailureCount() {
    detail::Validator& v = detail::validator();
    std::lock_guard<std::mutex> guard(v.lock);
    return v.failures.size();
}

void resetLockOrders() {
    detail::Validator& v = detail::validator();
    std::lock_guard<std::mutex> guard(v.lock);
    // Drops every recorded order but keeps the locks and their names. The generation bump makes
    // each thread drop its cached pairs at its next acquisition.
    for (auto& [id, node] : v.nodes) {
        node.after.clear();
        node.before.clear();
    }
    v.generation.fetch_add(1, std::memory_order_release);
}

}  // namespace hostkal
