// The part of the Brigo bridge behind BAR 0 that the board identity reads: the configuration window
// (control register 0xC0: page-size shift in bits 0-4, enable bit 7, window offset in bits 8-31; page
// register 0xE0) and the windowed space it shows, which holds the vendor capability chain: directory
// pointer at 12, chain start at 16 or 20, then the serial number (4), geographic address (0x4741)
// and device-specific (1) capabilities. Everything else of BAR 0 reads and writes as memory.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "host/hw/basecard.h"

namespace hosthw {

class BridgeIdentityModel : public Bar0Handler {
  public:
    static constexpr uint32_t kWindowControl = 0xC0;
    static constexpr uint32_t kWindowPage = 0xE0;
    // Window at BAR 0 + 0x90000, 64 KiB pages (shift 16), enabled.
    static constexpr uint32_t kDefaultControl = 0x00090090;
    static constexpr uint32_t kSpaceSize = 0x40000;
    static constexpr uint32_t kDirectory = 0x100;
    static constexpr uint32_t kChainStart = 0x200;
    static constexpr uint32_t kGeographicRegister = 0x3F0;

    struct Identity {
        uint64_t serial = 0xFFFFFFFF0012ABCDull;  // upper half all ones: the serial is the low half
        std::optional<uint32_t> geographicSlot = 7;
        std::vector<uint8_t> deviceSpecific = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    };

    explicit BridgeIdentityModel(const Identity& identity);
    BridgeIdentityModel() : BridgeIdentityModel(Identity{}) {}

    // Rebuilds the windowed space from an identity.
    void setIdentity(const Identity& identity);
    // Raw access to the windowed space, to build broken chains.
    void poke32(uint32_t address, uint32_t value);
    uint32_t peek32(uint32_t address) const;
    // Makes the capability at the chain's first entry point at itself (a looping chain).
    void makeChainLoop();
    // Gives the first header the invalid next-pointer kind 3.
    void makeInvalidNextKind();
    // The window registers as the driver left them.
    uint32_t windowControl() const;
    uint32_t windowPage() const;
    // Reads of the windowed space through the window.
    uint64_t windowReads() const;

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

  private:
    bool inWindowLocked(uint64_t offset, unsigned width, uint32_t& address) const;

    mutable std::mutex lock_;
    std::vector<uint8_t> space_;
    uint32_t control_ = kDefaultControl;
    uint32_t page_ = 0;
    uint64_t windowReads_ = 0;
};

}  // namespace hosthw
