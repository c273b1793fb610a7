// From the PCI device's interrupt reservation to one registered interrupt handler: the ISR lock, the
// connector that reserves the device interrupt, and the provider that turns the platform's
// primary-interrupt call into a recognition followed by the handling.
#pragma once

#include "core/fpga/interrupt/interrupt_interfaces.h"

namespace qokova {

class IsrLockPrimary : public IIsrLock {
  public:
    // Creates the mutex; -52000 when the layer has none (the lock is then unusable).
    explicit IsrLockPrimary(tStatus& status);
    ~IsrLockPrimary() override;
    IsrLockPrimary(const IsrLockPrimary&) = delete;
    IsrLockPrimary& operator=(const IsrLockPrimary&) = delete;

    void acquireInsideIsr() override;
    void releaseInsideIsr() override;
    void acquireOutsideIsr() override;
    void releaseOutsideIsr() override;

    // The connector changes the record only with the mutex held.
    void lockMutex();
    void unlockMutex();
    void setRecordLocked(tInterruptLockRecord* record) { record_ = record; }
    tInterruptLockRecord* getRecord() const { return record_; }
    bool isUsable() const { return mutex_ != nullptr; }

  private:
    tInterruptLockRecord* record_;
    void* mutex_;
};

class PciDeviceToInterruptConnectorPrimary : public IPciDeviceToInterruptConnector {
  public:
    static constexpr u32 kPreferredDeviceIsrFlag = 2;

    PciDeviceToInterruptConnectorPrimary(IPciDevicePort* device, tStatus& status);
    ~PciDeviceToInterruptConnectorPrimary() override;

    void connectPrimaryInterruptHandler(IPrimaryInterruptHandler* handler, tStatus& status) override;
    void disconnectPrimaryInterruptHandler() override;
    IIsrLock* getIsrLock() override { return &isrLock_; }
    u32 getPreferredDeviceIsrFlag() override { return kPreferredDeviceIsrFlag; }

  private:
    IPciDevicePort* device_;
    IsrLockPrimary isrLock_;
};

class DeviceInterruptProviderPrimary : public IDeviceInterruptProvider, public IPrimaryInterruptHandler {
  public:
    // Two bases with the same heap operators: name the ones this class uses.
    using IDeviceInterruptProvider::operator new;
    using IDeviceInterruptProvider::operator delete;

    explicit DeviceInterruptProviderPrimary(IPciDeviceToInterruptConnector* connector)
        : connector_(connector), handler_(nullptr) {}
    ~DeviceInterruptProviderPrimary() override {}

    void registerDeviceIsr(IInterruptHandler* handler, tStatus& status) override;
    void unregisterDeviceIsr() override;
    IIsrLock* getIsrLock() override { return connector_->getIsrLock(); }
    // No handler: false; else the handler's recognition, and on true its handling.
    bool recognizeInterrupt() override;

    IInterruptHandler* getHandler() const { return handler_; }

  private:
    IPciDeviceToInterruptConnector* connector_;
    IInterruptHandler* handler_;
};

}  // namespace qokova
