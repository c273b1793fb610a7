/*
 * Builds the basecard's board on top of the kernel's BAR 0 board and downloads its FPGA image. The
 * base board is set up first. The fixed-logic and register-port accessors are then cut from the
 * same BAR, the bridge set-up writes are issued and the configuration-port maps are built. The
 * auxiliary and flash windows are decoded, and the clock-chip and EEPROM accessors are created on
 * them, stopping at the first fatal status. Every programming runs between the device's
 * before-program and after-load steps. The support subclass owns the shutdown-interrupt thread and
 * disarms it before any download, and a prepared image keeps its page list until it is destroyed.
 */
#include "core/basecard/board_support.h"

#include "core/basecard/board_image.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

namespace {

// Bit 7 of a window register; decodeBridgeWindow rejects any value without it.
constexpr u32 kWindowValid = 0x80;
// Bridge set-up writes of the basecard, in order.
struct tBridgeWrite {
    u32 offset;
    u32 value;
};
// Applied by buildBasecardParts in array order, after the BAR sub-windows exist and before the
// configuration ports are initialized.
constexpr tBridgeWrite kBridgeSetup[] = {{0x444, 1}, {0xFF00, 0xC0000297}, {0x100, 0x80092}};

// Handed to BoardVyx3 so that the base board builds the basecard's configuration over the bridge
// core; allocation failure is reported through status.
qokova::ConfigurationVyx3* makeConfiguration(qokova::kernel::IIoAccessor* bridgeCore, tStatus& status) {
    return new (status, true) ConfigurationOskelQuindle(bridgeCore);
}

}  // namespace

// Example: value 0x00010091 has bit 7 set, offset 0x10000 and size 1 << 17 = 0x20000; in a
// 0x100000-byte BAR the end 0x30000 fits, so out gets both bases plus 0x10000 and a size of
// 0x20000.
void decodeBridgeWindow(u32 value, u64 barSize, u64 barPhysical, u64 barKernel, tBridgeWindow& out,
                        tStatus& status) {
    // A failing call leaves out untouched.
    if (status.isFatal()) return;
    const u32 offset = value & ~0xFFu;
    const u64 size = u64{1} << (value & 0x1F);
    // In 64 bits: a size of up to 2^31 past an offset near the top of 32 bits must not wrap into range.
    // Bits 5 and 6 belong to no field: all ones is a card gone from the bus, whatever the BAR's size.
    if (value == 0xFFFFFFFF || (value & kWindowValid) == 0 || u64{offset} + size > barSize) {
        QO_SET_STATUS(status, kStatusHardwareCheckFailed);
        return;
    }
    // The cast cannot lose bits: five size bits give at most 1 << 31.
    out = {barPhysical + offset, barKernel + offset, offset, static_cast<u32>(size)};
}

void ConfigurationOskelQuindle::enableIoPorts(tStatus& status) {
    // Configuration offsets 8 and 12 of port 0 (a target's second field counts words).
    sendConfigCommand(qokova::ConfigTarget{0, 2, 0, 0, 0}, 0, 0x04010070, status);
    sendConfigCommand(qokova::ConfigTarget{0, 3, 0, 0, 0}, 0, 2, status);
    enableIoPort2(0, true, true, 3, status);
}

// ---- BoardTallowby ---------------------------------------------------------------------------------------

template <typename TDevice>
BoardTallowby<TDevice>::BoardTallowby(qokova::IPciDevicePort* port, TDevice* device,
                                      qokova::IBoardFactoryProvider* factories, tStatus& status)
    : BoardVyx3(port, qokova::BoardWindows{0, 0, 0, kFpgaOffset, kFpgaSizeExponent}, factories, &makeConfiguration,
                status),
      device_(device),
      fixedLogic_(nullptr),
      regPort_(nullptr),
      bridgeCore_(nullptr),
      auxWindow_{},
      flashWindow_{},
      clockChip_(nullptr),
      eeprom_(nullptr) {
    // Runs after BoardVyx3's constructor and returns at once if that left status fatal.
    buildBasecardParts(status);
}

