// What the FPGA kernel needs of the PCI device: its BARs, its synchronised interrupt reservation, its
// DMA configuration and whether it uses MSI.
//
// Implemented over the platform's PCI device by PciDevicePortAdapter (pci_device_adapter.h); tests
// implement it over the virtual function directly. The adapter maps iPrimaryInterruptHandler and
// tInterruptLock onto the two types below.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/dma/dma.h"
#include "core/platform/status.h"

namespace qokova {

using nQOAPALS100::tStatus;

// Recognises the device's interrupts; called by the PCI device's synchronised service routine with the
// interrupt lock held.
class IPrimaryInterruptHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IPrimaryInterruptHandler() {}
    virtual bool recognizeInterrupt() = 0;
};

// The synchronised-interrupt record: the layer's interrupt-disabling spin lock that the service routine
// takes, and the interrupt state saved by an outside holder.
struct tInterruptLockRecord {
    void* spinLock;
    u64 savedState;
};

class IPciDevicePort : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IPciDevicePort() {}
    // The record stays valid until relinquished; null on failure (code in the status).
    virtual tInterruptLockRecord* reserveSynchronizedInterrupt(IPrimaryInterruptHandler* handler,
                                                               tStatus& status, u32 flags) = 0;
    // Returns once no call of the service routine runs; null is ignored.
    virtual void relinquishSynchronizedInterrupt(tInterruptLockRecord* record) = 0;
    // Kernel address of memory BAR index, or null with -52000.
    virtual void* mapBAR(u8 index, tStatus& status, u32 mode) = 0;
    virtual void unmapBAR(void* address, u32 mode) = 0;
    virtual u64 getBARSize(u8 index) = 0;
    virtual u64 getBARBusAddress(u8 index) = 0;
    virtual nVEXAK000::nQOAPAL000::tDMAConfiguration& getDMAConfiguration() = 0;
    virtual bool usesMSI() = 0;
};

}  // namespace qokova
