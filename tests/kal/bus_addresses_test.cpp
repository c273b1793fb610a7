// Bus addresses of page lists: once the pool has come round to its start, a page some live list still
// holds is never handed to another, so what a device writes through it lands in that list's memory.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/platform/qokal_dma.h"
#include "host/kal/dma_control.h"
#include "tests/basecard/stalled_call.h"
#include "tests/fpga/e2e_fixture.h"

namespace bus_addresses_test {
namespace {

namespace dma = hostkal::dma;
using fpgadevicetest::kBoardFaultCode;
constexpr uint64_t kPage = 4096;
// The bridge register the driver stores the bus address of its status pages in.
constexpr uint64_t kStatusPageAddress = 0x3B8;

std::vector<uint64_t> busPages(void* list) {
    std::vector<uint64_t> pages;
    for (uint64_t i = 0; i < nQOKAL220_tPageList_getPageCount(list); ++i) {
        uint64_t address = 0, length = 0;
        EXPECT_EQ(nQOKAL220_tPageList_getPhysicalAddress(list, i * kPage, &address, &length), 0);
        pages.push_back(address);
    }
    return pages;
}

TEST(BusAddresses, APageOfALiveListIsNeverHandedOutAgain) {
    const std::pair<dma::Layout, const char*> layouts[] = {{dma::Layout::kScattered, "scattered"},
                                                           {dma::Layout::kContiguous, "contiguous"}};
    for (const auto& [layout, what] : layouts) {
        SCOPED_TRACE(what);
        dma::setLayout(layout);
        void* held = nQOKAL220_tPageList_createFromAllocation(3, 0);
        ASSERT_NE(held, nullptr);
        const std::vector<uint64_t> heldPages = busPages(held);
        uint8_t* heldMemory = dma::pageListMemory(held);
        dma::continueBusAddressesAt(heldPages.front());

        void* next = nQOKAL220_tPageList_createFromAllocation(8, 0);
        ASSERT_NE(next, nullptr);
        const std::vector<uint64_t> nextPages = busPages(next);
        const std::set<uint64_t> taken(heldPages.begin(), heldPages.end());
        for (uint64_t page : nextPages) EXPECT_EQ(taken.count(page), 0u) << std::hex << page;
        // The held list's pages stay its own while the other lives and after it went.
        auto expectHeldPagesOwn = [&](const char* when) {
            for (size_t i = 0; i < heldPages.size(); ++i)
                EXPECT_EQ(dma::resolve(heldPages[i], kPage), heldMemory + i * kPage) << when;
        };
        expectHeldPagesOwn("beside the other");
        nQOKAL220_tPageList_destroy(next);
        expectHeldPagesOwn("after the other");
        nQOKAL220_tPageList_destroy(held);
    }
}

class BusAddressesEndToEnd : public fpgadevicetest::FpgaEndToEnd {};

// A long run's pool comes round to the page the bridge writes its interrupt queue into; the board image a
// reset programs is unpacked into a list the pool hands out from there. The bridge's words still reach the
// driver: a board fault raised afterwards is taken.
TEST_F(BusAddressesEndToEnd, ABoardFaultIsTakenAfterThePoolCameRoundToTheBridgesStatusPages) {
    dma::setLayout(dma::Layout::kContiguous);
    dma::continueBusAddressesAt(card->bar0().load64(kStatusPageAddress));
    EXPECT_EQ(resetDevice(openVexak()), 0);
    const uint64_t lost = virtualCard->bridge().interruptCounters().hostMemoryErrors;

    raiseBoardFault();
    EXPECT_TRUE(basecard_test::eventually([&] { return device->getStoredErrorCode() == kBoardFaultCode; }))
        << "the fault was not taken";
    device->awaitBoardShutdowns();
    EXPECT_EQ(virtualCard->bridge().interruptCounters().hostMemoryErrors, lost);
}

}  // namespace
}  // namespace bus_addresses_test
