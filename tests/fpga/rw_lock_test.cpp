// The reader-writer lock on one thread: the fast paths and a lock whose construction failed part way.
#include <gtest/gtest.h>

#include "core/platform/codes/platform_codes.h"
#include "tests/fpga/rw_lock_probe.h"

namespace {

using namespace rwlocktest;

TEST(ReaderWriterLock, ReaderWithoutWriterTouchesNoMutex) {
    tStatus status;
    Lock lock(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(lock.getReaderCount(), 1);
    lock.acquireRead();
    EXPECT_EQ(lock.getReaderCount(), 2);
    lock.releaseRead();
    EXPECT_EQ(lock.getReaderCount(), 1);
    EXPECT_EQ(lock.mutexTakes(), 0u);
}

TEST(ReaderWriterLock, WriterWithoutReadersProceedsAtOnce) {
    tStatus status;
    Lock lock(status);
    lock.acquireWrite();
    EXPECT_EQ(lock.getWriterFlag(), 1);
    EXPECT_EQ(lock.getReaderCount(), 0);
    lock.releaseWrite();
    EXPECT_EQ(lock.getWriterFlag(), 0);
    EXPECT_EQ(lock.getReaderCount(), 1);
    // And again: the drained event was closed by the release.
    lock.acquireWrite();
    lock.releaseWrite();
    EXPECT_EQ(lock.getReaderCount(), 1);
}

TEST(ReaderWriterLock, PartlyBuiltLockIsDestroyedCleanly) {
    // Two mutexes and three spin locks: fail each creation in turn; the rest are skipped, and the
    // destructor frees exactly what was made (the sanitizer build checks for leaks and bad frees).
    for (u32 skip = 0; skip < 5; ++skip) {
        tStatus status;
        hostkal::failLockCreations(1, skip);
        { qokova::ReaderWriterLockInterruptible lock(status); }
        hostkal::failLockCreations(0);
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull) << skip;
    }
}

}  // namespace
