/*
 * Decides when the done bit shows by counting reads of the two session registers. Request and
 * close keep separate pending counters, and a read of either one zeroes the other's, so
 * interleaved polling restarts the wait. Writes are ignored, and all state sits under one mutex.
 */
#include "host/hw/bringup/limiter_model.h"

namespace hosthw::bringup {

bool LimiterModel::covers(uint32_t address) const {
    // The range is 0x18 bytes from the base, but only the two session registers answer; any other
    // covered address reads 0.
    return address >= kBase && address < kBase + 0x18;
}

uint32_t LimiterModel::read(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    if (address == kSessionRequest) {
        ++stats_.requestReads;
        pendingCloseReads_ = 0;
        if (held_) return kDone | faults_;
        // The counter is post-incremented and compared against the knob. With grantAfter_ 2 the
        // first two reads return only faults_ (the counter is 0, then 1), and the third read
        // grants. neverGrant_ short-circuits before the counter moves.
        if (neverGrant_ || pendingRequestReads_++ < grantAfter_) return faults_;
        pendingRequestReads_ = 0;
        held_ = true;
        ++stats_.grants;
        return kDone | faults_;
    }
    if (address == kSessionClose) {
        ++stats_.closeReads;
        pendingRequestReads_ = 0;
        // Closing with nothing held is done at once and adds nothing to the closes count.
        if (!held_) return kDone | faults_;
        if (neverClose_ || pendingCloseReads_++ < closeAfter_) return faults_;
        pendingCloseReads_ = 0;
        held_ = false;
        ++stats_.closes;
        return kDone | faults_;
    }
    return 0;
}

void LimiterModel::setGrantAfterReads(uint32_t reads) {
    std::lock_guard<std::mutex> guard(lock_);
    grantAfter_ = reads;
}

void LimiterModel::setCloseAfterReads(uint32_t reads) {
    std::lock_guard<std::mutex> guard(lock_);
    closeAfter_ = reads;
}

void LimiterModel::setNeverGrant(bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    neverGrant_ = never;
}

void LimiterModel::setNeverClose(bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    neverClose_ = never;
}

void LimiterModel::setFaultBits(uint32_t bits) {
    std::lock_guard<std::mutex> guard(lock_);
    faults_ = bits;
}

bool LimiterModel::held() {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

LimiterStats LimiterModel::stats() {
    std::lock_guard<std::mutex> guard(lock_);
    return stats_;
}

}  // namespace hosthw::bringup
