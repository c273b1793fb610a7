// Board support for an FPGA behind the Brigo bridge: maps the BARs, carves the bridge core window and
// the FPGA window, and builds the configuration port and bitfile download, the interrupt chain and the
// DMA and FIFO factories, wired together. The FPGA kernel reaches a board only through this interface.
#pragma once

#include "core/fpga/board/board_factories.h"
#include "core/fpga/download/configuration_vyx3.h"
#include "core/fpga/download/download_vyx3.h"
#include "core/fpga/interrupt/interrupt_connector.h"
#include "core/fpga/interrupt/interrupt_manager.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/presence.h"

namespace qokova {

// Owned by the deriving board (Part of the download policies and stub managers).
class P2PEndpointManager;
class FlashDownloadManager;

struct BoardWindows {
    u8 coreBar;
    u32 coreOffset;
    u8 fpgaBar;
    u32 fpgaOffset;
    u32 fpgaSizeExponent;  // the FPGA window is 1 << (exponent & 31) bytes
};

// A board whose configuration port differs (the basecard's enables more ports) builds its own.
using ConfigurationFactory = ConfigurationVyx3* (*)(kernel::IIoAccessor* bridgeCore, tStatus& status);

class BoardVyx3 : public nQOAPALS100::tHeapObject {
  public:
    // Every step after the first runs only while the status holds no error; construction stops at the
    // first error and keeps what was built (the destructor copes with any prefix). factories may be null
    // (no DMA or FIFO factory); configuration null builds the base configuration port.
    BoardVyx3(IPciDevicePort* device, const BoardWindows& windows, IBoardFactoryProvider* factories,
              ConfigurationFactory configuration, tStatus& status);
    virtual ~BoardVyx3();
    BoardVyx3(const BoardVyx3&) = delete;
    BoardVyx3& operator=(const BoardVyx3&) = delete;

    virtual kernel::IIoAccessor* getFpgaIoAccessor() { return fpgaAccessor_; }
    virtual IBoardFifoFactory* getBoardFifoFactory() { return fifoFactory_; }
    virtual P2PEndpointManager* getP2PEndpointManager() = 0;
    virtual bool isFpgaProgrammed(tStatus& status);
    // Maps the bitfile's pages, then programFpgaImage.
    virtual void programFpga(const tBitfilePageList& bitfile, tStatus& status);
    // Programs the FPGA from an image mapped before (a caller that must know the pages mapped before it
    // changes anything maps them first).
    virtual void programFpgaImage(const tMappedBitfile& image, tStatus& status);
    virtual InterruptManagerBrigo* getInterruptManager() { return interruptManager_; }
    virtual FlashDownloadManager* getFlashDownloadManager() = 0;

    IoAccessorMappedPci* getBridgeCoreAccessor() const { return coreAccessor_; }
    ConfigurationVyx3* getConfiguration() const { return configuration_; }
    DownloadVyx3* getDownload() const { return download_; }
    IBoardDmaChannelFactory* getDmaChannelFactory() const { return dmaFactory_; }
    bool hasInterruptGroup() const { return interruptManager_ != nullptr; }
    // Whether the card still answers: the bridge's done-bit registers, which have bits no field uses
    // and so never read all ones from a card on the bus.
    const nVEXAK000::iDevicePresence* getPresence() const { return &presence_; }
    // Whether the FPGA's logic answers: the bridge answers and its done bits say an image is loaded. An
    // FPGA that lost its image reads all ones while the bridge and the configuration space answer.
    const nVEXAK000::iDevicePresence* getLogicPresence() const { return &logicPresence_; }

  private:
    class tDoneBitsPresence final : public nVEXAK000::iDevicePresence {
      public:
        tDoneBitsPresence(BoardVyx3* board, bool needsImage) : board_(board), needsImage_(needsImage) {}
        bool answers() const override;

      private:
        BoardVyx3* board_;
        bool needsImage_;
    };

    struct tMappedBar {
        IPciDevicePort* device;
        u8 index;
        void* mapped;
    };

    void buildAccessors(const BoardWindows& windows, tStatus& status);
    void buildInterruptGroup(tStatus& status);
    void destroyInterruptGroup();

    tMappedBar coreBar_;
    tMappedBar fpgaBar_;
    IoAccessorMappedPci* coreAccessor_;
    IoAccessorMappedPci* fpgaAccessor_;
    ConfigurationVyx3* configuration_;
    DownloadVyx3* download_;
    // The interrupt group: present when the manager is.
    PciDeviceToInterruptConnectorPrimary* connector_;
    DeviceInterruptProviderPrimary* provider_;
    InterruptManagerBrigo* interruptManager_;
    IBoardDmaChannelFactory* dmaFactory_;
    IBoardFifoFactory* fifoFactory_;
    IBoardFactoryProvider* factories_;
    tDoneBitsPresence presence_{this, false};
    tDoneBitsPresence logicPresence_{this, true};
};

}  // namespace qokova
