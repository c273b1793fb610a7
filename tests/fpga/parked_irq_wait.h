// An IRQ wait without a time-out, parked on a thread of its own, and its end, for tests that disturb
// parked waits. A hang becomes a failure: a wait that has not ended within the watchdog is ended by the
// test's own means (a removal, an abort), and fails the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "host/hw/fpga/personality_block.h"
#include "tests/basecard/stalled_call.h"

namespace fpgadevicetest {

struct WaitEnd {
    uint32_t asserted;
    int32_t status;
};

constexpr auto kParkedWaitWatchdog = std::chrono::seconds(30);  // real time

// wait() runs the wait and answers its end; it counts as parked once the block's mask reads mask.
template <typename Wait>
std::future<WaitEnd> parkIrqWait(hosthw::fpga::PersonalityBlock& personality, uint32_t mask, Wait wait) {
    auto ends = std::async(std::launch::async, std::move(wait));
    EXPECT_TRUE(basecard_test::eventually([&] { return personality.irqMask() == mask; })) << "not parked";
    return ends;
}

// The wait's end; one that has not ended within the watchdog is ended by end(), and fails the test.
template <typename End>
WaitEnd endOfIrqWait(std::future<WaitEnd>& wait, const char* what, End end) {
    if (wait.wait_for(kParkedWaitWatchdog) != std::future_status::ready) {
        ADD_FAILURE() << what;
        end();
    }
    return wait.get();
}

}  // namespace fpgadevicetest
