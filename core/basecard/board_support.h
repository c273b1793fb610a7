// Board support of the basecard: the bridge behind BAR 0 as the FPGA kernel's board (windows,
// configuration, download, interrupt chain, DMA and FIFO factories, from the kernel's own board), plus
// what the basecard adds: the fixed-logic and register-port windows, the bridge set-up writes, the
// configuration-port maps, the auxiliary and flash windows described by bridge registers 0xCC and
// 0xC0, the clock-chip accessor, the calibration EEPROM controller, the device's before-program and
// after-load steps around every programming, the shutdown interrupt and the board FPGA image.
#pragma once

#include <atomic>

#include "core/basecard/interrupt_handler.h"
#include "core/bridgechip/cdce18005_accessor.h"
#include "core/bridgechip/config_port_factory.h"
#include "core/fpga/board/board_vyx3.h"
#include "core/fpga/interrupt/shutdown_interrupt.h"
#include "core/fpga/object/managers.h"
#include "core/platform/thread.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"
#include "core/storage/tb_cal_eeprom_controller.h"

namespace nVEXAK000 {

class tTessorDevice;

// A window of BAR 0 described by a bridge register.
struct tBridgeWindow {
    u64 physicalBase;
    u64 kernelBase;
    u32 offset;
    u32 size;
};

// Decodes a window register: bit 7 valid (else -52018), offset = value with bits 0-7 cleared, size =
// 1 << bits 0-4; the window must lie inside the BAR, checked in 64 bits (else -52018).
void decodeBridgeWindow(u32 value, u64 barSize, u64 barPhysical, u64 barKernel, tBridgeWindow& out,
                        nQOAPALS100::tStatus& status);

// The bridge configuration of the basecard: the base configuration with its own I/O port enabling.
class ConfigurationOskelQuindle : public qokova::ConfigurationVyx3 {
  public:
    explicit ConfigurationOskelQuindle(qokova::kernel::IIoAccessor* bridgeCore) : ConfigurationVyx3(bridgeCore) {}
    // Config word 0x04010070 at offset 8, 2 at offset 12, then I/O port 2 with (0, 1, 1, 3).
    void enableIoPorts(tStatus& status) override;
};

template <typename TDevice>
class BoardTallowby : public qokova::BoardVyx3 {
  public:
    static constexpr u32 kFpgaOffset = 0x80000;
    static constexpr u32 kFpgaSizeExponent = 17;
    static constexpr u32 kFixedLogicOffset = 0xA0000;
    static constexpr u32 kFixedLogicSize = 0x20000;
    static constexpr u32 kRegPortOffset = 0xB8000;
    static constexpr u32 kRegPortSize = 0x8000;
    static constexpr u32 kAuxWindowRegister = 0xCC;
    static constexpr u32 kFlashWindowRegister = 0xC0;
    static constexpr u32 kClockChipPort = 3;
    static constexpr u32 kParallelPort = 0;

    // Builds the kernel's board first (BAR 0, windows, POSC wait, interrupt chain, factories), then the
    // basecard's parts; stops at the first error and keeps what was built.
    BoardTallowby(qokova::IPciDevicePort* port, TDevice* device, qokova::IBoardFactoryProvider* factories,
                  tStatus& status);
    ~BoardTallowby() override;

    // The device's before-program step, the download, then its after-load step with the download's status.
    void programFpgaImage(const qokova::tMappedBitfile& image, tStatus& status) override;

    TICDCE18005Accessor* getTICDCE18005Accessor(tStatus& status) { return clockChip_; }
    // The EEPROM controller; when missing, one is built over the flash window all the same and -52003
    // reported.
    TBCalEEPROMController* getEEPROMController(tStatus& status);
    qokova::kernel::IIoAccessor* getBoardIoAccessor() const { return getBridgeCoreAccessor(); }
    qokova::kernel::IIoAccessor* getFixedLogicIoAccessor() const { return fixedLogic_; }
    qokova::kernel::IIoAccessor* getRegPortAccessor() const { return regPort_; }
    nVYX3::tTallowbyBrigoCoreRegMap* getBridgeCoreMap() const { return bridgeCore_; }
    BrigoConfigPortRegMapFactory& getConfigPorts() { return configPorts_; }
    const tBridgeWindow& getAuxWindow() const { return auxWindow_; }
    const tBridgeWindow& getFlashWindow() const { return flashWindow_; }
    TDevice* getDevice() const { return device_; }

  private:
    void buildBasecardParts(tStatus& status);
    void readWindow(u32 reg, tBridgeWindow& out, tStatus& status);
    tBrigoWindowDescriptor descriptorOf(const tBridgeWindow& window) const;

