// Shutdown recovery. A board fault takes the card down to what needs no board power: the FPGA context
// goes once its calls have left, every accessory is shut down and the board's supplies are switched off;
// its code, stored at once, is what every gated call of level 2 and above, every FPGA open and every
// FPGA call then carries, until a reset or a restore brings the card back. The reload programs the board
// image again under the reset lock.
//
// The shutdown runs on the shutdown-interrupt thread, which the board support joins when a stop frees it
// under the reset lock. A shutdown that waits for that lock while stop holds it would never end, so stop
// first holds further shutdowns off and waits for the ones already begun (they take the lock before
// stop does), and a shutdown that finds itself held off leaves the card to stop.
#include "core/accessories/factory/accessory_factory.h"
#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_primitive_manager.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/listmode/device_listmode.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

bool tTessorDevice::enterShutdown() {
    // Counted before the hold-off is read, and stop sets the hold-off before it reads the count: one of
    // the two sees the other, so a shutdown never waits for the reset lock behind a stop that joins it.
    shutdownsRunning_.fetch_add(1);
    if (!shutdownsHeldOff_.load()) return true;
    leaveShutdown();
    return false;
}

void tTessorDevice::leaveShutdown() {
    shutdownsEnded_.decrementAndSignal(shutdownsRunning_);
}

void tTessorDevice::awaitBoardShutdowns() {
    while (shutdownsRunning_.load() != 0) {
        tStatus wait;
        shutdownsEnded_.wait(nQOAPAL000::tWaitable::kWaitForever, false, wait);
    }
    // Passed on, for a second waiter.
    shutdownsEnded_.signal();
}

void tTessorDevice::holdOffBoardShutdowns() {
    shutdownsHeldOff_.store(true);
    awaitBoardShutdowns();
}

void tTessorDevice::allowBoardShutdowns() {
    shutdownsHeldOff_.store(false);
}

bool tTessorDevice::beginBoardShutdown(i32 code) {
    // Held off: the stop under way takes the board down and leaves no code behind for the next start.
    if (!enterShutdown()) return false;
    // Stored before the handler lets the device lock go: the calls queued behind it carry the code.
    storedErrorCode_.store(code);
    return true;
}

void tTessorDevice::runBoardShutdown(i32 code) {
    // The handler's status only gates its own steps: nobody reads the outcome.
    tStatus outcome;
    runShutdown(code, true, outcome);
    leaveShutdown();
}

void tTessorDevice::shutdownFpgaResources(i32 code, tStatus& status) {
    // Clean-up after a fault: it runs whatever the status held, and the status ends with its steps' outcome.
    status.clear();
    if (!enterShutdown()) return;
    runShutdown(code, false, status);
    leaveShutdown();
}

// Without the device lock while the calls in flight leave: they may wait for that lock (an entry guard
// enters the device core before it locks), and those that find it then carry the stored code.
void tTessorDevice::runShutdown(i32 code, bool keepMasked, tStatus& outcome) {
    advanceGenerations();
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> resetLock(resetLock_);
    storedErrorCode_.store(code);
    // A removal, stop or sleep that paused or closed the gate keeps it as it set it; its own aborts end
    // the waits until it resumes.
    const bool suspended = ioSuspended_.load();
    if (!suspended) pauseGate();
    if (fpgaContext_ != nullptr) {
        tStatus abort;
        fpgaContext_->beginDrain(code, abort);
        outcome.merge(abort);
    }
    abortListModeWaits(code);
    tStatus idle;
    waitForIdle(false, idle, nQOAPAL000::kWaitForever);
    outcome.merge(idle);
    // Both outlive the shutdown: once it is over, the stored code keeps the gated calls out, and a
    // restore lets them wait again.
    if (!suspended) resumeListModeWaits();

    wqtkova::AtomicKovaDeviceContext* context = nullptr;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        advanceGenerations();
        storedErrorCode_.store(code);
        context = replaceFpgaContext(nullptr);
    }
    if (context != nullptr) {
        // Its calls have left; a reader that passed its session check before the generation moved still
        // finds its waits ended and leaves before the context goes.
        tStatus again;
        context->beginDrain(code, again);
        outcome.merge(again);
        context->lock.acquireWrite();
        context->lock.releaseWrite();
        delete context;
    }
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        // Shut down, not dropped: a reset drops them before it programs the image and finds them again.
        if (accessoryFactory_ != nullptr) {
            tStatus accessories;
            accessoryFactory_->shutdownAll(accessories);
            outcome.merge(accessories);
        }
        // The board's primitives back to their defaults and its supplies off.
        if (primitiveManager_ != nullptr) {
            tStatus settings;
            primitiveManager_->commitSettings(settings);
            outcome.merge(settings);
        }
    }
    // The context's interrupt handler recomputed the interrupt enables as it went: the board's source
    // stays masked after a fault until a reset arms it again.
    if (keepMasked && fpgaBoard_ != nullptr && fpgaBoard_->getInterruptManager() != nullptr) {
        tStatus mask;
        fpgaBoard_->getInterruptManager()->maskBoardSpecificInterrupt(mask);
        outcome.merge(mask);
    }
    if (!suspended) setGate(nQOAPAL000::kGateOpen);
}

