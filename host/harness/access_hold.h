// A stop between a virtual card's host FPGA and what lies behind it (card.fpga().setNext), passing every
// access on: it holds the driver at a chosen point of its work, the first access the armed picker
// chooses, until released, so that a test can act (unplug, reset, call) while, say, a start is half way
// through its bring-up. Pulled, the card has left the bus: every later access behind the host FPGA reads
// all ones and its writes go nowhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "host/hw/basecard.h"

namespace hostharness {

class AccessHold final : public hosthw::Bar0Handler {
  public:
    // Called for every access until one is picked (under the hold's lock: the picker may keep state).
    using Picker = std::function<bool(uint64_t offset, bool write)>;

    explicit AccessHold(hosthw::Bar0Handler* next) : next_(next) {}
    ~AccessHold() override { release(); }
    AccessHold(const AccessHold&) = delete;
    AccessHold& operator=(const AccessHold&) = delete;

    // The next access the picker chooses is held; one hold per arming.
    void arm(Picker picker);
    // Waits in real time until an access is held; false when none was within the time.
    bool waitHeld(std::chrono::milliseconds timeout);
    // The held access (and every later one) goes on; an armed picker that chose nothing is dropped.
    void release();
    // From now on the card answers nothing: reads give all ones, writes are dropped.
    void pull();
    bool pulled() const;
    // The offset of the access held last.
    uint64_t heldOffset() const;

    uint32_t read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

  private:
    // Holds the caller when the picker chooses the access; whether the card is gone afterwards.
    bool pass(uint64_t offset, bool write);

    hosthw::Bar0Handler* next_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    Picker picker_;
    bool holding_ = false;
    bool released_ = false;
    bool pulled_ = false;
    uint64_t heldOffset_ = 0;
};

}  // namespace hostharness
