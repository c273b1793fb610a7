// Hardware access of the layer, routed to the device models: memory accesses by the address of the
// mapped image, port accesses by port number, configuration accesses by OS device. Memory outside every
// model (ordinary host memory) is accessed directly.
#include <atomic>
#include <cstring>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_hw.h"
#include "host/hw/interrupt_line.h"
#include "host/hw/pci_function.h"
#include "host/kal/platform_control.h"

namespace {

// Counts every memory read and write through this layer, routed or direct. It is a relaxed atomic
// because only the total is read, through memoryAccessCount.
std::atomic<uint64_t> gMemoryAccesses{0};

template <typename T>
T memoryRead(const volatile void* address) {
    gMemoryAccesses.fetch_add(1, std::memory_order_relaxed);
    // findByImageAddress fills offset with the position inside the model's region.
    uint64_t offset = 0;
    hosthw::MemoryRegion* region = hosthw::addressmap::findByImageAddress(address, offset);
    // An access outside every region, or one that does not fit wholly inside it (for example a
    // 4-byte read at offset size - 2), touches the address directly as ordinary memory.
    if (region == nullptr || offset + sizeof(T) > region->size()) {
        return *static_cast<const volatile T*>(address);
    }
    // The model's answer is narrowed to T.
    return static_cast<T>(region->owner().routeMemoryRead(*region, offset, sizeof(T)));
}

template <typename T>
void memoryWrite(volatile void* address, T value) {
    gMemoryAccesses.fetch_add(1, std::memory_order_relaxed);
    uint64_t offset = 0;
    hosthw::MemoryRegion* region = hosthw::addressmap::findByImageAddress(address, offset);
    if (region == nullptr || offset + sizeof(T) > region->size()) {
        *static_cast<volatile T*>(address) = value;
        return;
    }
    // Routed writes pass the value and width, and the model decides what the write does.
    region->owner().routeMemoryWrite(*region, offset, sizeof(T), value);
}

template <typename T>
T ioRead(u64 port) {
    auto range = hosthw::addressmap::findIoPort(port);
    // A port no model claims, or an access running past the range end, reads as all ones. With
    // base 0x1000 and size 8, ioRead32(0x1006) checks 6 + 4 > 8 and returns 0xFFFFFFFF.
    if (!range || port - range->base + sizeof(T) > range->size) return static_cast<T>(~T{0});
    // The model gets the offset relative to the range base, together with the BAR the range
    // belongs to.
    return static_cast<T>(range->model->routeIoRead(range->bar, port - range->base, sizeof(T)));
}

template <typename T>
void ioWrite(u64 port, T value) {
    auto range = hosthw::addressmap::findIoPort(port);
    // Such writes are dropped.
    if (!range || port - range->base + sizeof(T) > range->size) return;
    range->model->routeIoWrite(range->bar, port - range->base, sizeof(T), value);
}

template <typename T>
i32 configRead(void* osDevice, u32 offset, T* value) {
    if (value == nullptr) return nQOKALCodes::kInvalidParameter;
    *value = 0;
    // value was zeroed first, so every failure from here on leaves 0 behind.
    hosthw::PciFunction* function = hosthw::PciFunction::fromOsDevice(osDevice);
    if (function == nullptr) return nQOKALCodes::kInvalidParameter;
    // The offset must be a multiple of the width, so a 16-bit read at offset 3 is refused.
    // u64{offset} keeps offset + width from wrapping in 32 bits.
    if (offset % sizeof(T) != 0 || u64{offset} + sizeof(T) > function->configSize()) {
        return nQOKALCodes::kInvalidParameter;
    }
    uint32_t read = 0;
    // A model that refuses the access gives kKernelFailure, distinct from bad arguments.
    if (!function->routeConfigRead(offset, sizeof(T), read)) return nQOKALCodes::kKernelFailure;
    *value = static_cast<T>(read);
    return nQOKALCodes::kSuccess;
}

template <typename T>
i32 configWrite(void* osDevice, u32 offset, T value) {
    hosthw::PciFunction* function = hosthw::PciFunction::fromOsDevice(osDevice);
    if (function == nullptr) return nQOKALCodes::kInvalidParameter;
    // Same alignment and bound rules as configRead.
    if (offset % sizeof(T) != 0 || u64{offset} + sizeof(T) > function->configSize()) {
        return nQOKALCodes::kInvalidParameter;
    }
    if (!function->routeConfigWrite(offset, sizeof(T), value)) return nQOKALCodes::kKernelFailure;
    return nQOKALCodes::kSuccess;
}

}  // namespace

