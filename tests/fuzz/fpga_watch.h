// What the FPGA fuzz runs watch: each of their threads says what it is doing and since when. A call may
// take long (it may wait at a paused gate behind a replacement), so calls and the other actions have the
// long limit (VEXAK_FUZZ_HANG_SECONDS, default 120). A close or a replacement (device reset, restore, the
// shutdown of a board fault) waits only for what is in flight, which it or its own aborts end: it has the
// short limit (VEXAK_FUZZ_END_SECONDS, default 30). A board fault raised while the board's interrupt is
// armed is taken within the fault limit (VEXAK_FUZZ_FAULT_SECONDS, default 10). The final removal of
// the card ends every wait, so a hang is only seen before it: the watchdog prints which oracle fired,
// what every thread was doing, and ends the process (VEXAK_FUZZ_HANG_PAUSE=1 leaves it paused for a
// debugger instead).
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzztest {

using Clock = std::chrono::steady_clock;

// The FPGA runs' seed (VEXAK_FUZZ_SEED) and callers (VEXAK_FUZZ_THREADS, at least 2).
inline uint64_t fpgaSeed() { return envNumber("VEXAK_FUZZ_SEED", 0xF96A0D1); }
inline unsigned fpgaCallers() {
    const uint64_t callers = envNumber("VEXAK_FUZZ_THREADS", 2);
    return callers < 2 ? 2 : static_cast<unsigned>(callers);
}

class Random {
  public:
    explicit Random(uint64_t seed) : rng_(seed) {}
    uint64_t next() { return rng_(); }
    uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T, size_t N>
    T pick(const T (&values)[N]) {
        return values[below(N)];
    }
    // An entry of a table whose entries have a weight, drawn by weight.
    template <typename T, size_t N>
    const T& weighted(const T (&table)[N]) {
        return weighted(table, N);
    }
    template <typename T>
    const T& weighted(const T* table, size_t count) {
        uint64_t total = 0;
        for (size_t i = 0; i < count; ++i) total += table[i].weight;
        uint64_t roll = below(total);
        for (size_t i = 0; i < count; ++i) {
            if (roll < table[i].weight) return table[i];
            roll -= table[i].weight;
        }
        return table[0];
    }

  private:
    std::mt19937_64 rng_;
};

// What a thread is in: it decides the limit and how the watchdog names it.
enum class Doing : int {
    kCall,         // what: the ioctl code
    kAction,       // what: an Action
    kClose,        // what: the code of the client's own call still in flight, or 0
    kReplacement,  // what: an Action
};

// The disturbance threads' actions, as the watchdog names them.
enum Action : uint32_t {
    kActionReset = 1,            // rfplat_resetDevice through a file of "brannic_vexak"
    kActionCardFault,            // a board fault on the card, until the driver takes it
    kActionShutdown,             // the shutdown the fault handling runs, or the wait for one
    kActionRestore,              // restoreFpgaResources after a shutdown
    kActionLiveRestore,          // restoreFpgaResources over a live context
    kActionSuspend,              // suspendIO or resumeIO
    kActionHeadEvents,           // until the board interrupt has taken the head events raised
    kActionPark,                 // until a client's call without a time-out is parked
    kActionMap,                  // a client maps or unmaps a host memory buffer
    kActionCheck,                // the fresh client's look at what is left held
    kActionResumeCheck,          // the fresh client's short waits after a resume
    kActionStopAfterSuspension,  // a suspension, then a stop or removal and the card back
    kActionDownloadCheck,        // a requested download with the callers held, and what it left
    kActionReplaceCheck,         // a configure or download that replaces the image beside parked waits
    kActionSleepAfterSuspension, // a suspension (or none), then a sleep, and the card back
    kActionRestartCheck,         // a fresh client's FIFO after a stop and start beside a channel that runs
    kActionStuckResetCheck,      // an FPGA reset or abort beside a channel kept from stopping, and the waits after
    kActionProgramFailureCheck,  // a programming that fails, beside running FIFOs and buffers
    kActionClientAbortCheck,     // a client's abortWaits beside an FPGA reset or abort, and its waits after
};

inline const char* actionName(uint32_t action) {
    switch (action) {
        case kActionReset:
            return "the device reset";
        case kActionCardFault:
            return "a board fault on the card";
        case kActionShutdown:
            return "the shutdown of the FPGA resources";
        case kActionRestore:
            return "the restore after a shutdown";
        case kActionLiveRestore:
            return "the restore over a live context";
        case kActionSuspend:
            return "a suspension or resume";
        case kActionHeadEvents:
            return "the board interrupt's head events";
        case kActionPark:
            return "parking a call without a time-out";
        case kActionMap:
            return "mapping or unmapping a host memory buffer";
        case kActionCheck:
            return "the fresh client's look at what is left held";
        case kActionResumeCheck:
            return "the fresh client's short waits after a resume";
        case kActionStopAfterSuspension:
            return "a stop or removal after a suspension";
        case kActionDownloadCheck:
            return "a requested download with the callers held";
        case kActionReplaceCheck:
            return "a configure or requested download that replaces the image beside parked waits";
        case kActionSleepAfterSuspension:
            return "a sleep after a suspension";
        case kActionRestartCheck:
            return "a fresh client's FIFO after a stop and start beside a channel that does not stop";
        case kActionStuckResetCheck:
            return "an FPGA reset or abort beside a channel kept from stopping, and the waits after it";
        case kActionProgramFailureCheck:
            return "a configure or download whose programming fails, beside running FIFOs and buffers";
        case kActionClientAbortCheck:
            return "a client's abortWaits beside an FPGA reset or abort, and its waits after it";
    }
    return "an action";
}

inline std::string codeName(uint32_t code) {
    namespace io = nVEXAK000::nIoctl;
    for (const auto& info : io::kCodes_atomickovaddkwqt)
        if (info.code == code) return std::string(info.name) + " (" + hex(code) + ")";
    for (const auto& info : io::kCodes_vexak)
        if (info.code == code) return std::string(info.name) + " (" + hex(code) + ")";
    return hex(code);
}

// One thread's: what it does (since 0: nothing). aux is the run's own word about it (a client's
// session generation, say), for the run's description.
struct Activity {
    std::atomic<int> doing{0};
    std::atomic<uint32_t> what{0};
    std::atomic<uint64_t> aux{0};
    std::atomic<int64_t> since{0};
};

// Counts one event of a kind as begun when it is made and as ended when it goes. Whoever reads the ended
// count before something and the begun count after it knows whether any such event ran meanwhile.
template <typename Count>
class Spanning {
  public:
    Spanning(std::atomic<Count>& begun, std::atomic<Count>& ended) : ended_(ended) { begun.fetch_add(1); }
    ~Spanning() { ended_.fetch_add(1); }
    Spanning(const Spanning&) = delete;
    Spanning& operator=(const Spanning&) = delete;

  private:
    std::atomic<Count>& ended_;
};

class Watch;

class Busy {
  public:
    Busy(Watch& watch, Activity& activity, Doing doing, uint32_t what, uint64_t aux = 0);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    Watch& watch_;
    Activity& activity_;
    Doing doing_;
    int64_t start_;
};

class Watch {
  public:
    // names: one a thread, as the report calls it ("caller 0", "disturbance"). describe (when given)
    // adds the run's words on a thread's activity, and on the run.
    Watch(uint64_t seed, std::vector<std::string> names)
        : seed_(seed), names_(std::move(names)), activities_(names_.size()), started_(Clock::now()) {}
    ~Watch() { stop(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The names of a run's threads: its callers, then its disturbance thread.
    static std::vector<std::string> callersAndDisturbance(unsigned callers) {
        std::vector<std::string> names;
        for (unsigned i = 0; i < callers; ++i) names.push_back("caller " + std::to_string(i));
        names.push_back("disturbance");
        return names;
    }

    Activity& operator[](size_t thread) { return activities_[thread]; }
    void setDescription(std::function<std::string(size_t thread, const Activity&)> describe) {
        describe_ = std::move(describe);
    }
    void start() {
        started_ = Clock::now();
        thread_ = std::thread([this] { watch(); });
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t seed() const { return seed_; }
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }
    // The longest close and replacement seen, in seconds (how far the healthy run stays from the limit).
    double longest(Doing doing) const {
        return std::chrono::duration<double>(Clock::duration(longest_[static_cast<int>(doing)].load()))
            .count();
    }

    static uint64_t callLimit() { return envNumber("VEXAK_FUZZ_HANG_SECONDS", 120); }
    static uint64_t endLimit() { return envNumber("VEXAK_FUZZ_END_SECONDS", 30); }
    static uint64_t faultLimit() { return envNumber("VEXAK_FUZZ_FAULT_SECONDS", 10); }

  private:
    friend class Busy;

    void ended(Doing doing, int64_t took) {
        auto& longest = longest_[static_cast<int>(doing)];
        int64_t seen = longest.load();
        while (took > seen && !longest.compare_exchange_weak(seen, took)) {
        }
    }

    static const char* oracle(Doing doing) {
        switch (doing) {
            case Doing::kCall:
                return "call hang";
            case Doing::kAction:
                return "action hang";
            case Doing::kClose:
                return "close hang";
            case Doing::kReplacement:
                return "replacement hang";
        }
        return "hang";
    }
    static uint64_t limitOf(Doing doing) {
        return doing == Doing::kClose || doing == Doing::kReplacement ? endLimit() : callLimit();
    }

    std::string describe(size_t thread, int64_t now) const {
        const Activity& a = activities_[thread];
        const int64_t since = a.since.load();
        std::string text = names_[thread] + ": ";
        if (since == 0) return text + "between calls" + (describe_ ? describe_(thread, a) : std::string());
        const auto doing = static_cast<Doing>(a.doing.load());
        const uint32_t what = a.what.load();
        switch (doing) {
            case Doing::kCall:
                text += "in " + codeName(what);
                break;
            case Doing::kAction:
            case Doing::kReplacement:
                text += std::string("in ") + actionName(what);
                break;
            case Doing::kClose:
                text += what == 0 ? std::string("closing its file")
                                  : "closing its file while its own " + codeName(what) + " is in the driver";
                break;
        }
        char took[48];
        std::snprintf(took, sizeof took, " for %.1f s",
                      std::chrono::duration<double>(Clock::duration(now - since)).count());
        text += took;
        if (describe_) text += describe_(thread, a);
        return text;
    }

    // A close or a call may wait behind a replacement that hangs: the replacement is named first, then
    // closes, then the rest; the longest over its limit among them.
    static int rank(Doing doing) {
        switch (doing) {
            case Doing::kReplacement:
                return 0;
            case Doing::kClose:
                return 1;
            default:
                return 2;
        }
    }

    void watch() {
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t now = Clock::now().time_since_epoch().count();
            size_t worst = activities_.size();
            int64_t worstSince = 0;
            for (size_t i = 0; i < activities_.size(); ++i) {
                const int64_t since = activities_[i].since.load();
                if (since == 0) continue;
                const auto doing = static_cast<Doing>(activities_[i].doing.load());
                if (now - since <=
                    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(limitOf(doing))).count())
                    continue;
                const bool before =
                    worst == activities_.size() ||
                    rank(doing) < rank(static_cast<Doing>(activities_[worst].doing.load())) ||
                    (rank(doing) == rank(static_cast<Doing>(activities_[worst].doing.load())) &&
                     since < worstSince);
                if (!before) continue;
                worst = i;
                worstSince = since;
            }
            if (worst == activities_.size()) continue;
            const auto doing = static_cast<Doing>(activities_[worst].doing.load());
            fire(worst, doing, limitOf(doing), now);
        }
    }

    [[noreturn]] void fire(size_t thread, Doing doing, uint64_t limit, int64_t now) {
        std::fprintf(stderr,
                     "fuzz: HANG (%s, limit %" PRIu64 " s, seed %" PRIu64 ", %.1f s into the run): %s\n",
                     oracle(doing), limit, seed_, elapsed(), describe(thread, now).c_str());
        for (size_t i = 0; i < activities_.size(); ++i)
            if (i != thread) std::fprintf(stderr, "fuzz:   %s\n", describe(i, now).c_str());
        std::fflush(stderr);
        if (envNumber("VEXAK_FUZZ_HANG_PAUSE", 0) != 0) {
            std::fprintf(stderr, "fuzz: pid %d paused\n", static_cast<int>(getpid()));
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::abort();
    }

    uint64_t seed_;
    std::vector<std::string> names_;
    std::vector<Activity> activities_;
    std::function<std::string(size_t, const Activity&)> describe_;
    Clock::time_point started_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int64_t> longest_[4] = {};
};

inline Busy::Busy(Watch& watch, Activity& activity, Doing doing, uint32_t what, uint64_t aux)
    : watch_(watch), activity_(activity), doing_(doing), start_(Clock::now().time_since_epoch().count()) {
    activity_.doing.store(static_cast<int>(doing));
    activity_.what.store(what);
    activity_.aux.store(aux);
    activity_.since.store(start_);
}

inline Busy::~Busy() {
    activity_.since.store(0);
    watch_.ended(doing_, Clock::now().time_since_epoch().count() - start_);
}

}  // namespace fuzztest
