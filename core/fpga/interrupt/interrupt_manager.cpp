/*
 * Implements the FPGA kernel's interrupt managers: the base class keeps the handler slots and
 * rewrites the bridge's enable word from them, always under the outside side of the ISR lock. The
 * bridge-specific manager builds one bridge manager: a status-page one, an MSI one or a plain one.
 * It registers itself with the provider as the device ISR's handler. Inside the ISR it drains
 * interrupt words until none says more follow, dispatches each by its source bits, hands over the
 * status page, and acknowledges last.
 */
#include "core/fpga/interrupt/interrupt_manager.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_hw.h"

namespace qokova {

using namespace nVEXAK000::nQOAPAL000;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;

// ---- InterruptManagerBase -----------------------------------------------------------------------

IIsrLock* InterruptManagerBase::getIsrLock() {
    // Without a provider this is null, and tIsrLockOutside then takes no lock at all.
    return provider_ != nullptr ? provider_->getIsrLock() : nullptr;
}

void InterruptManagerBase::unregisterIsr() {
    if (provider_ != nullptr) provider_->unregisterDeviceIsr();
}

template <typename T>
void InterruptManagerBase::setHandler(T*& slot, T* handler, tStatus& status) {
    tIsrLockOutside guard(getIsrLock());
    // Slot holding A: setting B fails with the error and A stays; setting null clears A. A status
    // that is already fatal also leaves the slot as it was.
    if (slot != nullptr && handler != nullptr) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    if (status.isNotFatal()) slot = handler;
}

void InterruptManagerBase::setFpgaInterruptHandler(IFpgaInterruptHandler* handler, tStatus& status) {
    setHandler(fpgaHandler_, handler, status);
}

void InterruptManagerBase::setFpgaIpInterruptHandler(IFpgaInterruptHandler* handler, tStatus& status) {
    setHandler(fpgaIpHandler_, handler, status);
}

void InterruptManagerBase::setDmaInterruptHandler(IBoardDmaInterruptHandler* handler, tStatus& status) {
    setHandler(dmaHandler_, handler, status);
}

void InterruptManagerBase::setBoardSpecificInterruptHandler(IBoardInterruptHandler* handler,
                                                            tStatus& status) {
    setHandler(boardSpecificHandler_, handler, status);
}

void InterruptManagerBase::setInterruptStatusPageHandler(IInterruptStatusPageHandler* handler,
                                                         tStatus& status) {
    setHandler(statusPageHandler_, handler, status);
}

IBoardInterruptHandler* InterruptManagerBase::getBoardSpecificInterruptHandler() {
    tIsrLockOutside guard(getIsrLock());
    return boardSpecificHandler_;
}

void InterruptManagerBase::dropFpgaInterruptHandler(IFpgaInterruptHandler* handler, tStatus& status) {
    {
        tIsrLockOutside guard(getIsrLock());
        // A null handler, or a slot another handler holds, returns without touching the enables.
        if (fpgaHandler_ != handler || handler == nullptr) return;
        fpgaHandler_ = nullptr;
    }
    updateFpgaInterruptEnable(status);
}

void InterruptManagerBase::configureFromSlots(bool boardSpecific, tStatus& status) {
    tIsrLockOutside guard(getIsrLock());
    configureLocked(boardSpecific, status);
}

void InterruptManagerBase::configureLocked(bool boardSpecific, tStatus& status) {
    // Recorded so that updateFpgaInterruptEnable can reuse it. For example, after
    // maskBoardSpecificInterrupt it is false, and later FPGA updates keep the board source off
    // even with a handler in its slot.
    boardSpecificOn_ = boardSpecific && boardSpecificHandler_ != nullptr;
    configureInterruptEnables(fpgaHandler_ != nullptr || fpgaIpHandler_ != nullptr, dmaHandler_ != nullptr,
                              boardSpecificOn_, statusPageHandler_ != nullptr, status);
}

void InterruptManagerBase::updateFpgaInterruptEnable(tStatus& status) {
    tIsrLockOutside guard(getIsrLock());
    configureLocked(boardSpecificOn_, status);
}

void InterruptManagerBase::updateInterruptEnables(tStatus& status) {
    configureFromSlots(true, status);
}

void InterruptManagerBase::maskBoardSpecificInterrupt(tStatus& status) {
    configureFromSlots(false, status);
}

void InterruptManagerBase::disableAllInterrupts(tStatus& status) {
    tIsrLockOutside guard(getIsrLock());
    // Cleared too, so a following updateFpgaInterruptEnable leaves the board source off until
    // updateInterruptEnables turns it on.
    boardSpecificOn_ = false;
    configureInterruptEnables(false, false, false, false, status);
}

// ---- ApalBrigoInterruptManagerMsi ---------------------------------------------------------------

ApalBrigoInterruptManagerMsi::~ApalBrigoInterruptManagerMsi() {
    write32(nb::kInterruptControl, nb::kInterruptOutputOff);
}

bool ApalBrigoInterruptManagerMsi::recognizeInterrupt() {
    // Every interrupt is claimed, and the output is turned off until acknowledgeInterrupts, at the
    // end of handleInterrupt, turns it on again.
    write32(nb::kInterruptControl, nb::kInterruptOutputOff);
    return true;
}

void ApalBrigoInterruptManagerMsi::acknowledgeInterrupts() {
    write32(nb::kInterruptControl, nb::kInterruptOutputOn);
}

// ---- InterruptManagerBrigo ----------------------------------------------------------------------

InterruptManagerBrigo::InterruptManagerBrigo(IDeviceInterruptProvider* provider, IPciDevicePort* device,
                                             bool statusPages, IoAccessorMappedLittleEndian* bridgeCore,
                                             tStatus& status)
    : InterruptManagerBase(provider),
      bridge_(nullptr),
      statusPageManager_(nullptr),
      bridgeBase_(nullptr),
      statusPageFlag_(statusPages ? 1 : 0) {
    // A fatal status builds nothing; bridge_ stays null, so configuring, recognition and handling
    // then do nothing.
    if (status.isFatal()) return;
    // The bridge drivers read the mapped base from the accessor's window record at every access.
    static_assert(sizeof(void*) == sizeof(u64));
    // The address of the mappedAddress field is taken, not its value, so the base the bridge sees
    // follows the accessor's window.
    const tBridgeBase base =
        reinterpret_cast<tBridgeBase>(&bridgeCore->getBaseAddressPointer()->mappedAddress);
    bridgeBase_ = base;
    const bool msi = device->usesMSI();
    if (statusPages) {
        tBRIGOInterruptManagerISP* manager = new (status, true) tBRIGOInterruptManagerISP(
            base, device->getDMAConfiguration(), kStatusPageStatusSize, kStatusPageQueueSize, msi, status);
        if (status.isFatal()) {
            // A manager whose buffer could not be had is of no use: none is kept.
            delete manager;
            return;
        }
        // replaceBridgeManager deletes any earlier manager and clears statusPageManager_, so the
        // field is set only after it.
        replaceBridgeManager(manager);
        statusPageManager_ = manager;
        return;
    }
    tBRIGOInterruptManager* manager = msi ? new (status, true) ApalBrigoInterruptManagerMsi(base)
                                          : new (status, true) tBRIGOInterruptManager(base, false);
    // A failed allocation keeps no manager; the status carries the failure.
    if (manager == nullptr) return;
    replaceBridgeManager(manager);
    // The plain and MSI paths set the control register to idle at once; the status-page path does
    // not write it here.
    nQOKAL100_memoryWrite32(static_cast<u8*>(*base) + nb::kInterruptControl, nb::kInterruptControlIdle);
}

InterruptManagerBrigo::~InterruptManagerBrigo() {
    // The ISR is disconnected first, so handleInterrupt cannot run on a bridge manager being
    // deleted.
    unregisterIsr();
    delete bridge_;
    bridge_ = nullptr;
    statusPageManager_ = nullptr;
}

void InterruptManagerBrigo::replaceBridgeManager(tBRIGOInterruptManager* manager) {
    delete bridge_;
    bridge_ = manager;
    statusPageManager_ = nullptr;
}

void InterruptManagerBrigo::registerIsr(tStatus& status) {
    if (status.isFatal()) return;
    // The provider calls this object's recognizeInterrupt and, on true, its handleInterrupt.
    provider_->registerDeviceIsr(static_cast<IInterruptHandler*>(this), status);
}

void InterruptManagerBrigo::configureInterruptEnables(bool fpga, bool dma, bool boardSpecific,
                                                      bool statusPage, tStatus& status) {
    if (status.isFatal() || bridge_ == nullptr) return;
    // fpga and dma true, the rest false, writes kSourceFpga | kSourceDMA.
    bridge_->configure((fpga ? nb::kSourceFpga : 0u) | (dma ? nb::kSourceDMA : 0u) |
                       (boardSpecific ? nb::kSourceBoard : 0u) | (statusPage ? nb::kSource100 : 0u));
}

bool InterruptManagerBrigo::recognizeInterrupt() {
    return bridge_ != nullptr && bridge_->recognizeInterrupt();
}

void InterruptManagerBrigo::handleInterrupt() {
    tBRIGOInterruptManager* bridge = bridge_;
    if (bridge == nullptr) return;
    // Each pass handles one word; the loop ends when a word lacks kWordMoreFollow. On the plain
    // path it also ends on an all-ones read.
    for (;;) {
        u32 word;
        if (statusPageManager_ == nullptr) {
            // The plain managers' queue is the register itself; all ones means the device is gone.
            word = nQOKAL100_memoryRead32(static_cast<u8*>(*bridgeBase_) + nb::kInterruptQueue);
            if (word == 0xFFFFFFFF) break;
        } else {
            word = bridge->dequeueInterrupt();
        }
        if ((word & nb::kSourceFpga) != 0) {
            // The FPGA bit goes to both FPGA slots, and each is called through
            // handleFpgaIpInterrupt.
            if (fpgaHandler_ != nullptr) fpgaHandler_->handleFpgaIpInterrupt();
            if (fpgaIpHandler_ != nullptr) fpgaIpHandler_->handleFpgaIpInterrupt();
        }
        if ((word & nb::kSourceBoard) != 0 && boardSpecificHandler_ != nullptr) {
            boardSpecificHandler_->handleBoardSpecificInterrupt();
        }
        if ((word & nb::kSourceDMA) != 0 && dmaHandler_ != nullptr) {
            // The channel is the word's low bits under kWordChannelMask; the handler also gets the
            // whole word.
            dmaHandler_->handleDmaInterrupt(word & nb::kWordChannelMask, word);
        }
        if ((word & nb::kWordMoreFollow) == 0) break;
    }
    // The status page is handed over once per interrupt, after the queue is drained, and only with
    // a status-page manager.
    if (statusPageHandler_ != nullptr && statusPageManager_ != nullptr) {
        const volatile u64* words = statusPageManager_->getStatusWords();
        if (words != nullptr) statusPageHandler_->handleStatusPage(words, kStatusPageBytes);
    }
    // Acknowledged last, after every word is dispatched; on the MSI manager this turns the
    // interrupt output on again.
    bridge->acknowledgeInterrupts();
}

// Deactivation and reactivation pass straight to the bridge manager, and do nothing when none was
// built.
void InterruptManagerBrigo::deactivate() {
    if (bridge_ != nullptr) bridge_->deactivate();
}

void InterruptManagerBrigo::reactivate() {
    if (bridge_ != nullptr) bridge_->reactivate();
}

}  // namespace qokova
