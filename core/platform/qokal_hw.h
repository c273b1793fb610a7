// Hardware services of the kernel abstraction layer: memory-mapped, port and configuration-space
// access, mapping physical ranges, PCI queries, MSI, interrupts and deferred procedure calls.
#pragma once

#include "core/platform/types.h"

extern "C" {

// 8-, 16- and 32-bit accesses to memory mapped with nQOKAL230_mapPhysicalToKernel. They cannot fail.
u8 nQOKAL100_memoryRead8(const volatile void* address);
u16 nQOKAL100_memoryRead16(const volatile void* address);
u32 nQOKAL100_memoryRead32(const volatile void* address);
void nQOKAL100_memoryWrite8(volatile void* address, u8 value);
void nQOKAL100_memoryWrite16(volatile void* address, u16 value);
void nQOKAL100_memoryWrite32(volatile void* address, u32 value);

// I/O-port accesses. They cannot fail; a port nothing answers reads as all ones.
u8 nQOKAL100_ioRead8(u64 port);
u16 nQOKAL100_ioRead16(u64 port);
u32 nQOKAL100_ioRead32(u64 port);
void nQOKAL100_ioWrite8(u64 port, u8 value);
void nQOKAL100_ioWrite16(u64 port, u16 value);
void nQOKAL100_ioWrite32(u64 port, u32 value);

// Configuration-space accesses on an OS device. 0, or a negative code (offset outside the function's
// configuration space, misaligned, or the access failed); a failed read stores 0.
i32 nQOKAL100_pciConfigRead8(void* osDevice, u32 offset, u8* value);
i32 nQOKAL100_pciConfigRead16(void* osDevice, u32 offset, u16* value);
i32 nQOKAL100_pciConfigRead32(void* osDevice, u32 offset, u32* value);
i32 nQOKAL100_pciConfigWrite8(void* osDevice, u32 offset, u8 value);
i32 nQOKAL100_pciConfigWrite16(void* osDevice, u32 offset, u16 value);
i32 nQOKAL100_pciConfigWrite32(void* osDevice, u32 offset, u32 value);

// Maps size bytes of physical (bus) memory from physicalAddress into kernel space; null on failure.
// The mode is the caller's (the driver passes 0 or 1).
void* nQOKAL230_mapPhysicalToKernel(u64 physicalAddress, u64 size, u32 mode);
void nQOKAL230_unmapPhysicalFromKernel(void* address, u32 mode);

// Requests count MSI vectors; 0 on success, when the function record's interrupt word holds the vector.
i32 nQOKAL230_pciRequestMSI(void* osDevice, u32 count);
// 0 when the platform accepts the DMA address mask, else a negative code.
i32 nQOKAL220_pciSetDMAMask(void* osDevice, u64 mask);
// The device's NUMA node (-1 when it has none).
i32 nQOKAL1_getDeviceNUMANode(void* osDevice);
// The device's PCI domain (negative on failure).
i32 nQOKAL240_getPCIDomain(void* osDevice);

// One PCI-to-PCI bridge, as nQOKAL100_enumeratePCIBuses reports it.
struct nQOKAL100_tPCIBridge {
    u32 domain;
    u8 bus;
    u8 device;
    u8 function;
    u8 secondaryBus;
    u8 subordinateBus;
};
using nQOKAL100_tPCIBridgeVisitor = void (*)(void* context, const nQOKAL100_tPCIBridge* bridge);
// Calls visit for every bridge of the machine, in bus order. 0 or a negative code.
i32 nQOKAL100_enumeratePCIBuses(nQOKAL100_tPCIBridgeVisitor visit, void* context);

// The interrupt service record: the routine and its context. The routine runs in interrupt context and
// returns non-zero when the interrupt was its device's.
using nQOKAL1400_tInterruptRoutine = i32 (*)(void* context);
struct nQOKAL1400_tInterruptService {
    nQOKAL1400_tInterruptRoutine routine;
    void* context;
};
// Connects the service record to an interrupt number (a legacy line or an MSI vector) under name. The
// record must stay in place until it is relinquished. 0 or a negative code.
i32 nQOKAL1400_reserveInterrupt(u32 interruptNumber, nQOKAL1400_tInterruptService* service, const char* name,
                                u32 flags);
// Disconnects it; returns once no call of the routine is running.
void nQOKAL100_relinquishInterrupt(u32 interruptNumber, nQOKAL1400_tInterruptService* service);

// A deferred procedure call: the function runs once, soon, in the layer's deferred context (no
// sleeping), for every schedule that found it idle.
struct nQOKAL100_tDPC {
    void (*function)(void* context);
    void* context;
    u64 layerPrivate;  // the layer's: zero before the first schedule
};
// 0, or a negative code when the object is null.
i32 nQOKAL100_scheduleDPC(nQOKAL100_tDPC* dpc);

// The size of a memory page in bytes.
u64 nQOKAL100_getPageSize();

}  // extern "C"
