// Register-level drivers of the Brigo bridge chip: one DMA channel, and the interrupt unit that merges
// the FPGA's and the channels' interrupts into the device's one interrupt, plain or with its queue in
// host memory (status pages). They hold no policy; the FPGA kernel's FIFO channels and interrupt
// managers build on them.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/dma/dma.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

// Byte offsets of the bridge registers in its window.
namespace nBRIGO {
constexpr u64 kGeometry = 12;     // bits 12-15 log2 chunk size, 16-19 log2 block size, 20-23 log2 channels
constexpr u64 kChannelBase = 28;  // offset of channel 0's register block
constexpr u64 kInterruptControl = 92;
constexpr u64 kInterruptStatus = 96;
constexpr u64 kInterruptQueue = 104;
constexpr u64 kStatusPageControl = 948;
constexpr u64 kStatusPageAddress = 952;  // 64-bit
constexpr u64 kStatusPageWords = 960;    // eight 64-bit words

// Channel register block.
constexpr u64 kChannelWord32 = 32;
constexpr u64 kChannelWord40 = 40;
constexpr u64 kChannelWord48 = 48;
constexpr u64 kChannelWord52 = 52;
constexpr u64 kChannelLinkAddress = 72;  // 64-bit
constexpr u64 kChannelLinkLength = 80;
constexpr u64 kChannelControl = 84;
constexpr u64 kChannelOperation = 88;
constexpr u64 kChannelStatus = 96;
constexpr u64 kChannelNotificationCount = 144;  // 64-bit
constexpr u64 kChannelTransferCount = 160;      // 64-bit
constexpr u64 kChannelRegisterSpan = kChannelTransferCount + 8;  // every register a channel uses

constexpr u32 kOpStart = 1;
constexpr u32 kOpStop = 2;
constexpr u32 kOpStartWithFlag = 5;
constexpr u32 kOpLoadNotificationCount = 0x2000000;
constexpr u32 kOpStoppedBit = 0x2;  // read of the operation register

constexpr u32 kStatusLinkReady = 0x4000;
constexpr u32 kStatusDoneOrError = 0x0C008000;
constexpr u32 kStatusDone = 0x4000000;
constexpr u32 kStatusError = 0x8000;
constexpr u32 kStatusHostMemoryError = 0x8000000;
constexpr u32 kStatusCountReached = 0x2000000;

constexpr u32 kControlInterruptOnDoneOrError = 0x4008000;
constexpr u32 kControlInterruptAtCount = 0x2000000;

constexpr u32 kInterruptOutputOn = 0x80000000;
constexpr u32 kInterruptOutputOff = 0x40000000;
constexpr u32 kInterruptControlIdle = 0x54000500;
constexpr u32 kInterruptAcknowledgeStatusPages = 0x80000001;

// Interrupt source masks for configure, and the bits of a queued interrupt word.
constexpr u32 kSource100 = 0x100;
constexpr u32 kSourceFpga = 0x200;
constexpr u32 kSourceBoard = 0x800;
constexpr u32 kSource1000000 = 0x1000000;
constexpr u32 kSource2000000 = 0x2000000;
constexpr u32 kSourceDMA = 0x10000000;
constexpr u32 kWordMoreFollow = 0x40000000;
constexpr u32 kWordChannelMask = 0x3FFF;
}  // namespace nBRIGO

// The bridge's register window is reached through the slot that holds its mapped base address (the
// I/O accessor's), read again at every access.
using tBridgeBase = void* const*;

class tBRIGODMAChannel : public tHeapObject {
  public:
    struct tLink {
        u64 busAddress;
        u32 length;
    };

    // Locates channel index's register block in the bridge's window of windowSize bytes and resets
    // the channel. The location the bridge reports is checked against the window before any access:
    // a block (or the channel registers) outside it sets -52018. With an error in the status, given
    // or set, the channel stays unattached (getBlock() null) and must not be used.
    tBRIGODMAChannel(tBridgeBase bridge, u64 windowSize, u32 index, tStatus& status);
    // The same without a status: a location outside the window leaves the channel unattached.
    tBRIGODMAChannel(tBridgeBase bridge, u64 windowSize, u32 index);
    tBRIGODMAChannel(void* block, u64 blockSize, u32 index);
    virtual ~tBRIGODMAChannel() {}

