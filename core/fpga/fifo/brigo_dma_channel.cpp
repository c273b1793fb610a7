/*
 * Implements the BRIGO DMA channel in an interrupt and a polling variant, with a factory for each.
 * Both variants treat a read of all ones as a device that no longer answers, and both split a
 * transfer-count wait into a begin step that answers at once or arms the wait, and an end step
 * that sleeps. The interrupt variant arms a count or done notification in the channel's control
 * register and sleeps on an event, which processStatus signals from the factory's interrupt
 * dispatch; the polling variant rereads the registers in a loop instead. abort marks the channel,
 * and in the interrupt variant it also signals the event so that a sleeper wakes. The interrupt
 * factory keeps one channel per index in a table sized from the bridge geometry, while the polling
 * factory builds a new object on every call.
 */
#include "core/fpga/fifo/brigo_dma_channel.h"

#include "core/fpga/fifo/fifo_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/time.h"

namespace qokova {

using namespace nQOAPALS100;
using nVEXAK000::nQOAPAL000::tBridgeBase;
using nVEXAK000::nQOAPAL000::tTimebaseEfficient;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;

namespace {

// Divides the efficient timebase's now() by 1000; the polling loops below compare differences of
// this value against millisecond time-outs.
u64 nowMilliseconds() {
    tTimebaseEfficient::ensureInitialized();
    return tTimebaseEfficient::now() / 1000;
}

// A null record gives a null base, so the interrupt factory skips its geometry read, its table
// stays empty, and every createChannel then fails with kStatusBadSize.
void* bridgeBaseOf(const BridgeWindowRecord* bridge) {
    return bridge != nullptr ? reinterpret_cast<void*>(bridge->mappedAddress) : nullptr;
}

}  // namespace

// ---- Common part ---------------------------------------------------------------------------------

void BrigoDmaChannel::reportAbort(tStatus& status) const {
    // Leaves status untouched while no abort stands.
    if (isAborted()) QO_SET_STATUS(status, getAbortCode());
}

void BrigoDmaChannel::reportHostMemoryError(tStatus& status) {
    QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                    "The FIFO reported an error accessing host memory");
}

// The count is zeroed on failure so that no caller ever compares a target against all ones.
bool BrigoDmaChannel::readTransferCountChecked(u64& count, tStatus& status) {
    count = readTransferCount();
    if (count != ~u64{0}) return true;
    count = 0;
    QO_REPORT_ERROR(status, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "The BRIGO DMA channel %u's transfer count reads all ones: the device does not answer",
                    getIndex());
    return false;
}

// Unlike the count check, chsr keeps the all-ones value on failure.
bool BrigoDmaChannel::readStatusChecked(u32& chsr, tStatus& status) {
    chsr = readStatus();
    if (chsr != 0xFFFFFFFF) return true;
    QO_REPORT_ERROR(status, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "The BRIGO DMA channel %u's status reads all ones: the device does not answer", getIndex());
    return false;
}

// When begin answers at once (the count is already reached, an abort stands, or a read failed),
// its value is returned without any sleep.
u64 BrigoDmaChannel::waitForTransferCount(u64 count, u32 timeoutMilliseconds, bool* timedOut, tStatus& status) {
    *timedOut = false;
    bool parked = false;
    const u64 last = beginTransferCountWait(count, &parked, status);
    if (!parked) return last;
    return endTransferCountWait(count, timeoutMilliseconds, timedOut, status);
}

// ---- Interrupt variant ---------------------------------------------------------------------------

BrigoDmaChannelInterrupt::BrigoDmaChannelInterrupt(tBridgeBase bridge, u64 windowSize, u32 index,
                                                   IIsrLock* isrLock, tStatus& status)
    : BrigoDmaChannel(bridge, windowSize, index, status),
      isrLock_(isrLock),
      done_(true, 0, status),
      callback_(nullptr),
      mode_(kNotifyNone),
      targetCount_(0),
      lastCount_(0) {}

BrigoDmaChannelInterrupt::~BrigoDmaChannelInterrupt() {}

