/*
 * Adapts the platform PCI device to IPciDevicePort by reading its facts once at construction and
 * forwarding BAR calls through pcilink. The DMA type, OS device and NUMA node are written into the
 * caller's configuration when one is given, else into own_. At most one interrupt reservation is
 * held: reservation_ keeps the link's handle, handler_ receives recognitions through the static
 * recognize trampoline, and record_ exposes the device's spin lock. The destructor relinquishes
 * any reservation still held.
 */
#include "core/fpga/interrupt/pci_device_adapter.h"

#include "core/platform/codes/platform_codes.h"

namespace qokova {

namespace nq = nVEXAK000::nQOAPAL000;

PciDevicePortAdapter::PciDevicePortAdapter(pcilink::tPciDevice& device, nq::tDMAConfiguration* configuration)
    : device_(device),
      configuration_(configuration != nullptr ? configuration : &own_),
      msi_(false),
      handler_(nullptr),
      reservation_(nullptr),
      record_{nullptr, 0} {
    pcilink::tDeviceFacts facts{};
    pcilink::readFacts(device, facts);
    // dmaType 2 maps to kDMA64 and 1 to kDMA32; any other value, 0 included, becomes kNoDMA.
    configuration_->setType(facts.dmaType == 2   ? nq::tDMAConfiguration::kDMA64
                            : facts.dmaType == 1 ? nq::tDMAConfiguration::kDMA32
                                                 : nq::tDMAConfiguration::kNoDMA);
    // A negative NUMA node becomes kNoNumaNode; a node of 1 is passed on as 1.
    configuration_->setDevice(facts.osDevice, facts.numaNode < 0 ? nq::tDMAConfiguration::kNoNumaNode
                                                                : static_cast<u32>(facts.numaNode));
    msi_ = facts.msi;
}

PciDevicePortAdapter::~PciDevicePortAdapter() {
    // Passing record_ itself satisfies the guard in relinquish; with no reservation held that call
    // returns at once.
    relinquishSynchronizedInterrupt(&record_);
}

bool PciDevicePortAdapter::recognize(void* context) {
    // context is the adapter handed to pcilink when reserving.
    return static_cast<PciDevicePortAdapter*>(context)->handler_->recognizeInterrupt();
}

// The record shares the device's spin lock, so the ISR lock's inside form and the device's synchronised
// routine exclude each other.
tInterruptLockRecord* PciDevicePortAdapter::reserveSynchronizedInterrupt(IPrimaryInterruptHandler* handler,
                                                                         tStatus& status, u32 flags) {
    if (status.isFatal()) return nullptr;
    if (reservation_ != nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBusy);
        return nullptr;
    }
    // Set before the link call because the interrupt can fire as soon as recognize is registered.
    handler_ = handler;
    void* spinLock = nullptr;
    reservation_ = pcilink::reserveSynchronizedInterrupt(device_, &recognize, this, status, flags, &spinLock);
    if (reservation_ == nullptr) {
        // Cleared so that a failed reservation leaves the adapter exactly as unreserved.
        handler_ = nullptr;
        return nullptr;
    }
    record_ = {spinLock, 0};
    return &record_;
}

void PciDevicePortAdapter::relinquishSynchronizedInterrupt(tInterruptLockRecord* record) {
    // A foreign or null record and a second relinquish are all ignored.
    if (record != &record_ || reservation_ == nullptr) return;
    pcilink::relinquishSynchronizedInterrupt(device_, reservation_);
    reservation_ = nullptr;
    record_ = {nullptr, 0};
    handler_ = nullptr;
}

}  // namespace qokova
