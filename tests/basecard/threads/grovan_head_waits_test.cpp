// The conversion waits of a Grovan head that a client starts through the ioctls on the running card
// (RF power-meter samples, the head's temperature): a removal or a reset ends the wait at once, and the
// head answers again after the reset; a client that closes its file while its call waits sees the close
// complete when the wait is over. Nothing is left behind.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/accessories/grovan/primitives/grovan_primitive_support.h"
#include "host/kal/clock_control.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/basecard/head_poll_calls.h"
#include "tests/basecard/head_wait_card.h"

namespace grovan_head_waits_test {
namespace {

using basecard_test::eventually;
using hosthw::heads::AutoHwMode;

constexpr int32_t kNotAcceptingIO = static_cast<int32_t>(nQOAPALS100::kStatusNotAcceptingIO);
constexpr int32_t kWouldWait = static_cast<int32_t>(nQOAPALS100::kStatusWouldWait);
constexpr uint16_t kDetector = 213;  // the first detector of the head on RF port 0
constexpr uint32_t kHeadSensor = 18;

enum class Request { kSamples, kTemperature };

const char* nameOf(Request request) { return request == Request::kSamples ? "samples" : "temperature"; }

class GrovanHeadWaits : public basecard_test::HeadWaitCard<basecard_test::GrovanHeadCard> {
  protected:
    void plugAndOpen() {
        plugHead(AutoHwMode::kRunning);
        if (HasFatalFailure()) return;
        ASSERT_EQ(headCount(), 1u);
        openClient();
    }

    // One call of the request on the client's file; the output record's status.
    int32_t call(Request request) {
        if (request == Request::kSamples)
            return basecard_test::callGetSamples(harness, file_, {nVEXAK000::kGrovanPowerMeterGroup, kDetector, 0});
        return basecard_test::callGetTemperature(harness, file_, kHeadSensor);
    }

    // The client's call in a conversion that never acknowledges; returns once the head sees it poll.
    void startStalledCall(Request request) {
        head().setAdcSilent(true);
        HeadWaitCard::startStalledCall([this, request] { return call(request); },
                                       [&] { return head().adcResultReads() > 5; });
    }
};

TEST_F(GrovanHeadWaits, ARemovalEndsTheClientsConversionWait) {
    for (Request request : {Request::kSamples, Request::kTemperature}) {
        SCOPED_TRACE(nameOf(request));
        plugAndOpen();
        if (HasFatalFailure()) return;
        startStalledCall(request);
        if (HasFatalFailure()) return;
        unplugCard();
        // The removal's abort ends it, unless the removal's own timed waits moved the virtual clock
        // past its deadline first.
        const int32_t code = joinClient();
        EXPECT_TRUE(code == kNotAcceptingIO || code == kWouldWait) << code;
        // The unload that follows reports anything the driver still holds.
        closeAndUnplug();
    }
}

TEST_F(GrovanHeadWaits, AResetEndsTheClientsConversionWaitAndTheHeadAnswersAfterIt) {
    for (Request request : {Request::kSamples, Request::kTemperature}) {
        SCOPED_TRACE(nameOf(request));
        plugAndOpen();
        if (HasFatalFailure()) return;
        startStalledCall(request);
        if (HasFatalFailure()) return;
        // The reset's own bring-up runs on the ordinary clock.
        hostkal::resetClockSettings();
        nQOAPALS100::tStatus reset;
        device->resetDevice(reset);
        EXPECT_EQ(reset.getCode(), 0);
        EXPECT_NE(joinClient(), 0);
        ASSERT_EQ(headCount(), 1u);
        // The waits run again after the reset: the head answers a client of the new session.
        head().setAdcSilent(false);
        harness.close(file_);
        openClient();
        if (HasFatalFailure()) return;
        EXPECT_EQ(call(request), 0);
        closeAndUnplug();
    }
}

// A close while the client's call waits: the close completes when the wait is over (the conversion's
// own deadline here), the call reports it, and nothing is left.
TEST_F(GrovanHeadWaits, ClosingTheFileWhileTheCallWaitsCompletes) {
    for (Request request : {Request::kSamples, Request::kTemperature}) {
        SCOPED_TRACE(nameOf(request));
        plugAndOpen();
        if (HasFatalFailure()) return;
        head().setAdcSilent(true);
        const int32_t code = closeWhileCalling([&] { return call(request); },
                                               [&] { return head().adcResultReads() > 0; });
        EXPECT_EQ(code, kWouldWait);
        closeAndUnplug();
    }
}

}  // namespace
}  // namespace grovan_head_waits_test
