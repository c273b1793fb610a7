// The PCI device as the FPGA kernel sees it (IPciDevicePort), over the platform's tPCIDevice: BARs by
// memory-list index, the synchronised interrupt whose spin lock the ISR lock shares, MSI, and the DMA
// settings the device chose, as the DMA layer's configuration.
#pragma once

#include "core/fpga/interrupt/pci_device_link.h"
#include "core/fpga/interrupt/pci_device_port.h"

namespace qokova {

class PciDevicePortAdapter : public IPciDevicePort {
  public:
    // The device stays the caller's and must outlive the adapter; its DMA must be configured first.
    // configuration (when given) is where the adapter keeps the device's DMA settings: the caller's, so
    // that what was mapped through it (a ring kept from a channel that did not stop) can be unmapped
    // after the adapter has gone.
    explicit PciDevicePortAdapter(pcilink::tPciDevice& device,
                                  nVEXAK000::nQOAPAL000::tDMAConfiguration* configuration = nullptr);
    ~PciDevicePortAdapter() override;
    PciDevicePortAdapter(const PciDevicePortAdapter&) = delete;
    PciDevicePortAdapter& operator=(const PciDevicePortAdapter&) = delete;

    // One reservation at a time (-52031 while one is held).
    tInterruptLockRecord* reserveSynchronizedInterrupt(IPrimaryInterruptHandler* handler, tStatus& status,
                                                       u32 flags) override;
    void relinquishSynchronizedInterrupt(tInterruptLockRecord* record) override;
    void* mapBAR(u8 index, tStatus& status, u32 mode) override {
        return pcilink::mapBAR(device_, index, status, mode);
    }
    void unmapBAR(void* address, u32 mode) override { pcilink::unmapBAR(device_, address, mode); }
    u64 getBARSize(u8 index) override { return pcilink::getBARSize(device_, index); }
    u64 getBARBusAddress(u8 index) override { return pcilink::getBARBusAddress(device_, index); }
    nVEXAK000::nQOAPAL000::tDMAConfiguration& getDMAConfiguration() override { return *configuration_; }
    bool usesMSI() override { return msi_; }

  private:
    static bool recognize(void* context);

    pcilink::tPciDevice& device_;
    nVEXAK000::nQOAPAL000::tDMAConfiguration own_;
    nVEXAK000::nQOAPAL000::tDMAConfiguration* configuration_;
    bool msi_;
    IPrimaryInterruptHandler* handler_;
    void* reservation_;
    tInterruptLockRecord record_;
};

}  // namespace qokova
