// The abort of a device's FPGA waits, both halves at once: the FIFOs' (FpgaFifoManager) and the IRQ
// handler's. Each half is a set of reasons, each with its owner and code (AbortReasons); this raises and
// ends a reason on both halves under one mutex, so that no change of another owner's comes between the
// two and the halves of every reason stand and end together.
//
// Owners and who ends their reasons:
//   - a client's abortWaits (its session): stands until a reset or abort succeeds, or the client ends
//     (the close of its session);
//   - a session's reset or abort while it runs (the call): ended by the call, whether it failed or not;
//     one that succeeded ends every reason (endAll);
//   - the device's own (kDeviceAbortOwner: a context's end): only endAll ends it.
// A download, a configure, a release with a reset and a drain end no reason.
//
// Lock order: this mutex, then the FIFO manager's mutex and the FIFOs' mutexes, then the ISR lock. It is
// never held across a wait, so abortWaits, reset and abort still reach the waits without the sessions'
// reader-writer lock.
#pragma once

#include "core/fpga/fifo/fpga_fifo.h"
#include "core/fpga/irq/irq_handler.h"

namespace qokova {

class WaitAborts {
  public:
    WaitAborts(FpgaFifoManager& fifos, IrqHandler& irq, tStatus& status);
    WaitAborts(const WaitAborts&) = delete;
    WaitAborts& operator=(const WaitAborts&) = delete;

    // owner's reason stands with code on both halves: every FIFO and IRQ wait ends now with the code
    // that decides, and every later one while a reason stands. Then every FIFO stops (the FIFO half of
    // the abort, as abortFifoWaits does); a FIFO that does not stop reaches status (-63150), and the
    // reason stands all the same. A client's reason that finds no room on a half is refused with -52000
    // and nothing raised.
    // A caller whose own step stops the FIFOs (after its checks) passes stopFifos false.
    void raise(const void* owner, i32 code, bool client, tStatus& status, bool stopFifos = true);
    // Ends owner's reason on both halves; the others stand on.
    void end(const void* owner);
    // Ends every reason on both halves (a reset or abort that succeeded).
    void endAll();
    // Whether owner's reason stands (both halves say so together).
    bool stands(const void* owner);

  private:
    FpgaFifoManager& fifos_;
    IrqHandler& irq_;
    FifoMutex mutex_;
};

}  // namespace qokova
