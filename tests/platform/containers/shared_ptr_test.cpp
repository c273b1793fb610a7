/*
 * Checks qohtl::SharedPtr holding objects derived from tHeapObject. makeShared takes a status and
 * forwards its other arguments to the constructor, allocating the object and then a separate
 * control block. The tests count destructor runs through Base::destroyed and heap blocks through
 * the heap counters. The fixture resets the counter before each test and fails any test that ends
 * with a different live block count, so every path, failed ones included, must free all it
 * allocated.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/containers/shared_ptr.h"
#include "core/platform/containers/vector.h"
#include "host/kal/kal_control.h"
#include "tests/platform/containers/heap_probe.h"

using containers_test::allocationsSoFar;
using containers_test::liveBlocks;
using nQOAPALS100::kStatusMemoryFull;
using nQOAPALS100::tStatus;
using qohtl::SharedPtr;

namespace {

struct Base : nQOAPALS100::tHeapObject {
    // Counts destructor runs across tests; the fixture resets it.
    static inline int destroyed = 0;
    // Virtual so that deleting through a base pointer also runs Derived's destructor.
    virtual ~Base() { ++destroyed; }
    virtual int kind() const { return 0; }
};

struct Derived : Base {
    // A construction that can report an error through the status, as the system's objects do.
    Derived(int v, tStatus& status, bool fail = false) : value(v) {
        // The flag sets an error in the status, so a construction can fail without throwing.
        if (fail) QO_SET_STATUS(status, -52013);
    }
    int kind() const override { return 1; }
    int value;
};

class SharedPtrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Base::destroyed = 0;
        blocks_ = liveBlocks();
    }
    void TearDown() override { EXPECT_EQ(liveBlocks(), blocks_); }
    uint64_t blocks_ = 0;
};

}  // namespace

TEST_F(SharedPtrTest, LastReleaseDeletesObjectThenBlock) {
    for (bool firstReleasedFirst : {true, false}) {
        Base::destroyed = 0;
        tStatus status;
        const auto before = liveBlocks();
        // The first status goes to makeShared, while 5 and the second status go to Derived's
        // constructor; both pointers are on the heap so either can be released first.
        auto* a = new SharedPtr<Derived>(qohtl::makeShared<Derived>(status, 5, status));
        ASSERT_EQ(status.getCode(), 0);
        EXPECT_EQ(liveBlocks() - before, 2u);  // object and control block
        auto* b = new SharedPtr<Derived>(*a);
        EXPECT_EQ(a->use_count(), 2u);
        // weak_count reads 1 here while two strong references exist.
        EXPECT_EQ(a->weak_count(), 1u);
        EXPECT_EQ(a->get(), b->get());
        delete (firstReleasedFirst ? a : b);
        // Releasing one of two references neither destroys the object nor frees a block.
        EXPECT_EQ(Base::destroyed, 0);
        EXPECT_EQ(liveBlocks() - before, 2u);
        SharedPtr<Derived>* survivor = firstReleasedFirst ? b : a;
        EXPECT_EQ(survivor->use_count(), 1u);
        EXPECT_EQ((*survivor)->value, 5);
        delete survivor;
        EXPECT_EQ(Base::destroyed, 1);
        // The last release destroys the object and frees both blocks.
        EXPECT_EQ(liveBlocks(), before);
    }
}

TEST_F(SharedPtrTest, EmptyPointerCopiesAndReleasesNothing) {
    const auto calls = allocationsSoFar();
    SharedPtr<Derived> empty;
    {
        SharedPtr<Derived> copy(empty);
        SharedPtr<Derived> assigned;
        assigned = copy;
        EXPECT_FALSE(assigned);
        // An empty pointer reports a count of 0, and copying or assigning it allocates nothing.
        EXPECT_EQ(assigned.use_count(), 0u);
    }
    EXPECT_EQ(allocationsSoFar(), calls);
    EXPECT_EQ(Base::destroyed, 0);
}

TEST_F(SharedPtrTest, FailedBlockDeletesObject) {
    tStatus status;
    hostkal::failAllocationAt(2);  // the object succeeds, its control block does not
    SharedPtr<Derived> p = qohtl::makeShared<Derived>(status, 1, status);
    hostkal::clearAllocationFailures();
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    EXPECT_FALSE(p);
    // The object built before the failure is destroyed, and the fixture confirms its block was
    // freed.
    EXPECT_EQ(Base::destroyed, 1);
}

TEST_F(SharedPtrTest, FailedConstructionDeletesObjectBeforeAnyBlock) {
    tStatus status;
    const auto calls = allocationsSoFar();
    SharedPtr<Derived> p = qohtl::makeShared<Derived>(status, 1, status, true);
    // The status carries the constructor's own error, and the object is deleted before any control
    // block is requested.
    EXPECT_EQ(status.getCode(), -52013);
    EXPECT_EQ(allocationsSoFar() - calls, 1u);  // only the object
    EXPECT_FALSE(p);
    EXPECT_EQ(Base::destroyed, 1);
}

TEST_F(SharedPtrTest, AssignmentAndBaseConversionShareOneCount) {
    tStatus status;
    SharedPtr<Derived> d = qohtl::makeShared<Derived>(status, 3, status);
    {
        SharedPtr<Base> b(d);
        // Converting to a base pointer shares the same count.
        EXPECT_EQ(d.use_count(), 2u);
        // kind reaches Derived's override through the base pointer.
        EXPECT_EQ(b->kind(), 1);
        SharedPtr<Derived> other = qohtl::makeShared<Derived>(status, 4, status);
        other = d;  // releases the object other held
        EXPECT_EQ(Base::destroyed, 1);
        // d, b and other now share one count.
        EXPECT_EQ(d.use_count(), 3u);
        other = static_cast<SharedPtr<Derived>&&>(other);  // self-move keeps it
        EXPECT_EQ(other->value, 3);
    }
    // b and other dropped their references on leaving the scope.
    EXPECT_EQ(d.use_count(), 1u);
    d.reset();
    EXPECT_EQ(Base::destroyed, 2);
}

// Shared pointers as vector elements: copies on growth take references, destruction drops them.
TEST_F(SharedPtrTest, VectorOfSharedPointersBalancesCounts) {
    tStatus status;
    SharedPtr<Derived> p = qohtl::makeShared<Derived>(status, 9, status);
    {
        qohtl::Vector<SharedPtr<Derived>> v;
        for (int i = 0; i < 20; ++i) v.push_back(p, status);
        // Twenty elements plus p, so any copies the vector made while growing were released again.
        EXPECT_EQ(p.use_count(), 21u);
        v.erase(0, 10);
        // Erasing ten elements drops ten references.
        EXPECT_EQ(p.use_count(), 11u);
    }
    EXPECT_EQ(p.use_count(), 1u);
    EXPECT_EQ(Base::destroyed, 0);
}

TEST_F(SharedPtrTest, ConcurrentCopiesAndReleases) {
    tStatus status;
    SharedPtr<Derived> p = qohtl::makeShared<Derived>(status, 1, status);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&p] {
            for (int i = 0; i < 20000; ++i) {
                // Four threads copy and release through the same control block at once; the count
                // can end at 1 with the object alive only if every update is atomic.
                SharedPtr<Derived> copy(p);
                SharedPtr<Derived> again(copy);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(p.use_count(), 1u);
    EXPECT_EQ(Base::destroyed, 0);
}
