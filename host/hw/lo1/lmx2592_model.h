// One virtual LMX2592 synthesizer as the board FPGA presents it: 64 words of 32 bits in a 0x100-byte
// window, register n at word n except Register64, which the board places in the free word 63 (0xFC).
// The register comes from the offset, never from bits 23:16 of the word (Register38 is written as the
// bare N value). A write of Register0 with bit 1 resets the chip (the file clears, the lock is gone and
// no calibration runs); a write of Register0 with bit 3 (calibration enable) starts a VCO calibration:
// the chip loses lock at once and locks a settle time later on the host clock, unless it was told never
// to lock. A loss of lock can be simulated; the next calibration locks again. The chip powers up locked
// (settled long ago) so that a board nobody programs reads as it always did.
// Not thread-safe: the board that holds it serialises its accesses.
#pragma once

#include <array>
#include <cstdint>

namespace hosthw::lo1 {

class Lmx2592Model {
  public:
    static constexpr uint32_t kWords = 64;
    static constexpr uint32_t kRegister64Word = 63;
    static constexpr uint64_t kDefaultLockDelayNs = 200'000;  // 200 us from calibration start to lock

    // What the host clock reads now (virtual or real), in nanoseconds; reading it moves nothing.
    static uint64_t now();

    uint32_t read(uint32_t word) const;
    // Returns true when the write started a calibration.
    bool write(uint32_t word, uint32_t value, uint64_t nowNs);

    bool locked(uint64_t nowNs) const;
    // When the chip locked (valid while locked); 0 for the power-on lock.
    uint64_t lockedSince() const { return lockAt_; }
    uint32_t calibrations() const { return calibrations_; }

    void setLockDelay(uint64_t nanoseconds) { lockDelay_ = nanoseconds; }
    // Calibrations from now on never end in lock (false: they lock again after the delay).
    void setNeverLocks(bool never) { neverLocks_ = never; }
    // The chip drops out of lock now and stays out until its next calibration.
    void loseLock() { calibrating_ = false; }

  private:
    std::array<uint32_t, kWords> words_{};
    // Locked once the clock reaches lockAt_, while calibrating_ holds (a finished calibration counts).
    bool calibrating_ = true;
    uint64_t lockAt_ = 0;
    uint64_t lockDelay_ = kDefaultLockDelayNs;
    bool neverLocks_ = false;
    uint32_t calibrations_ = 0;
};

}  // namespace hosthw::lo1
