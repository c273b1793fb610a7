// The session-facing DMA FIFOs of a personality. An FpgaFifo pins the user's buffer pages, hands them
// to its board FIFO and keeps the FIFO's state under its own mutex, so that configuration, start, stop,
// acquire and release from several threads never interleave. The manager holds one entry per FIFO
// record and reserves each FIFO for the first session that touches it.
//
// A call acts on a FIFO only while its caller holds the reservation, from the check to the act's end:
// an entry's reservation is written with both the manager's and the FIFO's mutex held, and a call
// checks it and acts under the FIFO's mutex (FpgaFifoManager::tHeldFifo). A hand-over (unreserve,
// release of a personality, close) waits for a call that got there first; a call that comes after it
// finds the FIFO held by another, or free again.
//
// Lock order: manager mutex, then a FIFO's mutex; the channel's spin locks are taken inside those. No
// acquire holds a mutex while it sleeps.
#pragma once

#include <atomic>

#include "core/fpga/abort_reasons.h"
#include "core/fpga/fifo/board_fifo.h"
#include "core/fpga/personality/personality_records.h"

namespace qokova {

class Session;

// The FIFO settings record of the FPGA interface (32 bytes).
struct FifoSettings {
    u64 address;  // user address of the buffer
    u64 size;     // bytes
    u8 unused[12];
    u32 mode;  // given to the board FIFO's setMode
};
static_assert(sizeof(FifoSettings) == 32);

// A kernel mutex of the layer, not recursive.
class FifoMutex {
  public:
    explicit FifoMutex(tStatus& status);
    ~FifoMutex();
    FifoMutex(const FifoMutex&) = delete;
    FifoMutex& operator=(const FifoMutex&) = delete;
    void acquire();
    void release();
    bool isValid() const { return handle_ != nullptr; }

  private:
    void* handle_;
};

class FpgaFifo : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kWaitForever = 0xFFFFFFFF;
    // kHalted: a stop reached the FIFO's logic side (disabled and reset it) but its channel did not
    // stop. The FIFO is stopped for its client (acquire and release answer -52010, no wait parks) while
    // the channel may still write its ring: the pages stay pinned, and each later stop, start, unlock or
    // new settings tries the channel's stop again first.
    enum State : u32 { kNoBuffer = 0, kBufferSet = 1, kStarted = 2, kHalted = 3 };
    // Largest FIFO buffer that is pinned: the pages of a larger one would be refused by every board
    // FIFO anyway (4 GiB outside whole-buffer mode); 16 GiB keeps the page array of a pinned buffer
    // bounded in whole-buffer mode.
    static constexpr u64 kMaxBufferSize = u64{1} << 34;
    static constexpr u32 kPinFlags = 16;

    FpgaFifo(const FifoInfo& record, IBoardFifoFactory* factory, tStatus& status);
    ~FpgaFifo();

    // Each operation takes the FIFO's mutex; FpgaFifoManager::tHeldFifo runs them for a caller that
    // holds it already.
    void deploySettings(void* request, const FifoSettings& settings, tStatus& status);
    // Stops a started FIFO first; refused (the pages stay) when it does not stop.
    void unlockBuffer(tStatus& status);
    // A start whose channel may still run after it failed, and a stop whose channel did not stop, leave
    // the FIFO halted with its ring: only a stop that succeeds ends that.
    void start(tStatus& status);
    void stop(tStatus& status);
    u64 acquire(u64 bytes, u32 timeoutMilliseconds, bool* timedOut, tStatus& status);
    // acquire in two steps, so that the caller's locks (and the FIFO's mutex) are held across the state
    // check and the arming of the wait but not across the sleep. beginAcquire answers at once (not
    // started -52010, a wait already sleeping in the FIFO -52031, data there, an abort) or parks the
    // caller; endAcquire then sleeps and answers. Every beginAcquire is followed by one endAcquire. The
    // FIFO stays alive while a wait sleeps in it: stop, unlock and destruction end that wait (-52023
    // unless an abort code is already set) and wait for its thread to leave the FIFO first. Ending a
    // wait leaves no abort behind: the next wait goes on as before.
    class tWait {
      public:
        tWait() : fifo(nullptr), acquire(), result(0) {}

      private:
        friend class FpgaFifo;
        FpgaFifo* fifo;
        IBoardFifo::tAcquire acquire;
        u64 result;
    };
    void beginAcquire(u64 bytes, u32 timeoutMilliseconds, tWait& wait, tStatus& status);
    static u64 endAcquire(tWait& wait, bool* timedOut, tStatus& status);
    // Between the two steps: the parked wait ends with code (an abort code set on the FIFO comes
    // first) instead of sleeping; the FIFO and later waits are left as they were. Takes no mutex (a
    // drain holds the manager's while it waits for this waiter to leave). Nothing when the wait did not
    // park.
    static void endParked(const tWait& wait, i32 code);
    void release(u64 bytes, tStatus& status);
    // Wakes the acquire sleeping in the FIFO with code (an abort code set comes first); later waits go
    // on. Takes no mutex.
    void endWait(i32 code);
    // Ends the sleeping acquire with code and waits for it to leave, then stops the FIFO; leaves no
    // abort behind.
    void drain(i32 code, tStatus& status);
    // A FIFO's abort is the manager's to raise and end (FpgaFifoManager::raiseAbort).