template <typename TDevice>
void BoardTallowby<TDevice>::buildBasecardParts(tStatus& status) {
    if (status.isFatal()) return;
    qokova::IoAccessorMappedPci* bridge = getBridgeCoreAccessor();
    const u64 barSize = bridge->getSize();
    // One check covers both sub-windows: the register port ends at 0xB8000 + 0x8000 = 0xC0000, as
    // does the fixed logic at 0xA0000 + 0x20000.
    if (barSize < u64{kRegPortOffset} + kRegPortSize) {
        QO_SET_STATUS(status, kStatusHardwareCheckFailed);
        return;
    }
    const u64 physical = bridge->getPhysicalAddress();
    const u64 mapped = bridge->getBaseAddressPointer()->mappedAddress;
    fixedLogic_ = new (status, true)
        qokova::IoAccessorMappedPci(kFixedLogicSize, physical + kFixedLogicOffset, mapped + kFixedLogicOffset, false);
    regPort_ = new (status, true)
        qokova::IoAccessorMappedPci(kRegPortSize, physical + kRegPortOffset, mapped + kRegPortOffset, false);
    bridgeCore_ = new (status, true) nVYX3::tTallowbyBrigoCoreRegMap(bridge, 0, 0, 0xFFFFFFFF);
    // Any failed allocation stops here, before presence is shared and before any bridge write.
    if (status.isFatal()) return;
    // With no device the two accessors keep their own presence.
    if (device_ != nullptr) {
        fixedLogic_->setPresence(device_->getPresence());
        regPort_->setPresence(device_->getPresence());
    }
    for (const tBridgeWrite& write : kBridgeSetup) bridge->write32(write.offset, write.value, status);
    configPorts_.initialize(bridge, bridgeCore_, status);
    // A missing map becomes invalid-parameter only when no error is recorded yet, so an error a
    // getter itself reported is kept.
    if (status.isNotFatal() &&
        (configPorts_.getBaseRegMap(status) == nullptr || configPorts_.getSpiRegMap(kClockChipPort, status) == nullptr ||
         configPorts_.getParallelRegMap(kParallelPort, status) == nullptr)) {
        if (status.isNotFatal()) QO_SET_STATUS(status, kStatusInvalidParameter);
    }
    // readWindow returns early on a fatal status, so a failure above leaves both windows zeroed.
    readWindow(kAuxWindowRegister, auxWindow_, status);
    readWindow(kFlashWindowRegister, flashWindow_, status);
    if (status.isFatal()) return;
    // The clock chip is reached through configuration port 3's SPI map and the auxiliary window.
    clockChip_ = new (status, true) TICDCE18005Accessor(
        configPorts_.getBaseRegMap(status), configPorts_.getSpiRegMap(kClockChipPort, status), status,
        descriptorOf(auxWindow_));
    if (status.isFatal()) return;
    // The controller keeps a pointer into bridgeCore_, which must outlive it; the destructor
    // deletes it first.
    eeprom_ = new (status, true)
        TBCalEEPROMController(descriptorOf(flashWindow_), &bridgeCore_->ConfPortWindow0Control, status);
    if (eeprom_ != nullptr) eeprom_->setPresence(getPresence());
}

template <typename TDevice>
void BoardTallowby<TDevice>::readWindow(u32 reg, tBridgeWindow& out, tStatus& status) {
    if (status.isFatal()) return;
    qokova::IoAccessorMappedPci* bridge = getBridgeCoreAccessor();
    const u32 value = bridge->read32(reg, status);
    decodeBridgeWindow(value, bridge->getSize(), bridge->getPhysicalAddress(),
                       bridge->getBaseAddressPointer()->mappedAddress, out, status);
}

template <typename TDevice>
tBrigoWindowDescriptor BoardTallowby<TDevice>::descriptorOf(const tBridgeWindow& window) const {
    // The descriptor carries the BAR's own bases with the window's offset and size, not the
    // window's precomputed bases.
    qokova::IoAccessorMappedPci* bridge = getBridgeCoreAccessor();
    return {bridge->getPhysicalAddress(), bridge->getBaseAddressPointer()->mappedAddress, window.offset, window.size};
}

