#include "core/fpga/fifo/fpga_fifo.h"

#include "core/fpga/fifo/fifo_codes.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_sync.h"

namespace qokova {

using namespace nQOAPALS100;

namespace {

class MutexHolder {
  public:
    explicit MutexHolder(FifoMutex& mutex) : mutex_(mutex) { mutex_.acquire(); }
    ~MutexHolder() { mutex_.release(); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

  private:
    FifoMutex& mutex_;
};

}  // namespace

FifoMutex::FifoMutex(tStatus& status) : handle_(nullptr) {
    if (status.isFatal()) return;
    handle_ = nQOKAL150_createMutex();
    if (handle_ == nullptr) QO_SET_STATUS(status, kStatusMemoryFull);
}

FifoMutex::~FifoMutex() {
    if (handle_ != nullptr) nQOKAL150_destroyMutex(handle_);
}

void FifoMutex::acquire() {
    nQOKAL150_acquireMutex(handle_);
}

void FifoMutex::release() {
    nQOKAL150_releaseMutex(handle_);
}

// ---- FpgaFifo ------------------------------------------------------------------------------------

FpgaFifo::FpgaFifo(const FifoInfo& record, IBoardFifoFactory* factory, tStatus& status)
    : factory_(factory),
      boardFifo_(nullptr),
      lockedBuffer_(nullptr),
      mutex_(status),
      state_(kNoBuffer),
      direction_(record.getKind()),
      created_(0),
      stuck_(0),
      sleeping_(0),
      endCode_(0) {
    if (status.isNotFatal() && factory_ != nullptr) {
        boardFifo_ =
            factory_->createFifo(static_cast<u32>(record.getChannel()),
                                 static_cast<u32>(record.getRegisterOffset()), record.getKind(), status);
    }
    if (boardFifo_ == nullptr && status.isNotFatal()) QO_SET_STATUS(status, kStatusMemoryFull);
    created_ = status.isNotFatal() ? 1 : 0;
}

FpgaFifo::~FpgaFifo() {
    tStatus scratch;
    dispose(scratch);
    if (factory_ != nullptr && boardFifo_ != nullptr) factory_->destroyFifo(boardFifo_);
    destroyLockedBuffer();
}

void FpgaFifo::dispose(tStatus& status) {
    if (created_ == 0 || boardFifo_ == nullptr) return;
    MutexHolder guard(mutex_);
    tStatus stopped;
    stopLocked(stopped);
    status.merge(stopped);
    if (!channelMayRun() && !boardFifo_->mayStillRun()) return;
    factory_->retireFifo(boardFifo_, lockedBuffer_, status);
    boardFifo_ = nullptr;
    lockedBuffer_ = nullptr;
    state_ = kNoBuffer;
}

void FpgaFifo::destroyLockedBuffer() {
    if (lockedBuffer_ == nullptr) return;
    destroyObject(lockedBuffer_);  // the page list's destructor unpins the pages
    lockedBuffer_ = nullptr;
}

void FpgaFifo::deploySettings(void*, const FifoSettings& settings, tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    deploySettingsLocked(settings, status);
}

void FpgaFifo::deploySettingsLocked(const FifoSettings& settings, tStatus& status) {
    if (status.isFatal()) return;
    // A halted FIFO's ring goes only once its channel stops.
    if (state_ == kHalted) stopChannelLocked(status);
    if (status.isFatal()) return;
    // The mode is a setting too: nothing of a started FIFO changes.
    if (state_ != kStarted) boardFifo_->setMode(settings.mode, status);
    setBuffer(settings.address, settings.size, status);
}

void FpgaFifo::setBuffer(u64 address, u64 size, tStatus& status) {
    if (state_ == kStarted) {
        QO_REPORT_ERROR(status, fifo::kStatusInternalError, "InternalError",
                        "Can't set buffer while FIFO is started. Usermode should have prevented this");
    }
    if (status.isFatal()) return;
    // A user size pins pages: refuse an empty buffer, one beyond the cap and one that wraps.
    if (size == 0) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    if (size > kMaxBufferSize || address + size < address) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }

