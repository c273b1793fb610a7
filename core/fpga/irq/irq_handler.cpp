#include "core/fpga/irq/irq_handler.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/presence.h"

namespace qokova {

namespace {

// The IRQ status may hold every bit, so all ones alone is no proof that the logic left the bus: the
// enable register (one bit, the driver's own write) confirms it, as it never reads all ones from a block
// that answers.
class tEnableRegisterPresence final : public nVEXAK000::iDevicePresence {
  public:
    tEnableRegisterPresence(kernel::IIoAccessor* window, u32 offset) : window_(window), offset_(offset) {}
    bool answers() const override {
        // A read that fails confirms nothing.
        tStatus read;
        const u32 value = window_->read32(offset_, read);
        return read.isNotFatal() && value != 0xFFFFFFFF;
    }

  private:
    kernel::IIoAccessor* window_;
    u32 offset_;
};

// False with -52018 when the block does not answer.
bool irqStatusAnswered(kernel::IIoAccessor* window, u32 enableOffset, u32 asserted, tStatus& status) {
    const tEnableRegisterPresence presence(window, enableOffset);
    return nVEXAK000::deviceAnswered(asserted, &presence, status);
}

}  // namespace

IrqHandler::IrqHandler(kernel::IIoAccessor* window, InterruptManagerBase* manager, tStatus&)
    : free_{&free_, &free_},
      waiting_{&waiting_, &waiting_},
      combinedMask_(0),
      window_(window),
      manager_(manager),
      isrLock_(manager != nullptr ? manager->getIsrLock() : nullptr),
      statusOffset_(kNotConfigured),
      maskOffset_(kNotConfigured),
      enableOffset_(kNotConfigured),
      enabled_(0),
      aborts_(),
      nodeCount_(0) {}

// The interrupt routine must never reach a freed handler: the FPGA slot is emptied whether or not the
// handler counts itself enabled and whatever the block's registers answered.
IrqHandler::~IrqHandler() {
    if (isEnabled()) {
        tStatus scratch;
        disable(scratch);
    }
    if (manager_ != nullptr) {
        tStatus scratch;
        manager_->dropFpgaInterruptHandler(this, scratch);
    }
    destroyIrqNodes();
}

void IrqHandler::linkTail(tLink& list, tLink* link) {
    link->prev = list.prev;
    link->next = &list;
    list.prev->next = link;
    list.prev = link;
}

void IrqHandler::unlink(tLink* link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link;
    link->prev = link;
}

// The block's 16 bytes must lie inside the window and its registers are words: the routine writes the
// mask register in interrupt context, where no caller can be told about a stray offset. The ISR lock
// keeps the routine and the abort steps from seeing half of a change.
void IrqHandler::setRegisterOffset(u32 offset) {
    const bool usable = window_ != nullptr && offset % 4 == 0 && u64{offset} + kBlockSpan <= window_->getSize();
    tIsrLockOutside guard(isrLock_);
    enableOffset_.store(usable ? offset : kNotConfigured);
    maskOffset_.store(usable ? offset + 8 : kNotConfigured);
    statusOffset_.store(usable ? offset + 12 : kNotConfigured);
}

void IrqHandler::checkEnabled(tStatus& status) {
    if (status.isFatal()) return;
    if (enableOffset_.load() == kNotConfigured || !isEnabled())
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
}

void IrqHandler::enable(tStatus& status) {
    if (status.isFatal()) return;
    if (enableOffset_.load() == kNotConfigured || manager_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return;
    }
    if (isEnabled()) return;
    manager_->setFpgaInterruptHandler(this, status);
    manager_->updateFpgaInterruptEnable(status);
    window_->write32(enableOffset_.load(), 1, status);
    enabled_.store(1);
    // The mask register holds the union of the sets still awaited: waits that stayed parked across a
    // disable hear the logic again, even when a programming cleared the block's mask meanwhile. Written
    // once the handler counts itself enabled, so that an interrupt taken since (whose routine writes
    // the mask only for an enabled handler) leaves no waiter unheard.
    if (!status.isFatal()) {
        tIsrLockOutside guard(isrLock_);
        window_->write32(maskOffset_.load(), combinedMask_, status);
    }
    if (status.isFatal()) {
        // disable runs only on a clean status.
        tStatus scratch;
        disable(scratch);
    }
}

// A handler marked disabled is out of the FPGA slot: the slot is emptied on a status of its own, so a
// block that does not answer (or an offset that is no longer configured) cannot leave it registered.
void IrqHandler::disable(tStatus& status) {
    if (!isEnabled() || status.isFatal()) return;
    window_->write32(enableOffset_.load(), 0, status);
    window_->read32(enableOffset_.load(), status);
    tStatus slot;
    manager_->dropFpgaInterruptHandler(this, slot);
    status.merge(slot);
    enabled_.store(0);
}

void IrqHandler::irqNodeReserve(tStatus& status) {
    if (status.isFatal()) return;
    auto* node = new (status, true) IrqNode(status);
    if (node == nullptr) return;
    checkEnabled(status);
    if (!status.isFatal()) {
        tIsrLockOutside guard(isrLock_);
        if (nodeCount_ >= kMaxIrqNodes) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        } else {
            ++nodeCount_;
            linkTail(free_, &node->link);
            return;
        }
    }
    delete node;
}

