// Removal of a card while its start still runs: the plug runs on a thread of its own and is held at a
// chosen point of the bring-up, the card is unplugged from another thread (and, in half the cases, has
// left the bus first, so the rest of the start meets a card that answers all ones). The removal waits
// for the start, which ends whatever the card answers; then the device goes with nothing left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

#include "core/platform/qokal_driver.h"
#include "host/harness/access_hold.h"
#include "host/harness/harness.h"
#include "host/hw/bringup/board_tree_models.h"
#include "host/hw/bringup/temperature_monitors.h"
#include "host/hw/configport/config_ports.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/clock_control.h"
#include "host/kal/platform_control.h"

namespace {

using hosthw::bringup::BoardTreeModels;
using hosthw::bringup::TemperatureMonitors;
using hosthw::lo1::Lo1Board;
using Picker = hostharness::AccessHold::Picker;

constexpr uint64_t kTree = BoardTreeModels::kTreeOffset;
// Real time for a start to reach its hold, generous for the sanitizer builds.
constexpr auto kReach = std::chrono::seconds(60);

// The first access of the given direction to the given BAR 0 offset, after `skip` such accesses.
Picker nth(uint64_t at, bool write, unsigned skip = 0) {
    auto seen = std::make_shared<unsigned>(0);
    return [=](uint64_t offset, bool isWrite) { return offset == at && isWrite == write && (*seen)++ == skip; };
}

// A read of a temperature monitor after the driver waited between passes.
Picker temperatureAfterAPause() {
    auto last = std::make_shared<uint64_t>(hostkal::virtualNow());
    return [last](uint64_t offset, bool write) {
        const uint64_t now = hostkal::virtualNow();
        const uint64_t paused = now - *last;
        *last = now;
        if (write) return false;
        for (uint32_t base : TemperatureMonitors::kBase) {
            if (offset == kTree + base + TemperatureMonitors::kTemperature) return paused >= 250'000'000ull;
        }
        return false;
    };
}

struct StageCase {
    const char* name;
    std::function<Picker()> picker;
    bool pulled;  // the card leaves the bus before the unplug
};

const StageCase kCases[] = {
    {"ImageDownload", [] { return nth(hosthw::ConfigPorts::kConfigCommand, true); }, false},
    {"ImageDownloadCardGone", [] { return nth(hosthw::ConfigPorts::kConfigCommand, true); }, true},
    // The write that arms the reference PLL's lock detection: its 1.5 s wait follows.
    {"ReferencePllWait", [] { return nth(kTree + Lo1Board::kHmc703LockDetectReg, true, 1); }, false},
    {"ReferencePllWaitCardGone", [] { return nth(kTree + Lo1Board::kHmc703LockDetectReg, true, 1); }, true},
    {"ReferencePllLockRead", [] { return nth(kTree + Lo1Board::kHmc703LockDetectState, false); }, false},
    {"ReferencePllLockReadCardGone", [] { return nth(kTree + Lo1Board::kHmc703LockDetectState, false); }, true},
    {"TemperaturePasses", temperatureAfterAPause, false},
    {"TemperaturePassesCardGone", temperatureAfterAPause, true},
    // The LO synthesizers' programming, which sets them locking.
    {"LoSynthesizers", [] { return nth(kTree + Lo1Board::kSynth[0] + 0x100, true); }, false},
    {"LoSynthesizersCardGone", [] { return nth(kTree + Lo1Board::kSynth[0] + 0x100, true); }, true},
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class UnplugDuringStart : public ::testing::TestWithParam<StageCase> {};

TEST_P(UnplugDuringStart, RemovalWaitsForTheStartAndLeavesNothing) {
    const StageCase& c = GetParam();
    auto card = hosthw::VirtualBasecard::make("tessor");
    ASSERT_NE(card, nullptr);
    hostharness::AccessHold hold(&card->boards());
    card->fpga().setNext(&hold);
    hold.arm(c.picker());
    {
        hostharness::Harness harness;
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        auto plugging = harness.plugInBackground(card->function());
        const bool held = hold.waitHeld(kReach);
        EXPECT_TRUE(held) << "the start never reached the point";
        if (c.pulled) hold.pull();
        std::atomic<bool> removed{false};
        auto unplugging = std::async(std::launch::async, [&] {
            const bool unplugged = harness.unplug(card->function());
            removed = true;
            return unplugged;
        });
        if (held) {
            // The start is held: the removal cannot have gone past it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(removed.load());
        }
        hold.release();
        const hostharness::PlugResult plugged = plugging.get();
        EXPECT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        EXPECT_TRUE(unplugging.get());
        EXPECT_TRUE(hostkal::boundDevices().empty());
        const auto report = harness.unload();
        for (const auto& problem : report.problems) ADD_FAILURE() << problem;
    }
    card->fpga().setNext(&card->boards());
}

// The unplug follows the plug at once, wherever the start has got to by then.
TEST(UnplugDuringStart, RightAfterThePlugBeganLeavesNothing) {
    auto card = hosthw::VirtualBasecard::make("tessor");
    ASSERT_NE(card, nullptr);
    hostharness::Harness harness;
    ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
    auto plugging = harness.plugInBackground(card->function());
    EXPECT_TRUE(harness.unplug(card->function()));
    EXPECT_TRUE(plugging.get().bound);
    const auto report = harness.unload();
    for (const auto& problem : report.problems) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(AtEachStage, UnplugDuringStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StageCase>& info) { return info.param.name; });

}  // namespace
