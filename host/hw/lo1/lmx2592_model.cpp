/*
 * Holds the LMX2592 register words and times calibration lock against the virtual clock when one
 * is active, otherwise the steady clock.
 */
#include "host/hw/lo1/lmx2592_model.h"

#include <chrono>

#include "host/kal/clock_control.h"

namespace hosthw::lo1 {

namespace {

constexpr uint32_t kResetBit = 1u << 1;
constexpr uint32_t kCalibrationEnable = 1u << 3;

}  // namespace

uint64_t Lmx2592Model::now() {
    if (hostkal::isVirtualClock()) return hostkal::virtualNow();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint32_t Lmx2592Model::read(uint32_t word) const { return words_.at(word); }

bool Lmx2592Model::write(uint32_t word, uint32_t value, uint64_t nowNs) {
    if (word >= kWords) return false;
    // Words other than 0 are stored as written and never start a calibration.
    if (word != 0) {
        words_[word] = value;
        return false;
    }
    if ((value & kResetBit) != 0) {
        words_.fill(0);
        calibrating_ = false;
    }
    // For example, writing 0x0A to word 0 clears all words, stores 0x08 and, because bit 3 is set,
    // starts a calibration that locks lockDelay_ later.
    words_[0] = value & ~kResetBit;  // the reset bit clears itself
    if ((value & kCalibrationEnable) == 0) return false;
    ++calibrations_;
    // With neverLocks_ set, the attempt is counted but locked() stays false.
    calibrating_ = !neverLocks_;
    lockAt_ = nowNs + lockDelay_;
    return true;
}

bool Lmx2592Model::locked(uint64_t nowNs) const { return calibrating_ && nowNs >= lockAt_; }

}  // namespace hosthw::lo1
