/*
 * Checks the platform mutex and spin locks over the host kernel layer. The cases cover recursive
 * holding by one thread, exclusion between threads for tMutex, tSpinLock and tDPCSpinLock, and
 * construction when lock creation fails or the status has already failed. tAutoLock takes the lock
 * in its constructor and releases it when it leaves scope, so block nesting sets the order of
 * takes and releases. hostkal::mutexAcquisitions and failLockCreations inspect and steer the
 * kernel side.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/sync.h"
#include "host/kal/sync_control.h"

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tAutoLock;
using nVEXAK000::nQOAPAL000::tDPCSpinLock;
using nVEXAK000::nQOAPAL000::tMutex;
using nVEXAK000::nQOAPAL000::tSpinLock;

// Three nested holders raise the depth to 1, 2 and 3, and unwinding gives 2, 1 and 0. Only the
// outermost holder takes the kernel mutex, so its acquisition count stays 1, and the owner returns
// to null at depth 0.
TEST(Mutex, NestedHoldersTakeTheKernelMutexOnce) {
    tStatus status;
    tMutex mutex(status);
    ASSERT_TRUE(status.isSuccess());
    void* self = nQOKAL100_getThreadHandle();
    std::vector<u32> depths;
    {
        tAutoLock<tMutex> a(mutex);
        depths.push_back(mutex.getDepth());
        EXPECT_EQ(mutex.getOwner(), self);
        {
            tAutoLock<tMutex> b(mutex);
            depths.push_back(mutex.getDepth());
            {
                tAutoLock<tMutex> c(mutex);
                depths.push_back(mutex.getDepth());
            }
            depths.push_back(mutex.getDepth());
        }
        depths.push_back(mutex.getDepth());
        EXPECT_EQ(hostkal::mutexAcquisitions(mutex.getHandle()), 1u);
    }
    depths.push_back(mutex.getDepth());
    EXPECT_EQ(depths, (std::vector<u32>{1, 2, 3, 2, 1, 0}));
    EXPECT_EQ(mutex.getOwner(), nullptr);
    EXPECT_EQ(hostkal::mutexAcquisitions(mutex.getHandle()), 1u);
}

TEST(Mutex, ExcludesOtherThreads) {
    tStatus status;
    tMutex mutex(status);
    ASSERT_TRUE(status.isSuccess());
    u64 counter = 0;  // plain on purpose: the race detector checks the mutex protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Each iteration takes the mutex twice, testing recursion and exclusion together.
                // Four threads of 2000 iterations give 8000 increments, and the depth ends at 0.
                tAutoLock<tMutex> outer(mutex);
                tAutoLock<tMutex> inner(mutex);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000u);
    EXPECT_EQ(mutex.getDepth(), 0u);
}

// Each lock kind guards its own counter, and each counter reaches 4 * 2000 = 8000 only if every
// increment held its lock.
TEST(SpinLock, ExcludesOtherThreadsAndDPCLockToo) {
    tStatus status;
    tSpinLock spin(status);
    tDPCSpinLock dpc(status);
    ASSERT_TRUE(status.isSuccess());
    u64 a = 0;
    u64 b = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                {
                    tAutoLock<tSpinLock> guard(spin);
                    ++a;
                }
                // This guard lives until the end of the loop body, so the two locks are never held
                // at once.
                tAutoLock<tDPCSpinLock> guard(dpc);
                ++b;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(a, 8000u);
    EXPECT_EQ(b, 8000u);
}

TEST(LockCreation, LayerWithoutMemoryAndFailedStatus) {
    {
        // Makes the next lock creation fail, so the constructor reports kStatusMemoryFull and
        // leaves the handle null.
        hostkal::failLockCreations(1);
        tStatus status;
        tMutex mutex(status);
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
        EXPECT_EQ(mutex.getHandle(), nullptr);
    }
    {
        hostkal::failLockCreations(1);
        tStatus status;
        tSpinLock spin(status);
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
        EXPECT_EQ(spin.getHandle(), nullptr);
    }
    {
        // A status that already failed creates nothing and keeps its code.
        tStatus status;
        QO_SET_STATUS(status, -52003);
        tMutex mutex(status);
        tSpinLock spin(status);
        EXPECT_EQ(mutex.getHandle(), nullptr);
        EXPECT_EQ(spin.getHandle(), nullptr);
        EXPECT_EQ(status.getCode(), -52003);
    }
}
