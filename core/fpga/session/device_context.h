// Every FPGA-kernel object that one device's FPGA sessions share: the reader-writer lock, the device
// mutex, the personality bookkeeping, the policies, the signature register, the IRQ handler and the
// FPGA object. The device builds a new one after every reset of its FPGA resources and bumps its
// generation, so that sessions of the old one find themselves invalid.
#pragma once

#include <atomic>

#include "core/fpga/irq/irq_handler.h"
#include "core/fpga/object/fpga.h"
#include "core/fpga/object/fpga_step.h"
#include "core/fpga/rw_lock.h"
#include "core/fpga/session/wait_aborts.h"

namespace wqtkova {

using nQOAPALS100::tStatus;

class AtomicKovaDeviceContext : public nQOAPALS100::tHeapObject {
  public:
    // Every member is constructed whatever fails, so the context can always be destroyed. Destruction
    // ends the IRQ and FIFO waits still sleeping in it and waits for their threads to leave.
    AtomicKovaDeviceContext(qokova::BoardVyx3* board, tStatus& status);
    ~AtomicKovaDeviceContext();
    AtomicKovaDeviceContext(const AtomicKovaDeviceContext&) = delete;
    AtomicKovaDeviceContext& operator=(const AtomicKovaDeviceContext&) = delete;

    // Wakes every thread that waits in the FPGA kernel of this device. It takes no reader-writer lock:
    // a writer queued behind a waiting reader would otherwise keep it from ever reaching the waiter.
    void abortAllWaits(i32 code, tStatus& status);
    // While the device drains the calls inside this context (to replace or free it, or behind a closed
    // gate) no IRQ or FIFO wait may park in it: beginDrain publishes the code, then ends the waits it
    // finds with it and stops the FIFOs; each wait reads the code once parked (drainCode) and ends
    // itself with it. The drain sets no abort, so an abort that stood before stands on (a client's own
    // abortWaits, until a reset or abort succeeds or its client closes), and endDrain, which lets waits
    // park again in a context kept after all (a resume, a restore that kept it), has nothing to clear. FIFOs the drain stopped stay stopped
    // until their clients start them again.
    void beginDrain(i32 code, tStatus& status);
    void endDrain();
    // The last act of every replacement of the image (a configure's download, a requested download, the
    // board image's reload), under the writer lock with the IRQ handler disabled, once step has checked
    // everything that can refuse it and stopped every DMA user, and the configuration port was released
    // for the programming (the programming's last refusal). The waits parked on the old image end as
    // a drain of a replaced context ends them (the new logic's IRQs mean nothing to them, and an enable
    // after it would unmask theirs on it), but for keep's: the caller's own, where it holds the only
    // personality, which the new image serves. Then program runs: from here on the step undoes nothing
    // but, with keepIrqs, the handler's state.
    template <typename Program>
    void replaceImage(qokova::FpgaStep& step, const void* keep, bool keepIrqs, Program program) {
        // The programming's own refusal comes before anything the step cannot undo.
        step.releaseProgrammingPort();
        if (step.failed()) return;
        irqHandler.endWaits(qokova::kStatusSessionInvalidatedByReset, keep);
        step.beginProgramming(keepIrqs);
        program();
    }

    qokova::BoardVyx3* board;
    qokova::ReaderWriterLock lock;
    nVEXAK000::nQOAPAL000::tMutex deviceMutex;
    i32 personalityCount;
    i32 inUseStatus;
    qokova::FpgaDownloadPolicySingleFpgaSession downloadPolicy;
    qokova::DownloadToFlashProgressCheckerSimple flashProgress;
    qokova::SignatureRegisterCommon signatureRegister;
    qokova::OpenFpgaSessionPolicyCommon openPolicy;
    qokova::IrqHandler irqHandler;
    qokova::kernel::Fpga fpga;
    // Threads sleeping in an IRQ or a FIFO wait, which holds no reader lock while it sleeps.
    std::atomic<i32> irqWaiters;
    std::atomic<i32> fifoWaiters;
    std::atomic<i32> drainCode;
    // Both halves of the waits' abort (the FIFOs' and the IRQ handler's), raised and ended by owner.
    qokova::WaitAborts aborts;
};

// How the device's shutdown handling reaches the FPGA resources.
class IDeviceShutdown {
  public:
    virtual void shutdownFpgaResources(i32 code, tStatus& status) = 0;
    virtual void restoreFpgaResources(tStatus& status) = 0;
    virtual void reloadFixedPersonality(tStatus& status) = 0;

  protected:
    ~IDeviceShutdown() = default;
};

}  // namespace wqtkova
