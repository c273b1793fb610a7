// The FPGA kernel's reader-writer lock: readers pay one atomic increment and decrement while no writer
// is about; a writer raises a flag, closes the gate new readers wait at and waits for the readers inside
// to leave. Writers are preferred. Not for interrupt context (the waits sleep).
#pragma once

#include <atomic>

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/sync.h"

namespace qokova {

using nQOAPALS100::tStatus;

class ReaderWriterLockBase : public nQOAPALS100::tHeapObject {
  public:
    virtual ~ReaderWriterLockBase() {}

    i32 getReaderCount() const { return readerCount_.load(); }
    i32 getWriterFlag() const { return writerFlag_.load(); }

  protected:
    // Every field is initialised whatever the status holds, so a partly built lock can be destroyed.
    explicit ReaderWriterLockBase(tStatus& status);

    // Leaves as a reader; only the reader that lets a waiting writer in takes the exit mutex.
    void releaseReadImpl();
    void releaseReadSlow();
    // Writer steps 2-5 (gate, flag, base, drain); false when an interruptible drain wait was interrupted.
    bool enterWrite(bool interruptible, tStatus& status);
    // Restores the base, opens the gate, then leaves one level of the writer mutex.
    void releaseWriteImpl();

    nVEXAK000::nQOAPAL000::tMutex writerMutex_;
    nVEXAK000::nQOAPAL000::tMutex exitMutex_;
    nVEXAK000::nQOAPAL000::tEvent readersDrained_;  // manual reset, starts closed
    nVEXAK000::nQOAPAL000::tEvent writerDone_;      // manual reset, starts open: the readers' gate
    std::atomic<i32> readerCount_;                  // 1 + readers inside; the writer removes the base
    std::atomic<i32> writerFlag_;                   // 1 while a writer holds or waits for the lock
};

// The variant the system uses: its waits cannot be interrupted.
class ReaderWriterLock : public ReaderWriterLockBase {
  public:
    explicit ReaderWriterLock(tStatus& status) : ReaderWriterLockBase(status) {}

    void acquireRead();
    void releaseRead() { releaseReadImpl(); }
    // A reader's back-off: gives its count back and waits for the gate to open.
    void waitForWriter();
    void acquireWrite();
    void releaseWrite() { releaseWriteImpl(); }
};

// Waits may be interrupted by a signal to the waiting thread: the call then sets -52025 and returns
// without holding the lock. Here the writer flag, not the writer mutex, keeps other writers out.
class ReaderWriterLockInterruptible : public ReaderWriterLockBase {
  public:
    explicit ReaderWriterLockInterruptible(tStatus& status)
        : ReaderWriterLockBase(status), writerTurn_(false, 0, status) {}

    void acquireRead(tStatus& status);
    void releaseRead() { releaseReadImpl(); }
    void acquireWrite(tStatus& status);
    void releaseWrite();

  private:
    nVEXAK000::nQOAPAL000::tEvent writerTurn_;  // manual reset: a writer left, waiting writers retry
};

}  // namespace qokova
