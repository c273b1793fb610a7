/*
 * Implements the pcilink functions against the platform tPCIDevice: the descriptor and DMA
 * configuration become plain tDeviceFacts, and BAR calls pass straight through. A reservation is a
 * heap tReservation holding a tForwarder, which the device calls as its primary handler and which
 * forwards to the caller's recognize function with the caller's context, plus the interrupt lock
 * the device returned. reserve builds the reservation before asking the device, so the forwarder's
 * address stays fixed for as long as it is registered; relinquish hands the lock back and only
 * then frees the object.
 */
#include "core/fpga/interrupt/pci_device_link.h"

#include "core/platform/alloc.h"
#include "core/platform/driver/pci_device.h"
#include "core/platform/sync.h"

namespace qokova::pcilink {

namespace nq = nVEXAK000::nQOAPAL000;

namespace {

// Wraps a plain function pointer and context as the platform's handler interface, so callers of
// pcilink deal only in plain types.
class tForwarder : public nq::iPrimaryInterruptHandler {
  public:
    tForwarder(bool (*recognize)(void*), void* context) : recognize_(recognize), context_(context) {}
    bool recognizeInterrupt() override { return recognize_(context_); }

  private:
    bool (*recognize_)(void*);
    void* context_;
};

struct tReservation : public nQOAPALS100::tHeapObject {
    tReservation(bool (*recognize)(void*), void* context) : forwarder(recognize, context), lock(nullptr) {}
    tForwarder forwarder;
    nq::tInterruptLock* lock;
};

}  // namespace

void readFacts(tPciDevice& device, tDeviceFacts& facts) {
    const nq::tPCIDeviceDescriptor& descriptor = device.getDescriptor();
    facts.dmaType = device.getDMAConfiguration().type;
    facts.osDevice = descriptor.bus.osDevice;
    facts.numaNode = descriptor.numaNode;
    facts.msi = descriptor.interruptKind == nq::tPCIDeviceDescriptor::kInterruptMSI;
}

void* mapBAR(tPciDevice& device, u8 index, tStatus& status, u32 mode) {
    return device.mapBAR(index, status, mode);
}

void unmapBAR(tPciDevice& device, void* address, u32 mode) {
    device.unmapBAR(address, mode);
}

u64 getBARSize(tPciDevice& device, u8 index) {
    return device.getBARSize(index);
}

u64 getBARBusAddress(tPciDevice& device, u8 index) {
    const nq::tPCIDeviceDescriptor& descriptor = device.getDescriptor();
    // Indices at or past memoryCount give 0 instead of reading beyond the memory list; index 3
    // with a memoryCount of 2 returns 0.
    return index < descriptor.memoryCount ? descriptor.memory[index].start : 0;
}

void* reserveSynchronizedInterrupt(tPciDevice& device, bool (*recognize)(void*), void* context,
                                   tStatus& status, u32 flags, void** spinLock) {
    *spinLock = nullptr;
    if (status.isFatal()) return nullptr;
    // Heap-allocated so the forwarder registered with the device lives until relinquish deletes
    // it.
    auto* reservation = new (status, true) tReservation(recognize, context);
    if (reservation == nullptr) return nullptr;
    reservation->lock = device.reserveSynchronizedInterrupt(&reservation->forwarder, status, flags);
    // On refusal the reservation is freed and *spinLock stays null.
    if (reservation->lock == nullptr) {
        delete reservation;
        return nullptr;
    }
    *spinLock = reservation->lock->lock->getHandle();
    return reservation;
}

void relinquishSynchronizedInterrupt(tPciDevice& device, void* reservation) {
    if (reservation == nullptr) return;
    auto* held = static_cast<tReservation*>(reservation);
    // The lock goes back to the device before the delete, because the device holds a pointer to
    // the forwarder inside held.
    device.relinquishSynchronizedInterrupt(held->lock);
    delete held;
}

}  // namespace qokova::pcilink
