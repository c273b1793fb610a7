// A lock for model state that is held for a few instructions on the path of every access a driver
// streams (hundreds of thousands per image): taking it when free costs one atomic exchange, where a
// mutex costs a call into the thread library (and, in the sanitizer builds, its interceptors). A thread
// that finds it taken yields to the holder.
#pragma once

#include <atomic>
#include <thread>

namespace hosthw {

class SpinLock {
public:
    // Inlined even in the unoptimized builds: the free lock is the case of every streamed word.
    [[gnu::always_inline]] void lock() noexcept {
        if (!taken_.exchange(true, std::memory_order_acquire)) return;
        lockContended();
    }
    [[gnu::always_inline]] bool try_lock() noexcept {
        return !taken_.load(std::memory_order_relaxed) && !taken_.exchange(true, std::memory_order_acquire);
    }
    [[gnu::always_inline]] void unlock() noexcept { taken_.store(false, std::memory_order_release); }

private:
    [[gnu::noinline]] void lockContended() noexcept {
        do {
            while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
        } while (taken_.exchange(true, std::memory_order_acquire));
    }

    std::atomic<bool> taken_{false};
};

}  // namespace hosthw
