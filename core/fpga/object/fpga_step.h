// One call that changes what every client of the FPGA shares (a configure, a download, the board image's
// reload, a reset of the logic), in three phases:
//  - check: every refusal that can be known before acting (the download policy is the caller's; the
//    channels that may still run, in the FIFO table or kept by the board, on any channel; the image's
//    pages mapped) is made before anything is stopped, disabled, ended or written;
//  - act: each act records what undoes it;
//  - end: unless the call committed it (on success), the destructor undoes in reverse order what was
//    recorded, each undo on a status of its own merged into the call's; so no early return skips it.
// Programming (or a reset of the logic) ends what the acts before it can give back: the DMA users then
// serve a new image, whose own steps put them back as they always have.
#pragma once

#include "core/fpga/download/download_vyx3.h"
#include "core/fpga/object/fpga.h"

namespace qokova {

class IrqHandler;
class WaitAborts;

class FpgaStep {
  public:
    // Every act of the step is one of these, once.
    static constexpr u32 kCapacity = 8;

    FpgaStep(kernel::Fpga& fpga, tStatus& status);
    ~FpgaStep();
    FpgaStep(const FpgaStep&) = delete;
    FpgaStep& operator=(const FpgaStep&) = delete;

    // Check. -63150 while a FIFO of the table given back without a stop, or a ring the board keeps (on
    // any channel), may still write: the FPGA is not reprogrammed or reset under it.
    void checkChannels();
    // Maps the image's pages for the programming (-52000 when they cannot be); they stay mapped until
    // the step ends.
    void mapImage(const tBitfilePageList& bitfile);
    const tMappedBitfile& image() const { return image_; }
    // The configuration port answers (on a programmed FPGA, whose I/O port the programming turns off
    // through it first): a port that does not refuses the call here, before the waits on the image end.
    void checkProgrammingPort();

    // Act.
    // The FPGA object's register set and the handler's IRQ offset.
    void replaceRegisters(const CommonRegisterSet& registers, IrqHandler& irq, u32 irqOffset);
    // A session's signature.
    void replaceSignature(Signature& held, const Signature& next);
    void disableIrqs(IrqHandler& irq);
    void enableIrqs(IrqHandler& irq);
    // Turns off the host memory buffers and the peer-to-peer DMA, then stops the started FIFOs up to the
    // first that does not stop. A FIFO stopped keeps its parked wait parked while the step may start it
    // again (its undo); programming, a reset of the logic, a commit or the step's end without that undo
    // end those waits then, as the stop would have.
    void stopDma();
    // The FIFOs' part of stopDma alone.
    void stopFifos();
    // The logic is reset: the FIFOs stopped stay stopped (their clients start them again).
    void beginLogicReset();
    // Programming starts: nothing recorded so far is undone any more, but for the handler's state when
    // keepIrqs is set (the caller then calls restoreIrqs whatever the outcome).
    void beginProgramming(bool keepIrqs);
    // Puts the handler back as disableIrqs found it, now.
    void restoreIrqs();
    // The reason a reset or abort of the sessions raises on both halves of the waits' abort (owner, code):
    // its undo ends that reason alone, so every other owner's (a client's abortWaits) stands. It stops no
    // FIFO: the reset's or abort's own step does, and starts again those that ran should the call fail
    // before the logic is touched.
    void raiseAborts(WaitAborts& aborts, const void* owner, i32 code);
    // The call succeeded: nothing is undone.
    void commit();
    // The call failed: the undo runs now instead of at the step's end.
    void end();

  private:
    enum Kind : u8 {
        kRegisters,
        kSignature,
        kIrqEnable,
        kIrqDisable,
        kBuffers,
        kPeerToPeer,
        kFifos,
        kAborts
    };

    bool record(Kind kind);
    void drop(Kind kind);
    void undo(Kind kind, tStatus& status);
    // Ends the parked waits of the FIFOs stopped that nothing will start again.
    void endStoppedWaits();

    kernel::Fpga& fpga_;
    tStatus& status_;
    Kind entries_[kCapacity];
    u32 count_;
    tMappedBitfile image_;
    // What each act replaced.
    CommonRegisterSet registers_;
    u32 irqOffset_;
    IrqHandler* irq_;
    Signature* signatureHeld_;
    Signature signature_;
    u8 buffers_;
    WaitAborts* aborts_;
    const void* abortOwner_;
    u64 fifos_[FpgaFifoManager::kStepBits / 64];
};

}  // namespace qokova