    TDevice* device_;
    qokova::IoAccessorMappedPci* fixedLogic_;
    qokova::IoAccessorMappedPci* regPort_;
    nVYX3::tTallowbyBrigoCoreRegMap* bridgeCore_;
    BrigoConfigPortRegMapFactory configPorts_;
    tBridgeWindow auxWindow_;
    tBridgeWindow flashWindow_;
    TICDCE18005Accessor* clockChip_;
    TBCalEEPROMController* eeprom_;
};

// The basecard's board: no peer-to-peer, no flash download, the basecard interrupt handler run on the
// shutdown-interrupt thread, and the board FPGA image.
// The embedded board image unpacked into pages of its own and mapped for the programming, so that a
// caller that must refuse before it changes anything knows first that the image can be had; freed as it
// goes.
class tPreparedBoardImage {
  public:
    tPreparedBoardImage() : list_(nullptr), mapped_() {}
    ~tPreparedBoardImage();
    tPreparedBoardImage(const tPreparedBoardImage&) = delete;
    tPreparedBoardImage& operator=(const tPreparedBoardImage&) = delete;

  private:
    friend class tBrannicKovaSupport;
    void* list_;
    qokova::tMappedBitfile mapped_;
};

class tBrannicKovaSupport : public BoardTallowby<tTessorDevice> {
  public:
    using tThread = qokova::ShutdownInterruptThread<qokova::IBoardSpecificInterruptHandler>;
    using tShutdownHandler = qokova::ShutdownInterruptHandler<
        qokova::ShutdownInterruptThreadController<tThread, qokova::IBoardSpecificInterruptHandler>,
        qokova::IBoardSpecificInterruptHandler>;

    // The shutdown-interrupt thread (named "vexak") runs as long as the support lives.
    tBrannicKovaSupport(qokova::IPciDevicePort* port, tTessorDevice* device,
                        qokova::IBoardFactoryProvider* factories, tStatus& status);
    // Disarms on a fresh status and ends the thread before the board goes.
    ~tBrannicKovaSupport() override;

    qokova::P2PEndpointManager* getP2PEndpointManager() override { return &p2p_; }
    qokova::FlashDownloadManager* getFlashDownloadManager() override { return &flash_; }

    // Gives the interrupt handler the map tree (and the device's notifier list).
    void attachInterruptHandler(nTessorBoard::tTessorBoard* board);
    // The board-specific interrupt is served by the basecard handler on the thread from now on.
    void armShutdownInterrupt(tStatus& status);
    // Clears the thread's handler, unregisters it and recomputes the enables; the status ends with the
    // last step's outcome only.
    void disarmShutdownInterrupt(tStatus& status);
    bool isShutdownInterruptArmed() const { return armed_.load(); }
    // Whether a board-specific interrupt reaches the basecard handler now: the shutdown handler holds the
    // interrupt manager's board-specific slot and the thread has the basecard handler as its action. The
    // source may still be masked at the bridge (while the handler runs, and after a fault until a reset).
    bool isShutdownInterruptInPlace();

    // Disarms, checks the model identity (one of the three basecard subsystem ids, else -52005),
    // unpacks the embedded image into a page list of whole pages (-52000 when it cannot be had, -52005
    // for an image that does not unpack to exactly its size: nothing is programmed then) and programs it.
    void downloadFixedFpgaImage(u16 identity, tStatus& status);
    // The same with another packed image (tests: corrupted or truncated images).
    void downloadImage(u16 identity, const u8* image, u64 imageSize, tStatus& status);

    // The checks and the unpacking of downloadFixedFpgaImage, with its codes; nothing is disarmed or
    // programmed.
    void prepareFixedFpgaImage(u16 identity, tPreparedBoardImage& prepared, tStatus& status);
    // Disarms, then programs what prepareFixedFpgaImage prepared.
    void programPreparedImage(const tPreparedBoardImage& prepared, tStatus& status);

    tTessorInterruptHandler& getInterruptHandler() { return handler_; }

  private:
    void prepareImage(u16 identity, const u8* image, u64 imageSize, tPreparedBoardImage& prepared,
                      tStatus& status);

    qokova::P2PEndpointManagerNoP2P p2p_;
    qokova::FlashDownloadManagerNoFlash flash_;
    tTessorInterruptHandler handler_;
    tThread thread_;
    nQOAPAL000::tThreadController threadController_;
    tShutdownHandler shutdown_;
    // Read by other threads than the one that arms and disarms.
    std::atomic<bool> armed_;
};

}  // namespace nVEXAK000