// In count mode, the event is signalled only when the count read at that moment has reached
// targetCount_. A count-reached bit that arrives before the count shows the bytes therefore does
// not wake the waiter.
void BrigoDmaChannelInterrupt::processStatus(u32 statusWord) {
    if (callback_ != nullptr) callback_->handleDmaInterrupt(getIndex(), statusWord);
    if (mode_ == kNotifyDone) {
        if ((statusWord & nb::kControlInterruptOnDoneOrError) != 0) done_.signal();
    } else if (mode_ == kNotifyCount) {
        if ((statusWord & nb::kStatusCountReached) != 0) {
            // A count of all ones wakes the waiter too: it reads the count again and fails on it.
            if (readTransferCount() >= targetCount_) done_.signal();
        }
    }
}

// The control word is read and written back with the mode's bits: a read that is no value (the card
// left the bus) writes nothing, not even the count, and the mode stays what the register was last given.
bool BrigoDmaChannelInterrupt::applyNotificationMode(u32 mode, u64 count) {
    // The ISR lock is the same one that createChannel and registerInterruptCallback take before
    // they change what the interrupt path reads.
    tIsrLockOutside guard(isrLock_);
    if (mode == kNotifyDone) {
        if (!setControl(nb::kControlInterruptOnDoneOrError)) return false;
    } else if (mode == kNotifyCount) {
        if (!setControl(nb::kControlInterruptAtCount)) return false;
        targetCount_ = count;
        setNotificationCount(count);
    } else if (!setControl(0)) {
        return false;
    }
    // mode_ changes only once the control write has gone through, so a failed write leaves
    // processStatus acting on the old mode.
    mode_ = mode;
    return true;
}

void BrigoDmaChannelInterrupt::setNotificationMode(u32 mode, u64 count, tStatus& status) {
    if (applyNotificationMode(mode, count)) return;
    QO_REPORT_ERROR(status, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "The BRIGO DMA channel %u's control reads all ones: the device does not answer", getIndex());
}

// Example: a target of 4096 with the channel at 1024 resets the event, arms the count
// notification, sets parked to true and returns 1024. A channel already at 4096 returns 4096 with
// parked set to false and nothing armed.
u64 BrigoDmaChannelInterrupt::beginTransferCountWait(u64 count, bool* parked, tStatus& status) {
    *parked = false;
    reportAbort(status);
    if (status.isFatal()) return 0;
    u64 last = 0;
    if (!readTransferCountChecked(last, status)) return 0;
    if (last >= count) return last;

    // The event is reset before arming so that a signal left over from an earlier wait cannot end
    // this one.
    done_.reset();
    setNotificationMode(kNotifyCount, count, status);
    if (status.isFatal()) return last;
    // An abort between the first look and the reset above signalled an event that is reset now.
    if (isAborted()) {
        setNotificationMode(kNotifyNone, 0, status);
        reportAbort(status);
        return last;
    }
    *parked = true;
    return last;
}

u64 BrigoDmaChannelInterrupt::endTransferCountWait(u64 count, u32 timeoutMilliseconds, bool* timedOut,
                                                   tStatus& status) {
    *timedOut = false;
    tStatus scratch;
    // The wait's result goes into scratch so it can be judged against a count read afterwards.
    done_.wait(timeoutMilliseconds, true, scratch);
    tStatus read;
    u64 last = 0;
    const bool answered = readTransferCountChecked(last, read);
    // The would-wait code is always dropped. A time-out is reported only when the count answered
    // and is still short, so if the count reaches 4096 for a target of 4096 just after the sleep
    // ends, the call returns 4096 with no time-out.
    if (scratch.getCode() == kStatusWouldWait) {
        *timedOut = answered && last < count;
        scratch.clear();
    }
    // Data that arrived with the signal is handed out rather than dropped.
    if (scratch.getCode() == kStatusWaitInterrupted && answered && last >= count && !isAborted()) scratch.clear();
    status.merge(scratch);
    status.merge(read);
    u32 chsr = 0;
    // On a real time-out, the host memory error bit adds a hardware fault to the status.
    if (*timedOut && readStatusChecked(chsr, status) && (chsr & nb::kStatusHostMemoryError) != 0)
        reportHostMemoryError(status);
    reportAbort(status);
    // The notification is turned off on every path out, so a later interrupt cannot signal an
    // event that no wait has armed.
    setNotificationMode(kNotifyNone, 0, status);
    lastCount_.store(last);
    return last;
}

