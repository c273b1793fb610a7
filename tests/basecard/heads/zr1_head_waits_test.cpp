// The polls of a ZR1-family head that a client starts through the ioctls on the running card (a Sulmar
// detector sample, a Drevik temperature conversion): a removal ends the wait at
// once with the removal's code, and a client that closes its file while its call waits sees the close
// complete when the wait is over. Nothing is left behind. Only where the head feature predicates are
// built in: elsewhere the card refuses the heads.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/platform/features.h"
#include "host/kal/clock_control.h"
#include "tests/basecard/head_cable.h"
#include "tests/basecard/head_poll_calls.h"
#include "tests/basecard/head_wait_card.h"

namespace {

using basecard_test::eventually;
using basecard_test::HeadCable;
using hosthw::heads::zr1::CabledZr1Head;

constexpr int32_t kNotAcceptingIO = static_cast<int32_t>(nQOAPALS100::kStatusNotAcceptingIO);
constexpr int32_t kTimedOut = static_cast<int32_t>(nQOAPALS100::kStatusHardwareCheckFailed);
constexpr uint32_t kTmp122 = hosthw::heads::zr1::Zr1PowerControl::kTmp122;
constexpr uint32_t kTxDetectorControl = 0x800 + 0x1E0;

struct Poll {
    const char* name;
    std::function<void(HeadCable&)> plug;
    std::function<void(CabledZr1Head&)> stick;  // the register the poll reads never becomes ready
    uint32_t watched;                            // the head offset the poll reads
    bool samples;                                // a detector sample, else a temperature of sensor 46
};

const Poll kPolls[] = {
    {"Sulmar detector sample", [](HeadCable& c) { c.plugSulmar(0); },
     [](CabledZr1Head& h) { h.head().board(0xB2)->setState(0x1E0, 0); }, kTxDetectorControl, true},
    {"Drevik temperature", [](HeadCable& c) { c.plugDrevik(0); },
     [](CabledZr1Head& h) { h.head().powerControl().setTmp122Stuck(true); }, kTmp122, false},
};

class Zr1HeadWaits : public basecard_test::HeadWaitCard<basecard_test::CabledCard> {
  protected:
    void SetUp() override {
        if (!featureToggleZR1HeadsSupported()) GTEST_SKIP() << "the card refuses ZR1 heads in this build";
    }
    void plugAndOpen(const Poll& poll) {
        plugWith("tessor", poll.plug);
        if (HasFatalFailure()) return;
        ASSERT_EQ(device->getAccessoryFactory()->getAccessories().size(), 1u);
        openClient();
    }
    CabledZr1Head& head() { return *cable_->zr1(); }

    // One call of the poll's request on the client's file; the output record's status.
    int32_t call(const Poll& poll) {
        if (poll.samples) return basecard_test::callGetSamples(harness, file_, {1024, 120, 0});
        return basecard_test::callGetTemperature(harness, file_, 46);
    }

    // The client's call in a poll that never ends; returns once the head sees it poll.
    void startStalledCall(const Poll& poll) {
        poll.stick(head());
        const uint64_t before = head().readsAt(poll.watched);
        HeadWaitCard::startStalledCall([this, &poll] { return call(poll); },
                                       [&] { return head().readsAt(poll.watched) > before + 5; });
    }
};

TEST_F(Zr1HeadWaits, ARemovalEndsTheClientsPoll) {
    for (const Poll& poll : kPolls) {
        SCOPED_TRACE(poll.name);
        plugAndOpen(poll);
        if (HasFatalFailure()) return;
        startStalledCall(poll);
        if (HasFatalFailure()) return;
        // The removal runs beside the client: the client's call ends while the removal goes on with
        // the head's power-down, which then runs on the ordinary clock again.
        std::thread removal([this] { unplugCard(); });
        // The removal's abort ends it, unless the removal's own timed waits moved the virtual clock
        // past the poll's deadline first.
        const int32_t code = joinClient();
        removal.join();
        EXPECT_TRUE(code == kNotAcceptingIO || code == kTimedOut) << code;
        // The unload that follows reports anything the driver still holds.
        closeAndUnplug();
    }
}

// A close while the client's call polls: the close completes when the poll is over (its own deadline
// here), the call reports it, and nothing is left.
TEST_F(Zr1HeadWaits, ClosingTheFileWhileTheCallPollsCompletes) {
    for (const Poll& poll : kPolls) {
        SCOPED_TRACE(poll.name);
        plugAndOpen(poll);
        if (HasFatalFailure()) return;
        poll.stick(head());
        const uint64_t before = head().readsAt(poll.watched);
        const int32_t code = closeWhileCalling([&] { return call(poll); },
                                               [&] { return head().readsAt(poll.watched) > before; });
        EXPECT_EQ(code, kTimedOut);
        closeAndUnplug();
    }
}

}  // namespace
