#include "core/fpga/board/board_vyx3.h"

#include "core/platform/codes/platform_codes.h"

namespace qokova {

BoardVyx3::BoardVyx3(IPciDevicePort* device, const BoardWindows& windows, IBoardFactoryProvider* factories,
                     ConfigurationFactory configuration, tStatus& status)
    : coreBar_{device, windows.coreBar, nullptr},
      fpgaBar_{device, windows.fpgaBar, nullptr},
      coreAccessor_(nullptr),
      fpgaAccessor_(nullptr),
      configuration_(nullptr),
      download_(nullptr),
      connector_(nullptr),
      provider_(nullptr),
      interruptManager_(nullptr),
      dmaFactory_(nullptr),
      fifoFactory_(nullptr),
      factories_(factories) {
    if (status.isFatal()) return;

    // 1. The BARs.
    coreBar_.mapped = device->mapBAR(windows.coreBar, status, 0);
    if (status.isFatal()) return;
    fpgaBar_.mapped = device->mapBAR(windows.fpgaBar, status, 0);
    if (status.isFatal()) return;

    // 2. The two windows.
    buildAccessors(windows, status);
    if (status.isFatal()) return;

    // 3. Configuration port (POSC wait and set-up at once), then the download over it.
    configuration_ = configuration != nullptr ? configuration(coreAccessor_, status)
                                              : new (status, true) ConfigurationVyx3(coreAccessor_);
    if (status.isFatal()) return;
    configuration_->waitForPoscDone(status);
    configuration_->initialize(status);
    if (status.isFatal()) return;
    download_ = new (status, true) DownloadVyx3(coreAccessor_, configuration_);
    if (status.isFatal()) return;

    // 4. A programmed FPGA is reached at once.
    if (download_->isProgrammed(status)) configuration_->enableIoPorts(status);
    if (status.isFatal()) return;

    // 5. The interrupt chain.
    buildInterruptGroup(status);
    if (status.isFatal()) return;

    // 6, 7. The factories.
    if (factories_ != nullptr) {
        dmaFactory_ = factories_->createDmaChannelFactory(coreAccessor_->getBaseAddressPointer(),
                                                          interruptManager_, status);
        if (status.isFatal()) return;
        fifoFactory_ = factories_->createFifoFactory(
            device->getDMAConfiguration(), coreAccessor_->getBaseAddressPointer(),
            fpgaAccessor_->getBaseAddressPointer(), dmaFactory_, status);
        if (status.isFatal()) return;
    }

    // 8. Connect, hand the DMA words to the channel factory, enable.
    interruptManager_->registerIsr(status);
    if (dmaFactory_ != nullptr)
        interruptManager_->setDmaInterruptHandler(dmaFactory_->getDmaInterruptHandler(), status);
    interruptManager_->updateInterruptEnables(status);
}

// The windows are checked against their BARs in 64 bits: a core offset past the BAR would wrap the
// core window's size, and an FPGA window past its BAR would let the accessor reach beyond the mapping.
void BoardVyx3::buildAccessors(const BoardWindows& windows, tStatus& status) {
    IPciDevicePort* device = coreBar_.device;
    const u64 coreBarSize = device->getBARSize(windows.coreBar);
    const u64 fpgaBarSize = device->getBARSize(windows.fpgaBar);
    const u64 fpgaSize = u64{1} << (windows.fpgaSizeExponent & 31);
    if (windows.coreOffset > coreBarSize || u64{windows.fpgaOffset} + fpgaSize > fpgaBarSize) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    const u64 coreMapped = reinterpret_cast<u64>(coreBar_.mapped);
    const u64 fpgaMapped = reinterpret_cast<u64>(fpgaBar_.mapped);
    coreAccessor_ = new (status, true) IoAccessorMappedPci(
        coreBarSize - windows.coreOffset, device->getBARBusAddress(windows.coreBar) + windows.coreOffset,
        coreMapped + windows.coreOffset, false);
    fpgaAccessor_ = new (status, true)
        IoAccessorMappedPci(fpgaSize, device->getBARBusAddress(windows.fpgaBar) + windows.fpgaOffset,
                            fpgaMapped + windows.fpgaOffset, false);
    if (coreAccessor_ != nullptr) coreAccessor_->setPresence(&presence_);
    if (fpgaAccessor_ != nullptr) fpgaAccessor_->setPresence(&logicPresence_);
}

void BoardVyx3::buildInterruptGroup(tStatus& status) {
    connector_ = new (status, true) PciDeviceToInterruptConnectorPrimary(coreBar_.device, status);
    provider_ = new (status, true) DeviceInterruptProviderPrimary(connector_);
    interruptManager_ =
        new (status, true) InterruptManagerBrigo(provider_, coreBar_.device, true, coreAccessor_, status);
    // A group that is not whole is none: nothing reaches a half-built chain.
    if (status.isFatal()) destroyInterruptGroup();
}

void BoardVyx3::destroyInterruptGroup() {
    delete interruptManager_;
    interruptManager_ = nullptr;
    delete provider_;
    provider_ = nullptr;
    delete connector_;
    connector_ = nullptr;
}

BoardVyx3::~BoardVyx3() {
    if (interruptManager_ != nullptr) {
        tStatus scratch;
        interruptManager_->setDmaInterruptHandler(nullptr, scratch);
        interruptManager_->updateInterruptEnables(scratch);
        interruptManager_->unregisterIsr();
    }
    // The FIFO factory uses the channel factory, which the interrupt manager called into.
    delete fifoFactory_;
    fifoFactory_ = nullptr;
    delete dmaFactory_;
    dmaFactory_ = nullptr;
    destroyInterruptGroup();
    delete download_;
    delete configuration_;
    delete fpgaAccessor_;
    delete coreAccessor_;
    fpgaBar_.device->unmapBAR(fpgaBar_.mapped, 0);
    coreBar_.device->unmapBAR(coreBar_.mapped, 0);
}

bool BoardVyx3::isFpgaProgrammed(tStatus& status) {
    if (status.isFatal() || download_ == nullptr) return false;
    return download_->isProgrammed(status);
}

// Read through the core accessor, not the download: the configuration's set-up asks before there is one.
bool BoardVyx3::tDoneBitsPresence::answers() const {
    if (board_->coreAccessor_ == nullptr) return false;
    tStatus read;
    const bool loaded = DownloadVyx3::readProgrammed(*board_->coreAccessor_, read);
    return read.isNotFatal() && (loaded || !needsImage_);
}

void BoardVyx3::programFpga(const tBitfilePageList& bitfile, tStatus& status) {
    if (status.isFatal()) return;
    if (download_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    tMappedBitfile image;
    image.map(bitfile, status);
    programFpgaImage(image, status);
}

void BoardVyx3::programFpgaImage(const tMappedBitfile& image, tStatus& status) {
    if (status.isFatal()) return;
    if (download_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    download_->download(image.data(), image.size(), status);
}

}  // namespace qokova
