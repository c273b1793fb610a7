// One table of start failures, step by step, through the harness as user space sees the card: what the
// plug returns, the stored statuses, the gate, the shutdown interrupt's arming and what the level gate
// admits at levels 2, 3 and 4; the page lists and kernel mappings of a plug and of a reset failed in
// turn, with what the reset answers; then every allocation of a plug failed in turn at sampled points
// with the same rules checked. Nothing is left at unload in any row.
#include <gtest/gtest.h>

#include <string>

#include "core/basecard/tessor_device.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/bringup/bringup_faults.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/dma_control.h"
#include "host/kal/kal_control.h"
#include "tests/basecard/start_rules.h"
#include "tests/basecard/status_word.h"

namespace starttable {

using nVEXAK000::tTessorDevice;
namespace pal = nVEXAK000::nQOAPAL000;

using basecard_test::expectConsistent;

TEST(StartFailureTable, EachStepsFailureLandsWhereTheGateReadsIt) {
    struct Row {
        const char* stage;  // a fault stage of the virtual card
        bool bound;         // what start returns: taken or refused
        int64_t code;       // the plug's code when refused, else the load status
        bool barTouched;    // whether BAR 0 saw any access
    };
    const Row rows[] = {
        {"dma", false, -51256, false},          // step 2: nothing of the board is built
        {"bridge", false, -51152, true},        // step 3: the board support's window check
        {"clock-chip", true, -52018, true},     // step 16: stored, no image loaded
        {"image", true, -63150, true},          // step 19: the download
        {"contexts", true, -52006, true},       // after load: the register port
        {"port-reset", true, -1074101873, true},
        {"power", true, -52018, true},          // after load: the board's bring-up
        {"temperatures", true, -52018, true},
        {"lo", true, -1074097950, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stage);
        hostharness::Harness harness;
        auto card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        std::string error;
        ASSERT_TRUE(hosthw::bringup::injectFault(*card, row.stage, error)) << error;
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        card->log().clear();
        const auto plugged = harness.plug(card->function());
        EXPECT_EQ(plugged.bound, row.bound);
        bool bar0 = false;
        for (const auto& access : card->log().entries()) bar0 = bar0 || access.space == hosthw::Space::kMemory;
        EXPECT_EQ(bar0, row.barTouched);
        if (!plugged.bound) {
            EXPECT_EQ(plugged.code, row.code);
        } else {
            auto& device = *static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device));
            EXPECT_EQ(device.getFlashStatus().getCode(), 0);
            EXPECT_EQ(device.getFpgaLoadStatus().getCode(), row.code);
            EXPECT_EQ(device.getBasecardStatus().getCode(), row.code);
            EXPECT_EQ(device.getDaughtercardStatus().getCode(), row.code);
            expectConsistent(device, harness);
            EXPECT_TRUE(harness.unplug(card->function()));
        }
        const auto report = harness.unload();
        for (const auto& problem : report.problems) ADD_FAILURE() << problem;
        EXPECT_EQ(report.allocations.liveBlocks, 0u);
    }
}