void IrqHandler::irqNodeUnreserve(tStatus& status) {
    checkEnabled(status);
    if (status.isFatal()) return;
    IrqNode* node = nullptr;
    {
        tIsrLockOutside guard(isrLock_);
        if (!isEmpty(free_)) {
            node = nodeOf(free_.next);
            unlink(&node->link);
            --nodeCount_;
        }
    }
    delete node;
}

void IrqHandler::destroyIrqNodes() {
    for (;;) {
        IrqNode* node = nullptr;
        {
            tIsrLockOutside guard(isrLock_);
            if (isEmpty(free_)) return;
            node = nodeOf(free_.next);
            unlink(&node->link);
            --nodeCount_;
        }
        delete node;
    }
}

void IrqHandler::wakeLocked(u32 asserted, i32 abortCode, tStatus& status, const void* keep) {
    u32 remaining = 0;
    tLink* link = waiting_.next;
    while (link != &waiting_) {
        tLink* next = link->next;
        IrqNode* node = nodeOf(link);
        const u32 hit = node->waitMask & asserted;
        if ((hit != 0 || abortCode != 0) && (keep == nullptr || node->owner != keep)) {
            node->asserted = hit;
            node->abortCode = abortCode;
            unlink(link);
            node->event.signal();
        } else {
            remaining |= node->waitMask;
        }
        link = next;
    }
    combinedMask_ = remaining;
    const u32 mask = maskOffset_.load();
    if (mask != kNotConfigured && isEnabled()) window_->write32(mask, combinedMask_, status);
}

void IrqHandler::parkOnce(u32 irqs, u32 timeout, const void* owner, tWait& wait, tStatus& status) {
    if (timeout == 0) {
        const u32 asserted = window_->read32(statusOffset_.load(), status);
        const u32 result = irqStatusAnswered(window_, enableOffset_.load(), asserted, status) ? irqs & asserted : 0;
        wait.done = true;
        wait.timedOut = result == 0;
        wait.result = status.isFatal() ? 0 : result;
        return;
    }
    tIsrLockOutside guard(isrLock_);
    if (const i32 aborted = aborts_.code()) {
        QO_SET_STATUS(status, aborted);
        wait.done = true;
        return;
    }
    if (isEmpty(free_)) {
        QO_SET_STATUS(status, kStatusNoIrqNode);
        return;
    }
    IrqNode* node = nodeOf(free_.next);
    unlink(&node->link);
    node->owner = owner;
    node->waitMask = irqs;
    node->asserted = 0;
    node->abortCode = 0;
    linkTail(waiting_, &node->link);
    combinedMask_ |= irqs;
    if (isEnabled()) window_->write32(maskOffset_.load(), combinedMask_, status);
    wait.node = node;
    wait.timeout = timeout;
}

