#include "core/fpga/fifo/board_fifo.h"

#include "core/fpga/fifo/fifo_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/time.h"

namespace qokova {

using namespace nQOAPALS100;
using namespace nVEXAK000::nQOAPAL000;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;

namespace {

// Every handshake of the FIFO polls one register without sleeping for up to a second, then looks once
// more after the deadline.
using HandshakeTimeout = tTimeout<tTimeWasterSpin, tTimebaseEfficient>;
constexpr u64 kHandshakeMilliseconds = 1000;

// What a read answers once the device has left the bus.
constexpr u32 kAllOnes = 0xFFFFFFFF;

// A handshake's register answered, timed out, or read all ones: a word with every bit set is none the
// register shows (the FIFO status has two bits, the channel status never shows link ready with done and
// error), so the device did not answer and the bit it seems to show is no answer either.
enum class Handshake { kSet, kTimedOut, kNoAnswer };

template <typename Read>
Handshake pollBit(Read read, u32 bit, u32& last) {
    HandshakeTimeout timeout(kHandshakeMilliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    for (bool expired = false;; expired = timeout.hasExpired()) {
        last = read();
        if (last == kAllOnes) return Handshake::kNoAnswer;
        if ((last & bit) != 0) return Handshake::kSet;
        if (expired) return Handshake::kTimedOut;
    }
}

void reportNoAnswer(const char* what, tStatus& status) {
    QO_REPORT_ERROR(status, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "%s reads all ones: the device does not answer", what);
}

// The bridge channel's own word on whether it stopped. A read of all ones is no such word: the device
// may have left the bus, or only this read failed, and the channel may still write host memory. It
// ends the wait at once, unanswered, so that the ring stays and no removal waits out the time limit.
bool pollChannelStopped(u8* block, u32& last) {
    u8* operation = block + nb::kChannelOperation;
    HandshakeTimeout timeout(kHandshakeMilliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    for (bool expired = false;; expired = timeout.hasExpired()) {
        last = nQOKAL100_memoryRead32(operation);
        if (last == kAllOnes) return false;
        if ((last & nb::kOpStoppedBit) != 0) return true;
        if (expired) return false;
    }
}

void reportNotStopped(u32 channel, u32 last, tStatus& status) {
    if (last == kAllOnes) {
        QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                        "The BRIGO DMA channel %u reads all ones: it is not known to have stopped", channel);
    } else {
        QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                        "Timed out waiting for the BRIGO DMA channel %u to stop. %#x.", channel, last);
    }
}

constexpr u64 kFourGiB = u64{1} << 32;

}  // namespace

// ---- FPGA side -----------------------------------------------------------------------------------

void FpgaDmaChannelBrigo::writeControl(u32 value) {
    nQOKAL100_memoryWrite32(registers_ + kControl, value);
}

u32 FpgaDmaChannelBrigo::readStatus() {
    return nQOKAL100_memoryRead32(registers_ + kStatus);
}

void FpgaDmaChannelBrigo::handOver(u32 bytes) {
    nQOKAL100_memoryWrite32(registers_ + kHandOver, bytes);
}

void FpgaDmaChannelBrigo::waitForDisabled(tStatus& status) {
    if (status.isFatal()) return;
    u32 last = 0;
    const Handshake seen = pollBit([this] { return readStatus(); }, kStatusDisabled, last);
    if (seen == Handshake::kNoAnswer) {
        reportNoAnswer("The FPGA's DMA channel status", status);
    } else if (seen == Handshake::kTimedOut) {
        QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                        "Timed out waiting for the FPGA to disable DMA channel");
    }
}

void FpgaDmaChannelBrigo::waitForReset(tStatus& status) {
    if (status.isFatal()) return;
    u32 last = 0;
    const Handshake seen = pollBit([this] { return readStatus(); }, kStatusResetDone, last);
    if (seen == Handshake::kNoAnswer) {
        reportNoAnswer("The FPGA's DMA channel status", status);
    } else if (seen == Handshake::kTimedOut) {
        QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                        "Timed out waiting for the FPGA to reset DMA channel");
    }
}

// ---- Board FIFO ----------------------------------------------------------------------------------

