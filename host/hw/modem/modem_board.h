// The virtual modem board behind its three windows of the host FPGA's register window (transmit 0x2000,
// receive 0x4000, common 0x6000, 0x800 bytes each). Every register is a plain word that powers up with
// its map's reset value, except where the board answers for itself:
//   - settling counters, bank 2 on the transmit side (0x2400), bank 1 on the receive side (0x4400): a
//     write of Start0/Start1 (+0x204/+0x208) starts the timers of its bits; the bank's own masks arm them
//     (receive masks +0x218/+0x21C in bank 1, transmit masks +0x228/+0x22C in bank 2). A started timer
//     reaches its threshold (ThresholdRegister[i] bits 0-23) at once unless the bank is held; then
//     CounterValRegister[i] (+0x100 + 4i) reads the threshold. Status (+0x200) bit 0 is set while no
//     started, armed timer is still counting. The passed words read 0.
//   - IF LO monitors (0x2320, 0x4320): the power readings and the temperature (bits 0-12 two's
//     complement at 16 counts per degree, bit 16 a bad sensor) come from the board's state.
//   - lock management LO2A/LO2B (0x2340/50, 0x4340/50): as on the LO1 board (General bit 0 shows the
//     lock, bit 1 is kept until the PLL loses lock; Timeout bit 31 and StatusA bit 31 read 1 while locked).
//   - LMX2592 LO2A and LO2B (0x6400, 0x6600): register files read back as written; Register0 bit 1
//     resets the chip.
//   - setup (0x6300): ModemBoardRevisionReg holds the complement of the revision in bits 0-3; IrqReg
//     reads the injected faults and records the strobes of every write; IrqSerialSetup bits 0-4 are
//     strobes (recorded), bits 16-18 persist.
//   - the calibration-flash engine at 0x6240 (flash_engine.h), whose medium a serial-flash model can
//     replace.
//   - QuickIfLo (0x2208, 0x4208) and QuickLo2Com (0x6208) record every write and read 0.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/hw/lo1/board_bus.h"
#include "host/hw/modem/flash_engine.h"

namespace hosthw::modem {

class ModemBoard final : public boards::DaughterModel {
  public:
    static constexpr uint32_t kTransmitBase = 0x2000;
    static constexpr uint32_t kReceiveBase = 0x4000;
    static constexpr uint32_t kCommonBase = 0x6000;
    static constexpr uint32_t kWindowSize = 0x800;

    // Counter banks: index 0 is bank 1 (receive map), index 1 bank 2 (transmit map).
    static constexpr std::array<uint32_t, 2> kCounters = {0x4400, 0x2400};
    static constexpr uint32_t kCounterStatus = 0x200;
    static constexpr uint32_t kStart0 = 0x204;
    static constexpr uint32_t kStart1 = 0x208;
    static constexpr std::array<uint32_t, 2> kMonitor = {0x2320, 0x4320};  // transmit, receive
    static constexpr std::array<uint32_t, 4> kLockMgmt = {0x2340, 0x2350, 0x4340, 0x4350};
    static constexpr std::array<uint32_t, 2> kSynth = {0x6400, 0x6600};
    static constexpr uint32_t kSetup = 0x6300;
    static constexpr uint32_t kBoardRevision = 0x6314;
    static constexpr uint32_t kIrqReg = 0x6318;
    static constexpr uint32_t kIrqSerialSetup = 0x631C;
    static constexpr uint32_t kFlashEngine = 0x6240;
    static constexpr uint32_t kQuickLo2Com = 0x6208;
    static constexpr std::array<uint32_t, 2> kQuickIfLo = {0x2208, 0x4208};

    ModemBoard();

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    uint32_t peek(uint32_t address);
    flash::FlashEngine& flashEngine() { return flash_; }
    uint32_t lmx(int chip, uint32_t word);
    std::vector<uint32_t> writesTo(uint32_t address);
    std::vector<uint32_t> irqStrobes();
    std::vector<uint32_t> serialStrobes();

    // bank: 0 for bank 1 (receive), 1 for bank 2 (transmit). A held bank's started timers do not finish
    // until it is released.
    void holdCounters(int bank, bool held);
    // Timers started in a bank since construction, in start order.
    std::vector<uint32_t> startedTimers(int bank);
    void setRevision(uint32_t revision);
    void injectIrq(uint32_t bits);
    void setLocked(int block, bool locked);
    // side: 0 transmit, 1 receive.
    void setTemperature(int side, double celsius, bool badSensor = false);
    void setPowerReading(int side, int meter, uint16_t sample);

  private:
    struct Bank {
        uint64_t started = 0;  // started and not yet finished
        bool held = false;
        std::vector<uint32_t> history;
    };
    int bankOf(uint32_t address) const;
    int lockBlockOf(uint32_t address) const;
    int synthOf(uint32_t address) const;
    uint64_t armedLocked(int bank);
    void finishLocked(int bank);

    std::mutex lock_;
    std::map<uint32_t, uint32_t> words_;
    std::map<uint32_t, std::vector<uint32_t>> requests_;
    std::array<Bank, 2> banks_;
    std::array<std::array<uint32_t, 64>, 2> lmx_{};
    std::array<bool, 4> locked_{true, true, true, true};
    std::array<uint32_t, 2> temperature_{0x280, 0x280};
    std::array<std::array<uint32_t, 2>, 2> power_{};
    uint32_t revision_ = 1;
    uint32_t irq_ = 0;
    std::vector<uint32_t> irqStrobes_;
    std::vector<uint32_t> serialStrobes_;
    flash::FlashEngine flash_;
};

}  // namespace hosthw::modem
