/*
 * Keeps the undo log behind FpgaStep. Each reversible act appends its Kind to a fixed array of
 * eight slots and saves what it replaced in a field of the step. end, which the destructor runs
 * unless commit emptied the log, walks the entries from last to first and calls undo on each. Most
 * checks and acts return at once when the shared status is already fatal, so after the first
 * failure only the undo runs. beginProgramming cuts the log down so programming is not reversed,
 * and restoreIrqs consumes the one entry it may keep.
 */
#include "core/fpga/object/fpga_step.h"

#include "core/fpga/hmb/hmb_manager.h"
#include "core/fpga/irq/irq_handler.h"
#include "core/fpga/session/wait_aborts.h"

namespace qokova {

FpgaStep::FpgaStep(kernel::Fpga& fpga, tStatus& status)
    : fpga_(fpga),
      status_(status),
      entries_(),
      count_(0),
      image_(),
      registers_(),
      irqOffset_(0),
      irq_(nullptr),
      signatureHeld_(nullptr),
      signature_(),
      buffers_(0),
      aborts_(nullptr),
      abortOwner_(nullptr),
      portOn_(true),
      port_{false, 0, 0} {}

// Reverse order, each undo on a status of its own: one that fails does not keep the others from running.
FpgaStep::~FpgaStep() {
    // end leaves count_ at 0, so a committed or already ended step undoes nothing here; the image
    // is unmapped in every case.
    end();
    image_.unmap();
}

void FpgaStep::commit() {
    count_ = 0;
}

void FpgaStep::end() {
    // Example: entries {kPort, kBuffers, kPeerToPeer} undo as peer-to-peer, then buffers, then
    // port, leaving count_ at 0 so a second end does nothing.
    while (count_ != 0) {
        --count_;
        tStatus undone;
        undo(entries_[count_], undone);
        status_.merge(undone);
    }
}

void FpgaStep::raiseAborts(WaitAborts& aborts, const void* owner, i32 code) {
    aborts_ = &aborts;
    abortOwner_ = owner;
    // Recorded before the raise, so the owner's reason is ended on undo even if the raise itself
    // fails.
    record(kAborts);
    tStatus raised;
    aborts.raise(owner, code, false, raised, false);
    status_.merge(raised);
}

bool FpgaStep::record(Kind kind) {
    // A kind already in the log returns false, so a second replaceRegisters keeps the set saved
    // before the step; with eight kinds and eight slots each kind fits once.
    for (u32 i = 0; i < count_; ++i) {
        // The first record holds what was there before the step.
        if (entries_[i] == kind) return false;
    }
    if (count_ < kCapacity) entries_[count_++] = kind;
    return true;
}

void FpgaStep::drop(Kind kind) {
    // Compacts in place, keeping the other entries in their order.
    u32 kept = 0;
    for (u32 i = 0; i < count_; ++i) {
        if (entries_[i] != kind) entries_[kept++] = entries_[i];
    }
    count_ = kept;
}

void FpgaStep::undo(Kind kind, tStatus& status) {
    switch (kind) {
        case kRegisters:
            fpga_.setCommonRegisterSet(registers_);
            // irq_ was set by the replaceRegisters that recorded this entry.
            irq_->setRegisterOffset(irqOffset_);
            break;
        case kSignature:
            *signatureHeld_ = signature_;
            break;
        case kIrqEnable:
            irq_->enable(status);
            break;
        case kIrqDisable:
            irq_->disable(status);
            break;
        case kBuffers:
            // buffers_ is the nonzero value disableAll returned.
            if (fpga_.hmb_ != nullptr) fpga_.hmb_->enable(buffers_, status);
            break;
        case kPeerToPeer:
            fpga_.p2p_->reenableAllP2PFifos(status);
            break;
        case kPort:
            fpga_.board_->getConfiguration()->restoreIoPort2(port_, status);
            break;
        case kAborts:
            aborts_->end(abortOwner_);
            break;
    }
}

void FpgaStep::checkChannels() {
    fpga_.fifos_.checkStuckFifos(status_);
    if (status_.isFatal()) return;
    // Retired FIFOs are settled only after the stuck check passed.
    fpga_.fifos_.settleRetiredFifos(status_);
}

void FpgaStep::mapImage(const tBitfilePageList& bitfile) {
    image_.map(bitfile, status_);
}

void FpgaStep::checkProgrammingPort() {
    if (status_.isFatal()) return;
    BoardVyx3* board = fpga_.board_;
    // On an unprogrammed FPGA the probe is skipped and portOn_ keeps its initial true.
    if (!board->isFpgaProgrammed(status_) || status_.isFatal()) return;
    portOn_ = board->getConfiguration()->probeIoPort2(status_);
}

void FpgaStep::releaseProgrammingPort() {
    if (status_.isFatal()) return;
    BoardVyx3* board = fpga_.board_;
    if (!board->isFpgaProgrammed(status_) || status_.isFatal()) return;
    ConfigurationVyx3* configuration = board->getConfiguration();
    // Once per step: a second call finds the port released already. The undo puts back what was found.
    for (u32 i = 0; i < count_; ++i) {
        if (entries_[i] == kPort) return;
    }
    port_ = configuration->readIoPort2State(portOn_, status_);
    if (status_.isFatal()) return;
    // Recorded before the disable, so a disable whose handshake fails still puts the port back as
    // found.
    record(kPort);
    configuration->disableIoPort2(status_);
    if (status_.isNotFatal()) configuration->markReleasedForDownload();
}

void FpgaStep::replaceRegisters(const CommonRegisterSet& registers, IrqHandler& irq, u32 irqOffset) {
    if (status_.isFatal()) return;
    irq_ = &irq;
    if (record(kRegisters)) {
        registers_ = fpga_.getCommonRegisterSet();
        irqOffset_ = irq.getEnableOffset();
    }
    fpga_.setCommonRegisterSet(registers);
    irq.setRegisterOffset(irqOffset);
}

void FpgaStep::replaceSignature(Signature& held, const Signature& next) {
    if (status_.isFatal()) return;
    if (record(kSignature)) {
        signatureHeld_ = &held;
        signature_ = held;
    }
    held = next;
}

// A handler already in the state asked for records nothing: the step did not change it.
void FpgaStep::disableIrqs(IrqHandler& irq) {
    if (status_.isFatal()) return;
    irq_ = &irq;
    // Read before the disable, so only a handler that was on records kIrqEnable, whose undo turns
    // it on again.
    const bool wasEnabled = irq.isEnabled();
    irq.disable(status_);
    if (wasEnabled) record(kIrqEnable);
}

void FpgaStep::enableIrqs(IrqHandler& irq) {
    if (status_.isFatal()) return;
    irq_ = &irq;
    const bool wasEnabled = irq.isEnabled();
    irq.enable(status_);
    if (!wasEnabled) record(kIrqDisable);
}

void FpgaStep::stopDma() {
    if (status_.isFatal()) return;
    if (fpga_.hmb_ != nullptr) {
        buffers_ = fpga_.hmb_->disableAll(status_);
        if (buffers_ != 0) record(kBuffers);
        if (status_.isFatal()) return;
    }
    // Recorded before the stop, so peer-to-peer is re-enabled even after a stop that fails
    // partway.
    record(kPeerToPeer);
    fpga_.p2p_->stopAllP2PFifos(status_);
    stopFifos();
}

// Recorded nowhere: a stop is not undone (FpgaFifoManager::stopStartedFifos).
void FpgaStep::stopFifos() {
    if (status_.isFatal()) return;
    fpga_.fifos_.stopStartedFifos(status_);
}

void FpgaStep::beginProgramming(bool keepIrqs) {
    u32 kept = 0;
    for (u32 i = 0; i < count_; ++i) {
        // With keepIrqs false the log is emptied; with it true only kIrqEnable survives, e.g.
        // {kPort, kIrqEnable, kBuffers} becomes {kIrqEnable}.
        if (keepIrqs && entries_[i] == kIrqEnable) entries_[kept++] = entries_[i];
    }
    count_ = kept;
}

void FpgaStep::restoreIrqs() {
    for (u32 i = 0; i < count_; ++i) {
        if (entries_[i] != kIrqEnable) continue;
        // Dropped before enabling so the end does not enable the handler a second time.
        drop(kIrqEnable);
        tStatus enable;
        irq_->enable(enable);
        status_.merge(enable);
        return;
    }
}

}  // namespace qokova
