// The PCI function of a basecard: the bridge chip's identity for one model, the configuration space the
// driver reads (capability list with MSI and PCI Express, link capabilities and status), one MSI vector
// and BAR 0, a memory image of 1 MiB. What lives behind BAR 0 (the bridge's registers and windows, the
// vendor capabilities read through them) is answered by a handler that the bridge's model attaches.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "core/platform/board_identity.h"
#include "host/hw/pci_function.h"

namespace hosthw {

// Answers the 8-, 16- and 32-bit accesses to BAR 0 of a basecard.
class Bar0Handler {
public:
    virtual ~Bar0Handler() = default;
    virtual uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) = 0;
    virtual void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) = 0;
};

class BasecardFunction : public PciFunction {
public:
    static constexpr uint64_t kBar0Size = 0x100000;
    static constexpr uint8_t kMsiCapability = 0x40;
    static constexpr uint8_t kExpressCapability = 0x60;
    // Link: 8 GT/s (code 3), four lanes, at its maximum.
    static constexpr uint8_t kLinkSpeed = 3;
    static constexpr uint8_t kLinkWidth = 4;

    // extraBars: BARs 1 on, after the card's own BAR 0 (none on a real card); an I/O BAR among them
    // is plain port storage (ioPorts).
    BasecardFunction(const nVEXAK000::board::tIdentity& identity, const PciLocation& location,
                     const std::vector<BarSpec>& extraBars = {});

    const nVEXAK000::board::tIdentity& board() const { return board_; }
    MemoryRegion& bar0() const { return *memoryBar(0); }
    // The handler stays the caller's; null detaches it (BAR 0 is then plain memory).
    void attachBar0Handler(Bar0Handler* handler);
    // The ports of an I/O BAR of extraBars; empty for any other BAR.
    std::vector<uint8_t>& ioPorts(int bar) { return ioPorts_[bar]; }

protected:
    uint32_t onMemoryRead(MemoryRegion& region, uint64_t offset, unsigned width) override;
    void onMemoryWrite(MemoryRegion& region, uint64_t offset, unsigned width, uint32_t value) override;
    uint32_t onIoRead(int bar, uint64_t offset, unsigned width) override;
    void onIoWrite(int bar, uint64_t offset, unsigned width, uint32_t value) override;

private:
    const nVEXAK000::board::tIdentity& board_;
    std::atomic<Bar0Handler*> handler_{nullptr};
    std::array<std::vector<uint8_t>, kBarCount> ioPorts_;
};

// A basecard of the named model ("varnel", "tessor", "pellin", any case); null for another name.
std::unique_ptr<BasecardFunction> makeBasecard(const std::string& model, const PciLocation& location = {0, 0, 3, 1},
                                               const std::vector<BarSpec>& extraBars = {});

}  // namespace hosthw
