#include "core/fpga/session/session.h"

#include "core/fpga/hmb/hmb_manager.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/driver/user_io.h"

namespace qokova {

namespace {

class tReadGuard {
  public:
    explicit tReadGuard(ReaderWriterLock* lock) : lock_(lock) { lock_->acquireRead(); }
    ~tReadGuard() { lock_->releaseRead(); }
    tReadGuard(const tReadGuard&) = delete;
    tReadGuard& operator=(const tReadGuard&) = delete;

  private:
    ReaderWriterLock* lock_;
};

class tWriteGuard {
  public:
    explicit tWriteGuard(ReaderWriterLock* lock) : lock_(lock) { lock_->acquireWrite(); }
    ~tWriteGuard() { lock_->releaseWrite(); }
    tWriteGuard(const tWriteGuard&) = delete;
    tWriteGuard& operator=(const tWriteGuard&) = delete;

  private:
    ReaderWriterLock* lock_;
};

using tMutexGuard = nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex>;

}  // namespace

Session::Session(wqtkova::AtomicKovaDeviceContext* context)
    : context_(context),
      fpga_(&context->fpga),
      personalityCount_(&context->personalityCount),
      lock_(&context->lock),
      deviceMutex_(&context->deviceMutex),
      inUseStatus_(&context->inUseStatus),
      flashProgress_(&context->flashProgress),
      downloadPolicy_(&context->downloadPolicy),
      openPolicy_(&context->openPolicy),
      irq_(&context->irqHandler),
      aborts_(&context->aborts),
      irqWaiters_(&context->irqWaiters),
      fifoWaiters_(&context->fifoWaiters),
      drainCode_(&context->drainCode),
      ownPersonalities_(0),
      signatureRegister_(&context->signatureRegister),
      signature_(),
      poison_(0),
      closeCode_(0),
      contextGone_(false),
      memoryMaps_() {}

// Poisoned or not, a session whose context lives gives back its FIFOs and its personalities (without a
// reset on the last one); only a session whose context is gone touches nothing.
Session::~Session() {
    if (contextGone_.load()) return;
    aborts_->end(this);
    {
        tStatus local;
        tReadGuard guard(lock_);
        fpga_->releaseSessionFifos(nullptr, this, local);
    }
    while (ownPersonalities_.load() > 0) giveBackPersonality(nullptr, false);
}

bool Session::raisePoison(tStatus& status) {
    const i32 poison = poison_.load();
    if (poison != 0) {
        if (status.getCode() == nQOAPALS100::kStatusNotAcceptingIO) status = tStatus();
        QO_SET_STATUS(status, poison);
    }
    return !status.isFatal();
}

u32 Session::getAttribute32(u32 attribute, tStatus& status) {
    if (!raisePoison(status)) return 0xFFFFFFFF;
    return fpga_->getAttribute32(attribute, status);
}

void Session::setAttribute32(u32 attribute, u32 value, tStatus& status) {
    if (!raisePoison(status)) return;
    fpga_->setAttribute32(attribute, value, status);
}

bool Session::isSessionValid(tStatus& status) {
    return raisePoison(status);
}

void Session::checkSignature(tStatus& status) {
    if (status.isFatal()) return;
    const Signature read = signatureRegister_->readSignature(status);
    if (status.isFatal()) return;
    if (!Signature::matches(signature_, read)) {
        QO_REPORT_ERROR(status, kStatusSignatureMismatch, "DownloadError",
                        "Downloaded Bitfile Signature and Signature on FPGA do not match after download.");
    }
}

namespace {

// The personality's registers are words: each one it names (-1 names none) must be 4-aligned.
bool wordAligned(const CommonRegisterSet& registers) {
    const i32 offsets[] = {registers.controlRegister, registers.resetRegister, registers.irqRegister,
                           registers.signatureRegister, registers.hmbRegister};
    for (const i32 offset : offsets) {
        if (offset != -1 && static_cast<u32>(offset) % 4 != 0) return false;
    }
    return true;
}

bool sameRegisters(const CommonRegisterSet& loaded, u32 irqOffset, const CommonRegisterSet& request) {
    return loaded.controlRegister == request.controlRegister &&
           loaded.resetRegister == request.resetRegister &&
           loaded.signatureRegister == request.signatureRegister &&
           loaded.hmbRegister == request.hmbRegister && irqOffset == static_cast<u32>(request.irqRegister);
}

}  // namespace

// The configure is one step (FpgaStep): the policy (which reads the signature at the request's offset,
// replacing nothing) and every check come first, then the acts. A refused or failed configure that loaded
// nothing leaves the loaded personality's register set and IRQ offset, the handler's state and the
// session's signature as they were: the sessions that configured it keep driving the right registers,
// and the handler is turned off at the block of the image that runs and on again there by the undo, so
// the interrupt routine, an abortWaits and a close always write the mask of the image that runs.
void Session::configurePersonality(const tBitfilePageList& bitfile, const CommonRegisterSet& request,
                                   u32 flags, const FifoInfoVector& fifos, const Signature& signature,
                                   i32 inUseStatus, bool* downloaded, tStatus& status) {
    *downloaded = false;
    if (!raisePoison(status)) return;
    if (!wordAligned(request)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // A register past the window would be found only once the image is programmed (the reset register
    // is read as the logic leaves reset) or never (the IRQ block, which the handler then leaves off).
    fpga_->checkRegisterSet(request, status);
    // Every configure that succeeds turns the handler on at the request's IRQ block: one that names none
    // is refused here, as the enable would refuse it, before anything is downloaded or replaced.
    if (status.isNotFatal() && request.irqRegister == -1)
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
    if (status.isFatal()) return;
    tWriteGuard guard(lock_);
    FpgaStep step(*fpga_, status);
    bool downloadNeeded = false;
    const bool allowed = openPolicy_->isOpenAllowedAt(
        flags, signature, static_cast<u32>(request.signatureRegister), &downloadNeeded, status);
    if (!allowed || status.isFatal()) return;
    const u32 irqOffset = static_cast<u32>(request.irqRegister);
    if (downloadNeeded) {
        // Every refusal before the first act: FIFO records that could not be built over the new image,
        // a ring kept running on one of the new personality's channels, any channel that may still run
        // under the image, the image's pages, the configuration port.
        if ((flags & kFlagTakeProgrammed) == 0) fpga_->checkFifoRecords(fifos, status);
        fpga_->checkFifoChannels(fifos, status);
        step.checkChannels();
        step.mapImage(bitfile);
        step.checkProgrammingPort();
        step.disableIrqs(*irq_);
        step.replaceRegisters(request, *irq_, irqOffset);
        step.replaceSignature(signature_, signature);
        step.stopDma();
        // The programming's own refusal (the port's handshake) before the FIFO table and the buffers go.
        step.releaseProgrammingPort();
        fpga_->unconfigureFifos(status);
        if (status.isNotFatal()) fpga_->destroyAllP2PFifos();
        if (status.isFatal()) return;
        // A configure downloads only while no personality is held: every wait still parked belongs to
        // the image this replaces.
        replaceImage(step, false, status);
        irq_->destroyIrqNodes();
    } else {
        // The running image's register set is its holders': a second configure of it that names other
        // registers would move the handler (and the logic's reset) off the blocks their calls use.
        if (*personalityCount_ > 0 &&
            !sameRegisters(fpga_->getCommonRegisterSet(), irq_->getEnableOffset(), request)) {
            QO_SET_STATUS(status, kStatusFpgaInUse);
            return;
        }
        // A FIFO table still to be built (none kept from an earlier configure of the image): its records,
        // and a ring kept running on one of its channels, are checked before anything is replaced.
        if ((flags & kFlagTakeProgrammed) == 0 && fpga_->getFifoManager().getTableSize() == 0) {
            fpga_->checkFifoRecords(fifos, status);
            fpga_->checkFifoChannels(fifos, status);
        }
        if (status.isFatal()) return;
        // The same image: an enabled handler moves to the request's block only through a disable.
        if (irq_->getEnableOffset() != irqOffset) step.disableIrqs(*irq_);
        step.replaceRegisters(request, *irq_, irqOffset);
    }
    // The flag that takes the programmed image skips the signature and the FIFO and peer-to-peer set-up,
    // not the IRQs: a configure that answers 0 leaves the handler on at the block its register set names,
    // or the waits of the image's holders would hear nothing.
    if ((flags & kFlagTakeProgrammed) == 0) step.replaceSignature(signature_, signature);
    step.enableIrqs(*irq_);
    if ((flags & kFlagTakeProgrammed) == 0) {
        fpga_->configureFifos(fifos, status);
        fpga_->createP2PEndpoints(fifos, status);
    }
    if (status.isFatal()) return;
    step.commit();
    *inUseStatus_ = inUseStatus;
    ++*personalityCount_;
    ++ownPersonalities_;
    *downloaded = downloadNeeded;
}

// The caller's FIFO reservations go whether or not the session holds a personality. Only a session that
// holds one gives one back, decided under the writer lock, so two releases at once give back one each
// at most and the counts never go below zero.
void Session::releasePersonality(const void* caller, bool resetWhenLast) {
    if (poison_.load() != 0) return;
    giveBackPersonality(caller, resetWhenLast);
}

void Session::giveBackPersonality(const void* caller, bool resetWhenLast) {
    {
        tStatus local;
        tReadGuard guard(lock_);
        fpga_->releaseSessionFifos(caller, this, local);
    }
    tWriteGuard guard(lock_);
    if (ownPersonalities_.load() <= 0) return;
    if (*personalityCount_ > 0) --*personalityCount_;
    ownPersonalities_.fetch_sub(1);
    // A reset that fails leaves the handler as it was; the FIFOs its DMA stop stopped stay stopped, and
    // their clients are told as of any stop.
    if (*personalityCount_ == 0 && resetWhenLast) {
        tStatus local;
        // Done bits that do not answer, or a FIFO given back or halted while its channel ran, refuse the
        // reset before the handler is touched.
        fpga_->checkLogicAnswers(local);
        fpga_->getFifoManager().checkStuckFifos(local);
        if (local.isFatal()) return;
        FpgaStep step(*fpga_, local);
        step.disableIrqs(*irq_);
        fpga_->reset(local);
        if (local.isNotFatal()) step.commit();
    }
}

// One step (FpgaStep): the policy, a channel that may still run, the image's pages and the configuration
// port refuse it with nothing changed; a channel that does not stop, or the port's handshake, fails it
// with the buffers and peer-to-peer back on and the FIFOs stopped on the way reported stopped. The
// IRQ path is left as the step found it, programmed or not: a handler that was enabled is enabled
// again (its holders' waits would answer -52010 otherwise, and the enable gives the block back the mask
// of the waits parked across the step); one that was off stays off.
void Session::downloadToFpga(const tBitfilePageList& bitfile, tStatus& status) {
    if (!raisePoison(status)) return;
    {
        tMutexGuard guard(*deviceMutex_);
        if (!memoryMaps_.empty()) {
            QO_SET_STATUS(status, kStatusSessionHasMaps);
            return;
        }
    }
    tWriteGuard guard(lock_);
    // Under the writer lock the counts hold still: the caller's own count decides with the device's.
    if (!downloadPolicy_->isDownloadAllowed(kDownloadRequested, ownPersonalities_.load(), status)) return;
    FpgaStep step(*fpga_, status);
    step.checkChannels();
    step.mapImage(bitfile);
    step.checkProgrammingPort();
    step.disableIrqs(*irq_);
    step.stopDma();
    if (status.isFatal()) return;
    replaceImage(step, true, status);
    step.restoreIrqs();
    if (status.isNotFatal()) step.commit();
}

void Session::replaceImage(FpgaStep& step, bool keepIrqs, tStatus& status) {
    context_->replaceImage(step, ownPersonalities_.load() > 0 ? this : nullptr, keepIrqs, [&] {
        fpga_->programImage(step.image(), status);
        checkSignature(status);
    });
}

// No reader-writer lock: the abort's own mutex, the FIFO manager's and FIFOs' mutexes and the ISR lock
// guard what it touches. The session is the owner of its abort.
void Session::abortWaits(i32 code, tStatus& status) {
    if (!raisePoison(status)) return;
    aborts_->raise(this, code, true, status);
}

// The code is published before the aborts, and every wait checks it after it is parked: either the abort
// finds the parked wait or the wait sees the code and ends itself. The client's own abort ends with it.
void Session::abortOwnWaits(i32 code) {
    closeCode_.store(code != 0 ? code : static_cast<i32>(nQOAPALS100::kStatusSessionClosing));
    fpga_->abortSessionFifoWaits(this, closeCode_.load());
    irq_->abortOwnerWaits(this, closeCode_.load());
    aborts_->end(this);
}

i32 Session::parkedWaitEndCode() const {
    const i32 closing = closeCode_.load();
    return closing != 0 ? closing : drainCode_->load();
}

// The call's own abort ends every FIFO and IRQ wait (none sleeps under the reader lock); a FIFO whose
// channel does not stop fails the call, and the step still runs on a status of its own: a reset still
// frees the rings kept from an earlier context whose channels have stopped, and each step puts back what
// it turned off. A call that succeeded ends every abort; one that failed ends its own and nothing else,
// so that other clients' waits work after it and a client's abort that stands stands on, whenever it was
// raised.
void Session::resetOrAbort(bool reset, tStatus& status) {
    if (!raisePoison(status)) return;
    tMutexGuard deviceGuard(*deviceMutex_);
    // The checks and every act under the writer lock: a FIFO is given back under the reader lock, so none
    // given back while its channel runs can come between the check that refuses the call and the raise
    // and the stops it refuses them for.
    tWriteGuard guard(lock_);
    // The refusals that can be known first: done bits that do not answer (a card gone from the bus), a
    // FIFO given back while its channel ran or one an earlier stop left halted (whose stop would fail the
    // call) refuse the call before its abort is raised or anything stopped. A ring kept from an earlier
    // context is not one: the reset frees those whose channels have stopped once the logic is reset.
    fpga_->checkLogicAnswers(status);
    fpga_->getFifoManager().checkStuckFifos(status);
    if (status.isFatal()) return;
    // The call's abort is named by a local: no other owner has its address while the call runs. The step
    // ends it when the call fails; one that succeeds ends every abort.
    const char inFlight = 0;
    FpgaStep aborts(*fpga_, status);
    aborts.raiseAborts(*aborts_, &inFlight, kStatusWaitsAbortedByReset);
    tStatus step;
    if (reset) {
        // The handler goes back as it was found, the reset failed or not.
        FpgaStep change(*fpga_, step);
        change.disableIrqs(*irq_);
        fpga_->reset(step);
        change.restoreIrqs();
        change.commit();
    } else {
        fpga_->abort(step);
    }
    status.merge(step);
    if (status.isNotFatal()) {
        aborts.commit();
        aborts_->endAll();
        return;
    }
    aborts.end();
}

void Session::reset(tStatus& status) {
    resetOrAbort(true, status);
}

void Session::abort(tStatus& status) {
    resetOrAbort(false, status);
}

void Session::readBlock(u32 offset, void* buffer, u32 bytes, u32 width, u32 stride, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->readBlock(offset, buffer, bytes, width, stride, status);
}

void Session::writeBlock(u32 offset, const void* buffer, u32 bytes, u32 width, u32 stride, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->writeBlock(offset, buffer, bytes, width, stride, status);
}

u32 Session::read32(u32 offset, tStatus& status) {
    if (!raisePoison(status)) return 0xFFFFFFFF;
    tReadGuard guard(lock_);
    return fpga_->read32(offset, status);
}

void Session::write32(u32 offset, u32 value, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->write32(offset, value, status);
}

u32 Session::getMemoryMappedIoWindowSize(tStatus& status) {
    if (!raisePoison(status)) return 0xFFFFFFFF;
    return fpga_->getMemoryMappedIoWindowSize(status);
}

void Session::irqNodeReserve(tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    irq_->irqNodeReserve(status);
}

void Session::irqNodeUnreserve(tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    irq_->irqNodeUnreserve(status);
}

// The checks and the parking of the node run under the reader lock, so no configure, release or reset
// changes the IRQ set-up in between; the sleep holds no reader lock. The waiter count keeps the context
// (and the IRQ handler) alive until the waiter has left, and every abort step reaches the sleeping wait
// through the ISR lock.
u32 Session::waitOnIrqs(u32 irqs, u32 timeout, bool* timedOut, tStatus& status) {
    *timedOut = false;
    if (!raisePoison(status)) return 0;
    IrqHandler::tWait wait;
    {
        tReadGuard guard(lock_);
        irq_->beginWait(irqs, timeout, wait, status, this);
        irqWaiters_->fetch_add(1);
    }
    if (const i32 end = parkedWaitEndCode()) irq_->endParked(wait, end);
    const u32 result = irq_->endWait(wait, timedOut, status);
    irqWaiters_->fetch_sub(1);
    return result;
}

void Session::acknowledgeIrqs(u32 irqs, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    irq_->acknowledgeIrqs(irqs, status);
}

void Session::unlockFifoBuffer(const void* caller, u32 fifo, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->unlockFifoBuffer(caller, this, fifo, status);
}

void Session::startFifo(const void* caller, u32 fifo, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->startFifo(caller, this, fifo, status);
}

void Session::stopFifo(const void* caller, u32 fifo, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->stopFifo(caller, this, fifo, status);
}

u64 Session::acquireFifoBytes(const void* caller, u32 fifo, u64 count, u32 timeout, bool* timedOut,
                              tStatus& status) {
    *timedOut = false;
    if (!raisePoison(status)) return 0;
    FpgaFifo::tWait wait;
    {
        tReadGuard guard(lock_);
        fpga_->beginAcquireFifoBytes(caller, this, fifo, count, timeout, wait, status);
        fifoWaiters_->fetch_add(1);
    }
    // Its own wait only, without the FIFO manager's mutex: a drain holds that while it stops the FIFOs,
    // and the stop waits for this parked waiter to leave.
    if (const i32 end = parkedWaitEndCode()) FpgaFifo::endParked(wait, end);
    const u64 result = FpgaFifo::endAcquire(wait, timedOut, status);
    fifoWaiters_->fetch_sub(1);
    return result;
}

void Session::releaseFifoBytes(const void* caller, u32 fifo, u64 count, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->releaseFifoBytes(caller, this, fifo, count, status);
}

void Session::unreserveFifo(const void* caller, u32 fifo, tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->unreserveFifo(caller, this, fifo, status);
}

void Session::deployFifoSettings(void* event, const void* caller, u32 fifo, const FifoSettings& settings,
                                 tStatus& status) {
    if (!raisePoison(status)) return;
    tReadGuard guard(lock_);
    fpga_->deployFifoSettings(event, caller, this, fifo, settings, status);
}

void Session::runFlash(bool clear, const u8* data, u32 length, tStatus& status) {
    if (!raisePoison(status)) return;
    {
        tWriteGuard guard(lock_);
        if (*personalityCount_ != 0) QO_SET_STATUS(status, refusalStatus(*inUseStatus_));
        if (flashProgress_->isDownloadToFlashInProgress()) QO_SET_STATUS(status, kStatusFlashInProgress);
        if (status.isFatal()) return;
        flashProgress_->setInProgress(true);
    }
    if (clear)
        fpga_->clearFlash(status);
    else
        fpga_->downloadToFlash(data, length, status);
    tWriteGuard guard(lock_);
    flashProgress_->setInProgress(false);
}

void Session::downloadToFlash(const u8* data, u32 length, tStatus& status) {
    runFlash(false, data, length, status);
}

void Session::clearFlash(tStatus& status) {
    runFlash(true, nullptr, 0, status);
}

void Session::setFlashAutoloadMode(u32 mode, tStatus& status) {
    if (!raisePoison(status)) return;
    tWriteGuard guard(lock_);
    if (flashProgress_->isDownloadToFlashInProgress()) {
        QO_SET_STATUS(status, kStatusFlashInProgress);
        return;
    }
    fpga_->setFlashAutoloadMode(mode, status);
}

u32 Session::getFlashAutoloadMode(tStatus& status) {
    if (!raisePoison(status)) return 0xFFFFFFFF;
    tReadGuard guard(lock_);
    return fpga_->getFlashAutoloadMode(status);
}

void Session::mapMemory(const tEventDescriptor& event, tUserMemoryMap& map, tStatus& status) {
    if (!raisePoison(status)) return;
    const MemoryMapId id(map.getRegion());
    tMutexGuard deviceGuard(*deviceMutex_);
    tReadGuard guard(lock_);
    switch (id.getKind()) {
        case MemoryMapId::kFpgaWindow:
            fpga_->mapIoWindowToUser(event, map, status);
            break;
        case MemoryMapId::kHostMemoryBuffer:
            if (HMBManager* hmb = fpga_->getHmbManager())
                hmb->mapToUser(event, id.getIndex(), map, this, status);
            else
                QO_SET_STATUS(status, kStatusFeatureNotSupported);
            break;
        case MemoryMapId::kPeerToPeerSink: {
            // A sink is in the list once: a second mapping is refused before it is linked, so that a
            // refused request leaves no link behind.
            for (const MemoryMapId& mapped : memoryMaps_) {
                if (mapped.getValue() == id.getValue()) {
                    QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
                    return;
                }
            }
            fpga_->linkSinkWithUserMode(event, map, id.getIndex(), status);
            if (status.isFatal()) break;
            memoryMaps_.push_back(id, status);
            if (status.isFatal()) fpga_->unlinkSinkWithUserMode(event, map, id.getIndex());
            break;
        }
        default:
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            break;
    }
}

// Stale or not, the mapping goes while the context lives (the device core keeps it during the call).
void Session::unmapMemory(const tEventDescriptor& event, tUserMemoryMap& map) {
    const MemoryMapId id(map.getRegion());
    if (contextGone_.load()) return;
    tMutexGuard deviceGuard(*deviceMutex_);
    tReadGuard guard(lock_);
    if (id.getKind() == MemoryMapId::kHostMemoryBuffer) {
        // The manager of the moment gives back only a mapping it made: one of a manager that a
        // download replaced lost its pages then, and another client may hold the new buffer.
        if (HMBManager* hmb = fpga_->getHmbManager()) hmb->unmapFromUser(map);
        return;
    }
    if (id.getKind() != MemoryMapId::kPeerToPeerSink) return;
    for (u64 i = 0; i < memoryMaps_.size(); ++i) {
        if (memoryMaps_[i].getValue() == id.getValue()) {
            memoryMaps_.erase(i);
            break;
        }
    }
    fpga_->unlinkSinkWithUserMode(event, map, id.getIndex());
}

void Session::clientFunctionCall(u32 target, u32 function, const void* record, u64 size, tStatus& status) {
    if (!raisePoison(status)) return;
    if (target != 0) {
        QO_SET_STATUS(status, kStatusFeatureNotSupported);
        return;
    }
    tReadGuard guard(lock_);
    HMBManager* hmb = fpga_->getHmbManager();
    if (hmb == nullptr) {
        QO_SET_STATUS(status, kStatusFeatureNotSupported);
        return;
    }
    hmb->clientFunctionCall(function, record, size, this, status);
}

u32 Session::getP2PEndpointId(u32 index, tStatus& status) {
    if (!raisePoison(status)) return 0xFFFFFFFF;
    return fpga_->getP2PEndpointId(index, status);
}

}  // namespace qokova
