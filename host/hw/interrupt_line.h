// One interrupt of a virtual function (a legacy line or an MSI vector). The driver's reserved routine
// runs on the line's own interrupt thread, inside the host's interrupt context, once per raise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/platform/qokal_hw.h"

namespace hosthw {

struct InterruptStats {
    uint64_t raised;
    uint64_t delivered;  // routine calls
    uint64_t claimed;    // calls that returned non-zero
    uint64_t lost;       // raised while nothing was reserved
};

class InterruptLine {
public:
    explicit InterruptLine(std::string owner);
    ~InterruptLine();
    InterruptLine(const InterruptLine&) = delete;
    InterruptLine& operator=(const InterruptLine&) = delete;

    // Numbers are given by the layer: a legacy line or a granted vector. 0: none.
    uint32_t number() const;
    void assignNumber(uint32_t number);

    // The layer's reserve and relinquish. Codes of the layer.
    int32_t reserve(nQOKAL1400_tInterruptService* service, const char* name, uint32_t flags);
    bool relinquish(nQOKAL1400_tInterruptService* service);
    bool reserved() const;
    std::string reservedName() const;

    // Posts one interrupt.
    void raise();
    // Waits (bounded, real time) until every raised interrupt was delivered; false on time-out.
    bool waitDelivered(unsigned milliseconds = 2000);
    InterruptStats stats() const;
    // Thread id of the interrupt thread (default-constructed when none runs).
    std::thread::id threadId() const;

private:
    void run();
    void stopThread(std::unique_lock<std::mutex>& guard);

    std::string owner_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    uint32_t number_ = 0;
    nQOKAL1400_tInterruptService* service_ = nullptr;
    std::string name_;
    uint64_t pending_ = 0;
    bool inRoutine_ = false;
    bool stop_ = false;
    std::thread thread_;
    std::thread::id threadId_;
    InterruptStats stats_{};
};

// The lines of every live function, by number, for the layer's reserve and relinquish.
namespace interrupts {
void add(InterruptLine* line);
void remove(InterruptLine* line);
InterruptLine* find(uint32_t number);
uint32_t allocateLegacyLine();
uint32_t allocateMsiVector();
}  // namespace interrupts

}  // namespace hosthw