BoardFifoBrigo::BoardFifoBrigo(u32 channel, u8 direction, tDMAConfiguration* configuration, u8* registers,
                               u64 windowRest, u32 chunkSize, IDmaChannelFactory* channelFactory,
                               tStatus& status)
    : channelFactory_(channelFactory),
      channel_(nullptr),
      fpga_(registers),
      windowRest_(windowRest),
      bufferSize_(0),
      map_(configuration),
      direction_(direction),
      wholeBufferMode_(0),
      wholeBufferReleased_(0),
      wholeBufferLock_(0),
      endedSinceHandOver_(0),
      chainBuilt_(0),
      releasedTotal_(0),
      channelIndex_(channel),
      channelRunning_(0),
      retiredPages_(nullptr),
      nextRetired_(nullptr) {
    if (direction > 1) QO_SET_STATUS(status, kStatusBadSize);
    chain_.initialize(configuration, chunkSize, status);
    if (status.isNotFatal() && channelFactory_ != nullptr)
        channel_ = channelFactory_->createChannel(channel, status);
}

BoardFifoBrigo::~BoardFifoBrigo() {
    if (channelFactory_ != nullptr) channelFactory_->destroyChannel(channel_);
    map_.unmap();
    map_.freeSGL();
}

void BoardFifoBrigo::setBuffer(tPageList* pages, tStatus& status) {
    if (pages != nullptr && pages->size >= kFourGiB && wholeBufferMode_.load() == 0) {
        QO_SET_STATUS(status, fifo::kStatusBufferTooLarge);
    }
    // The ring stays mapped while the channel may still walk it.
    if (status.isNotFatal() && channelRunning_ != 0) {
        QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                        "The BRIGO DMA channel %u may still run: its ring stays", channelIndex_);
    }
    if (status.isFatal()) return;
    map_.unmap();
    map_.freeSGL();
    chain_.reset();
    chainBuilt_ = 0;
    if (pages == nullptr) return;
    map_.map(*pages, 0, pages->size, direction_ == 0 ? 1 : 0, status);
    chain_.addDMAMapSegments(map_, status);
    chain_.finalizeRing(status);
    if (status.isFatal()) {
        bufferSize_ = 0;
        map_.unmap();
        map_.freeSGL();
        chain_.reset();
        return;
    }
    bufferSize_ = pages->size;
    chainBuilt_ = 1;
}

void BoardFifoBrigo::waitForLinkReady(tStatus& status) {
    if (status.isFatal()) return;
    u32 last = 0;
    const Handshake seen = pollBit([this] { return channel_->readStatus(); }, nb::kStatusLinkReady, last);
    if (seen == Handshake::kNoAnswer) {
        reportNoAnswer("The BRIGO DMA channel status", status);
    } else if (seen == Handshake::kTimedOut) {
        QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                        "Timed out waiting for the BRIGO link ready. %#x.", last);
    }
}

void BoardFifoBrigo::waitForChannelStopped(tStatus& status) {
    if (status.isFatal()) return;
    u32 last = 0;
    if (!pollChannelStopped(channel_->getBlock(), last)) reportNotStopped(channelIndex_, last, status);
}

// A reset leaves the channel stopped with a transfer count of 0. One that did not take (the channel
// dropped it) would hand the count of whoever ran the channel before to this FIFO's client as data of
// its own ring: the start is refused and nothing is started.
void BoardFifoBrigo::checkResetTook(tStatus& status) {
    if (status.isFatal()) return;
    const u32 operation = nQOKAL100_memoryRead32(channel_->getBlock() + nb::kChannelOperation);
    if (operation == kAllOnes) {
        reportNoAnswer("The BRIGO DMA channel's operation register", status);
        return;
    }
    u64 count = 0;
    if (!channel_->readTransferCountChecked(count, status)) return;
    if ((operation & nb::kOpStoppedBit) != 0 && count == 0) return;
    QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                    "The BRIGO DMA channel %u did not reset: it reads %#x with %llu bytes moved", channelIndex_,
                    operation, static_cast<unsigned long long>(count));
}

