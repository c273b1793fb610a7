// One call that changes what every client of the FPGA shares (a configure, a download, the board image's
// reload, a reset of the logic), in three phases:
//  - check: every refusal that can be known before acting (the download policy is the caller's; the
//    channels that may still run, in the FIFO table or kept by the board, on any channel; the image's
//    pages mapped) is made before anything is stopped, disabled, ended or written;
//  - act: each act that can be undone exactly records what undoes it. A stop of a FIFO cannot be (a
//    start begins a new stream from the ring's first byte, with the counts at 0): it is not recorded,
//    the FIFO stays stopped whatever the outcome, and its client learns it as from any stop;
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
    // The programming's own refusal, its last: on a programmed FPGA the configuration port turns I/O port
    // 2 off (its handshake may time out). Undone by putting the port back as it was found (on, with the
    // setting and target words it had); the programming that follows does not ask again.
    void releaseProgrammingPort();
    bool failed() const { return status_.isFatal(); }

    // Act.
    // The FPGA object's register set and the handler's IRQ offset.
    void replaceRegisters(const CommonRegisterSet& registers, IrqHandler& irq, u32 irqOffset);
    // A session's signature.
    void replaceSignature(Signature& held, const Signature& next);
    void disableIrqs(IrqHandler& irq);
    void enableIrqs(IrqHandler& irq);
    // Turns off the host memory buffers and the peer-to-peer DMA (both undone), then stops the started
    // FIFOs up to the first that does not stop. The FIFOs stopped stay stopped: their waits end (-52023)
    // and their clients start them again when they choose, knowing a new stream begins.
    void stopDma();
    // The FIFOs' part of stopDma alone.
    void stopFifos();
    // Programming starts: nothing recorded so far is undone any more, but for the handler's state when
    // keepIrqs is set (the caller then calls restoreIrqs whatever the outcome).
    void beginProgramming(bool keepIrqs);
    // Puts the handler back as disableIrqs found it, now.
    void restoreIrqs();
    // The reason a reset or abort of the sessions raises on both halves of the waits' abort (owner, code):
    // its undo ends that reason alone, so every other owner's (a client's abortWaits) stands, and what
    // the raise did to the logic beyond the flag ends with it. It stops no FIFO: the reset's or abort's
    // own step does.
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
        kPort,
        kAborts
    };

    bool record(Kind kind);
    void drop(Kind kind);
    void undo(Kind kind, tStatus& status);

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
    // I/O port 2 as the probe found it, and what the release found before it turned it off.
    bool portOn_;
    ConfigurationVyx3::tIoPort2State port_;
};

}  // namespace qokova