// The first page-list allocations and kernel mappings of a plug, and of a reset of a clean card, failed
// one at a time. The board image's own list and mapping fail before anything is programmed, the mapping
// the programming makes after the old image's parts are gone: either way the card has no image, so the
// load status holds the failure with the basecard's and the daughter cards', level 4 admits nothing, and
// a reset answers it.
TEST(StartFailureTable, APageListOrMappingThatFailsLandsWhereTheGateReadsIt) {
    using Operation = hostkal::dma::Operation;
    constexpr uint32_t kResetDevice = 0x0020420C;
    struct Row {
        const char* what;
        bool reset;  // failed inside a reset of a clean card, else inside the plug
        Operation operation;
        uint64_t nth;
        bool bound;    // what the plug returns
        int64_t code;  // the plug's code when refused, else the stored statuses and the reset's answer
    };
    const Row rows[] = {
        {"the bridge's interrupt queue", false, Operation::kPageListAllocation, 1, false, -51352},
        {"the image's list", false, Operation::kPageListAllocation, 2, true, -52000},
        {"none past the image", false, Operation::kPageListAllocation, 3, true, 0},
        {"the bridge's interrupt queue", false, Operation::kMapToKernel, 1, false, -51352},
        {"the image's mapping", false, Operation::kMapToKernel, 2, true, -52000},
        {"the programming's mapping", false, Operation::kMapToKernel, 3, true, -52000},
        {"the image's list", true, Operation::kPageListAllocation, 1, true, -52000},
        {"none past the image", true, Operation::kPageListAllocation, 2, true, 0},
        {"none past the image", true, Operation::kPageListAllocation, 3, true, 0},
        {"the image's mapping", true, Operation::kMapToKernel, 1, true, -52000},
        {"the programming's mapping", true, Operation::kMapToKernel, 2, true, -52000},
        {"none past the programming", true, Operation::kMapToKernel, 3, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reset ? "reset: " : "plug: ") + row.what + " #" + std::to_string(row.nth));
        hostharness::Harness harness;
        auto card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        if (!row.reset) hostkal::dma::failAt(row.operation, row.nth);
        const auto plugged = harness.plug(card->function());
        hostkal::dma::clearFailures();
        EXPECT_EQ(plugged.bound, row.bound);
        if (!plugged.bound) {
            EXPECT_EQ(plugged.code, row.code);
        } else {
            auto& device = *static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device));
            if (row.reset) {
                auto file = harness.open("brannic_vexak");
                ASSERT_TRUE(file);
                const int32_t none = 0;
                hostkal::dma::failAt(row.operation, row.nth);
                EXPECT_EQ(basecard_test::statusWordOf(harness, *file, kResetDevice, &none, 4, 4), row.code);
                hostkal::dma::clearFailures();
                harness.close(*file);
            }
            EXPECT_EQ(device.getFlashStatus().getCode(), 0);
            EXPECT_EQ(device.getFpgaLoadStatus().getCode(), row.code);
            EXPECT_EQ(device.getBasecardStatus().getCode(), row.code);
            EXPECT_EQ(device.getDaughtercardStatus().getCode(), row.code);
            const basecard_test::Levels levels = basecard_test::levelsOf(harness);
            EXPECT_EQ(levels.two, row.code);
            EXPECT_EQ(levels.three, row.code);
            EXPECT_EQ(levels.four, row.code);
            expectConsistent(device, harness);
            EXPECT_TRUE(harness.unplug(card->function()));
        }
        const auto report = harness.unload();
        for (const auto& problem : report.problems) ADD_FAILURE() << problem;
        EXPECT_EQ(report.allocations.liveBlocks, 0u);
        EXPECT_EQ(hostkal::dma::counters().livePageLists, 0u);
        EXPECT_EQ(hostkal::dma::counters().liveKernelMappings, 0u);
    }
}

// Every allocation of a plug failed in turn, sampled across the whole start: a refused card leaves
// nothing; a taken one keeps the rules above.
TEST(StartFailureTable, AFailedAllocationAnywhereKeepsTheRules) {
    uint64_t total = 0;
    {
        hostharness::Harness harness;
        auto card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const uint64_t before = hostkal::allocationStats().totalAllocations;
        ASSERT_TRUE(harness.plug(card->function()).bound);
        total = hostkal::allocationStats().totalAllocations - before;
        EXPECT_TRUE(harness.unplug(card->function()));
        EXPECT_TRUE(harness.unload().clean());
    }
    ASSERT_GT(total, 10u);
    constexpr uint64_t kPoints = 64;
    for (uint64_t point = 0; point <= kPoints; ++point) {
        const uint64_t nth = 1 + point * (total - 1) / kPoints;
        SCOPED_TRACE(nth);
        hostharness::Harness harness;
        auto card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        hostkal::failAllocationAt(nth);
        const auto plugged = harness.plug(card->function());
        hostkal::clearAllocationFailures();
        if (plugged.bound) {
            expectConsistent(*static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device)), harness);
            EXPECT_TRUE(harness.unplug(card->function()));
        } else {
            EXPECT_LT(plugged.code, 0);
        }
        const auto report = harness.unload();
        for (const auto& problem : report.problems) ADD_FAILURE() << problem;
    }
}

// A record without a flash revision: the load derives one from the setup statuses and the card reports
// it (module 0); the accessory factory drains the host FPGA window (BAR 0 + 0x87FF8), never the fixed
// logic's (0xA7FF8).
TEST(StartFailureTable, ACleanStartDerivesTheFlashRevisionAndDrainsTheHostWindow) {
    hostharness::Harness harness;
    auto card = hosthw::VirtualBasecard::make("tessor");
    ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
    card->log().clear();
    const auto plugged = harness.plug(card->function());
    ASSERT_TRUE(plugged.bound);
    bool host = false, fixed = false;
    for (const auto& a : card->log().entries()) {
        if (a.space != hosthw::Space::kMemory || a.write) continue;
        host = host || a.offset == 0x87FF8;
        fixed = fixed || a.offset == 0xA7FF8;
    }
    EXPECT_TRUE(host);
    EXPECT_FALSE(fixed);
    auto& device = *static_cast<tTessorDevice*>(static_cast<pal::tPCIDevice*>(plugged.device));
    const uint32_t derived = device.getFlashRevision();
    EXPECT_TRUE(derived == 12 || derived == 62 || derived == 11) << derived;
    nQOAPALS100::tStatus status;
    EXPECT_EQ(device.getModuleRev(0, status), derived);
    EXPECT_TRUE(status.isNotFatal());
    EXPECT_TRUE(harness.unplug(card->function()));
    EXPECT_TRUE(harness.unload().clean());
}

}  // namespace starttable
