// The PCI device's operations that the driver's own paths do not use: BAR ranges into kernel and user
// mappings, descriptor and I/O-port copies, a reservation with the caller's service routine, and the
// PCI Express fallback offset, which can lie past 255. A device over a bare virtual function.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/pci_device.h"
#include "core/platform/driver/user_io.h"
#include "host/hw/pci_function.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::iPrimaryInterruptHandler;
using nVEXAK000::nQOAPAL000::tBARMapping;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
using nVEXAK000::nQOAPAL000::tPCIDevice;
using nVEXAK000::nQOAPAL000::tPCIDeviceDescriptor;
using nVEXAK000::nQOAPAL000::tUserMemoryMap;

// BAR 0 is 64 KiB of memory and BAR 1 is 0x40 bytes of I/O ports; the range cases are judged
// against kBarSize.
constexpr uint64_t kBarSize = 0x10000;
constexpr uint64_t kIoSize = 0x40;

// Claims every interrupt, so the reservation test depends only on the service routine.
class Handler : public iPrimaryInterruptHandler {
  public:
    bool recognizeInterrupt() override { return true; }
};

class PciDeviceOps : public ::testing::Test {
  protected:
    // Builds the descriptor from the function's record: one memory range, one I/O range and the
    // interrupt number. The interrupt number is read only after requestMsi(1) succeeds. Bus 2 and
    // device 4 match the function's location.
    void SetUp() override {
        function = std::make_unique<hosthw::PciFunction>(
            "bare", hosthw::PciIdentity{0x1234, 0x5678, 0x1234, 0x9ABC, 1}, hosthw::PciLocation{0, 2, 4, 0},
            std::vector<hosthw::BarSpec>{{kBarSize, false}, {kIoSize, true}}, true);
        tPCIDeviceDescriptor descriptor;
        std::memset(&descriptor, 0, sizeof descriptor);
        descriptor.kind = 1;
        descriptor.bus.osDevice = function->osDevice();
        descriptor.bus.name = "vexak";
        const auto& record = function->record();
        // Each count++ appends one entry, leaving one memory range and one I/O range.
        descriptor.memory[descriptor.memoryCount++] = {record.resources[0].start, record.resources[0].size, 0};
        descriptor.io[descriptor.ioCount++] = {record.resources[1].start, record.resources[1].size, 0};
        ASSERT_EQ(function->requestMsi(1), 0);
        descriptor.interruptNumber = function->record().interrupt;
        descriptor.busNumber = 2;
        descriptor.deviceNumber = 4;
        tStatus status;
        device.reset(new (status, true) tPCIDevice(descriptor, status));
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(status.isSuccess()) << status.getCode();
    }
    // The device is destroyed before the function it sits on.
    void TearDown() override {
        device.reset();
        function.reset();
    }

    std::unique_ptr<hosthw::PciFunction> function;
    std::unique_ptr<tPCIDevice> device;
};

TEST_F(PciDeviceOps, BarRangeMapsIntoKernelSpaceWithItsMode) {
    struct Case {
        uint8_t index;
        uint64_t offset, size;
        uint32_t mode, keptMode;
        int64_t code;
    };
    // Modes 1 and 2 are kept, and any other mode maps with 0. A range fails with kStatusBadSize
    // when it runs past the BAR end (0xFFFC + 8 > 0x10000), when offset + size wraps, when size is
    // 0, or when the index names a BAR that is not memory. The requested mode is still written on
    // failure.
    const Case cases[] = {
        {0, 0x2000, 0x1000, 1, 1, 0},
        {0, 0, kBarSize, 2, 2, 0},
        {0, 0x1000, 0x10, 7, 0, 0},  // other modes map with 0
        {0, kBarSize - 4, 8, 1, 1, nQOAPALS100::kStatusBadSize},
        {0, ~0ull - 2, 8, 1, 1, nQOAPALS100::kStatusBadSize},  // offset + size wraps
        {0, 0, 0, 1, 1, nQOAPALS100::kStatusBadSize},
        {1, 0, 0x10, 1, 1, nQOAPALS100::kStatusBadSize},  // one memory BAR only
    };
    for (const Case& c : cases) {
        tStatus status;
        // Starts with a non-null address and mode 99, so both fields are seen to be rewritten.
        tBARMapping mapping{reinterpret_cast<void*>(1), 99};
        device->mapBARRange(c.index, c.offset, c.size, mapping, status, c.mode);
        EXPECT_EQ(status.getCode(), c.code) << c.offset;
        EXPECT_EQ(mapping.mode, c.keptMode);
        if (c.code != 0) {
            EXPECT_EQ(mapping.address, nullptr);
            continue;
        }
        // The address shows the BAR at the offset.
        ASSERT_NE(mapping.address, nullptr);
        // Writing through the function's BAR model and reading through the mapping shows the
        // mapping starts at the offset, not at the BAR base.
        function->memoryBar(0)->store(c.offset, 4, 0xA5A50000u + static_cast<uint32_t>(c.offset));
        uint32_t seen = 0;
        std::memcpy(&seen, mapping.address, 4);
        EXPECT_EQ(seen, 0xA5A50000u + static_cast<uint32_t>(c.offset));
        device->unmapBAR(mapping.address, mapping.mode);
    }
    // Every successful mapping was unmapped, so none remain live.
    EXPECT_EQ(function->liveMappings(), 0);

    // A failed status maps nothing.
    tStatus failed;
    QO_SET_STATUS(failed, -52003);
    tBARMapping mapping{};
    device->mapBARRange(0, 0, 0x1000, mapping, failed, 1);
    EXPECT_EQ(mapping.address, nullptr);
    EXPECT_EQ(function->liveMappings(), 0);
}

