// One DMA FIFO of the board: the host buffer described to the bridge as a scatter-gather ring, the
// bridge channel that runs it, and the FIFO's register block in the FPGA window (control, status, bytes
// handed to the FPGA). Start and stop follow a fixed handshake between the two sides; a request for n
// bytes becomes a wait on the channel's cumulative transfer count.
#pragma once

#include <atomic>

#include "core/fpga/fifo/brigo_dma_channel.h"
#include "core/platform/brigo/brigo_sgl.h"
#include "core/platform/dma/dma.h"

namespace qokova {

using nVEXAK000::nQOAPAL000::tPageList;

class IBoardFifo : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IBoardFifo() {}
    // The host buffer (null: forget the current one).
    virtual void setBuffer(tPageList* pages, tStatus& status) = 0;
    virtual void start(tStatus& status) = 0;
    virtual void stop(tStatus& status) = 0;
    // Cumulative bytes the host may use once bytes are available: ring space (host to FPGA) or data
    // (FPGA to host).
    virtual u64 acquire(u64 bytes, u32 timeoutMilliseconds, bool* timedOut, tStatus& status) = 0;
    virtual void release(u64 bytes, tStatus& status) = 0;
    // acquire in two steps: beginAcquire answers at once (parked false) or arms the wait (parked true),
    // then one endAcquire sleeps and answers. The caller's locks may be held across beginAcquire only.
    struct tAcquire {
        u64 bytes;
        u64 base;    // added to the channel's count in the answer
        u64 target;  // channel count the wait is for
        u32 timeout;
        bool parked;
    };
    virtual u64 beginAcquire(u64 bytes, u32 timeoutMilliseconds, tAcquire& wait, tStatus& status) {
        wait = tAcquire{bytes, 0, bytes, timeoutMilliseconds, status.isNotFatal()};
        return 0;
    }
    virtual u64 endAcquire(tAcquire& wait, bool* timedOut, tStatus& status) {
        return acquire(wait.bytes, wait.timeout, timedOut, status);
    }
    virtual void setMode(u32 mode, tStatus& status) = 0;
    // Only writes registers and aborts the channel, so that it can wake a waiting acquire.
    virtual void abort(i32 code) = 0;
    // Wakes the acquire armed now (its answer is then the caller's to give) and leaves nothing behind:
    // later waits go on as before.
    virtual void wakeWait() = 0;
    // The abort's end, with the FIFO's mutex held: what abort did to the logic beyond the flag ends with
    // it (a whole-buffer transfer it ended that still runs is handed over again).
    virtual void clearAbort() = 0;
    virtual bool isAborted() const { return false; }
    // The code of the abort that stands, 0 while none does.
    virtual i32 getAbortCode() const { return 0; }
    // True from the channel's start until a stop saw it stopped: its ring may still be written.
    virtual bool mayStillRun() const { return false; }
};

// The FPGA side of a DMA FIFO: its register block.
class FpgaDmaChannelBrigo {
  public:
    static constexpr u32 kControl = 0;
    static constexpr u32 kStatus = 4;
    static constexpr u32 kHandOver = 8;
    static constexpr u32 kBlockSize = 12;

    static constexpr u32 kControlReset = 1;
    static constexpr u32 kControlEnable = 2;
    static constexpr u32 kControlDisable = 4;
    static constexpr u32 kControlPrepareRestart = 0x10;
    static constexpr u32 kControlEndWholeBuffer = 0x200;
    static constexpr u32 kControlWholeBuffer = 0x400;
    static constexpr u32 kStatusResetDone = 0x1;
    static constexpr u32 kStatusDisabled = 0x2;

    explicit FpgaDmaChannelBrigo(u8* registers) : registers_(registers) {}
    void writeControl(u32 value);
    u32 readStatus();
    void handOver(u32 bytes);
    // Busy-polls the status for bit within the handshake limit; message and -63150 on time-out.
    void waitForDisabled(tStatus& status);
    void waitForReset(tStatus& status);
    u8* getRegisters() const { return registers_; }

  private:
    u8* registers_;
};

class BoardFifoBrigo : public IBoardFifo {
  public:
    enum Mode : u32 { kModeWholeBuffer = 1, kModeStream = 2 };

