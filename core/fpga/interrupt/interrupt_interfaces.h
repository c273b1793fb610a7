// The interfaces of the FPGA kernel's interrupt path: the ISR lock, the connector to the PCI device,
// the interrupt provider and the handlers the bridge interrupt manager dispatches to.
#pragma once

#include "core/fpga/interrupt/pci_device_port.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"

namespace qokova {

// Excludes the interrupt service routine. Inside the ISR only the spin lock is taken; outside, the
// mutex first, then the spin lock while an interrupt is connected.
class IIsrLock : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IIsrLock() {}
    virtual void acquireInsideIsr() = 0;
    virtual void releaseInsideIsr() = 0;
    virtual void acquireOutsideIsr() = 0;
    virtual void releaseOutsideIsr() = 0;
};

// Holds the outside-ISR side of an ISR lock for its lifetime.
class tIsrLockOutside {
  public:
    explicit tIsrLockOutside(IIsrLock* lock) : lock_(lock) {
        if (lock_ != nullptr) lock_->acquireOutsideIsr();
    }
    ~tIsrLockOutside() {
        if (lock_ != nullptr) lock_->releaseOutsideIsr();
    }
    tIsrLockOutside(const tIsrLockOutside&) = delete;
    tIsrLockOutside& operator=(const tIsrLockOutside&) = delete;

  private:
    IIsrLock* lock_;
};

class IPciDeviceToInterruptConnector : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IPciDeviceToInterruptConnector() {}
    virtual void connectPrimaryInterruptHandler(IPrimaryInterruptHandler* handler, tStatus& status) = 0;
    virtual void disconnectPrimaryInterruptHandler() = 0;
    virtual IIsrLock* getIsrLock() = 0;
    virtual u32 getPreferredDeviceIsrFlag() = 0;
};

// A handler of the device's interrupt: recognition, then the handling (both inside the ISR).
class IInterruptHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IInterruptHandler() {}
    virtual bool recognizeInterrupt() = 0;
    virtual void handleInterrupt() = 0;
};

class IDeviceInterruptProvider : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IDeviceInterruptProvider() {}
    virtual void registerDeviceIsr(IInterruptHandler* handler, tStatus& status) = 0;
    virtual void unregisterDeviceIsr() = 0;
    virtual IIsrLock* getIsrLock() = 0;
    virtual bool recognizeInterrupt() = 0;
};

// The handlers of the bridge interrupt manager; each runs inside the ISR with the ISR lock held and
// must not sleep, wait or take a mutex.
class IBoardDmaInterruptHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IBoardDmaInterruptHandler() {}
    // channel: the word's low 14 bits; status: the whole word.
    virtual void handleDmaInterrupt(u32 channel, u32 status) = 0;
};

class IFpgaInterruptHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IFpgaInterruptHandler() {}
    virtual void handleFpgaIpInterrupt() = 0;
};

class IBoardInterruptHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IBoardInterruptHandler() {}
    virtual void handleBoardSpecificInterrupt() = 0;
};

class IInterruptStatusPageHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IInterruptStatusPageHandler() {}
    virtual void handleStatusPage(const volatile void* statusWords, u32 bytes) = 0;
};

}  // namespace qokova