TEST_F(PciDeviceOps, BarRangeMapsIntoAUserMapping) {
    void* handle = hostkal::createUserMap(0x2000, 3);
    tUserMemoryMap map(0x2000, 0, 16, handle, nullptr, nullptr);
    tEventDescriptor event{};
    tStatus outside;
    // A range starting 0x1000 before the BAR end cannot cover the 0x2000-byte map, so it is
    // refused and the map gets no target.
    device->mapBARRangeToUser(event, 0, kBarSize - 0x1000, 0x2000, map, outside, 1);
    EXPECT_EQ(outside.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(hostkal::userMapTarget(handle), nullptr);

    tStatus status;
    device->mapBARRangeToUser(event, 0, 0x4000, 0x2000, map, status, 1);
    ASSERT_TRUE(status.isSuccess()) << status.getCode();
    // With the range at BAR offset 0x4000, BAR offset 0x4010 appears at map offset 0x10.
    function->memoryBar(0)->store(0x4010, 4, 0x0BADCAFE);
    uint32_t seen = 0;
    std::memcpy(&seen, hostkal::userMapTarget(handle) + 0x10, 4);
    EXPECT_EQ(seen, 0x0BADCAFEu);
    hostkal::destroyUserMap(handle);
}

TEST_F(PciDeviceOps, DescriptorAndIoPortCopiesLiveOnTheHeap) {
    tStatus status;
    // The copies are heap allocations freed by static functions that accept null.
    tPCIDeviceDescriptor* copy = device->copyDescriptor(status);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, &device->getDescriptor(), sizeof *copy), 0);
    tPCIDevice::freeDescriptor(copy);
    tPCIDevice::freeDescriptor(nullptr);

    // The index counts I/O BARs only: 0 is the function's BAR 1, and 1 does not exist.
    u64* base = device->getIOPortBase(0, status);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(*base, function->ioBase(1));
    tPCIDevice::freeIOPortBase(base);
    tPCIDevice::freeIOPortBase(nullptr);
    EXPECT_TRUE(status.isSuccess());

    tStatus missing;
    EXPECT_EQ(device->getIOPortBase(1, missing), nullptr);
    EXPECT_EQ(missing.getCode(), nQOAPALS100::kStatusBadSize);

    // Arms an allocation failure that copyDescriptor hits, so it returns null with
    // kStatusMemoryFull; the failure is cleared for later tests.
    hostkal::failAllocationAt(1);
    tStatus full;
    EXPECT_EQ(device->copyDescriptor(full), nullptr);
    EXPECT_EQ(full.getCode(), nQOAPALS100::kStatusMemoryFull);
    hostkal::clearAllocationFailures();
}

TEST_F(PciDeviceOps, ReservationWithTheCallersServiceRoutine) {
    // These are static because the service is a captureless lambda used as a plain function
    // pointer.
    static std::atomic<int> calls{0};
    static std::atomic<void*> seenContext{nullptr};
    calls = 0;
    auto service = [](void* context) -> i32 {
        seenContext = context;
        ++calls;
        return 1;
    };
    Handler handler;
    tStatus refused;
    // A null service routine is refused with kStatusBadSize.
    device->reserveInterruptWithService(&handler, nullptr, 0, refused);
    EXPECT_EQ(refused.getCode(), nQOAPALS100::kStatusBadSize);

    tStatus status;
    device->reserveInterruptWithService(&handler, service, 0, status);
    ASSERT_TRUE(status.isSuccess()) << status.getCode();
    function->raiseInterrupt();
    // Polls for up to about 2000 ms for the service to run once, with the device as its context.
    for (int i = 0; i < 2000 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seenContext.load(), static_cast<void*>(device.get()));
    device->relinquishInterrupt();
    // After relinquishInterrupt a raised interrupt must not reach the service, so the count stays
    // 1.
    function->raiseInterrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(PciDeviceOps, ExpressFallbackOffsetIsKeptWhole) {
    // No capability list; the fallback byte at 0x0F times four points past 255.
    function->setConfig8(0x0F, 0x50);
    function->setConfig8(0x140, 0x10);
    tStatus status;
    // The fallback byte 0x50 times four is 0x140, which would not fit in a byte, and the id 0x10
    // stored there is found.
    EXPECT_EQ(device->findCapability(0x10, device->getDescriptor(), status), 0x140u);
    EXPECT_TRUE(status.isSuccess());
    function->setConfig8(0x0F, 0x10);  // 64: inside the header's reach, id not 0x10
    tStatus missing;
    // Fallback 0x10 gives offset 0x40, whose id is not 0x10, so the search returns 0 with
    // kStatusNotFound.
    EXPECT_EQ(device->findCapability(0x10, device->getDescriptor(), missing), 0u);
    EXPECT_EQ(missing.getCode(), nQOAPALS100::kStatusNotFound);
}

}  // namespace
