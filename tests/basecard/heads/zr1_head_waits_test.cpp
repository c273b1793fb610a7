// The polls of a ZR1-family head that a client starts through the ioctls on the running card (a Sulmar
// detector sample, a Drevik temperature conversion): a removal ends the wait at once with the removal's
// code, and a client that closes its file while its call waits sees the close complete when the wait is
// over. Nothing is left behind. Only where the head feature predicates are built in: elsewhere the card
// refuses the heads.
#include <gtest/gtest.h>

#include "core/platform/features.h"
#include "tests/basecard/head_wait_card.h"

namespace {

using basecard_test::HeadWait;

class Zr1HeadWaits : public basecard_test::HeadWaitCard<basecard_test::CabledCard> {
  protected:
    void SetUp() override {
        if (!featureToggleZR1HeadsSupported()) GTEST_SKIP() << "the card refuses ZR1 heads in this build";
    }
};

TEST_F(Zr1HeadWaits, ARemovalEndsTheClientsPoll) {
    for (const HeadWait* wait : basecard_test::headWaitsOf(true)) {
        SCOPED_TRACE(wait->name);
        removalEndsTheWait(*wait);
        if (HasFatalFailure()) return;
    }
}

TEST_F(Zr1HeadWaits, ClosingTheFileWhileTheCallPollsCompletes) {
    for (const HeadWait* wait : basecard_test::headWaitsOf(true)) {
        SCOPED_TRACE(wait->name);
        closeEndsAfterTheWait(*wait);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
