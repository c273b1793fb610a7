// The ioctl context's scratch buffers: their room is counted in bytes, whatever element size the
// previous caller asked for.
#include <gtest/gtest.h>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/platform/status.h"
#include "host/kal/kal_control.h"

namespace {

using nQOAPALS100::tStatus;

// The collection only keeps the device's address; the scratch buffers never reach the device.
alignas(nVEXAK000::tTessorDevice) unsigned char gDeviceStorage[sizeof(nVEXAK000::tTessorDevice)];

nVEXAK000::tTessorDevice& unusedDevice() {
    return *reinterpret_cast<nVEXAK000::tTessorDevice*>(gDeviceStorage);
}

TEST(ReviewScratch, LargerElementsOnASmallerBufferGrowIt) {
    nVEXAK000::IoctlCollection collection(unusedDevice());
    tStatus status;
    const u64 before = hostkal::allocationStats().liveBytes;
    ASSERT_NE(collection.reserveScratch(3, 4, 1, status), nullptr);
    auto* words = static_cast<u64*>(collection.reserveScratch(3, 4, sizeof(u64), status));
    ASSERT_TRUE(status.isSuccess());
    ASSERT_NE(words, nullptr);
    EXPECT_GE(hostkal::allocationStats().liveBytes - before, 4 * sizeof(u64));
    for (u64 i = 0; i < 4; ++i) words[i] = i;  // runs past a 4-byte block when it was not grown
    EXPECT_EQ(collection.scratch(3).length, 4u);
    EXPECT_GE(collection.scratch(3).capacity, 4u);

    // Smaller elements fit in what is there: no new block.
    const u64 allocations = hostkal::allocationStats().totalAllocations;
    EXPECT_EQ(collection.reserveScratch(3, 32, 1, status), words);
    EXPECT_EQ(hostkal::allocationStats().totalAllocations, allocations);
    EXPECT_EQ(collection.scratch(3).capacity, 32u);
    collection.freeScratchBuffers();
    EXPECT_EQ(hostkal::allocationStats().liveBytes, before);
}

TEST(ReviewScratch, SizesThatOverflowAreRefused) {
    nVEXAK000::IoctlCollection collection(unusedDevice());
    struct Case {
        u64 n;
        u64 elementSize;
    };
    for (const Case& c : {Case{~u64{0} / 8 + 1, 8}, Case{u64{1} << 62, 4}, Case{1, 0}}) {
        tStatus status;
        EXPECT_EQ(collection.reserveScratch(0, c.n, c.elementSize, status), nullptr);
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusMemoryFull);
    }
    collection.freeScratchBuffers();
}

}  // namespace