    u32 getState() const { return state_; }
    // Started or halted: its channel may still write the ring.
    bool channelMayRun() const { return state_ == kStarted || state_ == kHalted; }
    // Given back while its channel did not stop: no client may take it until a stop succeeds.
    bool isStuck() const { return stuck_ != 0; }
    u8 getDirection() const { return direction_; }
    bool isCreated() const { return created_ != 0; }
    IBoardFifo* getBoardFifo() const { return boardFifo_; }
    const tPageList* getLockedBuffer() const { return lockedBuffer_; }

  private:
    friend class FpgaFifoManager;

    // The operations with the mutex held.
    void deploySettingsLocked(const FifoSettings& settings, tStatus& status);
    void unlockBufferLocked(tStatus& status);
    void startLocked(tStatus& status);
    void stopLocked(tStatus& status);
    void beginAcquireLocked(u64 bytes, u32 timeoutMilliseconds, tWait& wait, tStatus& status);
    void releaseLocked(u64 bytes, tStatus& status);
    void setBuffer(u64 address, u64 size, tStatus& status);
    void destroyLockedBuffer();
    // Before the FIFO is destroyed: ends its wait and stops it; a channel that still runs goes to the
    // factory with its ring and pages (retireFifo), so that the destructor frees nothing it may write.
    void dispose(tStatus& status);
    // Called with the mutex held: ends a wait sleeping in the FIFO with code and waits until its thread
    // has left.
    void endSleepingWait(i32 code);
    // The channel's part of a stop.
    void stopChannelLocked(tStatus& status);

    IBoardFifoFactory* factory_;
    IBoardFifo* boardFifo_;
    tPageList* lockedBuffer_;
    FifoMutex mutex_;
    u32 state_;
    u8 direction_;
    u8 created_;
    // Set under the mutex when a hand-over's stop failed; cleared by the stop that succeeds.
    u8 stuck_;
    // 1 while an acquire's wait is armed or sleeping without the mutex; set under the mutex, cleared by
    // the waiter as the last thing it does with the FIFO.
    std::atomic<u8> sleeping_;
    // The code that ends the wait armed now (0: none); cleared as a wait is armed.
    std::atomic<i32> endCode_;
};

class FpgaFifoManager {
  public:
    struct FifoWithSessionInfo {
        const void* owner;
        const Session* session;
        FpgaFifo* fifo;
    };

    FpgaFifoManager(IBoardFifoFactory* factory, tStatus& status);
    // Destroys the FIFOs still in the table.
    ~FpgaFifoManager();
    FpgaFifoManager(const FpgaFifoManager&) = delete;
    FpgaFifoManager& operator=(const FpgaFifoManager&) = delete;

    // Fills an empty table from the personality's records: one entry per record, a FIFO for every DMA
    // record with the create flag in the entry its channel names. The records are checked first
    // (channel inside the table and below channelCount, no channel twice, register block inside a
    // window of windowSize bytes): -52005 and nothing built otherwise. A FIFO that cannot be built
    // (its channel's index still taken by a ring kept running, no memory) leaves no table either. A
    // table already filled is kept.
    void configureFifos(const FifoInfoVector& records, u64 channelCount, u64 windowSize, tStatus& status);
    // Before anything is replaced for records: -63150 when a ring kept running holds the channel of a
    // FIFO that configureFifos would build.
    void checkChannelsFree(const FifoInfoVector& records, tStatus& status);

    // The FIFO at index for this owner and session, reserving it when free; -63082 when another holds it,
    // -52006 when the index's record asked for no FIFO. The answer is a snapshot: to act on the FIFO,
    // hold it (tHeldFifo).
    FpgaFifo* getFifo(u32 index, const void* owner, const Session* session, tStatus& status);

    // The FIFO at index, found as getFifo finds it (and reserved when free), with its mutex held until
    // the holder goes: its operations act only while the caller holds the reservation, since a
    // hand-over needs that mutex to change it. Every operation does nothing when the FIFO was not found
    // (the status says why).
    class tHeldFifo {
      public:
        tHeldFifo(FpgaFifoManager& manager, u32 index, const void* owner, const Session* session,
                  tStatus& status);
        ~tHeldFifo();
        tHeldFifo(const tHeldFifo&) = delete;
        tHeldFifo& operator=(const tHeldFifo&) = delete;

        void deploySettings(const FifoSettings& settings, tStatus& status);
        void unlockBuffer(tStatus& status);
        void start(tStatus& status);
        void stop(tStatus& status);
        void beginAcquire(u64 bytes, u32 timeoutMilliseconds, FpgaFifo::tWait& wait, tStatus& status);
        void release(u64 bytes, tStatus& status);