extern "C" {

u8 nQOKAL100_memoryRead8(const volatile void* address) { return memoryRead<u8>(address); }
u16 nQOKAL100_memoryRead16(const volatile void* address) { return memoryRead<u16>(address); }
u32 nQOKAL100_memoryRead32(const volatile void* address) { return memoryRead<u32>(address); }
void nQOKAL100_memoryWrite8(volatile void* address, u8 value) { memoryWrite<u8>(address, value); }
void nQOKAL100_memoryWrite16(volatile void* address, u16 value) { memoryWrite<u16>(address, value); }
void nQOKAL100_memoryWrite32(volatile void* address, u32 value) { memoryWrite<u32>(address, value); }

u8 nQOKAL100_ioRead8(u64 port) { return ioRead<u8>(port); }
u16 nQOKAL100_ioRead16(u64 port) { return ioRead<u16>(port); }
u32 nQOKAL100_ioRead32(u64 port) { return ioRead<u32>(port); }
void nQOKAL100_ioWrite8(u64 port, u8 value) { ioWrite<u8>(port, value); }
void nQOKAL100_ioWrite16(u64 port, u16 value) { ioWrite<u16>(port, value); }
void nQOKAL100_ioWrite32(u64 port, u32 value) { ioWrite<u32>(port, value); }

i32 nQOKAL100_pciConfigRead8(void* osDevice, u32 offset, u8* value) { return configRead(osDevice, offset, value); }
i32 nQOKAL100_pciConfigRead16(void* osDevice, u32 offset, u16* value) { return configRead(osDevice, offset, value); }
i32 nQOKAL100_pciConfigRead32(void* osDevice, u32 offset, u32* value) { return configRead(osDevice, offset, value); }
i32 nQOKAL100_pciConfigWrite8(void* osDevice, u32 offset, u8 value) { return configWrite(osDevice, offset, value); }
i32 nQOKAL100_pciConfigWrite16(void* osDevice, u32 offset, u16 value) {
    return configWrite(osDevice, offset, value);
}
i32 nQOKAL100_pciConfigWrite32(void* osDevice, u32 offset, u32 value) {
    return configWrite(osDevice, offset, value);
}

void* nQOKAL230_mapPhysicalToKernel(u64 physicalAddress, u64 size, u32 mode) {
    if (size == 0) return nullptr;
    // The whole range must lie inside one model region. The result points at the same offset in
    // that region's image, so with a region at bus 0xF0000000, mapping 0xF0000010 gives image +
    // 0x10.
    hosthw::MemoryRegion* region = hosthw::addressmap::findByBusRange(physicalAddress, size);
    if (region == nullptr) return nullptr;
    // Counts the mapping on the model; unmap undoes it.
    region->owner().noteMapping(1);
    return region->image() + (physicalAddress - region->busAddress());
}

void nQOKAL230_unmapPhysicalFromKernel(void* address, u32 mode) {
    if (address == nullptr) return;
    uint64_t offset = 0;
    // Any address inside a region's image decrements that region's count; addresses outside every
    // region are ignored.
    hosthw::MemoryRegion* region = hosthw::addressmap::findByImageAddress(address, offset);
    if (region == nullptr) return;
    region->owner().noteMapping(-1);
}

i32 nQOKAL230_pciRequestMSI(void* osDevice, u32 count) {
    hosthw::PciFunction* function = hosthw::PciFunction::fromOsDevice(osDevice);
    if (function == nullptr) return nQOKALCodes::kInvalidParameter;
    // The count and the result are left to the function model.
    return function->requestMsi(count);
}

i32 nQOKAL220_pciSetDMAMask(void* osDevice, u64 mask) {
    hosthw::PciFunction* function = hosthw::PciFunction::fromOsDevice(osDevice);
    if (function == nullptr) return nQOKALCodes::kInvalidParameter;
    return function->setDmaMask(mask);
}

i32 nQOKAL1_getDeviceNUMANode(void* osDevice) {
    hosthw::PciFunction* function = hosthw::PciFunction::fromOsDevice(osDevice);
    // -1 when the handle is not a modelled PCI function.
    return function != nullptr ? function->numaNode() : -1;
}

i32 nQOKAL240_getPCIDomain(void* osDevice) {
    hosthw::PciFunction* function = hosthw::PciFunction::fromOsDevice(osDevice);
    return function != nullptr ? static_cast<i32>(function->location().domain) : nQOKALCodes::kInvalidParameter;
}

i32 nQOKAL100_enumeratePCIBuses(nQOKAL100_tPCIBridgeVisitor visit, void* context) {
    if (visit == nullptr) return nQOKALCodes::kInvalidParameter;
    // visit is called once per bridge, in the topology's order, with the caller's context.
    for (const nQOKAL100_tPCIBridge& bridge : hosthw::topology::bridges()) visit(context, &bridge);
    return nQOKALCodes::kSuccess;
}

i32 nQOKAL1400_reserveInterrupt(u32 interruptNumber, nQOKAL1400_tInterruptService* service, const char* name,
                                u32 flags) {
    hosthw::InterruptLine* line = hosthw::interrupts::find(interruptNumber);
    // Number 0 answers kNotFound even when a line exists for it.
    if (line == nullptr || interruptNumber == 0) return nQOKALCodes::kNotFound;
    return line->reserve(service, name, flags);
}

void nQOKAL100_relinquishInterrupt(u32 interruptNumber, nQOKAL1400_tInterruptService* service) {
    hosthw::InterruptLine* line = hosthw::interrupts::find(interruptNumber);
    // An unknown number is ignored.
    if (line != nullptr) line->relinquish(service);
}

// Fixed at 4096, the same bound the property registry puts on a value.
u64 nQOKAL100_getPageSize() { return 4096; }

}  // extern "C"

namespace hostkal {

uint64_t memoryAccessCount() { return gMemoryAccesses.load(std::memory_order_relaxed); }

}  // namespace hostkal