void tTessorDevice::restoreFpgaResources(tStatus& status) {
    if (status.isFatal()) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> resetLock(resetLock_);
    // As a reset does: the context is replaced with no call inside the device core, since an open reads
    // it there and a call in flight may still hold the one a restore over a live context frees. The
    // calls inside end their waits first (the context's sessions go stale), so none keeps the restore.
    const bool suspended = ioSuspended_.load();
    if (!suspended) pauseGate();
    wqtkova::AtomicKovaDeviceContext* drained = fpgaContext_;
    drainFpgaContext(kStatusStaleSession);
    abortListModeWaits(kStatusStaleSession);
    tStatus idle;
    waitForIdle(false, idle, nQOAPAL000::kWaitForever);
    // A suspension keeps its own ends of the list-mode waits until it resumes.
    if (!suspended) resumeListModeWaits();
    status.merge(idle);
    if (status.isNotFatal()) rebuildFpgaContext(status);
    // A context the restore kept after all takes waits again (behind a suspension, once it resumes).
    if (fpgaContext_ != nullptr && fpgaContext_ == drained && !suspended) endFpgaDrain();
    if (status.isNotFatal()) storedErrorCode_.store(0);
    // Reopened whatever the rebuild answered: a failed restore leaves the stored code to keep calls out.
    if (!suspended) setGate(nQOAPAL000::kGateOpen);
}

// The board's image replaces the one the context's sessions configured, as their own downloads do: under
// the context's writer lock (after the device lock, the order a configure takes them in), as one step:
// refused with nothing changed while a channel may still run or the image cannot be had, every DMA user
// stopped (the buffers come back when one does not stop; a FIFO stopped stays stopped and its client is
// told) and the waits parked on the old image
// ended. The IRQ path is left as it was found. Without a context the rings the board keeps are checked
// all the same.
void tTessorDevice::reloadFixedPersonality(tStatus& status) {
    if (status.isFatal()) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> resetLock(resetLock_);
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    wqtkova::AtomicKovaDeviceContext* context = fpgaContext_;
    if (context == nullptr) {
        // No context, but the board may still keep rings whose channels run (a device reset that could
        // not build its new context): the image is not programmed under them, as with a context.
        if (fpgaBoard_ != nullptr) {
            if (qokova::IBoardFifoFactory* fifos = fpgaBoard_->getBoardFifoFactory()) {
                tStatus kept;
                fifos->settleRetiredFifos(kept);
                status.merge(kept);
            }
        }
        downloadBoardImage(status);
        return;
    }
    context->lock.acquireWrite();
    {
        tPreparedBoardImage image;
        qokova::FpgaStep step(context->fpga, status);
        step.checkChannels();
        prepareBoardImage(image, status);
        step.checkProgrammingPort();
        step.disableIrqs(context->irqHandler);
        step.stopDma();
        if (status.isNotFatal())
            context->replaceImage(step, nullptr, true, [&] { programBoardImage(image, status); });
        step.restoreIrqs();
        if (status.isNotFatal()) step.commit();
    }
    context->lock.releaseWrite();
}

}  // namespace nVEXAK000
