// The virtual LO1 board behind its three windows of the host FPGA's register window (transmit 0x3000,
// receive 0x5000, common 0x7000, 0x800 bytes each). Every register is a plain word that powers up with
// its map's reset value, except where the board answers for itself:
//   - HMC703 (0x7180 + 4N): Hmc703Model. A read of 0x7180 gives the chip id, a write of it goes to the
//     reset strobe (bit 6 resets the PLL, which then loses lock); LockDetectStateReg (0x71C8) bit 2 is
//     "locked", set a settle time after LockDetectReg (0x719C) is written with bit 21 when the reference
//     routing (0x7140) selects an input with a clock on it; 0x71CC and 0x71D0 read 0.
//   - LMX2592 LO1A and LO1B (0x7400, 0x7600): Lmx2592Model (a read gives the last word written, Register0
//     bit 1 resets the chip, bit 3 starts a calibration that locks after a settle time).
//   - lock management (0x3200/10/20, 0x5200/10/20): General bit 0 shows the PLL's lock (for the LO1A and
//     LO1B blocks, the chip's lock and the block's own knob); bit 1 (lock-loss detection armed) is kept as
//     written until the PLL loses lock (a calibration start included); bit 2 is kept. Timeout bits 0-30
//     are kept, bit 31 ("settled after lock") belongs to the board: it reads 1 once the PLL has been
//     locked for the count (40 per microsecond; a chip locked since power-on is settled). StatusA bit 31
//     follows it; StatusB reads 0.
//   - LO1 setup (0x7380): BoardRevisionReg holds the complement of the revision in bits 0-3; IrqReg reads
//     the injected fault bits (0 by default) and records the strobe bits 2, 3, 6 and 7 of every write.
//   - mmWave LO 0 and 1 (0x7280, 0x7300): the temperature reading (bits 0-12 two's complement at 16
//     counts per degree, bit 16 a bad sensor) and the ADC sample come from the board's state; the ADC
//     value register answers the sample of the channel that the ADC select register (+0x0C, bits 1:0)
//     names now.
//   - Quick registers (0x3100, 0x5100, 0x7208) and the TCXO DAC setup (0x7154) are write-only requests:
//     every write is recorded; they read 0.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/hw/lo1/board_bus.h"
#include "host/hw/lo1/hmc703_model.h"
#include "host/hw/lo1/lmx2592_model.h"

namespace hosthw::lo1 {

class Lo1Board final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kTransmitBase = 0x3000;
    static constexpr uint32_t kReceiveBase = 0x5000;
    static constexpr uint32_t kCommonBase = 0x7000;
    static constexpr uint32_t kWindowSize = 0x800;

    static constexpr uint32_t kHmc703 = 0x7180;
    static constexpr uint32_t kHmc703ChipId = 0x12E6E0;
    static constexpr uint32_t kHmc703LockDetectReg = 0x719C;
    static constexpr uint32_t kHmc703LockDetectState = 0x71C8;
    static constexpr uint32_t kRefRoutingSetup = 0x7140;
    static constexpr uint32_t kHmc703Locked = 1u << 2;
    static constexpr uint32_t kRefTcxoDacSetup = 0x7154;
    static constexpr uint32_t kQuickLo1Com = 0x7208;
    static constexpr std::array<uint32_t, 2> kMmWaveLo = {0x7280, 0x7300};
    static constexpr std::array<uint32_t, 2> kMmWaveLoQuick = {0x3100, 0x5100};
    static constexpr uint32_t kSetup = 0x7380;
    static constexpr uint32_t kBoardRevision = 0x7394;
    static constexpr uint32_t kIrqReg = 0x7398;
    static constexpr std::array<uint32_t, 2> kSynth = {0x7400, 0x7600};  // LMX2592 at +0, control at +0x100
    static constexpr uint32_t kLmxRegisterCount = 64;                    // words 0..63 of the chip window
    // The six lock-management blocks: LO1A, LO1B, external reference of the transmit side, then of the
    // receive side.
    static constexpr std::array<uint32_t, 6> kLockMgmt = {0x3200, 0x3210, 0x3220, 0x5200, 0x5210, 0x5220};

    Lo1Board();

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    // What a read of the address gives now (no bus log).
    uint32_t peek(uint32_t address);
    // Word n of an LMX2592's register file (chip 0 LO1A, 1 LO1B); n is the word index (Register64 is 63).
    uint32_t lmx(int chip, uint32_t word);
    // Every write that reached a write-only request address, in order.
    std::vector<uint32_t> writesTo(uint32_t address);
    uint32_t hmc703ResetStrobes();
    bool hmc703Locked();

    void setRevision(uint32_t revision);
    void injectIrq(uint32_t bits);
    // Strobe bits (2, 3, 6, 7) of every IrqReg write, in order.
    std::vector<uint32_t> irqStrobes();
    // Lock of the PLL one lock-management block supervises (index into kLockMgmt); losing lock clears
    // the block's armed bit 1.
    void setLocked(int block, bool locked);
    // The LMX2592 chips (0 LO1A, 1 LO1B): calibration-to-lock delay, a chip that never locks, a loss of
    // lock now, how many calibrations were started, and the chip's lock now.
    void setSynthLockDelay(int chip, uint64_t nanoseconds);
    void setSynthNeverLocks(int chip, bool never);
    void loseSynthLock(int chip);
    uint32_t synthCalibrations(int chip);
    bool synthLocked(int chip);
    void setTemperature(int port, double celsius, bool badSensor = false);
    // The sample of one port's ADC: every channel, or one channel (0-3) of the select register.
    void setAdcSample(int port, uint16_t sample);
    void setAdcSample(int port, uint32_t channel, uint32_t sample);
    // The reference PLL's knobs: settle time from the lock-detect write to lock, a PLL that never
    // locks, the external 10 MHz reference present; and how many lock attempts were started.
    void setRefPllSettleTime(uint64_t nanoseconds);
    void setRefPllNeverLocks(bool never);
    void setExternalReferencePresent(bool present);
    uint32_t refPllLockAttempts();

  private:
    uint32_t readLocked(uint32_t address);
    int lockBlockOf(uint32_t address) const;
    int synthOf(uint32_t address) const;
    // The chip a lock-management block watches (-1 for the external reference's blocks).
    static int chipOfBlock(int block) { return block % 3 == 2 ? -1 : block % 3; }
    bool blockLocked(int block, uint64_t now) const;
    bool blockSettled(int block, uint64_t now);
    void chipLostLock(int chip);

    std::mutex lock_;
    std::map<uint32_t, uint32_t> words_;
    std::map<uint32_t, std::vector<uint32_t>> requests_;
    std::array<Lmx2592Model, 2> chips_{};
    std::array<bool, 6> locked_{true, true, true, true, true, true};
    Hmc703Model hmc_;
    uint32_t revision_ = 2;
    uint32_t irq_ = 0;
    std::vector<uint32_t> irqStrobes_;
    std::array<uint32_t, 2> temperature_{0x280, 0x280};  // 40 degrees
    std::array<std::array<uint32_t, 4>, 2> adc_{};
};

}  // namespace hosthw::lo1