template <typename TDevice>
TBCalEEPROMController* BoardTallowby<TDevice>::getEEPROMController(tStatus& status) {
    // An existing controller is returned without touching status; with no bridge core or an empty
    // flash window, null comes back with invalid-parameter.
    if (eeprom_ != nullptr || bridgeCore_ == nullptr || flashWindow_.size == 0) {
        if (eeprom_ == nullptr) QO_SET_STATUS(status, kStatusInvalidParameter);
        return eeprom_;
    }
    // The build runs on its own status, so its errors are not passed on; status gets
    // invalid-parameter whether or not the build succeeded.
    tStatus build;
    eeprom_ = new (build, true)
        TBCalEEPROMController(descriptorOf(flashWindow_), &bridgeCore_->ConfPortWindow0Control, build);
    // A controller built with a fatal status is discarded, leaving eeprom_ null for the next call
    // to retry.
    if (eeprom_ != nullptr && build.isFatal()) {
        delete eeprom_;
        eeprom_ = nullptr;
    }
    if (eeprom_ != nullptr) eeprom_->setPresence(getPresence());
    QO_SET_STATUS(status, kStatusInvalidParameter);
    return eeprom_;
}

template <typename TDevice>
BoardTallowby<TDevice>::~BoardTallowby() {
    // The order is the reverse of construction: the EEPROM and clock chip use the bridge core and
    // configuration-port maps, so they go before those maps and bridgeCore_.
    delete eeprom_;
    delete clockChip_;
    // The destructor has no status, so map teardown errors are dropped.
    tStatus scratch;
    configPorts_.destroyRegMaps(scratch);
    delete bridgeCore_;
    delete regPort_;
    delete fixedLogic_;
}

template <typename TDevice>
void BoardTallowby<TDevice>::programFpgaImage(const qokova::tMappedBitfile& image, tStatus& status) {
    if (status.isFatal()) return;
    device_->beforeFpgaProgram(status);
    // The download starts from a copy of status, so earlier warnings stay visible to it.
    tStatus download;
    download.merge(status);
    BoardVyx3::programFpgaImage(image, download);
    // The device's after-load step sees the download's outcome separately from status; both
    // outcomes end up merged into status.
    device_->afterFpgaLoad(download, status);
    status.merge(download);
}

// Explicit instantiation makes the member definitions in this file usable from other files.
template class BoardTallowby<tTessorDevice>;

// ---- tBrannicKovaSupport -----------------------------------------------------------------------------------

tBrannicKovaSupport::tBrannicKovaSupport(qokova::IPciDevicePort* port, tTessorDevice* device,
                                         qokova::IBoardFactoryProvider* factories, tStatus& status)
    : BoardTallowby<tTessorDevice>(port, device, factories, status),
      handler_(device, getInterruptManager(), getFpgaIoAccessor()),
      thread_(status),
      shutdown_(&thread_, static_cast<qokova::IBoardSpecificInterruptHandler*>(&handler_)),
      armed_(false) {
    // Started only once every member, including shutdown_, is built.
    thread_.start(threadController_, status);
}

tBrannicKovaSupport::~tBrannicKovaSupport() {
    tStatus fresh;
    // A fresh status lets the disarm run even if an earlier step failed.
    disarmShutdownInterrupt(fresh);
    if (threadController_.isStarted()) thread_.stopAndJoin(threadController_);
}

void tBrannicKovaSupport::attachInterruptHandler(nTessorBoard::tTessorBoard* board) {
    handler_.attach(board);
}

void tBrannicKovaSupport::armShutdownInterrupt(tStatus& status) {
    if (status.isFatal()) return;
    qokova::InterruptManagerBrigo* manager = getInterruptManager();
    if (manager == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidState);
        return;
    }
    shutdown_.arm(*manager, status);
    // armed_ is true only when the arm left status non-fatal.
    armed_ = status.isNotFatal();
}