      private:
        FpgaFifo* fifo_;
    };

    // A hand-over whose stop fails answers it and leaves the FIFO stuck: halted, with its pages, and
    // refused to every client (-63082) until a stop of it succeeds (stopAllFifos, a drain, an abort).
    void unreserveFifo(const void* owner, const Session* session, u32 index, tStatus& status);
    // Releases every entry the session holds (a null owner matches every owner).
    void releaseSessionFifos(const void* owner, const Session* session, tStatus& status);
    // Stops every FIFO, then destroys them all; when one does not stop, destroys none and answers the
    // failure: each keeps its holder and its ring.
    void destroyFifos(tStatus& status);
    // At the end, when the FIFOs must go: a FIFO whose channel does not stop hands its ring to the
    // board FIFO factory, which keeps it (and the channel's index) until a stop succeeds; -63150.
    void endFifos(tStatus& status);

    // The FIFOs' abort: a set of reasons (AbortReasons) kept for the whole table under the manager's
    // mutex, so that a FIFO built while one stands meets it too. Each FIFO's channel carries the code
    // that decides, which its waits read without a lock; it is set again from the set after every
    // change, under the same mutex, so no change is lost.
    //
    // raiseAbort raises owner's reason and wakes every FIFO's waiting acquire with the code that then
    // decides; every later acquire fails with it while a reason stands. false, with nothing raised,
    // when a client's reason finds no room. endAbort ends owner's reason only.
    bool raiseAbort(const void* owner, i32 code, bool client);
    void endAbort(const void* owner);
    i32 getAbortCode();
    bool abortStands(const void* owner);
    // The bulk operations of the FPGA object: each FIFO in the table, under the manager's mutex.
    // abortAllFifos raises the device's own reason (kDeviceAbortOwner), then stops every FIFO.
    void abortAllFifos(i32 code, tStatus& status);
    // Ends the waits sleeping in the FIFOs with code and stops the FIFOs, setting no abort: what stood
    // before stays, and nothing is left to clear once the drain is over.
    void drainAllFifos(i32 code, tStatus& status);
    // Ends the waits of the FIFOs the session holds with code (an abort code already set comes first),
    // setting no abort; the FIFOs stay started until the session releases them.
    void abortSessionFifoWaits(const Session* session, i32 code);
    // Ends every reason (a reset or abort that succeeded).
    void clearAbortAllFifos();
    void stopAllFifos(tStatus& status);
    // Stops again the channels of rings the board FIFO factory kept from FIFOs destroyed before (a
    // context's end, IBoardFifoFactory::retireFifo); -63150 while one still runs.
    void settleRetiredFifos(tStatus& status);

    // For a step of the FPGA object that changes the image or the logic under the FIFOs (FpgaStep). First
    // its check: each FIFO given back while its channel did not stop, and each its client holds that an
    // earlier stop left halted, is stopped again (neither has a wait); -63150 while one still runs, since
    // its channel may write whatever the FPGA does, before any FIFO is stopped.
    void checkStuckFifos(tStatus& status);
    // Then its act: stops the started FIFOs in table order, whatever their index, up to the first that
    // does not stop (answered, left halted). A stop is not undone (a start begins a new stream from the
    // ring's first byte with the counts at 0): each FIFO stopped, or halted, stays so whatever the step's
    // outcome, its parked wait ends as any stop ends it (-52023, or the abort code that stands) and its
    // next acquire or release answers that it is stopped (-52010).
    void stopStartedFifos(tStatus& status);

    u64 getTableSize();
    // The FIFO at index without reserving it; null beyond the table or without a FIFO.
    FpgaFifo* peekFifo(u32 index);

  private:
    // Under the manager's mutex: the FIFO at index for the caller, reserved when free, with its mutex
    // taken (the caller lets it go); null with the status set otherwise.
    FpgaFifo* findAndLock(u32 index, const void* owner, const Session* session, tStatus& status);
    // Under the manager's mutex: takes entry's FIFO mutex and clears the reservation; the caller then
    // releases the FIFO (releaseLocked) and lets its mutex go.
    static FpgaFifo* unreserveLocked(FifoWithSessionInfo& entry);
    // With the FIFO's mutex held: ends its wait, stops it and drops its buffer; a FIFO that does not
    // stop is left stuck. Lets the FIFO's mutex go.
    static void releaseLocked(FpgaFifo* fifo, tStatus& status);
    static bool holds(const FifoWithSessionInfo& entry, const void* owner, const Session* session);
    // Under the manager's mutex: gives every FIFO's channel the code the reasons decide (none: cleared);
    // wake also wakes the waits of channels that carry that code already.
    void applyAbortsLocked(bool wake);

    IBoardFifoFactory* factory_;
    FifoMutex mutex_;
    qohtl::Vector<FifoWithSessionInfo> table_;
    AbortReasons aborts_;
};

}  // namespace qokova