// An abort ends the wait with its code, like the polling variant's.
void BrigoDmaChannelInterrupt::waitForDone(u32 timeoutMilliseconds, tStatus& status) {
    // An abort that already stands ends the call before the event is reset.
    if (status.isFatal()) return;
    reportAbort(status);
    if (status.isFatal()) return;
    done_.reset();
    setNotificationMode(kNotifyDone, 0, status);
    if (status.isFatal()) return;
    // A channel that finished before the interrupt was asked for posts nothing more: look once. A status
    // of all ones is no such word.
    u32 chsr = 0;
    if (!readStatusChecked(chsr, status)) {
        setNotificationMode(kNotifyNone, 0, status);
        return;
    }
    // An abort between the reset and the arming is caught here as well, since its signal was
    // cleared by the reset.
    if ((chsr & nb::kStatusDoneOrError) != 0 || isAborted()) done_.signal();
    done_.wait(timeoutMilliseconds, false, status);
    setNotificationMode(kNotifyNone, 0, status);
    if (isAborted()) {
        // When aborted, the abort's code replaces a time-out.
        if (status.getCode() == kStatusWouldWait) status.clear();
        reportAbort(status);
    }
}

void BrigoDmaChannelInterrupt::abort(i32 code) {
    // The flag is set before the signal, so the woken waiter already reads isAborted as true.
    markAborted(code);
    done_.signal();
}

void BrigoDmaChannelInterrupt::registerInterruptCallback(IBoardDmaInterruptHandler* handler) {
    tIsrLockOutside guard(isrLock_);
    callback_ = handler;
}

// ---- Polling variant -----------------------------------------------------------------------------

u64 BrigoDmaChannelPolling::beginTransferCountWait(u64 count, bool* parked, tStatus& status) {
    *parked = false;
    // Cleared at the start of each wait. A nonzero woken_ seen in the end loop ends the wait with
    // the count so far and no time-out.
    woken_.store(0, std::memory_order_release);
    reportAbort(status);
    if (status.isFatal()) return 0;
    u64 last = 0;
    if (!readTransferCountChecked(last, status)) return 0;
    *parked = last < count;
    return last;
}

u64 BrigoDmaChannelPolling::endTransferCountWait(u64 count, u32 timeoutMilliseconds, bool* timedOut,
                                                 tStatus& status) {
    // Busy loop with no sleep: each pass rereads the count.
    const u64 start = nowMilliseconds();
    u64 last = 0;
    for (;;) {
        const u64 elapsed = nowMilliseconds() - start;
        *timedOut = elapsed >= timeoutMilliseconds;
        if (!readTransferCountChecked(last, status)) {
            *timedOut = false;
            return 0;
        }
        if (last >= count) {
            *timedOut = false;
            reportAbort(status);
            return last;
        }
        // An abort leaves the loop like a time-out does; reportAbort below then sets its code.
        if (*timedOut || isAborted()) break;
        if (woken_.load(std::memory_order_acquire) != 0) {
            *timedOut = false;
            return last;
        }
        if (status.isFatal()) return last;
    }
    u32 chsr = 0;
    if (status.isNotFatal() && *timedOut && readStatusChecked(chsr, status) &&
        (chsr & nb::kStatusHostMemoryError) != 0) {
        reportHostMemoryError(status);
    }
    reportAbort(status);
    return last;
}

void BrigoDmaChannelPolling::waitForDone(u32 timeoutMilliseconds, tStatus& status) {
    const u64 now = nowMilliseconds();
    // The deadline saturates at all ones when now plus the time-out would overflow.
    const u64 deadline = now + timeoutMilliseconds < now ? ~u64{0} : now + timeoutMilliseconds;
    for (;;) {
        const u64 current = nowMilliseconds();
        // remaining is computed before the read and the sleep, so one more look is taken after the
        // deadline passes; a time-out of 0 still reads the status once and sleeps once.
        const u64 remaining = current < deadline ? deadline - current : 0;
        u32 chsr = 0;
        if (!readStatusChecked(chsr, status)) return;
        if ((chsr & nb::kStatusDoneOrError) != 0) {
            // A done-or-error status carrying the host memory error bit is reported as a hardware
            // fault, and the call still returns as finished.
            if ((chsr & nb::kStatusHostMemoryError) != 0) {
                QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                                "DMA completed with CHSR Error bit set. CHSR: %X", chsr);
            }
            reportAbort(status);
            return;
        }
        nQOKAL250_sleepTimeout(10000);
        if (isAborted()) {
            reportAbort(status);
            return;
        }
        if (status.isFatal()) return;
        if (remaining == 0) break;
    }
    QO_SET_STATUS(status, kStatusWouldWait);
}

