// Mapping kernel page lists into a process's mapping, and the semaphore unit's entries without callers.
#include <gtest/gtest.h>

#include <cstring>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/dma/dma.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_usermap.h"
#include "core/platform/sync.h"
#include "host/kal/dma_control.h"
#include "host/kal/platform_control.h"

namespace user_map_test {
namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
using nVEXAK000::nQOAPAL000::tPageList;
using nVEXAK000::nQOAPAL000::tUserMemoryMap;

// Page size used for every offset and size in these cases.
constexpr uint64_t kPage = 4096;

// Six pages, each with its first byte tagged 0x40 plus its index, so the mapping's first byte
// shows which page it starts at.
TEST(UserMemoryMap, PageListPagesShowInTheMapping) {
    tPageList list;
    list.handle = nQOKAL220_tPageList_createFromAllocation(6, 7);
    ASSERT_NE(list.handle, nullptr);
    list.size = 6 * kPage;
    uint8_t* memory = hostkal::dma::pageListMemory(list.handle);
    for (uint64_t page = 0; page < 6; ++page) memory[page * kPage] = static_cast<uint8_t>(0x40 + page);

    struct Case {
        uint64_t mapSize, offset, size;
        int64_t code;
        uint8_t firstByte;
        uint64_t mapped;
    };
    // Offsets must be page-aligned, and the range must lie within both the list and the mapping.
    // For example, kPage + 1 bytes take two pages. A failure maps nothing.
    const Case cases[] = {
        {kPage, 3 * kPage, 1, 0, 0x43, kPage},           // one page from page 3
        {2 * kPage, kPage, 2 * kPage, 0, 0x41, 2 * kPage},
        {kPage + 1, 0, kPage + 1, 0, 0x40, 2 * kPage},   // the mapping's last page is partly used
        {kPage, 100, kPage, nQOAPALS100::kStatusBadSize, 0, 0},   // offset not page-aligned
        {kPage, 6 * kPage, 1, -52003, 0, 0},                      // past the list
        {kPage, 5 * kPage, 2 * kPage, -52003, 0, 0},              // runs off the list's end
        {kPage, 0, 2 * kPage, -52003, 0, 0},                      // more than the mapping holds
    };
    for (const Case& c : cases) {
        void* handle = hostkal::createUserMap(c.mapSize, 3);
        tUserMemoryMap map(c.mapSize, 0x2000, 16, handle, nQOKAL220_tUserMemMap_getVirtualAddress(handle), nullptr);
        tStatus status;
        map.mapPageList(tEventDescriptor{}, list, c.offset, c.size, status);
        EXPECT_EQ(status.getCode(), c.code) << c.offset << " " << c.size;
        if (c.code == 0) {
            ASSERT_NE(hostkal::userMapTarget(handle), nullptr);
            EXPECT_EQ(hostkal::userMapTarget(handle)[0], c.firstByte);
            EXPECT_EQ(hostkal::userMapMappedSize(handle), c.mapped);
        } else {
            EXPECT_EQ(hostkal::userMapTarget(handle), nullptr);
        }
        hostkal::destroyUserMap(handle);
    }

    // A failed status maps nothing.
    void* handle = hostkal::createUserMap(kPage, 3);
    tUserMemoryMap map(kPage, 0x2000, 16, handle, nullptr, nullptr);
    tStatus failed;
    QO_SET_STATUS(failed, -52003);
    // A status that has already failed blocks mapPageList from mapping anything, even for a valid
    // range.
    map.mapPageList(tEventDescriptor{}, list, 0, kPage, failed);
    EXPECT_EQ(hostkal::userMapTarget(handle), nullptr);
    hostkal::destroyUserMap(handle);
}

// idle only has to return. unsupported sets kStatusNotSupported whatever arguments it gets.
TEST(Semaphore, EntriesWithoutCallers) {
    nVEXAK000::nQOAPAL000::tSemaphore::idle();
    tStatus status;
    nVEXAK000::nQOAPAL000::tSemaphore::unsupported(1, 2, 3, 4, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNotSupported);
}

}  // namespace
}  // namespace user_map_test