    // registers: the FIFO's block in the FPGA window, windowRest bytes before the window ends.
    BoardFifoBrigo(u32 channel, u8 direction, nVEXAK000::nQOAPAL000::tDMAConfiguration* configuration,
                   u8* registers, u64 windowRest, u32 chunkSize, IDmaChannelFactory* channelFactory,
                   tStatus& status);
    ~BoardFifoBrigo() override;

    void setBuffer(tPageList* pages, tStatus& status) override;
    void start(tStatus& status) override;
    void stop(tStatus& status) override;
    u64 acquire(u64 bytes, u32 timeoutMilliseconds, bool* timedOut, tStatus& status) override;
    void release(u64 bytes, tStatus& status) override;
    u64 beginAcquire(u64 bytes, u32 timeoutMilliseconds, tAcquire& wait, tStatus& status) override;
    u64 endAcquire(tAcquire& wait, bool* timedOut, tStatus& status) override;
    void setMode(u32 mode, tStatus& status) override;
    void abort(i32 code) override;
    void wakeWait() override;
    void clearAbort() override;
    bool isAborted() const override { return channel_ != nullptr && channel_->isAborted(); }
    i32 getAbortCode() const override;
    bool mayStillRun() const override { return channelRunning_ != 0; }

    BrigoDmaChannel* getChannel() const { return channel_; }
    u32 getChannelIndex() const { return channelIndex_; }
    u64 getBufferSize() const { return bufferSize_; }
    u8 getDirection() const { return direction_; }
    bool isWholeBufferMode() const { return wholeBufferMode_.load() != 0; }

  private:
    friend class BoardFifoFactoryBrigo;
    friend class KeptRings;

    void startChannel(tStatus& status);
    void checkResetTook(tStatus& status);
    u64 ringSpace(u64 moved, tStatus& status);
    static bool answered(const tStatus& status);
    void waitForChannelStopped(tStatus& status);
    void waitForLinkReady(tStatus& status);
    // A start that failed after the channel was started stops it; one that does not stop is reported.
    void stopAfterFailedStart(tStatus& status);
    // The whole-buffer controls (0x400 hand-over, 0x200 end), each written with the record of whether an
    // end came since the last hand-over; abort writes without the FIFO's mutex, so both go under a lock
    // of their own and the record is always the last write's.
    void writeWholeBuffer(u32 control);
    // 0x400 again, but only when a 0x200 was written since the last hand-over.
    void handOverAgainAfterEnd();

    IDmaChannelFactory* channelFactory_;
    BrigoDmaChannel* channel_;
    FpgaDmaChannelBrigo fpga_;
    u64 windowRest_;
    u64 bufferSize_;
    nVEXAK000::nQOAPAL000::tBRIGOSGL chain_;
    nVEXAK000::nQOAPAL000::tStandardDMAMap map_;
    u8 direction_;
    // Written under the FIFO's mutex; abort reads it without that mutex (an acquire may hold it while
    // it waits), so it is atomic.
    std::atomic<u8> wholeBufferMode_;
    u8 wholeBufferReleased_;
    // Guards the two below it (writeWholeBuffer).
    std::atomic<u8> wholeBufferLock_;
    // 1 once 0x200 was written after the last 0x400.
    u8 endedSinceHandOver_;
    u8 chainBuilt_;
    u64 releasedTotal_;
    u32 channelIndex_;
    // Set before the channel's start is written, cleared once a stop saw it stopped; under the FIFO's
    // mutex (or the factory's, once the FIFO is retired).
    u8 channelRunning_;
    // While retired (BoardFifoFactoryBrigo) or kept (KeptRings): the pages the channel may still write,
    // and the next one.
    tPageList* retiredPages_;
    BoardFifoBrigo* nextRetired_;
};

// The rings of FIFOs whose channels still ran when their board went: the FIFO (its descriptor chain and
// DMA map) with its pages, detached from the board's channel and FPGA registers. Whoever holds it
// outlives the boards (the device across its stops and starts), so that the next board's FIFO factory
// takes them back: it gives none of those channel indexes out, and frees each ring once a stop of its
// channel succeeds.
class KeptRings {
  public:
    KeptRings();
    // Rings still here have no board left to stop their channels: they are leaked and reported.
    ~KeptRings();
    KeptRings(const KeptRings&) = delete;
    KeptRings& operator=(const KeptRings&) = delete;

