// Exposes the reader-writer lock's inner objects to the tests' checks.
#pragma once

#include "core/fpga/rw_lock.h"
#include "host/kal/sync_control.h"

namespace rwlocktest {

using nQOAPALS100::tStatus;

// Derives from the lock so the tests can read its protected members; Lock and InterruptibleLock
// below wrap the two lock classes this way.
template <typename Base>
struct Probe : Base {
    explicit Probe(tStatus& status) : Base(status) {}
    // Adds the host's acquisition counts for both mutexes, so a result of zero means neither was
    // ever taken.
    u64 mutexTakes() {
        return hostkal::mutexAcquisitions(this->writerMutex_.getHandle()) +
               hostkal::mutexAcquisitions(this->exitMutex_.getHandle());
    }
    u32 writersWaitingForReaders() { return this->readersDrained_.countWaiters(); }
    u32 readersAtTheGate() { return this->writerDone_.countWaiters(); }
};

using Lock = Probe<qokova::ReaderWriterLock>;
using InterruptibleLock = Probe<qokova::ReaderWriterLockInterruptible>;

}  // namespace rwlocktest
