// The device reset: the board image is programmed again over a new FPGA context while the other
// clients' calls wait at the gate. Every open of both interfaces is stale afterwards and learns of it at
// its next call.
#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/listmode/device_listmode.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

void tTessorDevice::resetDevice(tStatus& status) {
    // The reset lock over the whole reset: stop, removal and sleep (suspendIO) take it too, so they
    // wait for a running reset instead of reading or freeing what it replaces, and two resets run one
    // after the other.
    if (status.isFatal()) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> resetLock(resetLock_);
    const bool wasArmed = fpgaBoard_ != nullptr && fpgaBoard_->isShutdownInterruptArmed();
    if (fpgaBoard_ != nullptr) {
        // The disarm works on a status of its own (it is clean-up and starts from a clean one).
        tStatus disarm;
        fpgaBoard_->disarmShutdownInterrupt(disarm);
        status.merge(disarm);
    }
    if (status.isFatal() || fpgaBoard_ == nullptr) {
        // Ending early leaves the interrupt and the opens as they were.
        if (wasArmed) {
            tStatus rearm;
            fpgaBoard_->armShutdownInterrupt(rearm);
        }
        if (fpgaBoard_ == nullptr && status.isNotFatal()) QO_SET_STATUS(status, kStatusInvalidState);
        return;
    }
    advanceGenerations();
    // New calls wait at the gate; the ones inside end their waits and leave.
    if (!ioSuspended_.load()) pauseGate();
    drainFpgaContext(kStatusStaleSession);
    abortListModeWaits(kStatusStaleSession);
    tStatus idle;
    waitForIdle(false, idle, nQOAPAL000::kWaitForever);
    // The primitives' read resources outlive the reset: the calls after it wait again.
    if (listModeReadResources_ != nullptr) listModeReadResources_->resumeWaits();

    {
        // No guarded call is inside now; the device lock keeps the interrupt handler off the tree while
        // it is rebuilt.
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        advanceGenerations();
        storedErrorCode_.store(0);
        resetStoredStatuses();
        destroyRouting();
        dropPrimitivesForLoad();
        destroyInstructionFramework();
        tStatus context;
        rebuildFpgaContext(context);
        fpgaContextStatus_.clear();
        fpgaContextStatus_.merge(context);
        basecardStatus_.merge(context);
        tStatus later;
        later.merge(context);
        if (later.isFatal()) {
            fpgaLoadStatus_.merge(later);
        } else {
            // The before-program and after-load steps run around the programming.
            downloadBoardImage(later);
        }
        armBoardInterruptIfClean(later);
        basecardStatus_.merge(later);
        daughtercardStatus_.merge(later);
        // The caller learns what the stored statuses hold: a card whose image did not come back is no
        // successful reset.
        status.merge(later);
        // A DMA channel of the old context that did not stop keeps its ring, and its index, out of use:
        // the reset answers it, while the new context and image stand.
        if (qokova::IBoardFifoFactory* fifos = fpgaBoard_->getBoardFifoFactory()) {
            tStatus retired;
            fifos->settleRetiredFifos(retired);
            status.merge(retired);
        }
    }
    // Still under the reset lock: a removal, stop or sleep that began meanwhile waits for it and then
    // closes or pauses the gate itself, so it never finds the gate reopened behind its back.
    if (!ioSuspended_.load()) setGate(nQOAPAL000::kGateOpen);
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    accessoryNotifiers_.notify(1);
}

}  // namespace nVEXAK000
