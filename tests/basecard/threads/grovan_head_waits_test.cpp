// The conversion waits of a Grovan head that a client starts through the ioctls on the running card
// (RF power-meter samples, the head's temperature): a removal or a reset ends the wait at once, and the
// head answers again after the reset; a client that closes its file while its call waits sees the close
// complete when the wait is over. Nothing is left behind.
#include <gtest/gtest.h>

#include "host/kal/clock_control.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/basecard/head_wait_card.h"

namespace grovan_head_waits_test {
namespace {

using basecard_test::HeadWait;

class GrovanHeadWaits : public basecard_test::HeadWaitCard<basecard_test::GrovanHeadCard> {};

TEST_F(GrovanHeadWaits, ARemovalEndsTheClientsConversionWait) {
    for (const HeadWait* wait : basecard_test::headWaitsOf(false)) {
        SCOPED_TRACE(wait->name);
        removalEndsTheWait(*wait);
        if (HasFatalFailure()) return;
    }
}

TEST_F(GrovanHeadWaits, AResetEndsTheClientsConversionWaitAndTheHeadAnswersAfterIt) {
    for (const HeadWait* wait : basecard_test::headWaitsOf(false)) {
        SCOPED_TRACE(wait->name);
        plugAndOpen(*wait);
        if (HasFatalFailure()) return;
        startStalledCall(*wait);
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
        EXPECT_EQ(call(*wait), 0);
        closeAndUnplug();
    }
}

TEST_F(GrovanHeadWaits, ClosingTheFileWhileTheCallWaitsCompletes) {
    for (const HeadWait* wait : basecard_test::headWaitsOf(false)) {
        SCOPED_TRACE(wait->name);
        closeEndsAfterTheWait(*wait);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace grovan_head_waits_test
