// The FPGA's user interrupts (IRQs): sessions wait, with a time-out, until any IRQ of a chosen set is
// asserted. Each waiter parks on an IRQ node (an event plus its IRQ set); the mask register holds the
// union of the sets still awaited; the interrupt routine hands each asserted IRQ to the nodes waiting
// for it and never acknowledges (sessions do).
//
// IRQ register block at R in the FPGA window: R+0 enable, R+8 mask, R+12 status (write ones: acknowledge).
// Lists, combined mask and mask register change only under the ISR lock; a waiter sleeps without it.
#pragma once

#include <atomic>

#include "core/fpga/abort_reasons.h"
#include "core/fpga/interrupt/interrupt_manager.h"
#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/platform/sync.h"

namespace qokova {

class IrqHandler : public IFpgaInterruptHandler {
  public:
    static constexpr u32 kNotConfigured = 0xFFFFFFFF;
    // The enable, mask and status registers from the block's offset.
    static constexpr u64 kBlockSpan = 16;
    // Nodes that exist at once, reserved and waiting together: reservations come from user space, so
    // they are bounded (-52000 beyond).
    static constexpr u32 kMaxIrqNodes = 256;

    IrqHandler(kernel::IIoAccessor* window, InterruptManagerBase* manager, tStatus& status);
    ~IrqHandler() override;
    IrqHandler(const IrqHandler&) = delete;
    IrqHandler& operator=(const IrqHandler&) = delete;

    // The block's offset; one that leaves no room for the block in the window is kept unconfigured.
    virtual void setRegisterOffset(u32 offset);
    // Registers the handler, enables the block and writes the waiting nodes' combined mask back to it,
    // so that waits parked across a disable (and a programming, which clears the mask) hear the logic.
    virtual void enable(tStatus& status);
    virtual void disable(tStatus& status);
    virtual void irqNodeReserve(tStatus& status);
    virtual void irqNodeUnreserve(tStatus& status);
    virtual void destroyIrqNodes();
    // The asserted IRQs of irqs; timeout in milliseconds (0 polls, 0xFFFFFFFF no limit). A time-out is
    // no error: 0 with timedOut true. An empty set is refused (-52003): no IRQ could ever end it. The
    // wait is interruptible: a signal to the thread ends it with -52025.
    virtual u32 waitOnIrqs(u32 irqs, u32 timeout, bool* timedOut, tStatus& status);

    // waitOnIrqs in two steps, so that a caller can hold its lock across the checks and the parking of
    // the node (which a disable must not interleave with) but not across the sleep. beginWait either
    // answers at once (a poll, a refusal, an abort) or parks a node; endWait sleeps on it, takes it back
    // and answers. Every beginWait is followed by one endWait.
    class tWait {
      public:
        tWait() : node(nullptr), timeout(0), result(0), done(false), timedOut(false) {}

      private:
        friend class IrqHandler;
        void* node;
        u32 timeout;
        u32 result;
        bool done;
        bool timedOut;
    };
    // owner tags the parked node (the session that waits), so that its close ends only its own waits.
    void beginWait(u32 irqs, u32 timeout, tWait& wait, tStatus& status, const void* owner = nullptr);
    u32 endWait(tWait& wait, bool* timedOut, tStatus& status);
    virtual void acknowledgeIrqs(u32 irqs, tStatus& status);
    // The abort is a set of reasons (AbortReasons), each with its owner and code; a wait meets the one
    // that decides while any stands. abortWaits raises owner's reason and wakes every waiter with the
    // code that then decides, whatever it waits for and whether or not the IRQs are enabled; later waits
    // fail at once until the reason ends. false, with nothing raised, when a client's reason finds no
    // room. Takes only the ISR lock, so it never queues behind a writer of the sessions' lock, and never
    // sleeps.
    bool abortWaits(const void* owner, i32 code, bool client);
    // The device's own reason (kDeviceAbortOwner), which only clearAbort ends.
    virtual void abortWaits(i32 code);
    // Ends owner's reason only; the others stand on.
    void endAbort(const void* owner);
    // Wakes the waiters parked for owner with code; the others and later waits go on. Takes only the
    // ISR lock.
    virtual void abortOwnerWaits(const void* owner, i32 code);
    // Wakes every waiter parked now with code and sets no abort: later waits go on, and an abort that
    // stood before stands on. The waits of keep (when not null) stay parked. Takes only the ISR lock.
    void endWaits(i32 code, const void* keep = nullptr);
    // Between beginWait and endWait: the parked wait ends with code instead of sleeping; no other wait is
    // touched. Nothing when the wait did not park or has been woken already.
    void endParked(const tWait& wait, i32 code);
    // Ends every reason (a reset or abort that succeeded).
    virtual void clearAbort();
    virtual void checkEnabled(tStatus& status);

    // Interrupt context, ISR lock held.
    void handleFpgaIpInterrupt() override;

    u32 getEnableOffset() const { return enableOffset_.load(); }
    bool isEnabled() const { return enabled_.load() != 0; }
    bool isAborted();
    // The code of the abort that stands, 0 while none does.
    i32 getAbortCode();
    // Whether owner's reason stands.
    bool abortStands(const void* owner);
    u32 getCombinedMask();
    u32 getNodeCount();

  private:
    struct tLink {
        tLink* next;
        tLink* prev;
    };
    struct IrqNode : public nQOAPALS100::tHeapObject {
        explicit IrqNode(tStatus& status)
            : link{&link, &link}, owner(nullptr), waitMask(0), asserted(0), abortCode(0), event(true, 0, status) {}
        tLink link;  // first member: a link is its node
        const void* owner;
        u32 waitMask;
        u32 asserted;
        // The code of the abort that woke the node: the waiter holds no lock that keeps a reset from
        // clearing the handler's aborted flag before it looks.
        i32 abortCode;
        nVEXAK000::nQOAPAL000::tEvent event;
    };

    static void linkTail(tLink& list, tLink* link);
    static void unlink(tLink* link);
    static bool isEmpty(const tLink& list) { return list.next == &list; }
    static IrqNode* nodeOf(tLink* link) { return reinterpret_cast<IrqNode*>(link); }

    // Parks a node for irqs, or answers a poll or an abort at once (wait.done); -63191 without a free node.
    void parkOnce(u32 irqs, u32 timeout, const void* owner, tWait& wait, tStatus& status);
    // Under the ISR lock: wakes the waiters of asserted (every waiter, with abortCode, when abortCode is
    // not 0) but those of keep, recomputes and writes the mask.
    void wakeLocked(u32 asserted, i32 abortCode, tStatus& status, const void* keep = nullptr);
    // A wait that ran out looks once at the status of the block the handler serves, as a poll does: a
    // card that left the bus (before or during the wait) is no time-out (false, with -52018).
    bool lookAnswers(tStatus& status);

    tLink free_;
    tLink waiting_;
    u32 combinedMask_;
    kernel::IIoAccessor* window_;
    InterruptManagerBase* manager_;
    IIsrLock* isrLock_;
    // Set by configure under the ISR lock; the waits and the interrupt routine read them.
    std::atomic<u32> statusOffset_;
    std::atomic<u32> maskOffset_;
    std::atomic<u32> enableOffset_;
    std::atomic<u8> enabled_;
    // Under the ISR lock.
    AbortReasons aborts_;
    u32 nodeCount_;
};

}  // namespace qokova
