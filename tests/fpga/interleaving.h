// Brings about one interleaving of driver paths: a thread that plays a role is held the first time it
// reaches its step (it has taken, or let go of, a given layer mutex) until the test lets it go. The
// host's mutex observer reports the steps; one Interleaving is installed at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "host/kal/sync_control.h"

namespace fpgadevicetest {

// Real time: a step that never comes, or a deadlock, becomes a failure.
constexpr auto kInterleavingWatchdog = std::chrono::seconds(30);

// A step that never comes leaves threads held in the driver: the test cannot go on or clean up.
inline void mustHappen(bool happened, const char* what) {
    if (happened) return;
    ADD_FAILURE() << what;
    std::_Exit(1);
}

class Interleaving {
  public:
    struct Step {
        int role;
        void* mutex;
        bool acquired;  // held once it has taken the mutex, else once it has let it go
    };

    explicit Interleaving(std::vector<Step> steps) : steps_(std::move(steps)), states_(steps_.size()) {
        installed() = this;
        hostkal::setMutexObserver(observe);
    }
    ~Interleaving() {
        hostkal::setMutexObserver(nullptr);
        installed() = nullptr;
    }
    Interleaving(const Interleaving&) = delete;
    Interleaving& operator=(const Interleaving&) = delete;

    // The calling thread plays role from now on (0: none).
    static void playRole(int role) { threadRole() = role; }

    // The first layer mutex that call takes on this thread (the observer is replaced meanwhile).
    static void* firstMutexOf(const std::function<void()>& call) {
        static std::atomic<void*> first{nullptr};
        first.store(nullptr);
        hostkal::setMutexObserver([](void* handle, bool acquired) {
            void* none = nullptr;
            if (acquired) first.compare_exchange_strong(none, handle);
        });
        call();
        hostkal::setMutexObserver(nullptr);
        return first.load();
    }

    // True once the step's thread is held there (false when the watchdog ran out).
    bool await(size_t step) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kInterleavingWatchdog, [&] { return states_[step].reached; });
    }
    // Waits until the step's thread is held there or done says that it will not come.
    void awaitOr(size_t step, const std::function<bool()>& done) {
        std::unique_lock<std::mutex> guard(lock_);
        while (!states_[step].reached && !done()) changed_.wait_for(guard, std::chrono::milliseconds(1));
    }
    bool reached(size_t step) {
        std::lock_guard<std::mutex> guard(lock_);
        return states_[step].reached;
    }
    void let(size_t step) {
        std::lock_guard<std::mutex> guard(lock_);
        states_[step].goes = true;
        changed_.notify_all();
    }
    // True while a thread waits to take a layer mutex that the step's thread held when it was held there.
    bool blocksAnother(size_t step) {
        std::lock_guard<std::mutex> guard(lock_);
        for (void* mutex : states_[step].held)
            if (hostkal::mutexWaiters(mutex) != 0) return true;
        return false;
    }

  private:
    struct State {
        bool reached = false, goes = false;
        std::vector<void*> held;
    };

    static Interleaving*& installed() {
        static Interleaving* current = nullptr;
        return current;
    }
    static int& threadRole() {
        thread_local int role = 0;
        return role;
    }
    // The layer mutexes this thread holds now.
    static std::vector<void*>& threadHeld() {
        thread_local std::vector<void*> held;
        return held;
    }

    static void observe(void* handle, bool acquired) {
        std::vector<void*>& held = threadHeld();
        if (acquired) {
            held.push_back(handle);
        } else {
            for (size_t i = held.size(); i-- > 0;) {
                if (held[i] != handle) continue;
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        Interleaving* self = installed();
        const int role = threadRole();
        if (self == nullptr || role == 0) return;
        for (size_t i = 0; i < self->steps_.size(); ++i) {
            const Step& step = self->steps_[i];
            if (step.role != role || step.mutex != handle || step.acquired != acquired) continue;
            std::unique_lock<std::mutex> guard(self->lock_);
            State& state = self->states_[i];
            if (state.reached) continue;
            state.reached = true;
            state.held = held;
            self->changed_.notify_all();
            self->changed_.wait(guard, [&] { return state.goes; });
        }
    }

    std::vector<Step> steps_;
    std::vector<State> states_;
    std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace fpgadevicetest
