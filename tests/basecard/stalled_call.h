// A client's call that stalls in a head's poll, for the suites that end such a poll from outside
// (removal, reset, close): the call runs on a thread of its own while the virtual clock creeps, so the
// poll's deadline is far off in real time, and the test waits in real time for what it expects.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "host/kal/clock_control.h"

namespace basecard_test {

// True once condition holds, polled each millisecond for at most `milliseconds` of real time.
inline bool eventually(const std::function<bool()>& condition, int milliseconds = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class StalledCall {
  public:
    ~StalledCall() {
        if (thread_.joinable()) thread_.join();
    }
    // Starts call on its own thread on a creeping clock; true once polling() says the call polls and
    // it has not ended.
    bool start(const std::function<int32_t()>& call, const std::function<bool()>& polling) {
        hostkal::setVirtualReadSteps(1, 1);
        done_ = false;
        thread_ = std::thread([this, call] {
            code_ = call();
            done_ = true;
        });
        return eventually(polling) && !done_.load();
    }
    bool done() const { return done_.load(); }
    // Waits a real-time bound far below the poll's deadline for the call to end, puts the clock back
    // to its ordinary pace and returns the call's code.
    int32_t finish(bool* endedInTime = nullptr) {
        const bool ended = eventually([&] { return done_.load(); }, 5000);
        if (endedInTime != nullptr) *endedInTime = ended;
        thread_.join();
        hostkal::resetClockSettings();
        return code_;
    }

  private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int32_t> code_{0};
};

}  // namespace basecard_test
