// User copies, kernel sockets and user maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_socket.h"
#include "core/platform/qokal_usercopy.h"
#include "core/platform/qokal_usermap.h"
#include "host/hw/basecard.h"
#include "host/kal/platform_control.h"

namespace {

// UserRange registers the local array as user memory for this test's scope; copies in both
// directions succeed only when source to source plus length lies inside it.
TEST(UserCopy, OnlyWhollyInsideARegisteredRange) {
    uint8_t user[64];
    uint8_t kernel[64] = {};
    std::memset(user, 0xAB, sizeof user);
    hostkal::UserRange range(user, sizeof user);
    struct Case {
        const char* what;
        const void* source;
        uint64_t length;
        int expected;
    };
    // For example, "runs past the end" covers bytes 60 to 67 of a 64-byte range. user + 8 plus
    // 2^64 - 5 overflows, so an end computed by addition would fall below the start, yet it is
    // refused. A null source with length 0 succeeds because nothing is touched.
    const Case cases[] = {
        {"whole range", user, 64, 0},
        {"inside", user + 8, 16, 0},
        {"last byte", user + 63, 1, 0},
        {"runs past the end", user + 60, 8, nQOKALCodes::kCopyFailed},
        // An address before the buffer, made without pointer arithmetic outside it.
        {"starts before", reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(user) - 1), 2,
         nQOKALCodes::kCopyFailed},
        {"length wraps the address space", user + 8, ~0ull - 4, nQOKALCodes::kCopyFailed},
        {"null", nullptr, 4, nQOKALCodes::kCopyFailed},
        {"nothing to copy", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // The same source also serves as the outbound destination, so each case checks both
        // directions against one range.
        EXPECT_EQ(nQOKAL100_replicateInboundIOControlBuffer(kernel, c.source, c.length), c.expected) << c.what;
        EXPECT_EQ(nQOKAL100_replicateOutboundIOControlBuffer(const_cast<void*>(c.source), kernel, c.length), c.expected)
            << c.what;
    }
}

TEST(UserCopy, InjectedFailureTouchesNothing) {
    uint8_t user[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t kernel[8] = {};
    hostkal::UserRange range(user, sizeof user);
    // The second copy from now fails: the first succeeds, the second returns kCopyFailed and
    // leaves kernel zeroed (it is cleared just before to show this), and the third succeeds again.
    hostkal::failUserCopyAt(2);
    EXPECT_EQ(nQOKAL100_replicateInboundIOControlBuffer(kernel, user, 8), 0);
    std::memset(kernel, 0, sizeof kernel);
    EXPECT_EQ(nQOKAL100_replicateInboundIOControlBuffer(kernel, user, 8), nQOKALCodes::kCopyFailed);
    EXPECT_EQ(kernel[0], 0);
    EXPECT_EQ(nQOKAL100_replicateInboundIOControlBuffer(kernel, user, 8), 0);
}

// Sending 49 bytes from a 48-byte buffer fails with kBadSize and leaves the buffer alive. A
// successful send consumes it, so sending again on the same pointer returns kInvalidParameter.
TEST(Sockets, SendConsumesOnlyOnSuccess) {
    void* buffer = nQOKAL250_createKernelSocketBuffer(48);
    ASSERT_NE(buffer, nullptr);
    uint8_t message[48] = {7};
    EXPECT_EQ(nQOKAL250_kernelSocketSend(buffer, 5, 1, message, 49), nQOKALCodes::kBadSize);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 1u);
    EXPECT_EQ(nQOKAL250_kernelSocketSend(buffer, 5, 2, message, 48), 0);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 0u);
    EXPECT_EQ(nQOKAL250_kernelSocketSend(buffer, 5, 2, message, 48), nQOKALCodes::kInvalidParameter);  // consumed
    // Only the successful send, type 2 to destination 5, was delivered.
    auto messages = hostkal::takeNotifications(5);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 2u);
    EXPECT_EQ(messages[0].message[0], 7);

    // Socket-buffer creation failures are armed like allocation failures; releasing null is
    // accepted and changes no count.
    hostkal::failSocketBufferAt(1);
    EXPECT_EQ(nQOKAL250_createKernelSocketBuffer(48), nullptr);
    void* kept = nQOKAL250_createKernelSocketBuffer(48);
    nQOKAL250_releaseKernelSocketBuffer(kept);
    nQOKAL250_releaseKernelSocketBuffer(nullptr);
    EXPECT_EQ(hostkal::liveSocketBuffers(), 0u);
}

// The map spans two pages. A physical mapping must be page-aligned, no larger than the map and
// inside the card's device memory.
TEST(UserMaps, PhysicalMappingsShowTheBarImage) {
    auto card = hosthw::makeBasecard("tessor");
    void* map = hostkal::createUserMap(8192, 3);
    EXPECT_EQ(nQOKAL220_tUserMemMap_getSize(map), 8192u);
    EXPECT_EQ(nQOKAL220_tUserMemMap_getAccessMode(map), 3u);
    void* address = nQOKAL220_tUserMemMap_getVirtualAddress(map);
    EXPECT_TRUE(hostkal::isUserRange(address, 8192));
    const uint64_t bar = card->record().resources[0].start;
    EXPECT_LT(nQOKAL2280_tUserMemMap_mapPhysicalAddress(map, bar + 1, 4096, 1), 0);      // not page-aligned
    EXPECT_LT(nQOKAL2280_tUserMemMap_mapPhysicalAddress(map, bar, 3 * 4096, 1), 0);      // larger than the map
    EXPECT_LT(nQOKAL2280_tUserMemMap_mapPhysicalAddress(map, 0x1000, 4096, 1), 0);       // no device memory
    // BAR offset 0x80000 is mapped at the map's start, so the store at BAR offset 0x80004 shows up
    // at map byte 4.
    ASSERT_EQ(nQOKAL2280_tUserMemMap_mapPhysicalAddress(map, bar + 0x80000, 8192, 1), 0);
    card->bar0().store(0x80004, 4, 0xCAFE);
    uint32_t seen;
    std::memcpy(&seen, hostkal::userMapTarget(map) + 4, 4);
    EXPECT_EQ(seen, 0xCAFEu);
    hostkal::destroyUserMap(map);
    // Destroying the map removes its virtual range from user memory.
    EXPECT_FALSE(hostkal::isUserRange(address, 1));
}

}  // namespace