bool tBrannicKovaSupport::isShutdownInterruptInPlace() {
    qokova::InterruptManagerBrigo* manager = getInterruptManager();
    return manager != nullptr && thread_.getAction() == &handler_ &&
           manager->getBoardSpecificInterruptHandler() ==
               static_cast<qokova::IBoardInterruptHandler*>(&shutdown_);
}

void tBrannicKovaSupport::disarmShutdownInterrupt(tStatus& status) {
    // The flag and the thread's action are cleared even when there is no interrupt manager to
    // unregister from.
    armed_ = false;
    qokova::InterruptManagerBrigo* manager = getInterruptManager();
    thread_.setAction(nullptr);
    if (manager == nullptr) return;
    // The status is cleared first, so it ends with the disarm's outcome alone.
    status.clear();
    shutdown_.disarm(*manager, status);
}

void tBrannicKovaSupport::downloadFixedFpgaImage(u16 identity, tStatus& status) {
    downloadImage(identity, kEmbeddedBoardImage, kEmbeddedBoardImageSize, status);
}

void tBrannicKovaSupport::downloadImage(u16 identity, const u8* image, u64 imageSize, tStatus& status) {
    if (status.isFatal()) return;
    {
        // The disarm has its own status, so a failed disarm does not stop the download.
        tStatus disarm;
        disarmShutdownInterrupt(disarm);
    }
    // Freed at the end of this scope, after the programming.
    tPreparedBoardImage prepared;
    prepareImage(identity, image, imageSize, prepared, status);
    if (status.isNotFatal()) programFpgaImage(prepared.mapped_, status);
}

tPreparedBoardImage::~tPreparedBoardImage() {
    mapped_.unmap();
    // Also runs for a preparation that failed after creating the list, because list_ is stored
    // before mapping.
    if (list_ != nullptr) nQOKAL220_tPageList_destroy(list_);
}

void tBrannicKovaSupport::prepareFixedFpgaImage(u16 identity, tPreparedBoardImage& prepared,
                                                tStatus& status) {
    prepareImage(identity, kEmbeddedBoardImage, kEmbeddedBoardImageSize, prepared, status);
}

void tBrannicKovaSupport::programPreparedImage(const tPreparedBoardImage& prepared, tStatus& status) {
    if (status.isFatal()) return;
    {
        tStatus disarm;
        disarmShutdownInterrupt(disarm);
    }
    programFpgaImage(prepared.mapped_, status);
}

void tBrannicKovaSupport::prepareImage(u16 identity, const u8* image, u64 imageSize,
                                       tPreparedBoardImage& prepared, tStatus& status) {
    if (status.isFatal()) return;
    if (identity != board::kSubsystemVarnel && identity != board::kSubsystemTessor &&
        identity != board::kSubsystemPellin) {
        // Any other identity is refused before memory is allocated.
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    const u64 pageSize = nQOKAL100_getPageSize();
    const u64 pages = boardImagePageCount(pageSize);
    // A zero page count is reported as memory full, like a failed allocation.
    void* list = pages == 0 ? nullptr : nQOKAL220_tPageList_createFromAllocation(pages, 0);
    if (list == nullptr) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return;
    }
    // Stored at once, so that the prepared image's destructor frees the list on any later failure.
    prepared.list_ = list;
    auto* mapping = static_cast<u8*>(nQOKAL220_tPageList_mapToKernel(list, 0, pages));
    if (mapping == nullptr) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return;
    }
    // The unpacker gets the whole mapped span, for example 3 pages of 4096 bytes give 12288.
    unpackBoardImage(image, imageSize, mapping, pages * pageSize, status);
    // The kernel mapping is only for unpacking; programming reads the pages through mapped_.
    nQOKAL220_tPageList_unmapFromKernel(list, mapping);
    prepared.mapped_.map(qokova::tBitfilePageList{kBoardImageUnpackedSize, 0, list}, status);
}

}  // namespace nVEXAK000