void BoardFifoBrigo::startChannel(tStatus& status) {
    if (status.isFatal()) return;
    const tBRIGOSGL::tLink link = chain_.getLinkAddress();
    channelRunning_ = 1;
    channel_->start(tBRIGODMAChannel::tLink{link.busAddress, link.length}, false);
    (void)nQOKAL100_memoryRead32(channel_->getBlock());
    waitForLinkReady(status);
}

void BoardFifoBrigo::start(tStatus& status) {
    if (status.isFatal()) return;
    if (chainBuilt_ == 0 || channel_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    fpga_.writeControl(FpgaDmaChannelBrigo::kControlDisable);
    fpga_.waitForDisabled(status);
    if (status.isFatal()) return;
    fpga_.writeControl(FpgaDmaChannelBrigo::kControlPrepareRestart);
    channel_->reactivate();
    nQOKAL100_memoryWrite32(channel_->getBlock() + nb::kChannelOperation, 4);
    checkResetTook(status);
    if (status.isFatal()) return;
    if (direction_ == 1) {
        fpga_.writeControl(FpgaDmaChannelBrigo::kControlEnable);
        startChannel(status);
    } else {
        startChannel(status);
        if (status.isFatal()) {
            stopAfterFailedStart(status);
            return;
        }
        fpga_.writeControl(FpgaDmaChannelBrigo::kControlEnable);
        if (wholeBufferMode_.load() != 0) {
            writeWholeBuffer(FpgaDmaChannelBrigo::kControlWholeBuffer);
            wholeBufferReleased_ = 1;
        } else if (bufferSize_ >= kFourGiB) {
            QO_SET_STATUS(status, kStatusBadSize);
        } else {
            fpga_.handOver(static_cast<u32>(bufferSize_));
        }
    }
    if (status.isFatal()) stopAfterFailedStart(status);
}

void BoardFifoBrigo::stopAfterFailedStart(tStatus& status) {
    tStatus stopped;
    stop(stopped);
    if (stopped.isNotFatal()) return;
    QO_PRINT_ERROR(fifo::kStatusHardwareFault, "HardwareFault",
                   "The BRIGO DMA channel %u did not stop after its FIFO failed to start: it may still run",
                   channelIndex_);
    status.merge(stopped);
}

void BoardFifoBrigo::stop(tStatus& status) {
    if (channel_ == nullptr) return;
    tStatus scratch;
    fpga_.writeControl(FpgaDmaChannelBrigo::kControlDisable);
    fpga_.waitForDisabled(scratch);
    releasedTotal_ = 0;
    wholeBufferReleased_ = 0;
    if (scratch.isNotFatal()) {
        fpga_.writeControl(FpgaDmaChannelBrigo::kControlReset);
        fpga_.waitForReset(scratch);
    }
    if (direction_ == 1 || scratch.isFatal()) {
        nQOKAL100_memoryWrite32(channel_->getBlock() + nb::kChannelOperation, nb::kOpStop);
    }
    // Waited for whatever the caller's status holds: only a stop seen through clears the mark.
    tStatus stopped;
    waitForChannelStopped(stopped);
    if (stopped.isNotFatal()) channelRunning_ = 0;
    status.merge(stopped);
}

u64 BoardFifoBrigo::acquire(u64 bytes, u32 timeoutMilliseconds, bool* timedOut, tStatus& status) {
    *timedOut = false;
    if (status.isFatal()) return 0;
    if (channel_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return 0;
    }
    if (direction_ == 1) {
        if (bufferSize_ >= bytes) return ringSpace(channel_->readTransferCount(), status);
        const u64 moved = channel_->waitForTransferCount(bytes - bufferSize_, timeoutMilliseconds, timedOut, status);
        return answered(status) ? ringSpace(moved, status) : 0;
    }
    return channel_->waitForTransferCount(bytes, timeoutMilliseconds, timedOut, status);
}

// Host to FPGA: the ring's size plus what the channel moved. A count that reads all ones, or one the
// sum cannot hold, is no count (-52018): the answer would be more than the ring holds, or wrap below
// what was answered before.
u64 BoardFifoBrigo::ringSpace(u64 moved, tStatus& status) {
    if (moved != ~u64{0} && moved <= ~u64{0} - bufferSize_) return bufferSize_ + moved;
    QO_REPORT_ERROR(status, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "The BRIGO DMA channel %u's transfer count reads %#llx: the device does not answer",
                    channelIndex_, static_cast<unsigned long long>(moved));
    return 0;
}

// An acquire whose channel did not answer hands out nothing, not even the ring's size.
bool BoardFifoBrigo::answered(const tStatus& status) {
    return status.getCode() != kStatusHardwareCheckFailed;
}

// Host to FPGA, the whole ring is free at the start: the wait is for the count beyond the ring's size.
u64 BoardFifoBrigo::beginAcquire(u64 bytes, u32 timeoutMilliseconds, tAcquire& wait, tStatus& status) {
    wait = tAcquire{bytes, 0, bytes, timeoutMilliseconds, false};
    if (status.isFatal()) return 0;
    if (channel_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return 0;
    }
    if (direction_ == 1) {
        if (bufferSize_ >= bytes) return ringSpace(channel_->readTransferCount(), status);
        wait.base = bufferSize_;
        wait.target = bytes - bufferSize_;
    }
    bool parked = false;
    const u64 last = channel_->beginTransferCountWait(wait.target, &parked, status);
    wait.parked = parked;
    if (!answered(status)) return 0;
    return wait.base + last;
}

u64 BoardFifoBrigo::endAcquire(tAcquire& wait, bool* timedOut, tStatus& status) {
    *timedOut = false;
    if (!wait.parked) return 0;
    wait.parked = false;
    const u64 last = channel_->endTransferCountWait(wait.target, wait.timeout, timedOut, status);
    if (!answered(status)) return 0;
    return wait.base + last;
}

void BoardFifoBrigo::release(u64 bytes, tStatus& status) {
    if (status.isFatal()) return;
    releasedTotal_ = releasedTotal_ + bytes < releasedTotal_ ? ~u64{0} : releasedTotal_ + bytes;
    if (wholeBufferMode_.load() != 0) {
        // The FPGA owns the whole ring in this mode: one hand-over once the host has filled it.
        if (direction_ == 1 && wholeBufferReleased_ == 0 && releasedTotal_ >= bufferSize_) {
            writeWholeBuffer(FpgaDmaChannelBrigo::kControlWholeBuffer);
            wholeBufferReleased_ = 1;
        }
        return;
    }
    if (bytes >= kFourGiB) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    fpga_.handOver(static_cast<u32>(bytes));
}

void BoardFifoBrigo::setMode(u32 mode, tStatus& status) {
    if (status.isFatal()) return;
    if (mode == kModeWholeBuffer) {
        wholeBufferMode_.store(1);
        releasedTotal_ = 0;
        wholeBufferReleased_ = 0;
    } else if (mode == kModeStream) {
        wholeBufferMode_.store(0);
        writeWholeBuffer(FpgaDmaChannelBrigo::kControlEndWholeBuffer);
    } else {
        QO_SET_STATUS(status, fifo::kStatusInvalidMode);
    }
}

void BoardFifoBrigo::abort(i32 code) {
    if (wholeBufferMode_.load() != 0) writeWholeBuffer(FpgaDmaChannelBrigo::kControlEndWholeBuffer);
    if (channel_ != nullptr) channel_->abort(code);
}

void BoardFifoBrigo::wakeWait() {
    if (channel_ != nullptr) channel_->wake();
}

i32 BoardFifoBrigo::getAbortCode() const {
    if (!isAborted()) return 0;
    const i32 code = channel_->getAbortCode();
    return code != 0 ? code : static_cast<i32>(kStatusAborted);
}

void BoardFifoBrigo::writeWholeBuffer(u32 control) {
    while (wholeBufferLock_.exchange(1, std::memory_order_acquire) != 0) nQOKAL200_yield();
    fpga_.writeControl(control);
    endedSinceHandOver_ = control == FpgaDmaChannelBrigo::kControlEndWholeBuffer ? 1 : 0;
    wholeBufferLock_.store(0, std::memory_order_release);
}

void BoardFifoBrigo::handOverAgainAfterEnd() {
    while (wholeBufferLock_.exchange(1, std::memory_order_acquire) != 0) nQOKAL200_yield();
    if (endedSinceHandOver_ != 0) {
        fpga_.writeControl(FpgaDmaChannelBrigo::kControlWholeBuffer);
        endedSinceHandOver_ = 0;
    }
    wholeBufferLock_.store(0, std::memory_order_release);
}

// The abort ended a whole-buffer transfer (0x200) without stopping its channel: where the ring had been
// handed over (a started receive FIFO, a transmit one its client filled) and no stop came since, the
// hand-over comes back, so that the transfer runs on from where it stood. Where the FIFO's own hand-over
// came after the abort's end (a start, or the release that filled the ring), it stands already.
void BoardFifoBrigo::clearAbort() {
    if (channel_ == nullptr) return;
    const bool ended = channel_->isAborted() && wholeBufferMode_.load() != 0;
    channel_->clearAbort();
    if (ended && wholeBufferReleased_ != 0 && channelRunning_ != 0) handOverAgainAfterEnd();
}

// ---- Kept rings ----------------------------------------------------------------------------------

KeptRings::KeptRings() : mutex_(nQOKAL150_createMutex()), kept_(nullptr) {}

KeptRings::~KeptRings() {
    for (BoardFifoBrigo* fifo = kept_; fifo != nullptr; fifo = fifo->nextRetired_) {
        QO_PRINT_ERROR(fifo::kStatusHardwareFault, "HardwareFault",
                       "The BRIGO DMA channel %u never stopped: its ring (%llu bytes) is leaked", fifo->channelIndex_,
                       static_cast<unsigned long long>(fifo->bufferSize_));
    }
    if (mutex_ != nullptr) nQOKAL150_destroyMutex(mutex_);
}

u64 KeptRings::getCount() {
    if (mutex_ == nullptr) return 0;
    u64 count = 0;
    nQOKAL150_acquireMutex(mutex_);
    for (BoardFifoBrigo* fifo = kept_; fifo != nullptr; fifo = fifo->nextRetired_) ++count;
    nQOKAL150_releaseMutex(mutex_);
    return count;
}

bool KeptRings::keep(BoardFifoBrigo* fifo) {
    if (mutex_ == nullptr) return false;
    nQOKAL150_acquireMutex(mutex_);
    fifo->nextRetired_ = kept_;
    kept_ = fifo;
    nQOKAL150_releaseMutex(mutex_);
    return true;
}

BoardFifoBrigo* KeptRings::takeAll() {
    if (mutex_ == nullptr) return nullptr;
    nQOKAL150_acquireMutex(mutex_);
    BoardFifoBrigo* list = kept_;
    kept_ = nullptr;
    nQOKAL150_releaseMutex(mutex_);
    return list;
}

// ---- Factory -------------------------------------------------------------------------------------

BoardFifoFactoryBrigo::BoardFifoFactoryBrigo(tDMAConfiguration* configuration,
                                             const BridgeWindowRecord* bridge,
                                             const BridgeWindowRecord* fpgaWindow,
                                             IDmaChannelFactory* channelFactory, KeptRings* kept)
    : retiredMutex_(nQOKAL150_createMutex()),
      retired_(nullptr),
      kept_(kept),
      configuration_(configuration),
      fpgaWindow_(fpgaWindow),
      bridge_(bridge != nullptr && bridge->mappedAddress != 0 && bridge->size != 0 ? bridge : nullptr),
      chunkSize_(0),
      channelFactory_(channelFactory) {
    tStatus unread;
    readChunkSize(unread);
    // The rings an earlier board kept are taken back at once, so that the retired list names every
    // channel that may still run from the start; one that cannot be taken back yet is tried again at
    // each later look.
    if (retiredMutex_ != nullptr) {
        nQOKAL150_acquireMutex(retiredMutex_);
        tStatus adopted;
        adoptKeptLocked(kAllChannels, adopted);
        nQOKAL150_releaseMutex(retiredMutex_);
    }
}

// What still runs outlives the factory: detached from this board's channel (which goes with the board's
// channel factory) and FPGA registers (whose mapping goes with the board), it waits in the kept rings for
// the next board.
BoardFifoFactoryBrigo::~BoardFifoFactoryBrigo() {
    if (retiredMutex_ == nullptr) return;
    nQOKAL150_acquireMutex(retiredMutex_);
    tStatus last;
    adoptKeptLocked(kAllChannels, last);
    settleLocked(kAllChannels, last);
    while (retired_ != nullptr) {
        BoardFifoBrigo* fifo = retired_;
        retired_ = fifo->nextRetired_;
        fifo->nextRetired_ = nullptr;
        if (fifo->channelFactory_ != nullptr) fifo->channelFactory_->destroyChannel(fifo->channel_);
        fifo->channel_ = nullptr;
        fifo->channelFactory_ = nullptr;
        fifo->fpga_ = FpgaDmaChannelBrigo(nullptr);
        if (kept_ != nullptr && kept_->keep(fifo)) continue;
        QO_PRINT_ERROR(fifo::kStatusHardwareFault, "HardwareFault",
                       "The BRIGO DMA channel %u never stopped: its ring (%llu bytes) is leaked", fifo->channelIndex_,
                       static_cast<unsigned long long>(fifo->bufferSize_));
    }
    nQOKAL150_releaseMutex(retiredMutex_);
    nQOKAL150_destroyMutex(retiredMutex_);
}

// A geometry of all ones is no chunk size: the size stays unknown until the bridge answers, and every
// FIFO is refused meanwhile (-52018).
void BoardFifoFactoryBrigo::readChunkSize(tStatus& status) {
    if (bridge_ == nullptr || chunkSize_ != 0 || status.isFatal()) return;
    const u32 geometry = nQOKAL100_memoryRead32(reinterpret_cast<u8*>(bridge_->mappedAddress) + nb::kGeometry);
    if (geometry == kAllOnes) {
        reportNoAnswer("The BRIGO bridge's geometry", status);
        return;
    }
    chunkSize_ = u32{1} << ((geometry >> 12) & 0xF);
}

IBoardFifo* BoardFifoFactoryBrigo::createFifo(u32 channel, u32 registerOffset, u8 direction,
                                              tStatus& status) {
    readChunkSize(status);
    checkChannelFree(channel, status);
    if (status.isFatal()) return nullptr;
    // The block's three registers must lie inside the window.
    const u64 windowSize = fpgaWindow_ != nullptr ? fpgaWindow_->size : 0;
    if (fpgaWindow_ == nullptr || fpgaWindow_->mappedAddress == 0 ||
        u64{registerOffset} + FpgaDmaChannelBrigo::kBlockSize > windowSize) {
        QO_SET_STATUS(status, kStatusBadSize);
        return nullptr;
    }
    u8* registers = reinterpret_cast<u8*>(fpgaWindow_->mappedAddress) + registerOffset;
    auto* fifo = new (status, true) BoardFifoBrigo(channel, direction, configuration_, registers,
                                                   windowSize - registerOffset, chunkSize_, channelFactory_, status);
    if (fifo == nullptr || status.isFatal() || fifo->channel_ == nullptr) return fifo;
    // Making the channel reset and stopped it. Whatever last ran it (a board before this one, a driver
    // before this one), the index goes to the FIFO only once the channel itself says it stopped.
    tStatus stopped;
    fifo->waitForChannelStopped(stopped);
    if (stopped.isNotFatal()) return fifo;
    QO_PRINT_ERROR(fifo::kStatusHardwareFault, "HardwareFault",
                   "The BRIGO DMA channel %u still runs: no FIFO is built on it", channel);
    status.merge(stopped);
    delete fifo;
    return nullptr;
}

void BoardFifoFactoryBrigo::destroyFifo(IBoardFifo* fifo) {
    if (fifo != nullptr) delete fifo;
}

void BoardFifoFactoryBrigo::retireFifo(IBoardFifo* fifo, tPageList* pages, tStatus& status) {
    if (fifo == nullptr) return;
    auto* retired = static_cast<BoardFifoBrigo*>(fifo);
    QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                    "The BRIGO DMA channel %u did not stop: its ring is kept until a stop succeeds",
                    retired->channelIndex_);
    if (retiredMutex_ == nullptr) {
        QO_PRINT_ERROR(fifo::kStatusHardwareFault, "HardwareFault",
                       "The BRIGO DMA channel %u cannot be kept: its ring is leaked", retired->channelIndex_);
        return;
    }
    nQOKAL150_acquireMutex(retiredMutex_);
    retired->retiredPages_ = pages;
    retired->nextRetired_ = retired_;
    retired_ = retired;
    nQOKAL150_releaseMutex(retiredMutex_);
}

