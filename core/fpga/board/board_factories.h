// The DMA channel factory and the FIFO factory that the board support builds over the bridge.
//
// The interrupt-driven bridge channel factory and the bridge FIFO factory are built in the FIFO folder;
// the board takes them through this provider (board_factories_brigo.h), so they plug in without the
// board knowing their classes. A board built without a provider has neither factory.
#pragma once

#include "core/fpga/fifo/board_fifo.h"
#include "core/fpga/interrupt/interrupt_manager.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/dma/dma.h"

namespace qokova {

class IBoardDmaChannelFactory : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IBoardDmaChannelFactory() {}
    // What the interrupt manager calls for DMA words.
    virtual IBoardDmaInterruptHandler* getDmaInterruptHandler() = 0;
    // What the board FIFOs create their channels with.
    virtual IDmaChannelFactory* getChannelFactory() = 0;
};

class IBoardFactoryProvider : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IBoardFactoryProvider() {}
    // Over the bridge core window and the interrupt manager; null on failure (code in the status).
    virtual IBoardDmaChannelFactory* createDmaChannelFactory(
        const IoAccessorMappedLittleEndian::tWindowRecord* core, InterruptManagerBase* manager,
        tStatus& status) = 0;
    // Over the device's DMA configuration, the core and FPGA windows and the DMA channel factory.
    virtual IBoardFifoFactory* createFifoFactory(nVEXAK000::nQOAPAL000::tDMAConfiguration& configuration,
                                                 const IoAccessorMappedLittleEndian::tWindowRecord* core,
                                                 const IoAccessorMappedLittleEndian::tWindowRecord* fpga,
                                                 IBoardDmaChannelFactory* dmaChannels, tStatus& status) = 0;
};

}  // namespace qokova
