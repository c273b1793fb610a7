// The settings group's message call: the caller's ids and payload reach every board's command handler,
// the reply goes back, and the reply buffer, which every open of the interface shares, never carries
// one caller's reply to another.
#include <gtest/gtest.h>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/request_caps.h"
#include "core/primitives/framework/settings_ioctl_impl.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "tests/primitives/framework/fake_managers.h"

namespace {

using nQOAPALS100::tStatus;

// The collection only keeps the device's address; its scratch buffers never reach the device.
alignas(nVEXAK000::tTessorDevice) unsigned char gDeviceStorage[sizeof(nVEXAK000::tTessorDevice)];

// Fixture that puts a fake basecard manager and one fake accessory into a composite, then gives
// the composite to the ioctl implementation. Both fakes write to one journal, so a test can check
// which boards were asked and in what order.
class SettingsMessage : public ::testing::Test {
  protected:
    SettingsMessage() {
        tStatus status;
        composite.setBasecardManager(&basecard, status);
        composite.addManager(&head, status);
        impl.setCompositeManager(&composite);
        // Only memory registered here counts as caller memory. The refused copy in
        // AFailedCopyOrAllocationRunsNoCommand depends on an array that was never registered.
        for (const auto& [ptr, size] : ranges) hostkal::registerUserRange(ptr, size);
    }
    // Ranges are unregistered by their start address, and the collection's scratch buffers are
    // released so none outlive the fixture.
    ~SettingsMessage() override {
        for (const auto& range : ranges) hostkal::unregisterUserRange(range.first);
        collection.freeScratchBuffers();
    }
    // The command is always 5, and idsAt lets a caller pass ids from outside the registered
    // ranges. With send(2, 4, 8), each board's journal entry reads command(5,2,31): command 5, two
    // ids, first id 31.
    i64 send(u32 idCount, u32 payloadSize, u32 replySize, const void* idsAt = nullptr) {
        tStatus status;
        impl.settingsHal_sendMessage(&collection, event, reinterpret_cast<u64>(idsAt ? idsAt : ids), idCount,
                                     5, reinterpret_cast<u64>(payload), payloadSize,
                                     reinterpret_cast<u64>(reply), replySize, status);
        return status.getCode();
    }
    primtest::Journal journal;
    primtest::FakeBasecardManager basecard{"base", &journal};
    primtest::FakeAccessoryManager head{"head", &journal};
    nVEXAK000::CompositePrimitiveManager composite{nullptr};
    settingshal::SettingsIoctlImpl impl;
    // The device is never constructed, and the raw storage is only reinterpreted. This works
    // because the collection keeps just the address.
    nVEXAK000::IoctlCollection collection{*reinterpret_cast<nVEXAK000::tTessorDevice*>(gDeviceStorage)};
    nVEXAK000::nQOAPAL000::tEventDescriptor event{nullptr};
    u32 ids[2] = {31, 32};
    u8 payload[4] = {1, 2, 3, 4};
    u8 reply[8] = {};
    std::vector<std::pair<const void*, u64>> ranges = {
        {ids, sizeof(ids)}, {payload, sizeof(payload)}, {reply, sizeof(reply)}};
};

// The basecard is asked before the head, each with the same command. Only the head answers, and
// all 8 reply bytes come back as 0xAB.
TEST_F(SettingsMessage, TheCommandReachesTheBoardsAndTheReplyComesBack) {
    head.answer = 0;
    head.replyByte = 0xAB;
    EXPECT_EQ(send(2, 4, 8), 0);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"base:command(5,2,31)", "head:command(5,2,31)"}));
    for (u8 byte : reply) EXPECT_EQ(byte, 0xAB);
}

// The first send leaves 0xAB in the shared buffer, and the caller then fills its own reply with
// 0x55. Zeros after the refused second send show that neither the earlier 0xAB nor the untouched
// 0x55 reaches this caller.
TEST_F(SettingsMessage, AReplyLeftInTheSharedBufferNeverReachesTheNextCaller) {
    head.answer = 0;
    head.replyByte = 0xAB;
    EXPECT_EQ(send(2, 4, 8), 0);
    head.answer = cbak::kPrimitiveNotSupported;  // now nobody writes a reply
    for (u8& byte : reply) byte = 0x55;
    EXPECT_EQ(send(2, 4, 8), cbak::kPrimitiveNotSupported);
    for (u8 byte : reply) EXPECT_EQ(byte, 0);
}

// Each size is one past its cap, or the reply size is the largest u32. Each is refused with
// kPrimitiveAllocationFailed while the allocation counter stays put and no board hears a command.
TEST_F(SettingsMessage, SizesAboveTheCapsAreRefusedBeforeAnythingIsAllocated) {
    const u64 before = hostkal::allocationStats().totalAllocations;
    EXPECT_EQ(send(static_cast<u32>(cbak::kMaxMessageIds + 1), 4, 8), cbak::kPrimitiveAllocationFailed);
    EXPECT_EQ(send(2, static_cast<u32>(cbak::kMaxCommandPayloadBytes + 1), 8),
              cbak::kPrimitiveAllocationFailed);
    EXPECT_EQ(send(2, 4, 0xFFFFFFFFu), cbak::kPrimitiveAllocationFailed);
    EXPECT_EQ(hostkal::allocationStats().totalAllocations, before);
    EXPECT_TRUE(journal.calls.empty());
}

TEST_F(SettingsMessage, AFailedCopyOrAllocationRunsNoCommand) {
    u32 elsewhere[2] = {1, 2};  // not a user range
    EXPECT_NE(send(2, 4, 8, elsewhere), 0);
    hostkal::failAllocationAt(1);
    EXPECT_EQ(send(2, 4, 8), cbak::kPrimitiveAllocationFailed);
    EXPECT_TRUE(journal.calls.empty());
    // The allocation failure is not sticky. This call reaches both boards, which gives exactly two
    // journal entries, and ends with kPrimitiveNotSupported from the head's default answer.
    EXPECT_EQ(send(2, 4, 8), cbak::kPrimitiveNotSupported);  // the next call allocates again
    EXPECT_EQ(journal.calls.size(), 2u);
}

// Without a composite, kPrimitiveMissing is reported even though every address and size is zero.
TEST_F(SettingsMessage, WithoutACompositeNothingRuns) {
    settingshal::SettingsIoctlImpl bare;
    tStatus status;
    bare.settingsHal_sendMessage(&collection, event, reinterpret_cast<u64>(ids), 2, 5, 0, 0, 0, 0, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveMissing);
}

}  // namespace
