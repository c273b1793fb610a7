// The test hook on routed accesses of a virtual basecard: it sees each access before it is answered, and
// the card can leave the bus and come back from it at a chosen access.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/platform/qokal_hw.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/virtual_basecard.h"

namespace access_hook_test {
namespace {

using hosthw::RoutedAccess;
using hosthw::Space;
using hosthw::VirtualBasecard;
constexpr uint32_t kControl = hosthw::BridgeIdentityModel::kWindowControl;
constexpr uint32_t kPage = hosthw::BridgeIdentityModel::kWindowPage;

class AccessHook : public ::testing::Test {
  protected:
    void SetUp() override {
        card = VirtualBasecard::make("varnel");
        ASSERT_NE(card, nullptr);
        const auto& bar = card->function().record().resources[0];
        bar0 = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
        ASSERT_NE(bar0, nullptr);
    }
    void TearDown() override {
        card->setAccessHook(nullptr);
        card->returnToBus();
        nQOKAL230_unmapPhysicalFromKernel(bar0, 1);
    }
    uint8_t* base() const { return static_cast<uint8_t*>(bar0); }
    uint32_t read32(uint32_t offset) { return nQOKAL100_memoryRead32(base() + offset); }
    void write32(uint32_t offset, uint32_t value) { nQOKAL100_memoryWrite32(base() + offset, value); }
    uint16_t vendor() {
        uint16_t value = 0;
        EXPECT_EQ(nQOKAL100_pciConfigRead16(card->function().osDevice(), 0, &value), 0);
        return value;
    }

    std::unique_ptr<VirtualBasecard> card;
    void* bar0 = nullptr;
};

TEST_F(AccessHook, SeesEachRoutedAccessBeforeItIsAnsweredUntilRemoved) {
    std::vector<RoutedAccess> seen;
    std::vector<bool> goneWhenSeen;
    card->setAccessHook([&](const RoutedAccess& a) {
        seen.push_back(a);
        goneWhenSeen.push_back(card->isGone());
    });
    read32(kControl);
    nQOKAL100_memoryWrite16(base() + kPage, 1);
    vendor();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].space, Space::kMemory);
    EXPECT_EQ(seen[0].bar, 0);
    EXPECT_EQ(seen[0].offset, kControl);
    EXPECT_EQ(seen[0].width, 4u);
    EXPECT_FALSE(seen[0].write);
    EXPECT_EQ(seen[1].offset, kPage);
    EXPECT_EQ(seen[1].width, 2u);
    EXPECT_TRUE(seen[1].write);
    EXPECT_EQ(seen[2].space, Space::kConfig);
    EXPECT_EQ(seen[2].bar, -1);
    EXPECT_EQ(seen[2].offset, 0u);
    EXPECT_FALSE(seen[2].write);
    // Not yet in the log when the hook ran: it runs before the answer.
    size_t logged = 99;
    card->setAccessHook([&](const RoutedAccess&) { logged = card->log().entries().size(); });
    card->log().clear();
    read32(kControl);
    EXPECT_EQ(logged, 0u);

    card->setAccessHook(nullptr);
    const size_t before = seen.size();
    read32(kControl);
    vendor();
    EXPECT_EQ(seen.size(), before);
}

TEST_F(AccessHook, TheAccessItWasCalledForMeetsTheCardItLeftOrBrought) {
    const uint32_t control = read32(kControl);
    card->setAccessHook([&](const RoutedAccess& a) {
        if (a.space == Space::kMemory && a.offset == kControl) card->leaveBus();
        if (a.space == Space::kMemory && a.offset == kPage) card->returnToBus();
    });
    EXPECT_EQ(read32(kControl), 0xFFFFFFFFu);
    EXPECT_EQ(vendor(), 0xFFFFu);
    read32(kPage);
    EXPECT_FALSE(card->isGone());
    EXPECT_EQ(read32(kPage), card->identity()->windowPage());
    card->setAccessHook(nullptr);
    EXPECT_EQ(read32(kControl), control);
}

// Where the card leaves, and what still finds it gone before it comes back.
struct CutCase {
    const char* name;
    VirtualBasecard::CutPoint point;
    int accessesBefore;  // reads of the window control before the cut point's access
};

class LeaveBusAt : public AccessHook, public ::testing::WithParamInterface<CutCase> {};

TEST_P(LeaveBusAt, LeavesAtTheNthMatchingAccessAndComesBackAtTheNextBar0Access) {
    const CutCase& c = GetParam();
    const uint32_t control = read32(kControl);
    const uint16_t id = vendor();
    card->leaveBusAt(c.point);
    for (int i = 0; i < c.accessesBefore; ++i) EXPECT_EQ(read32(kControl), control);
    EXPECT_FALSE(card->cutProgress().left);

    // The access at the point meets the card gone: a read answers all ones, a write is dropped.
    if (c.point.space == Space::kConfig) {
        EXPECT_EQ(vendor(), 0xFFFFu);
    } else if (c.point.write) {
        write32(kPage, 0x00050000);
    } else {
        EXPECT_EQ(read32(kControl), 0xFFFFFFFFu);
    }
    EXPECT_TRUE(card->isGone());
    // A presence check in configuration space still finds it gone.
    EXPECT_EQ(vendor(), 0xFFFFu);
    EXPECT_EQ(card->cutProgress().matched, c.point.nth);
    EXPECT_FALSE(card->cutProgress().returned);

    // Back before the next BAR 0 access is answered, and it stays back.
    EXPECT_EQ(read32(kControl), control);
    EXPECT_TRUE(card->cutProgress().returned);
    EXPECT_EQ(card->identity()->windowPage(), 0u);
    EXPECT_EQ(read32(kControl), control);
    EXPECT_EQ(vendor(), id);
}

const CutCase kCuts[] = {
    {"FirstControlRead", {Space::kMemory, kControl, false, 1}, 0},
    {"ThirdControlRead", {Space::kMemory, kControl, false, 3}, 2},
    {"PageWrite", {Space::kMemory, kPage, true, 1}, 1},
    {"VendorRead", {Space::kConfig, 0, false, 1}, 1},
};

INSTANTIATE_TEST_SUITE_P(Points, LeaveBusAt, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST_F(AccessHook, ACutLeftToTheTestStaysUntilTheTestBringsTheCardBack) {
    const uint32_t control = read32(kControl);
    card->leaveBusAt({Space::kMemory, kControl, false, 1, false});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read32(kControl), 0xFFFFFFFFu);
    EXPECT_FALSE(card->cutProgress().returned);
    card->returnToBus();
    EXPECT_EQ(read32(kControl), control);
    // Spent: the next matching access does not cut again.
    EXPECT_EQ(read32(kControl), control);
    EXPECT_EQ(card->cutProgress().matched, 1u);
}

// Accesses on several threads around the cut: no deadlock with the bridge's lock, one leave and one
// return, and the card back at the end.
TEST_F(AccessHook, ACutAmongAccessesOnSeveralThreadsLeavesOnceAndComesBackOnce) {
    const uint32_t control = read32(kControl);
    card->leaveBusAt({Space::kMemory, kControl, false, 50});
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                read32(kControl);
                vendor();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const VirtualBasecard::CutProgress progress = card->cutProgress();
    EXPECT_TRUE(progress.left);
    EXPECT_TRUE(progress.returned);
    EXPECT_EQ(progress.matched, 50u);
    EXPECT_FALSE(card->isGone());
    EXPECT_EQ(read32(kControl), control);
}

}  // namespace
}  // namespace access_hook_test
