/*
 * Tracks an HMC703 lock attempt as a deadline on the caller's clock and decides lock from the
 * routing word at each read.
 */
#include "host/hw/lo1/hmc703_model.h"

namespace hosthw::lo1 {

int Hmc703Model::sourceOf(uint32_t routing) {
    constexpr uint32_t kSelection = (1u << 0) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 16) | (1u << 20);
    // Only the six selection bits count, and each source needs its exact pair: 0x30 gives 0, while
    // 0x31 adds bit 0 and gives -1.
    switch (routing & kSelection) {
        case (1u << 4) | (1u << 5):
            return 0;
        case (1u << 0) | (1u << 16):
            return 1;
        case (1u << 8) | (1u << 20):
            return 2;
        default:
            return -1;
    }
}

void Hmc703Model::lockDetectWritten(uint32_t value, uint64_t nowNs) {
    if ((value & kLockDetectBit21) == 0) return;
    attempting_ = true;
    // A repeated write restarts the settle time from the new write.
    lockAt_ = nowNs + settleNs_;
    ++attempts_;
}

void Hmc703Model::resetStrobeWritten(uint32_t value) {
    if ((value & kResetStrobeBit) == 0) return;
    ++resetStrobes_;
    attempting_ = false;
}

uint32_t Hmc703Model::lockState(uint32_t routing, uint64_t nowNs) const {
    if (!attempting_ || neverLocks_ || nowNs < lockAt_) return 0;
    const int source = sourceOf(routing);
    if (source < 0 || (source == 1 && !externalPresent_)) return 0;
    return kLockedBit;
}

}  // namespace hosthw::lo1
