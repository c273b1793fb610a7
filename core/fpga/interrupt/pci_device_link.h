// What the PCI device adapter asks of the platform's tPCIDevice, in plain types. The platform's driver
// headers and the DMA layer's header both define a tDMAConfiguration, so no file includes both: the
// link's file sees only the driver's, the adapter's only the DMA layer's.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {
class tPCIDevice;
}

namespace qokova::pcilink {

using nQOAPALS100::tStatus;
using tPciDevice = nVEXAK000::nQOAPAL000::tPCIDevice;

struct tDeviceFacts {
    u32 dmaType;  // 0 none, 1 32-bit, 2 64-bit
    void* osDevice;
    i32 numaNode;
    bool msi;
};

void readFacts(tPciDevice& device, tDeviceFacts& facts);
void* mapBAR(tPciDevice& device, u8 index, tStatus& status, u32 mode);
void unmapBAR(tPciDevice& device, void* address, u32 mode);
u64 getBARSize(tPciDevice& device, u8 index);
u64 getBARBusAddress(tPciDevice& device, u8 index);

// Reserves the device's synchronised interrupt with recognize(context) as its handler. Returns the
// reservation (null on failure, code in the status) and the layer's spin-lock handle the routine takes.
void* reserveSynchronizedInterrupt(tPciDevice& device, bool (*recognize)(void*), void* context,
                                   tStatus& status, u32 flags, void** spinLock);
// Returns once no call of the routine runs; null is ignored.
void relinquishSynchronizedInterrupt(tPciDevice& device, void* reservation);

}  // namespace qokova::pcilink