void BoardFifoFactoryBrigo::settleRetiredFifos(tStatus& status) {
    if (retiredMutex_ == nullptr) return;
    nQOKAL150_acquireMutex(retiredMutex_);
    adoptKeptLocked(kAllChannels, status);
    settleLocked(kAllChannels, status);
    nQOKAL150_releaseMutex(retiredMutex_);
}

void BoardFifoFactoryBrigo::checkChannelFree(u32 channel, tStatus& status) {
    if (status.isFatal() || retiredMutex_ == nullptr) return;
    nQOKAL150_acquireMutex(retiredMutex_);
    // Rings an earlier board kept count too: the device stopped and started under a running channel.
    adoptKeptLocked(channel, status);
    settleLocked(channel, status);
    nQOKAL150_releaseMutex(retiredMutex_);
}

u64 BoardFifoFactoryBrigo::getRetiredCount() {
    if (retiredMutex_ == nullptr) return 0;
    u64 count = 0;
    nQOKAL150_acquireMutex(retiredMutex_);
    for (BoardFifoBrigo* fifo = retired_; fifo != nullptr; fifo = fifo->nextRetired_) ++count;
    nQOKAL150_releaseMutex(retiredMutex_);
    return count;
}

// Only the bridge channel is stopped: the FIFO's registers in the FPGA window may belong to another
// image by now, and the channel is what writes host memory.
void BoardFifoFactoryBrigo::settleLocked(u32 channel, tStatus& status) {
    BoardFifoBrigo** link = &retired_;
    while (*link != nullptr) {
        BoardFifoBrigo* fifo = *link;
        if (channel != kAllChannels && fifo->channelIndex_ != channel) {
            link = &fifo->nextRetired_;
            continue;
        }
        nQOKAL100_memoryWrite32(fifo->channel_->getBlock() + nb::kChannelOperation, nb::kOpStop);
        tStatus stopped;
        fifo->waitForChannelStopped(stopped);
        if (stopped.isFatal()) {
            QO_REPORT_ERROR(status, fifo::kStatusHardwareFault, "HardwareFault",
                            "The BRIGO DMA channel %u still runs over a ring given back before", fifo->channelIndex_);
            link = &fifo->nextRetired_;
            continue;
        }
        fifo->channelRunning_ = 0;
        *link = fifo->nextRetired_;
        freeRetired(fifo);
    }
}

