// DMA channels of the bridge as the FIFO layer uses them: waits until a channel has moved a number of
// bytes or has finished, with a time-out, that an abort ends with a status code. The interrupt variant
// sleeps on an event that the channel's interrupt signals; the polling variant reads the registers.
// Their factories create channels by index; the interrupt factory also routes each DMA interrupt word
// to its channel.
#pragma once

#include <atomic>

#include "core/fpga/interrupt/interrupt_interfaces.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/brigo/brigo.h"
#include "core/platform/containers/vector.h"
#include "core/platform/sync.h"

namespace qokova {

using nQOAPALS100::tStatus;
using BridgeWindowRecord = IoAccessorMappedLittleEndian::tWindowRecord;

class BrigoDmaChannel : public nVEXAK000::nQOAPAL000::tBRIGODMAChannel {
  public:
    static constexpr u32 kNoTimeLimit = 0xFFFFFFFF;

    ~BrigoDmaChannel() override {}

    // Waits until the channel reports done or error.
    virtual void waitForDone(u32 timeoutMilliseconds, tStatus& status) = 0;
    // Waits until the cumulative transfer count reaches count; returns the count last read. A time-out
    // sets no code: timedOut tells.
    virtual u64 waitForTransferCount(u64 count, u32 timeoutMilliseconds, bool* timedOut, tStatus& status);
    // waitForTransferCount in two steps, so that the caller can hold its locks across the first look and
    // the arming of the notification but not across the sleep. beginTransferCountWait answers at once
    // (count reached, abort) with *parked false, or arms the wait with *parked true; then exactly one
    // endTransferCountWait sleeps and answers. The sleep is interruptible: a signal ends it with -52025.
    virtual u64 beginTransferCountWait(u64 count, bool* parked, tStatus& status) = 0;
    virtual u64 endTransferCountWait(u64 count, u32 timeoutMilliseconds, bool* timedOut, tStatus& status) = 0;
    // Every wait, now and until clearAbort, ends with code.
    virtual void abort(i32 code) = 0;
    virtual void clearAbort() = 0;
    // Ends the transfer-count wait armed now as though its time-out had not passed yet: it answers the
    // count it reads, without a code. A wait armed later is not touched.
    virtual void wake() = 0;
    virtual void registerInterruptCallback(IBoardDmaInterruptHandler* handler) = 0;

    // The cumulative transfer count, false with -52018 when it reads all ones: no channel moves 2^64 - 1
    // bytes, so the device did not answer (it may have left the bus).
    bool readTransferCountChecked(u64& count, tStatus& status);
    // The channel status (CHSR), false with -52018 when it reads all ones, a word the chip never shows
    // (its link-ready, done and error bits all at once).
    bool readStatusChecked(u32& chsr, tStatus& status);

    bool isAborted() const { return aborted_.load(std::memory_order_acquire) != 0; }
    i32 getAbortCode() const { return abortCode_.load(std::memory_order_relaxed); }

  protected:
    BrigoDmaChannel(nVEXAK000::nQOAPAL000::tBridgeBase bridge, u64 windowSize, u32 index, tStatus& status)
        : tBRIGODMAChannel(bridge, windowSize, index, status), aborted_(0), abortCode_(0) {}

    // The code is published before the flag, so a waiter that sees the flag sees the code.
    void markAborted(i32 code) {
        abortCode_.store(code, std::memory_order_relaxed);
        aborted_.store(1, std::memory_order_release);
    }
    // Sets the abort code in the status when the channel is aborted.
    void reportAbort(tStatus& status) const;
    // The host-memory error of a timed-out wait: message and -63150.
    void reportHostMemoryError(tStatus& status);

    std::atomic<u8> aborted_;
    std::atomic<i32> abortCode_;
};

class BrigoDmaChannelInterrupt : public BrigoDmaChannel {
  public:
    enum NotificationMode : u32 { kNotifyNone = 0, kNotifyCount = 1, kNotifyDone = 2 };

    BrigoDmaChannelInterrupt(nVEXAK000::nQOAPAL000::tBridgeBase bridge, u64 windowSize, u32 index,
                             IIsrLock* isrLock, tStatus& status);
    ~BrigoDmaChannelInterrupt() override;

    // Interrupt context, under the ISR lock.
    void processStatus(u32 statusWord) override;

