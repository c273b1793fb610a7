// The LO1 board's reference PLL: an HMC703 behind the board FPGA (chip register N at 4N, data in bits
// 1-24) and the reference routing in front of it. A read of register 0 gives the chip id; a write of it
// is the reset strobe (bit 6 drops the lock). Writing LockDetectReg with bit 21 starts a lock attempt:
// the PLL reports lock (LockDetectStateReg bit 2) a settle time later on the host clock, when the
// routing selects an input that carries a clock: the on-board oscillator (source 0), the third input
// (source 2), or the external input (source 1) only while an external 10 MHz reference is present.
// Knobs: the settle time, a PLL that never locks, the external reference present or not.
// Not thread-safe: the board that holds it serialises its accesses.
#pragma once

#include <cstdint>

namespace hosthw::lo1 {

class Hmc703Model {
  public:
    static constexpr uint32_t kChipId = 0x12E6E0;
    static constexpr uint32_t kLockDetectBit21 = 1u << 21;
    static constexpr uint32_t kLockedBit = 1u << 2;
    static constexpr uint32_t kResetStrobeBit = 1u << 6;
    static constexpr uint64_t kDefaultSettleNs = 20'000'000;  // 20 ms from the lock-detect write to lock

    // The input the routing word selects: 0 oscillator (bits 4, 5), 1 external (bits 0, 16), 2 the
    // third input (bits 8, 20); -1 for any other pattern.
    static int sourceOf(uint32_t routing);

    void lockDetectWritten(uint32_t value, uint64_t nowNs);
    void resetStrobeWritten(uint32_t value);
    // LockDetectStateReg as read now, given the routing register's word.
    uint32_t lockState(uint32_t routing, uint64_t nowNs) const;
    bool locked(uint32_t routing, uint64_t nowNs) const { return (lockState(routing, nowNs) & kLockedBit) != 0; }

    uint32_t resetStrobes() const { return resetStrobes_; }
    uint32_t lockAttempts() const { return attempts_; }
    void setSettleTime(uint64_t nanoseconds) { settleNs_ = nanoseconds; }
    void setNeverLocks(bool never) { neverLocks_ = never; }
    void setExternalReferencePresent(bool present) { externalPresent_ = present; }

  private:
    bool attempting_ = false;
    uint64_t lockAt_ = 0;
    uint64_t settleNs_ = kDefaultSettleNs;
    bool neverLocks_ = false;
    bool externalPresent_ = false;
    uint32_t resetStrobes_ = 0;
    uint32_t attempts_ = 0;
};

}  // namespace hosthw::lo1
