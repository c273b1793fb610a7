// The part of the Brigo bridge behind BAR 0 that reaches the calibration EEPROM: configuration-port
// window 0 (base register 0xC0: size shift in bits 0-4, enable bit 7, window position in bits 8-31;
// page register 0xE0, page base = value with bits 0-7 cleared) and the NOR EEPROM it shows. The
// board identity lives in that EEPROM (layout of host/hw/storage/provisioning.h): the layout header,
// whose word at 12 (the capability-list select flag's address) is the directory the start-up walker
// reads, then the capability chain: serial number (4), geographic address (0x4741), device-specific
// (1). The driver's walker and its EEPROM controller read the same image, and commands written
// through the window program and erase it. Everything else of BAR 0 reads and writes as memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/hw/basecard.h"
#include "host/hw/storage/nor_eeprom.h"
#include "host/hw/storage/provisioning.h"

namespace hosthw {

class BridgeIdentityModel : public Bar0Handler {
  public:
    static constexpr uint32_t kWindowControl = 0xC0;
    static constexpr uint32_t kWindowPage = 0xE0;
    // Window at BAR 0 + 0x90000, 64 KiB pages (shift 16), enabled.
    static constexpr uint32_t kDefaultControl = 0x00090090;
    static constexpr uint32_t kSpaceSize = storage::NorEeprom::kSize;
    static constexpr uint32_t kDirectory = storage::EepromLayout::kCapListFlag;
    static constexpr uint32_t kChainStart = storage::EepromLayout::kCapListCopyA;
    static constexpr uint32_t kGeographicRegister = storage::EepromLayout::kGeographicRegister;

    using Identity = storage::BoardIdentity;

    // An EEPROM in memory, provisioned with the identity.
    explicit BridgeIdentityModel(const Identity& identity);
    // The default EEPROM (see setDefaultEeprom), or one in memory with the default identity.
    BridgeIdentityModel();
    // The EEPROM on an existing medium (a file of a state folder), taken as it is.
    explicit BridgeIdentityModel(std::shared_ptr<storage::Medium> eeprom);

    // The medium that default-constructed models use from now on: the EEPROM of a virtual
    // instrument's state folder. Null (the default) gives each model a fresh EEPROM in memory.
    static void setDefaultEeprom(std::shared_ptr<storage::Medium> medium);

    // Provisions the EEPROM afresh from an identity.
    void setIdentity(const Identity& identity);
    // Raw access to the EEPROM image, to build broken chains.
    void poke32(uint32_t address, uint32_t value);
    uint32_t peek32(uint32_t address) const;
    // Makes the capability after the first one point at itself (a looping chain).
    void makeChainLoop();
    // Gives the first header the invalid next-pointer kind 3.
    void makeInvalidNextKind();
    // The window registers as the driver left them.
    uint32_t windowControl() const;
    uint32_t windowPage() const;
    // Reads of the EEPROM through the window.
    uint64_t windowReads() const;
    // Called after each read of the EEPROM through the window (outside the model's lock), with the count
    // of such reads so far: a test can make the card leave the bus part way through a read.
    void setWindowReadHook(std::function<void(uint64_t reads)> hook);
    storage::NorEeprom& eeprom() { return eeprom_; }

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

  private:
    bool inWindowLocked(uint64_t offset, unsigned width, uint32_t& address) const;

    storage::NorEeprom eeprom_;
    mutable std::mutex lock_;
    uint32_t control_ = kDefaultControl;
    uint32_t page_ = 0;
    uint64_t windowReads_ = 0;
    std::function<void(uint64_t)> windowReadHook_;
};

}  // namespace hosthw