// ---- Factories -----------------------------------------------------------------------------------

BrigoDmaChannelFactoryInterrupt::BrigoDmaChannelFactoryInterrupt(const BridgeWindowRecord* bridge,
                                                                 IIsrLock* isrLock, tStatus& status)
    : bridgeBase_(bridgeBaseOf(bridge)), bridgeSize_(bridge != nullptr ? bridge->size : 0), isrLock_(isrLock) {
    if (status.isFatal() || bridgeBase_ == nullptr) return;
    const u32 geometry = nQOKAL100_memoryRead32(static_cast<u8*>(bridgeBase_) + nb::kGeometry);
    // A bridge that does not answer reads all ones: no channel count (it would size the table at 32768).
    if (geometry == 0xFFFFFFFF) {
        QO_REPORT_ERROR(status, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                        "The BRIGO bridge's geometry reads all ones: the device does not answer");
        return;
    }
    // The channel count is 2 raised to bits 20 to 23 of geometry; for example, a field of 5 gives
    // 32 table slots.
    const u64 count = u64{1} << ((geometry >> 20) & 0xF);
    table_.resize(count, nullptr, status);
}

BrigoDmaChannelFactoryInterrupt::~BrigoDmaChannelFactoryInterrupt() {}

BrigoDmaChannel* BrigoDmaChannelFactoryInterrupt::createChannel(u32 index, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (index >= table_.size()) {
        QO_SET_STATUS(status, kStatusBadSize);
        return nullptr;
    }
    // The same index always returns the same object, shared by every caller that asks for it.
    if (table_[index] != nullptr) return table_[index];
    auto* channel = new (status, true) BrigoDmaChannelInterrupt(&bridgeBase_, bridgeSize_, index, isrLock_, status);
    if (channel == nullptr) return nullptr;
    if (status.isFatal()) {
        delete channel;
        return nullptr;
    }
    // The table is written under the ISR lock because handleDmaInterrupt reads it from the
    // interrupt path.
    tIsrLockOutside guard(isrLock_);
    table_[index] = channel;
    return channel;
}

void BrigoDmaChannelFactoryInterrupt::destroyChannel(BrigoDmaChannel* channel) {
    if (channel == nullptr) return;
    // A channel that is not in the table is neither removed nor deleted.
    for (u64 i = 0; i < table_.size(); ++i) {
        if (table_[i] != channel) continue;
        {
            tIsrLockOutside guard(isrLock_);
            table_[i] = nullptr;
        }
        delete channel;
        return;
    }
}

void BrigoDmaChannelFactoryInterrupt::handleDmaInterrupt(u32 channel, u32 status) {
    // Statuses for indexes outside the table, or for slots without a channel, are dropped.
    if (channel < table_.size() && table_[channel] != nullptr) table_[channel]->processStatus(status);
}

BrigoDmaChannelFactoryPolling::BrigoDmaChannelFactoryPolling(const BridgeWindowRecord* bridge)
    : bridgeBase_(bridgeBaseOf(bridge)), bridgeSize_(bridge != nullptr ? bridge->size : 0) {}

BrigoDmaChannel* BrigoDmaChannelFactoryPolling::createChannel(u32 index, tStatus& status) {
    // There is no table and no bound on index here: each call builds a separate object, and
    // destroyChannel deletes whatever it is given.
    auto* channel = new (status, true) BrigoDmaChannelPolling(&bridgeBase_, bridgeSize_, index, status);
    if (channel == nullptr) return nullptr;
    if (status.isFatal()) {
        delete channel;
        return nullptr;
    }
    return channel;
}

void BrigoDmaChannelFactoryPolling::destroyChannel(BrigoDmaChannel* channel) {
    if (channel != nullptr) delete channel;
}

}  // namespace qokova
