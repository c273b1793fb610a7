// A scratch buffer whose growth fails keeps no block, capacity 0 and length 0, and allocates again on the next call.
#include <gtest/gtest.h>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/platform/codes/platform_codes.h"
#include "host/kal/kal_control.h"

namespace scratch_failure_test {
namespace {

using nQOAPALS100::tStatus;

// Raw storage sized and aligned for a device, never constructed; only a reference to it is handed
// to the collection.
alignas(nVEXAK000::tTessorDevice) unsigned char gDeviceStorage[sizeof(nVEXAK000::tTessorDevice)];

TEST(ScratchFailure, FailedGrowthLeavesAnEmptyBuffer) {
    nVEXAK000::IoctlCollection collection(*reinterpret_cast<nVEXAK000::tTessorDevice*>(gDeviceStorage));
    tStatus status;
    ASSERT_NE(collection.reserveScratch(1, 16, 4, status), nullptr);
    // Arms an allocation failure for the growth below, which asks for 64 elements of 4 bytes where
    // 16 were held.
    hostkal::failAllocationAt(1);
    tStatus failed;
    EXPECT_EQ(collection.reserveScratch(1, 64, 4, failed), nullptr);
    // Cleared at once so the later allocation in this test, and any in later tests, goes through.
    hostkal::clearAllocationFailures();
    EXPECT_EQ(failed.getCode(), nQOAPALS100::kStatusMemoryFull);
    EXPECT_EQ(collection.scratch(1).address, nullptr);
    EXPECT_EQ(collection.scratch(1).capacity, 0u);
    EXPECT_EQ(collection.scratch(1).length, 0u);

    // After the failure the slot starts from nothing: 8 elements of 4 bytes get a fresh block
    // whose capacity is exactly 8, not the 16 held before.
    tStatus again;
    EXPECT_NE(collection.reserveScratch(1, 8, 4, again), nullptr);
    EXPECT_TRUE(again.isSuccess());
    EXPECT_EQ(collection.scratch(1).length, 8u);
    EXPECT_EQ(collection.scratch(1).capacity, 8u);
    collection.freeScratchBuffers();
}

}  // namespace
}  // namespace scratch_failure_test
