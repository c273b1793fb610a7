// The reader-writer lock between threads: writers wait for readers, readers at the gate, interrupted
// waits, and readers and writers under load.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "tests/fpga/rw_lock_probe.h"

namespace {

using namespace rwlocktest;

// Busy-waits, yielding the CPU each turn, until condition() holds; there is no time-out, so a
// condition that never comes true hangs the test instead of failing it.
template <typename F>
void spinUntil(F condition) {
    while (!condition()) std::this_thread::yield();
}

TEST(ReaderWriterLock, WriterWaitsForTheLastOfTwoReaders) {
    tStatus status;
    Lock lock(status);
    std::atomic<int> stage{0};
    std::atomic<bool> writerIn{false};
    // Each reader enters, bumps stage, then keeps its read lock until stage reaches leaveAt; r1
    // leaves at 3 and r2 at 5, so storing those values releases the readers one at a time.
    auto reader = [&](int leaveAt) {
        lock.acquireRead();
        ++stage;
        spinUntil([&] { return stage.load() >= leaveAt; });
        lock.releaseRead();
    };
    std::thread r1(reader, 3);
    std::thread r2(reader, 5);
    // Both readers are inside once stage is 2, and only then does the writer start, so it must
    // find readers and wait for them.
    spinUntil([&] { return stage.load() == 2; });
    std::thread writer([&] {
        lock.acquireWrite();
        writerIn = true;
        lock.releaseWrite();
    });
    // Polls the probe until the writer is counted as waiting for readers, so the checks below run
    // while it is surely parked.
    spinUntil([&] { return lock.writersWaitingForReaders() == 1; });
    EXPECT_EQ(lock.getReaderCount(), 2);  // base removed, two readers inside
    stage = 3;                            // first reader leaves
    r1.join();
    EXPECT_EQ(lock.getReaderCount(), 1);
    // With one reader still inside, the writer must not have entered yet.
    EXPECT_FALSE(writerIn.load());
    stage = 5;  // second reader leaves and lets the writer in
    r2.join();
    writer.join();
    EXPECT_TRUE(writerIn.load());
    // After everyone leaves, the reader count is back to 1, the value the tests expect of an idle
    // lock, and the writer flag is clear.
    EXPECT_EQ(lock.getReaderCount(), 1);
    EXPECT_EQ(lock.getWriterFlag(), 0);
}

TEST(ReaderWriterLock, ReaderArrivingDuringAWriteWaitsAtTheGate) {
    tStatus status;
    Lock lock(status);
    lock.acquireWrite();
    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        lock.acquireRead();
        readerIn = true;
        lock.releaseRead();
    });
    // The reader is parked at the gate behind the held write; the count check that follows shows
    // it did not keep its increment while waiting.
    spinUntil([&] { return lock.readersAtTheGate() == 1; });
    EXPECT_FALSE(readerIn.load());
    EXPECT_EQ(lock.getReaderCount(), 0);  // the waiting reader gave its count back
    lock.releaseWrite();
    reader.join();
    EXPECT_TRUE(readerIn.load());
    EXPECT_EQ(lock.getReaderCount(), 1);
}

TEST(ReaderWriterLock, WaitingWriterHoldsOutNewReaders) {
    tStatus status;
    Lock lock(status);
    lock.acquireRead();  // a reader inside
    std::atomic<bool> writerIn{false};
    std::atomic<bool> lateReaderIn{false};
    std::thread writer([&] {
        lock.acquireWrite();
        writerIn = true;
        EXPECT_FALSE(lateReaderIn.load());
        lock.releaseWrite();
    });
    // The writer is parked on the main thread's read before the late reader starts, so the late
    // reader arrives while a writer waits.
    spinUntil([&] { return lock.writersWaitingForReaders() == 1; });
    std::thread lateReader([&] {
        lock.acquireRead();
        lateReaderIn = true;
        // Checked inside the late reader: it got in only after the writer's turn, so a waiting
        // writer holds new readers out.
        EXPECT_TRUE(writerIn.load());  // the writer went first
        lock.releaseRead();
    });
    spinUntil([&] { return lock.readersAtTheGate() == 1; });
    EXPECT_FALSE(lateReaderIn.load());
    // Ending the last read lets the writer in first; the late reader follows once the write is
    // released.
    lock.releaseRead();
    writer.join();
    lateReader.join();
    EXPECT_TRUE(lateReaderIn.load());
    EXPECT_EQ(lock.getReaderCount(), 1);
}

