/*
 * Builds the bridge's two factories for the board. The interrupt-driven channel factory is made
 * over the core window and the interrupt manager's ISR lock, then handed to a
 * BoardDmaChannelFactoryBrigo that owns it. The FIFO factory is built over that wrapper's channel
 * factory and the provider's kept rings. A status that already holds an error yields null.
 */
#include "core/fpga/board/board_factories_brigo.h"

#include "core/platform/codes/platform_codes.h"

namespace qokova {

IBoardDmaChannelFactory* BoardFactoryProviderBrigo::createDmaChannelFactory(
    const IoAccessorMappedLittleEndian::tWindowRecord* core, InterruptManagerBase* manager, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (manager == nullptr || core == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return nullptr;
    }
    auto* channels = new (status, true) BrigoDmaChannelFactoryInterrupt(core, manager->getIsrLock(), status);
    if (channels == nullptr) return nullptr;
    // The constructor reports failure only through the status, so the half-made channel factory is
    // freed here rather than returned.
    if (status.isFatal()) {
        delete channels;
        return nullptr;
    }
    auto* factory = new (status, true) BoardDmaChannelFactoryBrigo(channels);
    // No wrapper took the channels, so they are freed here.
    if (factory == nullptr) delete channels;
    return factory;
}

IBoardFifoFactory* BoardFactoryProviderBrigo::createFifoFactory(
    nVEXAK000::nQOAPAL000::tDMAConfiguration& configuration,
    const IoAccessorMappedLittleEndian::tWindowRecord* core,
    const IoAccessorMappedLittleEndian::tWindowRecord* fpga, IBoardDmaChannelFactory* dmaChannels,
    tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (dmaChannels == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return nullptr;
    }
    return new (status, true)
        BoardFifoFactoryBrigo(&configuration, core, fpga, dmaChannels->getChannelFactory(), kept_);
}

}  // namespace qokova