    u64 getCount();

  private:
    friend class BoardFifoFactoryBrigo;

    // False (nothing taken) without a mutex.
    bool keep(BoardFifoBrigo* fifo);
    // Every ring kept, as a list the caller now owns.
    BoardFifoBrigo* takeAll();

    void* mutex_;
    BoardFifoBrigo* kept_;
};

class IBoardFifoFactory : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IBoardFifoFactory() {}
    virtual IBoardFifo* createFifo(u32 channel, u32 registerOffset, u8 direction, tStatus& status) = 0;
    virtual void destroyFifo(IBoardFifo* fifo) = 0;
    // Takes a FIFO of its own whose channel did not stop, with the pages it may still write (may be
    // null): both stay out of use, the channel's index too, until a stop of the channel succeeds, and
    // are freed then. -63150 (the FIFO is kept).
    virtual void retireFifo(IBoardFifo* fifo, tPageList* pages, tStatus& status) = 0;
    // Stops the retired FIFOs' channels again and frees those that stop; -63150 while one still runs.
    virtual void settleRetiredFifos(tStatus& status) = 0;
    // Whether channel's index may go to a new FIFO (createFifo asks the same): the retired FIFOs on it
    // are stopped again and freed when they stop; -63150 while one still runs.
    virtual void checkChannelFree(u32 channel, tStatus& status) = 0;
};

class BoardFifoFactoryBrigo : public IBoardFifoFactory {
  public:
    // kept (may be null) outlives the factory: it hands over the rings an earlier board kept, and takes
    // those this factory still keeps at its end.
    BoardFifoFactoryBrigo(nVEXAK000::nQOAPAL000::tDMAConfiguration* configuration,
                          const BridgeWindowRecord* bridge, const BridgeWindowRecord* fpgaWindow,
                          IDmaChannelFactory* channelFactory, KeptRings* kept = nullptr);
    // A retired FIFO whose channel still does not stop goes to the kept rings, or without them is
    // leaked, with its pages, and reported: they are never freed under a channel that may write them.
    ~BoardFifoFactoryBrigo() override;

    // The FIFO's register block must lie inside the FPGA window (-52005, nothing built). The FIFO is
    // returned even when its construction set an error; null only when nothing was allocated. A channel
    // whose retired or kept FIFO still runs is not given out again, nor one that does not read as
    // stopped once the new FIFO's channel has been reset (-63150, nothing built).
    IBoardFifo* createFifo(u32 channel, u32 registerOffset, u8 direction, tStatus& status) override;
    void destroyFifo(IBoardFifo* fifo) override;
    void retireFifo(IBoardFifo* fifo, tPageList* pages, tStatus& status) override;
    void settleRetiredFifos(tStatus& status) override;
    void checkChannelFree(u32 channel, tStatus& status) override;

    u32 getChunkSize() const { return chunkSize_; }
    u64 getRetiredCount();

  private:
    // Under the retired list's mutex: stops the retired FIFOs (those on channel only, unless it is
    // kAllChannels) and frees those that stop; -63150 when one of them still runs.
    static constexpr u32 kAllChannels = 0xFFFFFFFF;
    void settleLocked(u32 channel, tStatus& status);
    // Under the retired list's mutex: moves the rings kept from earlier boards to the retired list, each
    // with a channel of this board's to stop it through; one for which no channel can be made stays
    // kept, and its index is refused (the status says why).
    void adoptKeptLocked(u32 channel, tStatus& status);
    static void freeRetired(BoardFifoBrigo* fifo);
    // The bridge's chunk size, once it answers.
    void readChunkSize(tStatus& status);

    // Guards the retired list (creation failure: nothing is kept, a retired FIFO is leaked at once).
    void* retiredMutex_;
    BoardFifoBrigo* retired_;
    KeptRings* kept_;
    nVEXAK000::nQOAPAL000::tDMAConfiguration* configuration_;
    const BridgeWindowRecord* fpgaWindow_;
    const BridgeWindowRecord* bridge_;  // null: none given; the chunk size stays 0
    u32 chunkSize_;
    IDmaChannelFactory* channelFactory_;
};

}  // namespace qokova
