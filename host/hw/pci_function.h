// A virtual PCI function: configuration space, BARs (memory images or I/O-port ranges), its interrupt,
// its place in the bus topology and the platform answers about it (NUMA node, domain, DMA masks). The
// layer's OS device handle of a function is the function itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/qokal_driver.h"
#include "core/platform/qokal_hw.h"
#include "host/hw/interrupt_line.h"
#include "host/hw/model.h"

namespace hosthw {

struct PciLocation {
    uint32_t domain = 0;
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
};

struct PciIdentity {
    uint16_t vendorID = 0;
    uint16_t deviceID = 0;
    uint16_t subsystemVendorID = 0;
    uint16_t subsystemID = 0;
    uint8_t revision = 0;
};

struct BarSpec {
    uint64_t size = 0;  // 0: unused
    bool io = false;
};

class PciFunction : public Model {
public:
    static constexpr int kBarCount = 6;

    PciFunction(std::string name, const PciIdentity& identity, const PciLocation& location,
                const std::vector<BarSpec>& bars, bool extendedConfigSpace);
    ~PciFunction() override;

    // The function behind an OS device handle, or null when none lives there.
    static PciFunction* fromOsDevice(void* osDevice);
    void* osDevice() { return this; }

    const PciIdentity& identity() const { return identity_; }
    const PciLocation& location() const { return location_; }
    // The layer's record for add-device; its interrupt word changes when an MSI vector is granted.
    nQOKAL200_tPCIFunction& record() { return record_; }

    // Direct configuration-space access for building a model (no log, no faults).
    uint32_t configSize() const { return configSize_; }
    uint8_t config8(uint32_t offset) const;
    uint16_t config16(uint32_t offset) const;
    uint32_t config32(uint32_t offset) const;
    void setConfig8(uint32_t offset, uint8_t value);
    void setConfig16(uint32_t offset, uint16_t value);
    void setConfig32(uint32_t offset, uint32_t value);

    // The memory image of a BAR (null for I/O or unused BARs).
    MemoryRegion* memoryBar(int index) const;
    uint64_t ioBase(int index) const;

    // Platform answers.
    void setNumaNode(int32_t node) { numaNode_ = node; }
    int32_t numaNode() const { return numaNode_; }
    void setMsiCapable(bool capable) { msiCapable_ = capable; }
    // Grants one vector; the layer's code.
    int32_t requestMsi(uint32_t count);
    bool msiEnabled() const { return msiEnabled_; }
    void setLegacyInterrupt(bool present);
    // The widest DMA mask the platform accepts (bits); 64 by default.
    void setDmaAddressBits(unsigned bits) { dmaAddressBits_ = bits; }
    int32_t setDmaMask(uint64_t mask);
    uint64_t dmaMask() const { return dmaMask_; }

    InterruptLine& interrupt() { return interrupt_; }
    // Raises the function's interrupt (its MSI vector, or its legacy line).
    void raiseInterrupt() { interrupt_.raise(); }

    // Gone from the bus (Model::setGone) with every memory BAR's image (MemoryRegion::setGone).
    void setGoneFromBus(bool gone);

    // Kernel mappings of this function's BARs that are still in place.
    int liveMappings() const;
    void noteMapping(int delta) override;

protected:
    uint32_t onConfigRead(uint64_t offset, unsigned width) override;
    void onConfigWrite(uint64_t offset, unsigned width, uint32_t value) override;

private:
    PciIdentity identity_;
    PciLocation location_;
    uint32_t configSize_;
    std::array<uint8_t, 4096> config_{};
    mutable std::mutex configLock_;
    std::vector<std::unique_ptr<MemoryRegion>> memoryBars_;
    std::array<uint64_t, kBarCount> ioBases_{};
    nQOKAL200_tPCIFunction record_{};
    int32_t numaNode_ = 0;
    bool msiCapable_ = true;
    bool msiEnabled_ = false;
    uint32_t legacyLine_ = 0;
    unsigned dmaAddressBits_ = 64;
    uint64_t dmaMask_ = 0;
    std::atomic<int> mappings_{0};
    InterruptLine interrupt_;
};

// The machine's PCI bridges, which nQOKAL100_enumeratePCIBuses reports. Empty by default.
namespace topology {
void addBridge(const nQOKAL100_tPCIBridge& bridge);
void clearBridges();
std::vector<nQOKAL100_tPCIBridge> bridges();
}  // namespace topology

}  // namespace hosthw
