/*
 * Sleeps opted-in threads for a random few microseconds right after the first mutex they release
 * in a call, through the driver's mutex observer. Settings and tallies are process-wide atomics.
 * Each thread keeps its own opt-in flag, arm flag and random engine. Construct MutexPauses first.
 * Each thread then calls pauseThisThread once and beginCall before every call.
 */
#include "tests/fuzz/fpga_pauses.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "host/kal/sync_control.h"

namespace fuzztest {

namespace {

std::atomic<unsigned> gPercent{0};
std::atomic<unsigned> gLongest{0};
std::atomic<uint64_t> gTaken{0};
std::atomic<uint64_t> gPaused{0};

struct ThreadPauses {
    bool on = false;
    bool armed = false;  // no mutex let go yet in the call
    std::mt19937_64 draws;
};

thread_local ThreadPauses tPauses;

void observe(void*, bool acquired) {
    ThreadPauses& self = tPauses;
    // Acquisitions are ignored, and disarming here means only the first release after beginCall
    // can pause.
    if (acquired || !self.armed) return;
    self.armed = false;
    if (self.draws() % 100 >= gPercent.load(std::memory_order_relaxed)) return;
    gTaken.fetch_add(1, std::memory_order_relaxed);
    const unsigned longest = gLongest.load(std::memory_order_relaxed);
    // With longest 50 a pause is 1 to 50 µs; with longest 0 the modulus becomes 1, so every pause
    // is 1 µs.
    const uint64_t pause = 1 + self.draws() % (longest == 0 ? 1 : longest);
    gPaused.fetch_add(pause, std::memory_order_relaxed);
    std::this_thread::sleep_for(std::chrono::microseconds(pause));
}

}  // namespace

MutexPauses::MutexPauses(unsigned percent, unsigned longestMicroseconds) {
    gTaken.store(0);
    gPaused.store(0);
    gLongest.store(longestMicroseconds);
    gPercent.store(percent);
    hostkal::setMutexObserver(&observe);
}

MutexPauses::~MutexPauses() {
    hostkal::setMutexObserver(nullptr);
    gPercent.store(0);
}

void MutexPauses::pauseThisThread(uint64_t seed) {
    tPauses.on = true;
    tPauses.draws.seed(seed);
}

void MutexPauses::beginCall() {
    // A thread that never called pauseThisThread stays unarmed, so it is never paused.
    tPauses.armed = tPauses.on;
}

void MutexPauses::setLongest(unsigned longestMicroseconds) {
    gLongest.store(longestMicroseconds);
}

uint64_t MutexPauses::taken() {
    return gTaken.load();
}

uint64_t MutexPauses::pausedMicroseconds() {
    return gPaused.load();
}

}  // namespace fuzztest
