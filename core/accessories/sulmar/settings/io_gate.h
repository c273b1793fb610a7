// A gate in front of I/O operations: open until closed, with the count of operations in progress and
// a wait for that count to reach 0.
#pragma once

#include <atomic>

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qokovashared {

class tIOGate {
  public:
    static constexpr u32 kDefaultTimeoutMs = 5000;

    tIOGate() : open_(1), status_(0), inProgress_(0), timeoutMs_(kDefaultTimeoutMs) {}
    ~tIOGate() {}
    tIOGate(const tIOGate&) = delete;
    tIOGate& operator=(const tIOGate&) = delete;

    // Stores statusValue and closes the gate; the previous open word.
    u32 close(u32 statusValue);
    // Sleeps 1 ms at a time while operations are in progress, for at most the time-out plus one timer
    // tick (a time-out of 0: without limit); -52007 when some are still in progress then.
    void waitForIdle(nQOAPALS100::tStatus& status);

    // The holder of the gate counts its operations in and out; nothing in the gate itself does.
    void enter() { inProgress_.fetch_add(1, std::memory_order_acq_rel); }
    void leave() { inProgress_.fetch_sub(1, std::memory_order_acq_rel); }

    u32 isOpen() const { return open_.load(std::memory_order_acquire); }
    u32 getStatus() const { return status_.load(std::memory_order_acquire); }
    u32 inProgress() const { return inProgress_.load(std::memory_order_acquire); }
    u32 getTimeoutMs() const { return timeoutMs_; }
    void setTimeoutMs(u32 milliseconds) { timeoutMs_ = milliseconds; }

  private:
    std::atomic<u32> open_;
    std::atomic<u32> status_;
    std::atomic<u32> inProgress_;
    u32 timeoutMs_;
};
static_assert(sizeof(tIOGate) == 16);

}  // namespace qokovashared
