/*
 * Forwards BAR 0 reads and writes to the next handler, but parks the first access an armed picker
 * chooses until release, and answers all ones once pulled. One mutex guards the picker, the flags
 * and the held offset. A test arms, waits until an access is held, acts, then releases.
 */
#include "host/harness/access_hold.h"

namespace hostharness {

void AccessHold::arm(Picker picker) {
    std::lock_guard<std::mutex> guard(lock_);
    picker_ = std::move(picker);
    holding_ = false;
    released_ = false;
}

bool AccessHold::waitHeld(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [this] { return holding_; });
}

void AccessHold::release() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        picker_ = nullptr;
        released_ = true;
    }
    changed_.notify_all();
}

void AccessHold::pull() {
    std::lock_guard<std::mutex> guard(lock_);
    pulled_ = true;
}

bool AccessHold::pulled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pulled_;
}

uint64_t AccessHold::heldOffset() const {
    std::lock_guard<std::mutex> guard(lock_);
    return heldOffset_;
}

// The held thread sleeps with the lock released, so waitHeld, release and pull can run meanwhile.
// The pulled flag is read after the wait, so a pull made during the hold also fails the held
// access.
bool AccessHold::pass(uint64_t offset, bool write) {
    std::unique_lock<std::mutex> guard(lock_);
    if (picker_ && !released_ && picker_(offset, write)) {
        picker_ = nullptr;
        holding_ = true;
        heldOffset_ = offset;
        changed_.notify_all();
        changed_.wait(guard, [this] { return released_; });
    }
    return !pulled_;
}

uint32_t AccessHold::read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) {
    // All ones for the width: width 2 gives (1 << 16) - 1 = 0xFFFF. Widths of 4 or more take the
    // constant, since 1u << 32 would be undefined.
    if (!pass(offset, false)) return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return next_->read(bar0, offset, width);
}

void AccessHold::write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    if (pass(offset, true)) next_->write(bar0, offset, width, value);
}

}  // namespace hostharness
