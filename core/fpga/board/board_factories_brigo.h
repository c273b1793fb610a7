// The board factory provider over the Brigo bridge: the interrupt-driven DMA channel factory, whose
// channels the bridge interrupt manager's DMA words reach, and the bridge FIFO factory over it.
#pragma once

#include "core/fpga/board/board_factories.h"
#include "core/fpga/fifo/brigo_dma_channel.h"

namespace qokova {

class BoardDmaChannelFactoryBrigo : public IBoardDmaChannelFactory {
  public:
    // Takes the channel factory.
    explicit BoardDmaChannelFactoryBrigo(BrigoDmaChannelFactoryInterrupt* channels) : channels_(channels) {}
    ~BoardDmaChannelFactoryBrigo() override { delete channels_; }
    BoardDmaChannelFactoryBrigo(const BoardDmaChannelFactoryBrigo&) = delete;
    BoardDmaChannelFactoryBrigo& operator=(const BoardDmaChannelFactoryBrigo&) = delete;

    IBoardDmaInterruptHandler* getDmaInterruptHandler() override { return channels_; }
    IDmaChannelFactory* getChannelFactory() override { return channels_; }

  private:
    BrigoDmaChannelFactoryInterrupt* channels_;
};

class BoardFactoryProviderBrigo : public IBoardFactoryProvider {
  public:
    // kept (may be null): where the FIFO factories it builds find and leave the rings whose channels did
    // not stop; it outlives them.
    explicit BoardFactoryProviderBrigo(KeptRings* kept = nullptr) : kept_(kept) {}
    ~BoardFactoryProviderBrigo() override {}

    // The channels take the manager's ISR lock (-52003 without a manager).
    IBoardDmaChannelFactory* createDmaChannelFactory(const IoAccessorMappedLittleEndian::tWindowRecord* core,
                                                     InterruptManagerBase* manager, tStatus& status) override;
    IBoardFifoFactory* createFifoFactory(nVEXAK000::nQOAPAL000::tDMAConfiguration& configuration,
                                         const IoAccessorMappedLittleEndian::tWindowRecord* core,
                                         const IoAccessorMappedLittleEndian::tWindowRecord* fpga,
                                         IBoardDmaChannelFactory* dmaChannels, tStatus& status) override;

  private:
    KeptRings* kept_;
};

}  // namespace qokova
