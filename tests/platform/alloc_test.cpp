/*
 * Checks the platform allocator's header-prefixed blocks and the run-time load and unload
 * sequence. operator new with a status and a flag puts two words before each block. An error
 * already held in the status refuses allocation without reaching the layer, while a warning does
 * not. Objects derived from tHeapObject are built and freed through the same path.
 * initializeRunTime runs its table from last slot to first and counts loads, so only the matching
 * final uninitializeRunTime runs the exit handlers, the last registered first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/startup.h"
#include "host/kal/kal_control.h"

using nQOAPALS100::tStatus;

namespace {

struct Counted : nQOAPALS100::tHeapObject {
    explicit Counted(int v) : value(v) { ++constructed; }
    virtual ~Counted() { ++destroyed; }
    int value;
    static inline int constructed = 0;
    static inline int destroyed = 0;
};

}  // namespace

TEST(Allocation, HeaderHoldsSizeAndFlag) {
    tStatus status;
    auto* block = static_cast<u64*>(operator new(40, status, false));
    ASSERT_NE(block, nullptr);
    // A 40-byte request records 56, which is 40 plus the 16-byte two-word header; the word just
    // before the block holds the flag, here 0.
    EXPECT_EQ(block[-2], 56u);
    EXPECT_EQ(block[-1], 0u);
    operator delete(block, status, false);
    // The array form with flag true stores 1 in the flag word; freeWithHeader releases either
    // form.
    auto* flagged = static_cast<u64*>(operator new[](8, status, true));
    EXPECT_EQ(flagged[-1], 1u);
    nQOAPALS100::freeWithHeader(flagged);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(Allocation, HeldErrorStopsAllocationEvenForImpossibleSize) {
    const u64 before = hostkal::allocationStats().totalAllocations;
    tStatus status;
    // Any error held in the status stops allocation first, so even the size that would overflow is
    // refused with no allocation counted, and the held code is not replaced.
    QO_SET_STATUS(status, -52006);
    EXPECT_EQ(operator new(16, status, true), nullptr);
    EXPECT_EQ(operator new(~u64{0} - 1, status, true), nullptr);
    EXPECT_EQ(status.getCode(), -52006);
    EXPECT_EQ(hostkal::allocationStats().totalAllocations, before);
}

TEST(Allocation, WarningDoesNotStopAndFailureReplacesIt) {
    tStatus status;
    // A positive code counts as a warning: allocation proceeds. The armed failure that follows
    // replaces it with kStatusMemoryFull.
    QO_SET_STATUS(status, 3);
    void* block = operator new(8, status, true);
    EXPECT_NE(block, nullptr);
    nQOAPALS100::freeWithHeader(block);
    hostkal::failAllocationAt(1);
    EXPECT_EQ(operator new(8, status, true), nullptr);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
}

TEST(Allocation, SizeOverflowBoundary) {
    // size 2^64 - 16 fails without reaching the layer.
    const u64 before = hostkal::allocationStats().totalAllocations;
    tStatus status;
    // The 16-byte header makes 2^64 - 16 wrap to 0, so the size check refuses it.
    EXPECT_EQ(operator new(~u64{0} - 15, status, true), nullptr);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
    EXPECT_EQ(hostkal::allocationStats().totalAllocations, before);
    // size 2^64 - 17 reaches it (with 2^64 - 1), which refuses.
    tStatus second;
    EXPECT_EQ(operator new(~u64{0} - 16, second, true), nullptr);
    EXPECT_EQ(second.getCode(), nQOAPALS100::kStatusMemoryFull);
    // The layer counts the attempt even though it refuses it.
    EXPECT_EQ(hostkal::allocationStats().totalAllocations, before + 1);
}

TEST(Allocation, ObjectsFreedThroughTheSystemsDeletePath) {
    const u64 live = hostkal::allocationStats().liveBlocks;
    tStatus status;
    // The object's memory comes from the header allocator, seen as one more live block.
    Counted* object = new (status, true) Counted(4);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->value, 4);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, live + 1);
    // Plain delete runs the virtual destructor and returns the block, bringing live blocks back to
    // where they were.
    delete object;
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, live);

    hostkal::failAllocationAt(1);
    // When the block cannot be had, the constructor is skipped and the expression yields null.
    Counted* failed = new (status, true) Counted(5);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(Counted::constructed, 1);  // never constructed into null
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);

    // Null is accepted by delete, freeWithHeader and destroyObject alike.
    Counted* none = nullptr;
    delete none;
    nQOAPALS100::freeWithHeader(nullptr);
    nQOAPALS100::destroyObject<Counted>(nullptr);
}

namespace {

std::vector<int> gOrder;
void entryA() { gOrder.push_back(1); }
void entryB() { gOrder.push_back(2); }
void entryC() { gOrder.push_back(3); }
void exitHandler(void* tag) { gOrder.push_back(static_cast<int>(reinterpret_cast<intptr_t>(tag))); }
void registerThree() {
    for (intptr_t tag : {10, 20, 30}) nQOAPALS100::registerExitHandler(&exitHandler, reinterpret_cast<void*>(tag));
}

}  // namespace

TEST(RunTime, InitTableLastToFirstExitListLastRegisteredFirst) {
    // The null slots at both ends are skipped. Running last to first gives entryC, registerThree,
    // entryB and entryA, hence 3, 2, 1, since registerThree adds nothing to gOrder.
    const nQOAPALS100::tInitFunction slots[] = {nullptr, &entryA, &entryB, &registerThree, &entryC, nullptr};
    const nQOAPALS100::tInitTable table{slots, 6};
    gOrder.clear();
    nQOAPALS100::initializeRunTime(table);
    nQOAPALS100::initializeRunTime(table);  // a second entry without unload runs nothing
    EXPECT_EQ(gOrder, (std::vector<int>{3, 2, 1}));
    gOrder.clear();
    nQOAPALS100::uninitializeRunTime();
    // Loads are counted, so two initialize calls need two uninitialize calls.
    EXPECT_TRUE(gOrder.empty());  // one unload of two: handlers not yet run
    nQOAPALS100::uninitializeRunTime();
    // Handlers run newest registration first, so 30, 20, 10.
    EXPECT_EQ(gOrder, (std::vector<int>{30, 20, 10}));
    // A second load runs the table again.
    gOrder.clear();
    nQOAPALS100::initializeRunTime(table);
    EXPECT_EQ(gOrder, (std::vector<int>{3, 2, 1}));
    nQOAPALS100::uninitializeRunTime();
    // The final unload leaves no live block, including those used for the exit list.
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, 0u);
}

TEST(RunTime, ExitHandlerRegistrationWithoutMemory) {
    // With the next allocation failing, registration reports -1, so a registration needs a block.
    hostkal::failAllocationAt(1);
    EXPECT_EQ(nQOAPALS100::registerExitHandler(&exitHandler, nullptr), -1);
}