void IrqHandler::beginWait(u32 irqs, u32 timeout, tWait& wait, tStatus& status, const void* owner) {
    wait = tWait();
    if (irqs == 0 && status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    checkEnabled(status);
    while (status.isNotFatal()) {
        parkOnce(irqs, timeout, owner, wait, status);
        if (status.getCode() != kStatusNoIrqNode) break;
        status.clear();
        irqNodeReserve(status);
    }
    if (wait.node == nullptr) wait.done = true;
}

u32 IrqHandler::endWait(tWait& wait, bool* timedOut, tStatus& status) {
    *timedOut = wait.timedOut;
    IrqNode* node = static_cast<IrqNode*>(wait.node);
    if (wait.done || node == nullptr) return wait.result;
    wait.node = nullptr;
    wait.done = true;

    bool expired = false;
    if (!status.isFatal()) {
        node->event.wait(wait.timeout, true, status);
        if (status.getCode() == nQOAPALS100::kStatusWouldWait) {
            status.clear();
            expired = true;
        }
    }

    u32 result = 0;
    bool aborted = false;
    i32 code = 0;
    {
        tIsrLockOutside guard(isrLock_);
        if (status.isFatal() || expired) {
            if (node->link.next != &node->link) {
                unlink(&node->link);
                u32 remaining = 0;
                for (tLink* link = waiting_.next; link != &waiting_; link = link->next)
                    remaining |= nodeOf(link)->waitMask;
                combinedMask_ = remaining;
                // Only an enabled handler's block is the running image's: a disabled one's offset may
                // already name the block of an image a configure is about to program. enable writes the
                // mask left.
                tStatus scratch;
                const u32 mask = maskOffset_.load();
                if (mask != kNotConfigured && isEnabled()) window_->write32(mask, combinedMask_, scratch);
            }
            node->event.reset();
            result = 0;
        } else {
            result = node->asserted;
        }
        linkTail(free_, &node->link);
        code = node->abortCode != 0 ? node->abortCode : aborts_.code();
        aborted = code != 0;
    }
    *timedOut = expired;
    if (aborted) {
        *timedOut = false;
        QO_SET_STATUS(status, code);
        return 0;
    }
    if (expired && !lookAnswers(status)) {
        *timedOut = false;
        return 0;
    }
    return result;
}

// Under the ISR lock, which a configure takes to move the offset, and only while the handler is on: a
// disabled handler's offset may name the block of an image not yet programmed (or a programming may be
// under way), whose range in the running logic answers nothing of this block.
bool IrqHandler::lookAnswers(tStatus& status) {
    tStatus look;
    {
        tIsrLockOutside guard(isrLock_);
        const u32 statusOffset = statusOffset_.load();
        if (statusOffset == kNotConfigured || !isEnabled()) return true;
        tStatus read;
        const u32 asserted = window_->read32(statusOffset, read);
        if (read.isFatal()) return true;
        irqStatusAnswered(window_, enableOffset_.load(), asserted, look);
    }
    status.merge(look);
    return look.isNotFatal();
}

u32 IrqHandler::waitOnIrqs(u32 irqs, u32 timeout, bool* timedOut, tStatus& status) {
    *timedOut = false;
    tWait wait;
    beginWait(irqs, timeout, wait, status);
    return endWait(wait, timedOut, status);
}

void IrqHandler::acknowledgeIrqs(u32 irqs, tStatus& status) {
    checkEnabled(status);
    if (status.isFatal()) return;
    window_->write32(statusOffset_.load(), irqs, status);
}

bool IrqHandler::abortWaits(const void* owner, i32 code, bool client) {
    tIsrLockOutside guard(isrLock_);
    if (!aborts_.raise(owner, code, client)) return false;
    tStatus scratch;
    wakeLocked(0xFFFFFFFF, aborts_.code(), scratch);
    return true;
}

void IrqHandler::abortWaits(i32 code) {
    abortWaits(&kDeviceAbortOwner, code, false);
}

void IrqHandler::endAbort(const void* owner) {
    tIsrLockOutside guard(isrLock_);
    aborts_.end(owner);
}

void IrqHandler::abortOwnerWaits(const void* owner, i32 code) {
    if (owner == nullptr) return;
    tIsrLockOutside guard(isrLock_);
    u32 remaining = 0;
    tLink* link = waiting_.next;
    while (link != &waiting_) {
        tLink* next = link->next;
        IrqNode* node = nodeOf(link);
        if (node->owner == owner) {
            node->asserted = 0;
            node->abortCode = code != 0 ? code : nQOAPALS100::kStatusAborted;
            unlink(link);
            node->event.signal();
        } else {
            remaining |= node->waitMask;
        }
        link = next;
    }
    combinedMask_ = remaining;
    tStatus scratch;
    const u32 mask = maskOffset_.load();
    if (mask != kNotConfigured && isEnabled()) window_->write32(mask, combinedMask_, scratch);
}

void IrqHandler::endWaits(i32 code, const void* keep) {
    tIsrLockOutside guard(isrLock_);
    tStatus scratch;
    wakeLocked(0xFFFFFFFF, code != 0 ? code : nQOAPALS100::kStatusAborted, scratch, keep);
}

void IrqHandler::endParked(const tWait& wait, i32 code) {
    IrqNode* node = static_cast<IrqNode*>(wait.node);
    if (wait.done || node == nullptr) return;
    tIsrLockOutside guard(isrLock_);
    // Until its own waiter takes it back, a woken node links to itself only; its waiter answers what
    // woke it.
    if (node->link.next == &node->link) return;
    node->asserted = 0;
    node->abortCode = code != 0 ? code : nQOAPALS100::kStatusAborted;
    unlink(&node->link);
    node->event.signal();
    u32 remaining = 0;
    for (tLink* link = waiting_.next; link != &waiting_; link = link->next) remaining |= nodeOf(link)->waitMask;
    combinedMask_ = remaining;
    tStatus scratch;
    const u32 mask = maskOffset_.load();
    if (mask != kNotConfigured && isEnabled()) window_->write32(mask, combinedMask_, scratch);
}

void IrqHandler::clearAbort() {
    tIsrLockOutside guard(isrLock_);
    aborts_.endAll();
}

bool IrqHandler::isAborted() {
    tIsrLockOutside guard(isrLock_);
    return aborts_.code() != 0;
}

i32 IrqHandler::getAbortCode() {
    tIsrLockOutside guard(isrLock_);
    return aborts_.code();
}

bool IrqHandler::abortStands(const void* owner) {
    tIsrLockOutside guard(isrLock_);
    return aborts_.stands(owner);
}

u32 IrqHandler::getCombinedMask() {
    tIsrLockOutside guard(isrLock_);
    return combinedMask_;
}

u32 IrqHandler::getNodeCount() {
    tIsrLockOutside guard(isrLock_);
    return nodeCount_;
}

void IrqHandler::handleFpgaIpInterrupt() {
    const u32 mask = maskOffset_.load();
    if (mask == kNotConfigured) return;
    tStatus status;
    window_->write32(mask, 0, status);
    const u32 asserted = window_->read32(statusOffset_.load(), status);
    // A block that left the bus wakes no waiter with IRQs it never raised, but gets its waiters' mask back:
    // the write is lost while the block is gone, and unmasks them once it answers again.
    if (!irqStatusAnswered(window_, enableOffset_.load(), asserted, status) || status.isFatal()) {
        tStatus scratch;
        if (isEnabled()) window_->write32(mask, combinedMask_, scratch);
        return;
    }
    wakeLocked(asserted, 0, status);
}

}  // namespace qokova