void BoardFifoFactoryBrigo::adoptKeptLocked(u32 channel, tStatus& status) {
    if (kept_ == nullptr || channelFactory_ == nullptr) return;
    BoardFifoBrigo* list = kept_->takeAll();
    while (list != nullptr) {
        BoardFifoBrigo* fifo = list;
        list = fifo->nextRetired_;
        fifo->nextRetired_ = nullptr;
        tStatus made;
        BrigoDmaChannel* attached = channelFactory_->createChannel(fifo->channelIndex_, made);
        if (attached == nullptr || made.isFatal()) {
            if (attached != nullptr) channelFactory_->destroyChannel(attached);
            if (channel == kAllChannels || channel == fifo->channelIndex_) status.merge(made);
            // Taken from the kept rings a moment ago, so they have their mutex: it goes back.
            (void)kept_->keep(fifo);
            continue;
        }
        fifo->channel_ = attached;
        fifo->channelFactory_ = channelFactory_;
        fifo->nextRetired_ = retired_;
        retired_ = fifo;
    }
}

// The map and the chain go with the FIFO, before the pages they describe are unpinned.
void BoardFifoFactoryBrigo::freeRetired(BoardFifoBrigo* fifo) {
    tPageList* pages = fifo->retiredPages_;
    delete fifo;
    if (pages != nullptr) destroyObject(pages);
}

}  // namespace qokova

