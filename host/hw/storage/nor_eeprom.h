// The calibration EEPROM behind the bridge: a 16-bit parallel NOR flash of 8 MiB in 64 KiB sectors,
// a little-endian image on a persistent medium. Reads of 8, 16 and 32 bits return the image. 16-bit
// writes are command cycles at byte addresses:
//   program: 0x00AA to 0xAAA, 0x0055 to 0x554, 0x00A0 to 0xAAA, then the data word to its address
//            (the cell ANDs the data);
//   erase:   0x00AA to 0xAAA, 0x0055 to 0x554, 0x0080 to 0xAAA, 0x00AA to 0xAAA, 0x0055 to 0x554,
//            then 0x0030 to any address of the sector (the sector reads 0xFF).
// Any other write ends the sequence under way. The chip is instant: a program or erase is done (and
// in the medium's file) when the write that starts it returns; no status bits are emulated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "host/hw/storage/medium.h"

namespace hosthw::storage {

class NorEeprom {
  public:
    static constexpr uint64_t kSize = 0x800000;
    static constexpr uint32_t kSectorSize = 0x10000;

    explicit NorEeprom(std::shared_ptr<Medium> medium);

    uint32_t read(uint64_t address, unsigned width);
    void write(uint64_t address, unsigned width, uint32_t value);

    Medium& medium() { return *medium_; }
    std::shared_ptr<Medium> sharedMedium() { return medium_; }

    struct Counters {
        uint64_t programs;
        uint64_t erases;
        uint64_t aborted;  // command sequences ended by an unexpected write
    };
    Counters counters() const;
    // Runs after every word program that took effect, with the word's address (tests use it to
    // disturb the image behind the driver's back).
    void setProgramHook(std::function<void(uint64_t address)> hook);
    // Programs of the word at address are refused from now on (a word that never reaches its value).
    void failProgramsAt(uint64_t address);

  private:
    enum State { kIdle, kFirst, kUnlocked, kProgram, kEraseSetup, kEraseFirst, kEraseUnlocked };

    std::shared_ptr<Medium> medium_;
    mutable std::mutex lock_;
    State state_ = kIdle;
    Counters counters_{};
    std::function<void(uint64_t)> programHook_;
    uint64_t stuckAddress_ = UINT64_MAX;
};

}  // namespace hosthw::storage