    void waitForDone(u32 timeoutMilliseconds, tStatus& status) override;
    u64 beginTransferCountWait(u64 count, bool* parked, tStatus& status) override;
    u64 endTransferCountWait(u64 count, u32 timeoutMilliseconds, bool* timedOut, tStatus& status) override;
    void abort(i32 code) override;
    void clearAbort() override { aborted_.store(0, std::memory_order_release); }
    void wake() override { done_.signal(); }
    void registerInterruptCallback(IBoardDmaInterruptHandler* handler) override;

    u32 getNotificationMode() const { return mode_; }

  private:
    bool applyNotificationMode(u32 mode, u64 count);
    // -52018 when the control register's read is no value (nothing written then).
    void setNotificationMode(u32 mode, u64 count, tStatus& status);

    IIsrLock* isrLock_;
    nVEXAK000::nQOAPAL000::tEvent done_;
    IBoardDmaInterruptHandler* callback_;
    u32 mode_;
    u64 targetCount_;             // under the ISR lock
    std::atomic<u64> lastCount_;  // the count the last wait returned
};

class BrigoDmaChannelPolling : public BrigoDmaChannel {
  public:
    BrigoDmaChannelPolling(nVEXAK000::nQOAPAL000::tBridgeBase bridge, u64 windowSize, u32 index, tStatus& status)
        : BrigoDmaChannel(bridge, windowSize, index, status) {}
    ~BrigoDmaChannelPolling() override {}

    void waitForDone(u32 timeoutMilliseconds, tStatus& status) override;
    u64 beginTransferCountWait(u64 count, bool* parked, tStatus& status) override;
    // Polls the count until it is reached, the time-out passes or an abort comes (no sleep to interrupt).
    u64 endTransferCountWait(u64 count, u32 timeoutMilliseconds, bool* timedOut, tStatus& status) override;
    void abort(i32 code) override { markAborted(code); }
    void clearAbort() override { aborted_.store(0, std::memory_order_release); }
    void wake() override { woken_.store(1, std::memory_order_release); }
    void registerInterruptCallback(IBoardDmaInterruptHandler*) override {}

  private:
    // Set by wake, cleared as a wait is armed.
    std::atomic<u8> woken_{0};
};

class IDmaChannelFactory : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IDmaChannelFactory() {}
    virtual BrigoDmaChannel* createChannel(u32 index, tStatus& status) = 0;
    virtual void destroyChannel(BrigoDmaChannel* channel) = 0;
};

class BrigoDmaChannelFactoryInterrupt : public IDmaChannelFactory, public IBoardDmaInterruptHandler {
  public:
    // Both bases are heap objects: allocation and deletion go through one of them.
    using IDmaChannelFactory::operator new;
    using IDmaChannelFactory::operator delete;

    // One table entry per channel the bridge has (1 << bits 20-23 of its register 12).
    BrigoDmaChannelFactoryInterrupt(const BridgeWindowRecord* bridge, IIsrLock* isrLock, tStatus& status);
    // Channels still in the table belong to their FIFOs and are not deleted here.
    ~BrigoDmaChannelFactoryInterrupt() override;

    // The channel at index, made on first use; -52005 beyond the bridge's channels.
    BrigoDmaChannel* createChannel(u32 index, tStatus& status) override;
    void destroyChannel(BrigoDmaChannel* channel) override;
    // Interrupt context, under the ISR lock: the word goes to the channel it names, if there is one.
    void handleDmaInterrupt(u32 channel, u32 status) override;

    u64 getChannelCount() const { return table_.size(); }

  private:
    void* bridgeBase_;  // the slot the platform channel reads the bridge's base from
    u64 bridgeSize_;    // the window's length, which every channel location is checked against
    IIsrLock* isrLock_;
    qohtl::Vector<BrigoDmaChannel*> table_;
};

class BrigoDmaChannelFactoryPolling : public IDmaChannelFactory {
  public:
    explicit BrigoDmaChannelFactoryPolling(const BridgeWindowRecord* bridge);
    ~BrigoDmaChannelFactoryPolling() override {}

    // A new channel on every call.
    BrigoDmaChannel* createChannel(u32 index, tStatus& status) override;
    void destroyChannel(BrigoDmaChannel* channel) override;

  private:
    void* bridgeBase_;
    u64 bridgeSize_;
};

}  // namespace qokova