    void attach(void* block, u64 blockSize);
    void reset();
    // Replaces the control bits 12, 13, 15 and 24-27 by bits (others given are ORed in), keeping the rest
    // as the register reads. A read of the register that is no value (the card left the bus) writes
    // nothing and keeps the cache: false. True when written, or when bits were the cached value.
    bool setControl(u32 bits);
    void start(const tLink& link, bool flag);
    u64 readTransferCount();
    void setNotificationCount(u64 count);
    // False, with nothing written, when the control register's read is no value (as setControl).
    bool configureTransfer(u32 bits, u32 word48, u64 word32, u32 word52, u64 word40);
    // The channel status register (CHSR).
    u32 readStatus();

    virtual void deactivate();
    virtual void reactivate();
    virtual void processStatus(u32 statusWord);

    bool isRunning() const { return running_ != 0; }
    bool isAttached() const { return block_ != nullptr; }
    u32 getIndex() const { return index_; }
    u8* getBlock() const { return block_; }
    u64 getBlockSize() const { return blockSize_; }
    u32 getCachedControl() const { return control_; }

  protected:
    // False (nothing attached, nothing written) when the block is not wholly inside the window.
    bool locate(tBridgeBase bridge, u64 windowSize);
    bool readControl(u32& value);

    u8* block_;
    u64 blockSize_;
    u8 running_;
    u32 index_;
    u32 control_;
};

class tBRIGOInterruptManager : public tHeapObject {
  public:
    tBRIGOInterruptManager(tBridgeBase bridge, bool messageSignalled);
    virtual ~tBRIGOInterruptManager();

    virtual void deactivate();
    virtual void reactivate();
    virtual bool recognizeInterrupt();
    virtual void configure(u32 sourceMask);
    virtual u32 dequeueInterrupt();
    virtual void acknowledgeInterrupts();

    // The interrupt control word that configure writes for a source mask.
    static u32 controlWord(u32 sourceMask);
    bool isMessageSignalled() const { return messageSignalled_ != 0; }

  protected:
    u8* base() const { return static_cast<u8*>(*bridge_); }
    u32 read32(u64 offset) const;
    void write32(u64 offset, u32 value) const;

    tBridgeBase bridge_;
    u8 messageSignalled_;
};

// The variant whose interrupt queue the bridge writes into host memory: 2 x q queue words, then s
// 64-bit status words.
class tBRIGOInterruptManagerISP : public tBRIGOInterruptManager {
  public:
    tBRIGOInterruptManagerISP(tBridgeBase bridge, tDMAConfiguration& configuration, u32 statusSize,
                              u32 queueSize, bool messageSignalled, tStatus& status);
    ~tBRIGOInterruptManagerISP() override;

    void deactivate() override;
    void reactivate() override;
    bool recognizeInterrupt() override;
    u32 dequeueInterrupt() override;
    void acknowledgeInterrupts() override;

    void enableStatusPages();
    void disableStatusPages();

    bool isEnabled() const { return enabled_ != 0; }
    u32 getQueueLength() const { return queueLength_; }
    // The status words after the queue (null when the buffer could not be had).
    const volatile u64* getStatusWords() const;
    u32 getStatusWordCount() const { return statusSize_; }
    tStandardDMAMap& getMap() { return map_; }

  private:
    tDMAConfiguration* configuration_;
    tPageList buffer_;
    tStandardDMAMap map_;
    u8* kernelMapping_;  // what the layer mapped (page start)
    volatile u32* kernel_;
    u64 bufferBytes_;
    u32 statusSize_;
    u32 queueLength_;
    u32 readIndex_;
    u8 enabled_;
};

}  // namespace nVEXAK000::nQOAPAL000