TEST(ReaderWriterLock, ReadersAndWritersExcludeEachOtherUnderLoad) {
    tStatus status;
    Lock lock(status);
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};
    u64 data[2] = {0, 0};  // plain: written by writers only, read by readers
    constexpr int kRounds = 400;
    std::vector<std::thread> threads;
    // Threads 0 and 1 are writers and the other four readers; isWriter is captured by value
    // because t changes as the loop goes on.
    for (int t = 0; t < 6; ++t) {
        const bool isWriter = t < 2;
        threads.emplace_back([&, isWriter] {
            for (int i = 0; i < kRounds; ++i) {
                if (isWriter) {
                    lock.acquireWrite();
                    // A writer that finds another writer or any reader inside counts a violation.
                    if (++writersInside != 1 || readersInside.load() != 0) ++violations;
                    ++data[0];
                    ++data[1];
                    --writersInside;
                    lock.releaseWrite();
                } else {
                    lock.acquireRead();
                    ++readersInside;
                    // A reader sees data[0] != data[1] only if a writer was between its two
                    // increments, that is, inside together with the reader.
                    if (writersInside.load() != 0 || data[0] != data[1]) ++violations;
                    --readersInside;
                    lock.releaseRead();
                }
                // Yields on rounds 0, 16, 32 and so on to vary the interleavings.
                if (i % 16 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    // Two writers times 400 rounds gives 800 increments; a write lost to a race would leave fewer.
    EXPECT_EQ(data[0], 2u * kRounds);
    EXPECT_EQ(lock.getReaderCount(), 1);
    EXPECT_EQ(lock.getWriterFlag(), 0);
}

TEST(ReaderWriterLockInterruptible, InterruptedReaderHoldsNothing) {
    tStatus status;
    InterruptibleLock lock(status);
    tStatus writerStatus;
    lock.acquireWrite(writerStatus);
    ASSERT_TRUE(writerStatus.isSuccess());
    std::atomic<void*> handle{nullptr};
    tStatus readerStatus;
    std::thread reader([&] {
        // Publishes this thread's handle so the main thread can interrupt it while it waits.
        handle = nQOKAL100_getThreadHandle();
        lock.acquireRead(readerStatus);
        hostkal::clearPendingInterrupt();
    });
    spinUntil([&] { return lock.readersAtTheGate() == 1; });
    // Taken while the reader waits at the gate, so the comparison after the interrupt shows the
    // interrupted acquire left the count as it found it.
    const i32 countBefore = lock.getReaderCount();
    hostkal::interruptThread(handle.load());
    reader.join();
    EXPECT_EQ(readerStatus.getCode(), nQOAPALS100::kStatusWaitInterrupted);
    EXPECT_EQ(lock.getReaderCount(), countBefore);
    lock.releaseWrite();
    // Once the write ends the count is at its idle value 1: the interrupted reader left nothing
    // behind.
    EXPECT_EQ(lock.getReaderCount(), 1);
    EXPECT_EQ(lock.getWriterFlag(), 0);
}

TEST(ReaderWriterLockInterruptible, InterruptedWriterLeavesTheLockUsable) {
    tStatus status;
    InterruptibleLock lock(status);
    tStatus readStatus;
    lock.acquireRead(readStatus);  // a reader inside keeps the writer waiting
    std::atomic<void*> handle{nullptr};
    tStatus writerStatus;
    std::thread writer([&] {
        handle = nQOKAL100_getThreadHandle();
        lock.acquireWrite(writerStatus);
        hostkal::clearPendingInterrupt();
    });
    // The writer is interrupted only once it is counted as waiting for the reader the main thread
    // holds.
    spinUntil([&] { return lock.writersWaitingForReaders() == 1; });
    hostkal::interruptThread(handle.load());
    writer.join();
    EXPECT_EQ(writerStatus.getCode(), nQOAPALS100::kStatusWaitInterrupted);
    EXPECT_EQ(lock.getWriterFlag(), 0);
    lock.releaseRead();
    EXPECT_EQ(lock.getReaderCount(), 1);

    // Neither the writer mutex nor the gate was left behind: another thread writes and reads.
    std::thread other([&] {
        tStatus s;
        // A fresh thread's write and read both get through, so the interrupted writer left neither
        // side of the lock taken.
        lock.acquireWrite(s);
        EXPECT_TRUE(s.isSuccess());
        lock.releaseWrite();
        lock.acquireRead(s);
        lock.releaseRead();
    });
    other.join();
    EXPECT_EQ(lock.getReaderCount(), 1);
}

TEST(ReaderWriterLockInterruptible, WritersTakeTurns) {
    tStatus status;
    InterruptibleLock lock(status);
    std::atomic<int> inside{0};
    std::atomic<int> violations{0};
    std::vector<std::thread> threads;
    // Three threads alternate a write and a read 200 times each; inside counts writers, so a
    // second writer or a reader seeing a writer means exclusion failed.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                tStatus s;
                lock.acquireWrite(s);
                if (++inside != 1) ++violations;
                --inside;
                lock.releaseWrite();
                lock.acquireRead(s);
                if (inside.load() != 0) ++violations;
                lock.releaseRead();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(lock.getReaderCount(), 1);
}

}  // namespace
