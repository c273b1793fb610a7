#include "core/fpga/session/device_context.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_sync.h"

namespace wqtkova {

AtomicKovaDeviceContext::AtomicKovaDeviceContext(qokova::BoardVyx3* board, tStatus& status)
    : board(board),
      lock(status),
      deviceMutex(status),
      personalityCount(0),
      inUseStatus(qokova::kStatusFpgaInUse),
      downloadPolicy(&personalityCount, &inUseStatus),
      flashProgress(),
      signatureRegister(board->getFpgaIoAccessor()),
      openPolicy(&downloadPolicy, &signatureRegister, board),
      irqHandler(board->getFpgaIoAccessor(), board->getInterruptManager(), status),
      fpga(board, &signatureRegister, &inUseStatus, status),
      irqWaiters(0),
      fifoWaiters(0),
      drainCode(0),
      aborts(fpga.getFifoManager(), irqHandler, status) {}

AtomicKovaDeviceContext::~AtomicKovaDeviceContext() {
    // No wait parks any more while the last ones leave.
    drainCode.store(qokova::kStatusSessionInvalidatedByReset);
    if (fifoWaiters.load() != 0) {
        // Each FIFO's stop ends the wait sleeping in it and waits for its thread to leave the FIFO; the
        // aborted flags stay set, so a waiter that has not armed its wait yet returns at once.
        tStatus local;
        fpga.abortFifoWaits(qokova::kStatusSessionInvalidatedByReset, local);
        while (fifoWaiters.load() != 0) nQOKAL250_sleepTimeout(1000);
    }
    if (irqWaiters.load() == 0) return;
    irqHandler.abortWaits(qokova::kStatusSessionInvalidatedByReset);
    // The aborted flag stays set: a waiter that has not gone to sleep yet returns at once.
    while (irqWaiters.load() != 0) nQOKAL250_sleepTimeout(1000);
}

// The device's own reason, on both halves together: only a reset or abort that succeeds ends it.
void AtomicKovaDeviceContext::abortAllWaits(i32 code, tStatus& status) {
    tStatus local;
    aborts.raise(&qokova::kDeviceAbortOwner, code, false, local);
    status.merge(local);
    tStatus p2p;
    if (qokova::P2PEndpointManager* manager = board->getP2PEndpointManager())
        manager->disableAllP2PFifos(p2p);
    status.merge(p2p);
}

// The drain ends the waits it finds with its code and sets no abort: an abort that stood before (a
// client's abortWaits) stands on, and nothing of the drain is left once it ends. A wait that parks
// meanwhile sees the code and ends itself.
void AtomicKovaDeviceContext::beginDrain(i32 code, tStatus& status) {
    const i32 drain = code != 0 ? code : static_cast<i32>(nQOAPALS100::kStatusAborted);
    drainCode.store(drain);
    tStatus local;
    fpga.getFifoManager().drainAllFifos(drain, local);
    status.merge(local);
    irqHandler.endWaits(drain);
    tStatus p2p;
    if (qokova::P2PEndpointManager* manager = board->getP2PEndpointManager())
        manager->disableAllP2PFifos(p2p);
    status.merge(p2p);
}

// The waits the drain ended leave first, while the code still keeps any other from parking.
void AtomicKovaDeviceContext::endDrain() {
    if (drainCode.load() == 0) return;
    while (irqWaiters.load() != 0 || fifoWaiters.load() != 0) nQOKAL250_sleepTimeout(1000);
    drainCode.store(0);
}

}  // namespace wqtkova
