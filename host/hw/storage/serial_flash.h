// The 64 MiB serial NOR flash of the basecard and of each head, as the flash engine (host/hw/modem/
// flash_engine.h) drives it: a persistent medium (in memory, or a file that survives a restart) with
// the chip's rules. Program ANDs, erase sets a 64 KiB sector to 0xFF, each page program and each erase
// is one medium operation (on the file before the engine acknowledges it, and the unit a power cut falls
// between), and program and erase need the write-enable latch. One model serves every engine instance:
// the modem board's, a head's memory interface and the Sulmar power-control FPGA's.
#pragma once

#include <cstdint>
#include <memory>

#include "host/hw/modem/flash_engine.h"
#include "host/hw/storage/medium.h"

namespace hosthw::storage {

class SerialFlash final : public flash::FlashMedium {
  public:
    static constexpr uint64_t kSize = 0x4000000;
    static constexpr uint32_t kSectorSize = 0x10000;

    explicit SerialFlash(std::shared_ptr<Medium> medium) : medium_(std::move(medium)) {}
    // A fresh erased flash in memory.
    static std::shared_ptr<Medium> blankMedium() { return std::shared_ptr<Medium>(Medium::inMemory(kSize, kSectorSize)); }

    uint64_t size() const override { return medium_->size(); }
    uint8_t readByte(uint64_t address) override {
        uint8_t byte = 0xFF;
        medium_->read(address, &byte, 1);
        return byte;
    }
    uint32_t readWord(uint64_t address) override { return medium_->read32(address); }
    void programByte(uint64_t address, uint8_t value) override { medium_->program(address, &value, 1); }
    void programBytes(uint64_t address, const uint8_t* bytes, uint64_t length) override {
        medium_->program(address, bytes, length);
    }
    void eraseSector(uint64_t sectorStart) override { medium_->erase(sectorStart); }
    bool requiresWriteEnable() const override { return true; }

    Medium& medium() { return *medium_; }
    std::shared_ptr<Medium> sharedMedium() const { return medium_; }

  private:
    std::shared_ptr<Medium> medium_;
};

}  // namespace hosthw::storage
