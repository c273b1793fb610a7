#include "core/fpga/rw_lock.h"

namespace qokova {

using nVEXAK000::nQOAPAL000::tAutoLock;
using nVEXAK000::nQOAPAL000::tMutex;
using nVEXAK000::nQOAPAL000::tWaitable;

ReaderWriterLockBase::ReaderWriterLockBase(tStatus& status)
    : writerMutex_(status),
      exitMutex_(status),
      readersDrained_(false, 0, status),
      writerDone_(false, 1, status),
      readerCount_(1),
      writerFlag_(0) {}

void ReaderWriterLockBase::releaseReadImpl() {
    if (readerCount_.fetch_sub(1) != 1) return;
    // A writer waits for this reader: give the count back and leave through the exit mutex, which
    // serialises this exit with the writer's release.
    readerCount_.fetch_add(1);
    releaseReadSlow();
}

void ReaderWriterLockBase::releaseReadSlow() {
    tAutoLock<tMutex> guard(exitMutex_);
    if (readerCount_.fetch_sub(1) == 1) readersDrained_.signal();
}

bool ReaderWriterLockBase::enterWrite(bool interruptible, tStatus& status) {
    writerDone_.reset();  // close the gate
    writerFlag_.store(1);
    if (readerCount_.fetch_sub(1) == 1) {
        readersDrained_.signal();  // no reader inside
        return true;
    }
    // The last reader to leave signals; an open event returns at once.
    return readersDrained_.wait(tWaitable::kWaitForever, interruptible, status);
}

void ReaderWriterLockBase::releaseWriteImpl() {
    {
        tAutoLock<tMutex> guard(exitMutex_);
        readerCount_.fetch_add(1);
        readersDrained_.reset();
        writerFlag_.store(0);
        writerDone_.signal();  // open the gate: every waiting reader goes in
    }
    writerMutex_.release();
}

void ReaderWriterLock::acquireRead() {
    for (;;) {
        readerCount_.fetch_add(1);
        if (writerFlag_.load() == 0) return;
        waitForWriter();
    }
}

void ReaderWriterLock::waitForWriter() {
    releaseRead();
    tStatus scratch;
    writerDone_.wait(tWaitable::kWaitForever, false, scratch);
}

void ReaderWriterLock::acquireWrite() {
    writerMutex_.acquire();
    tStatus scratch;
    enterWrite(false, scratch);
}

void ReaderWriterLockInterruptible::acquireRead(tStatus& status) {
    while (status.isNotFatal()) {
        readerCount_.fetch_add(1);
        if (writerFlag_.load() == 0) return;
        releaseRead();
        writerDone_.wait(tWaitable::kWaitForever, true, status);
    }
}

void ReaderWriterLockInterruptible::acquireWrite(tStatus& status) {
    if (status.isFatal()) return;
    writerMutex_.acquire();
    while (writerFlag_.load() == 1) {
        // Another writer holds the lock: wait for its turn outside the writer mutex.
        writerMutex_.release();
        if (!writerTurn_.wait(tWaitable::kWaitForever, true, status)) return;
        writerMutex_.acquire();
    }
    if (!enterWrite(true, status)) {
        // Undo: let waiting writers retry, restore the base, open the gate and leave the one level of
        // the writer mutex taken above (the public releaseWrite would take a second level and keep it).
        writerTurn_.signal();
        releaseWriteImpl();
        return;
    }
    writerTurn_.reset();
    writerMutex_.release();
}

void ReaderWriterLockInterruptible::releaseWrite() {
    writerMutex_.acquire();
    writerTurn_.signal();
    releaseWriteImpl();
}

}  // namespace qokova
