// A drain (a suspension that closes the I/O gate, until its resume) ends the waits it finds and leaves
// every other abort as it was. A client's own abortWaits, set before the suspension or after the
// resume, stands until the client's reset: its IRQ waits (which belong to the whole context, so every
// client's) and its FIFO acquires fail with it (an acquire that parks as the drain ends:
// threads/session/drain_aborts_test).
#include "tests/fpga/session/drain_aborts_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace drain_aborts {
namespace {

TEST_F(DrainAborts, AClientsAbortStandsThroughASuspensionAndItsResumeUntilItsReset) {
    for (u32 mode : {0u, 1u, 2u}) {
        for (bool beforeSuspension : {true, false}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (beforeSuspension ? ", abort before" : ", abort after"));
            auto& client = open();
            auto& other = open();
            ASSERT_EQ(startLoopback(client, kOwner, tx_, rx_, kRing), 0);
            bool downloaded = false;
            ASSERT_EQ(configure(other, kSignatureA, &downloaded), 0);

            if (beforeSuspension) ASSERT_EQ(abortWaits(client), 0);
            changeState(kPnPStateIOSuspended, mode);
            changeState(kPnPStateReady, 0);
            if (!beforeSuspension) ASSERT_EQ(abortWaits(client), 0);

            restartFifos(client);
            EXPECT_EQ(shortIrqWait(client), kAbortedByClient);
            EXPECT_EQ(shortIrqWait(other), kAbortedByClient);
            EXPECT_EQ(shortAcquire(client), kAbortedByClient);

            // The reset is the abort's end.
            ASSERT_EQ(resetFpga(client), 0);
            restartFifos(client);
            EXPECT_EQ(shortIrqWait(client), 0);
            EXPECT_EQ(shortIrqWait(other), 0);
            EXPECT_EQ(shortAcquire(client), 0);

            for (auto& file : files) harness.close(file);
            files.clear();
        }
    }
}

}  // namespace
}  // namespace drain_aborts
}  // namespace fpgadevicetest