    state_ = kNoBuffer;
    boardFifo_->setBuffer(nullptr, status);
    tPageList* holder = createObject<tPageList>(status);
    destroyLockedBuffer();
    lockedBuffer_ = holder;
    if (holder != nullptr) {
        const u64 page = nQOKAL100_getPageSize();
        const u64 inPage = address % page;
        const u64 pages = (page - 1 + size + inPage) / page;
        void* handle = nQOKAL220_tPageList_createFromUser(address - inPage, pages, kPinFlags);
        if (handle != nullptr) {
            holder->size = size;
            holder->offset = inPage;
            holder->handle = handle;
        } else {
            QO_SET_STATUS(status, kStatusResourceUnavailable);
        }
    }
    if (status.getCode() == kStatusResourceUnavailable) {
        status.clear();
        QO_REPORT_ERROR(status, kStatusMemoryFull, "MemoryFull",
                        "Failed to lock the FIFO pages, likely out of free physical memory");
    }
    boardFifo_->setBuffer(lockedBuffer_, status);
    if (status.isFatal()) {
        if (lockedBuffer_ != nullptr) {
            tStatus scratch;
            boardFifo_->setBuffer(nullptr, scratch);
        }
        destroyLockedBuffer();
        return;
    }
    state_ = kBufferSet;
}

// A started FIFO is stopped first: its channel would otherwise go on moving data into the freed pages.
// A FIFO that does not stop keeps its pages.
void FpgaFifo::unlockBuffer(tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    unlockBufferLocked(status);
}

void FpgaFifo::unlockBufferLocked(tStatus& status) {
    if (status.isFatal()) return;
    stopLocked(status);
    if (channelMayRun()) return;
    boardFifo_->setBuffer(nullptr, status);
    destroyLockedBuffer();
    state_ = kNoBuffer;
}

void FpgaFifo::start(tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    startLocked(status);
}

void FpgaFifo::startLocked(tStatus& status) {
    if (status.isFatal()) return;
    // Stopped for its client, but a new stream starts only once the channel is known stopped.
    if (state_ == kHalted) stopChannelLocked(status);
    if (status.isFatal()) return;
    if (state_ != kBufferSet) {
        QO_SET_STATUS(status, fifo::kStatusInvalidFifoState);
        return;
    }
    boardFifo_->start(status);
    if (status.isNotFatal()) {
        state_ = kStarted;
    } else if (boardFifo_->mayStillRun()) {
        // The failed start's own stop reached the logic side but not the channel.
        state_ = kHalted;
    }
}

void FpgaFifo::stop(tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    stopLocked(status);
}

void FpgaFifo::stopLocked(tStatus& status) {
    if (status.isFatal()) return;
    endSleepingWait(static_cast<i32>(kStatusAborted));
    stopChannelLocked(status);
}

// The board's stop disables and resets the logic side before it stops the channel: once it ran, the
// stream is over for the client whatever the channel does. A channel that did not stop leaves the FIFO
// halted, with its pages.
void FpgaFifo::stopChannelLocked(tStatus& status) {
    if (!channelMayRun()) return;
    tStatus stopped;
    boardFifo_->stop(stopped);
    status.merge(stopped);
    if (stopped.isFatal()) {
        state_ = kHalted;
        QO_PRINT_ERROR(stopped.getCode(), "HardwareFault",
                       "The FIFO's DMA channel did not stop: the FIFO is stopped and keeps its pages");
        return;
    }
    state_ = kBufferSet;
    if (stuck_ == 0) return;
    // The hand-over that could not stop it ends here: the pages go and the FIFO is free again.
    stuck_ = 0;
    tStatus unlock;
    boardFifo_->setBuffer(nullptr, unlock);
    status.merge(unlock);
    destroyLockedBuffer();
    state_ = kNoBuffer;
}

void FpgaFifo::drain(i32 code, tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    endSleepingWait(code);
    stopLocked(status);
}

u64 FpgaFifo::acquire(u64 bytes, u32 timeoutMilliseconds, bool* timedOut, tStatus& status) {
    tWait wait;
    beginAcquire(bytes, timeoutMilliseconds, wait, status);
    return endAcquire(wait, timedOut, status);
}

void FpgaFifo::beginAcquire(u64 bytes, u32 timeoutMilliseconds, tWait& wait, tStatus& status) {
    wait = tWait();
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    beginAcquireLocked(bytes, timeoutMilliseconds, wait, status);
}

void FpgaFifo::beginAcquireLocked(u64 bytes, u32 timeoutMilliseconds, tWait& wait, tStatus& status) {
    wait = tWait();
    if (status.isFatal()) return;
    if (state_ != kStarted) {
        QO_SET_STATUS(status, kStatusNoSession);
        return;
    }
    // One wait per FIFO: a second would re-arm the channel's notification under the first.
    if (sleeping_.load(std::memory_order_acquire) != 0) {
        QO_SET_STATUS(status, kStatusBusy);
        return;
    }
    endCode_.store(0, std::memory_order_relaxed);
    wait.result = boardFifo_->beginAcquire(bytes, timeoutMilliseconds, wait.acquire, status);
    if (!wait.acquire.parked) return;
    // Published after the channel armed the wait: whoever sees it set wakes a wait that sleeps.
    sleeping_.store(1, std::memory_order_release);
    wait.fifo = this;
}

// Runs without the FIFO's mutex; the FIFO cannot go away before sleeping_ is cleared, and the waiter
// touches nothing of it after that. A wait someone ended answers their code, unless the channel already
// answered an abort.
u64 FpgaFifo::endAcquire(tWait& wait, bool* timedOut, tStatus& status) {
    *timedOut = false;
    FpgaFifo* fifo = wait.fifo;
    if (fifo == nullptr) return wait.result;
    wait.fifo = nullptr;
    const u64 result = fifo->boardFifo_->endAcquire(wait.acquire, timedOut, status);
    const i32 ended = fifo->endCode_.exchange(0, std::memory_order_acq_rel);
    if (ended != 0 && status.isNotFatal()) {
        *timedOut = false;
        QO_SET_STATUS(status, ended);
    }
    fifo->sleeping_.store(0, std::memory_order_release);
    return result;
}

void FpgaFifo::endParked(const tWait& wait, i32 code) {
    if (wait.fifo != nullptr) wait.fifo->endWait(code);
}

void FpgaFifo::endWait(i32 code) {
    if (sleeping_.load(std::memory_order_acquire) == 0) return;
    i32 none = 0;
    endCode_.compare_exchange_strong(none, code != 0 ? code : static_cast<i32>(kStatusAborted),
                                     std::memory_order_acq_rel);
    boardFifo_->wakeWait();
}

void FpgaFifo::endSleepingWait(i32 code) {
    if (sleeping_.load(std::memory_order_acquire) == 0) return;
    endWait(code);
    while (sleeping_.load(std::memory_order_acquire) != 0) nQOKAL250_sleepTimeout(1000);
}

void FpgaFifo::release(u64 bytes, tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    releaseLocked(bytes, status);
}

void FpgaFifo::releaseLocked(u64 bytes, tStatus& status) {
    if (status.isFatal()) return;
    if (state_ != kStarted) {
        QO_SET_STATUS(status, kStatusNoSession);
        return;
    }
    boardFifo_->release(bytes, status);
}

// ---- FpgaFifoManager -----------------------------------------------------------------------------

FpgaFifoManager::FpgaFifoManager(IBoardFifoFactory* factory, tStatus& status)
    : factory_(factory), mutex_(status), table_(), aborts_() {}

FpgaFifoManager::~FpgaFifoManager() {
    if (mutex_.isValid()) {
        tStatus scratch;
        endFifos(scratch);
    } else {
        for (u64 i = 0; i < table_.size(); ++i) delete table_[i].fifo;
    }
}

u64 FpgaFifoManager::getTableSize() {
    MutexHolder guard(mutex_);
    return table_.size();
}

FpgaFifo* FpgaFifoManager::peekFifo(u32 index) {
    MutexHolder guard(mutex_);
    return index < table_.size() ? table_[index].fifo : nullptr;
}

void FpgaFifoManager::configureFifos(const FifoInfoVector& records, u64 channelCount, u64 windowSize,
                                     tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    if (!table_.empty()) return;
    // The record's channel is also its index in the table, which has one entry per record.
    const u64 indexes = records.size() < channelCount ? records.size() : channelCount;
    validateFifoRecords(records, indexes, windowSize, status);
    if (status.isFatal()) return;
    table_.resize(records.size(), FifoWithSessionInfo{nullptr, nullptr, nullptr}, status);
    for (u64 i = 0; i < records.size() && status.isNotFatal(); ++i) {
        const FifoInfo& record = records[i];
        if (!record.isDmaFifo() || !record.getCreateFlag()) continue;
        FpgaFifo* fifo = new (status, true) FpgaFifo(record, factory_, status);
        if (fifo != nullptr && status.isFatal()) {
            delete fifo;
            fifo = nullptr;
        }
        if (fifo != nullptr) table_[static_cast<u64>(record.getChannel())].fifo = fifo;
    }
    if (status.isNotFatal()) {
        // The reasons that stand hold for the new FIFOs too: a client's abort outlives a replacement.
        applyAbortsLocked(false);
        return;
    }
    // Nothing of a table that could not be built whole stays: a later configure builds it again.
    for (u64 i = 0; i < table_.size(); ++i) delete table_[i].fifo;
    table_.clear();
}

void FpgaFifoManager::checkChannelsFree(const FifoInfoVector& records, tStatus& status) {
    if (status.isFatal() || factory_ == nullptr) return;
    for (u64 i = 0; i < records.size() && status.isNotFatal(); ++i) {
        const FifoInfo& record = records[i];
        if (record.isDmaFifo() && record.getCreateFlag())
            factory_->checkChannelFree(static_cast<u32>(record.getChannel()), status);
    }
}

FpgaFifo* FpgaFifoManager::findAndLock(u32 index, const void* owner, const Session* session,
                                       tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (index >= table_.size()) {
        QO_SET_STATUS(status, kStatusBadSize);
        return nullptr;
    }
    FifoWithSessionInfo& entry = table_[index];
    // A record that asked for no FIFO has none to use or reserve.
    if (entry.fifo == nullptr) {
        QO_SET_STATUS(status, kStatusNotFound);
        return nullptr;
    }
    entry.fifo->mutex_.acquire();
    if (entry.fifo->stuck_ != 0) {
        entry.fifo->mutex_.release();
        QO_SET_STATUS(status, fifo::kStatusFifoReserved);
        return nullptr;
    }
    if (entry.owner == nullptr && entry.session == nullptr) {
        entry.owner = owner;
        entry.session = session;
    }
    if (entry.owner == owner && entry.session == session) return entry.fifo;
    entry.fifo->mutex_.release();
    QO_SET_STATUS(status, fifo::kStatusFifoReserved);
    return nullptr;
}

FpgaFifo* FpgaFifoManager::getFifo(u32 index, const void* owner, const Session* session, tStatus& status) {
    MutexHolder guard(mutex_);
    FpgaFifo* fifo = findAndLock(index, owner, session, status);
    if (fifo != nullptr) fifo->mutex_.release();
    return fifo;
}

// The manager's mutex only for the lookup: the FIFO's mutex, taken inside it, keeps the reservation
// from then on.
FpgaFifoManager::tHeldFifo::tHeldFifo(FpgaFifoManager& manager, u32 index, const void* owner,
                                      const Session* session, tStatus& status)
    : fifo_(nullptr) {
    MutexHolder guard(manager.mutex_);
    fifo_ = manager.findAndLock(index, owner, session, status);
}

FpgaFifoManager::tHeldFifo::~tHeldFifo() {
    if (fifo_ != nullptr) fifo_->mutex_.release();
}

void FpgaFifoManager::tHeldFifo::deploySettings(const FifoSettings& settings, tStatus& status) {
    if (fifo_ != nullptr) fifo_->deploySettingsLocked(settings, status);
}

void FpgaFifoManager::tHeldFifo::unlockBuffer(tStatus& status) {
    if (fifo_ != nullptr) fifo_->unlockBufferLocked(status);
}

void FpgaFifoManager::tHeldFifo::start(tStatus& status) {
    if (fifo_ != nullptr) fifo_->startLocked(status);
}

void FpgaFifoManager::tHeldFifo::stop(tStatus& status) {
    if (fifo_ != nullptr) fifo_->stopLocked(status);
}

void FpgaFifoManager::tHeldFifo::beginAcquire(u64 bytes, u32 timeoutMilliseconds, FpgaFifo::tWait& wait,
                                              tStatus& status) {
    wait = FpgaFifo::tWait();
    if (fifo_ != nullptr) fifo_->beginAcquireLocked(bytes, timeoutMilliseconds, wait, status);
}

void FpgaFifoManager::tHeldFifo::release(u64 bytes, tStatus& status) {
    if (fifo_ != nullptr) fifo_->releaseLocked(bytes, status);
}

// The reservation goes first, under both mutexes; the FIFO's mutex, still held, keeps the next holder
// out until the FIFO is released.
FpgaFifo* FpgaFifoManager::unreserveLocked(FifoWithSessionInfo& entry) {
    FpgaFifo* fifo = entry.fifo;
    if (fifo != nullptr) fifo->mutex_.acquire();
    entry.owner = nullptr;
    entry.session = nullptr;
    return fifo;
}

// Ends the wait of the old holder (-52023, or the abort code set), stops the FIFO and drops its buffer.
// An abort that stands on the FIFO (a client's abortWaits, a reset's) stays until its own end.
void FpgaFifoManager::releaseLocked(FpgaFifo* fifo, tStatus& status) {
    if (fifo == nullptr) return;
    tStatus unlockStatus;
    fifo->unlockBufferLocked(unlockStatus);
    if (fifo->channelMayRun()) fifo->stuck_ = 1;
    status.merge(unlockStatus);
    fifo->mutex_.release();
}

bool FpgaFifoManager::holds(const FifoWithSessionInfo& entry, const void* owner, const Session* session) {
    if (entry.session != session || entry.session == nullptr) return false;
    return owner == nullptr || entry.owner == owner;
}

void FpgaFifoManager::unreserveFifo(const void* owner, const Session* session, u32 index, tStatus& status) {
    if (status.isFatal()) return;
    FpgaFifo* fifo = nullptr;
    {
        MutexHolder guard(mutex_);
        if (index >= table_.size()) {
            QO_SET_STATUS(status, kStatusBadSize);
            return;
        }
        FifoWithSessionInfo& entry = table_[index];
        if (entry.session != session || (entry.owner != nullptr && entry.owner != owner)) {
            QO_SET_STATUS(status, kStatusNoSession);
            return;
        }
        fifo = unreserveLocked(entry);
    }
    releaseLocked(fifo, status);
}

void FpgaFifoManager::releaseSessionFifos(const void* owner, const Session* session, tStatus& status) {
    if (status.isFatal() || session == nullptr) return;
    for (u64 i = 0;; ++i) {
        FpgaFifo* fifo = nullptr;
        {
            MutexHolder guard(mutex_);
            while (i < table_.size() && !holds(table_[i], owner, session)) ++i;
            if (i >= table_.size()) return;
            fifo = unreserveLocked(table_[i]);
        }
        tStatus released;
        releaseLocked(fifo, released);
        status.merge(released);
    }
}

void FpgaFifoManager::destroyFifos(tStatus& status) {
    MutexHolder guard(mutex_);
    tStatus stopped;
    for (u64 i = 0; i < table_.size(); ++i) {
        if (table_[i].fifo == nullptr) continue;
        tStatus own;
        table_[i].fifo->stop(own);
        stopped.merge(own);
    }
    status.merge(stopped);
    if (stopped.isFatal()) return;
    for (u64 i = 0; i < table_.size(); ++i) delete table_[i].fifo;
    table_.clear();
}

void FpgaFifoManager::endFifos(tStatus& status) {
    MutexHolder guard(mutex_);
    for (u64 i = 0; i < table_.size(); ++i) {
        FpgaFifo* fifo = table_[i].fifo;
        if (fifo == nullptr) continue;
        tStatus own;
        fifo->dispose(own);
        status.merge(own);
        delete fifo;
    }
    table_.clear();
}

void FpgaFifoManager::applyAbortsLocked(bool wake) {
    const i32 code = aborts_.code();
    for (u64 i = 0; i < table_.size(); ++i) {
        FpgaFifo* fifo = table_[i].fifo;
        if (fifo == nullptr) continue;
        IBoardFifo* board = fifo->boardFifo_;
        if (code == 0) {
            // Under the FIFO's mutex: the end of the abort gives a whole-buffer transfer that still runs
            // its hand-over back (IBoardFifo::clearAbort), which a start, stop or release in between
            // would otherwise race.
            if (!board->isAborted()) continue;
            MutexHolder held(fifo->mutex_);
            board->clearAbort();
        } else if (wake || board->getAbortCode() != code) {
            board->abort(code);
            // Kept by the wait too: it answers the code even when the reason ends before it wakes.
            if (wake) fifo->endWait(code);
        }
    }
}

bool FpgaFifoManager::raiseAbort(const void* owner, i32 code, bool client) {
    MutexHolder guard(mutex_);
    if (!aborts_.raise(owner, code, client)) return false;
    applyAbortsLocked(true);
    return true;
}

void FpgaFifoManager::endAbort(const void* owner) {
    MutexHolder guard(mutex_);
    aborts_.end(owner);
    applyAbortsLocked(false);
}

i32 FpgaFifoManager::getAbortCode() {
    MutexHolder guard(mutex_);
    return aborts_.code();
}

bool FpgaFifoManager::abortStands(const void* owner) {
    MutexHolder guard(mutex_);
    return aborts_.stands(owner);
}

// Every FIFO's waits end before any FIFO is stopped: a stop waits for the FIFO's mutex, which a waiting
// acquire of another FIFO would otherwise still hold.
void FpgaFifoManager::abortAllFifos(i32 code, tStatus& status) {
    raiseAbort(&kDeviceAbortOwner, code, false);
    stopAllFifos(status);
}

void FpgaFifoManager::drainAllFifos(i32 code, tStatus& status) {
    MutexHolder guard(mutex_);
    for (u64 i = 0; i < table_.size(); ++i) {
        if (table_[i].fifo == nullptr) continue;
        tStatus scratch;
        table_[i].fifo->drain(code, scratch);
        status.merge(scratch);
    }
}

// The manager's mutex keeps every acquire from arming meanwhile (each finds its FIFO under it), so no
// later wait of another holder can be ended here.
void FpgaFifoManager::abortSessionFifoWaits(const Session* session, i32 code) {
    if (session == nullptr) return;
    MutexHolder guard(mutex_);
    for (u64 i = 0; i < table_.size(); ++i) {
        FpgaFifo* fifo = table_[i].fifo;
        if (fifo != nullptr && table_[i].session == session) fifo->endWait(code);
    }
}

void FpgaFifoManager::clearAbortAllFifos() {
    MutexHolder guard(mutex_);
    aborts_.endAll();
    applyAbortsLocked(false);
}

void FpgaFifoManager::stopAllFifos(tStatus& status) {
    MutexHolder guard(mutex_);
    for (u64 i = 0; i < table_.size(); ++i) {
        if (table_[i].fifo == nullptr) continue;
        tStatus scratch;
        table_[i].fifo->stop(scratch);
        status.merge(scratch);
    }
}

void FpgaFifoManager::checkStuckFifos(tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    for (u64 i = 0; i < table_.size(); ++i) {
        FpgaFifo* fifo = table_[i].fifo;
        if (fifo == nullptr) continue;
        MutexHolder held(fifo->mutex_);
        if (fifo->stuck_ == 0 && fifo->state_ != FpgaFifo::kHalted) continue;
        tStatus stopped;
        fifo->stopLocked(stopped);
        if (fifo->stuck_ == 0 && fifo->state_ != FpgaFifo::kHalted) continue;
        status.merge(stopped);
        if (status.isNotFatal()) QO_SET_STATUS(status, fifo::kStatusHardwareFault);
        return;
    }
}

void FpgaFifoManager::stopStartedFifos(tStatus& status) {
    if (status.isFatal()) return;
    MutexHolder guard(mutex_);
    for (u64 i = 0; i < table_.size(); ++i) {
        FpgaFifo* fifo = table_[i].fifo;
        if (fifo == nullptr) continue;
        MutexHolder held(fifo->mutex_);
        fifo->stopLocked(status);
        if (status.isFatal()) return;
    }
}

void FpgaFifoManager::settleRetiredFifos(tStatus& status) {
    if (factory_ == nullptr) return;
    tStatus retired;
    factory_->settleRetiredFifos(retired);
    status.merge(retired);
}

}  // namespace qokova
