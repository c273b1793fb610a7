// FPGA FIFOs of the manager: an acquire that times out on the virtual clock, and one without a limit
// that the abort of every FIFO ends from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "fpga/fifo/fpga_fifos_fixture.h"

namespace {

using namespace fpgafifostest;

TEST_F(FpgaFifos, WaitsTimeOutAndAreAborted) {
    UserMemory memory(4 * kPage);
    tStatus status;
    FpgaFifo* receive = fifos->getFifo(1, this, a, status);
    receive->deploySettings(nullptr, settings(memory, 4 * kPage), status);
    receive->start(status);
    ASSERT_TRUE(status.isSuccess());

    // No data: the wait ends on the virtual clock with timed out and no code.
    bool timedOut = false;
    const uint64_t before = hostkal::virtualNow();
    EXPECT_EQ(receive->acquire(100, 40, &timedOut, status), 0u);
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_GE(hostkal::virtualNow() - before, 40000000u);

    // An endless wait ended by the abort of every FIFO: the code, and the FIFO stopped.
    tStatus waitStatus;
    std::thread waiter([&] {
        bool t = false;
        receive->acquire(100, qokova::BrigoDmaChannel::kNoTimeLimit, &t, waitStatus);
    });
    while (hostkal::waitingThreadCount() == 0) std::this_thread::yield();
    tStatus abortStatus;
    fifos->abortAllFifos(-50405, abortStatus);
    waiter.join();
    EXPECT_EQ(waitStatus.getCode(), -50405);
    EXPECT_TRUE(abortStatus.isSuccess());
    EXPECT_EQ(receive->getState(), FpgaFifo::kBufferSet);

    // Aborted until cleared.
    receive->start(status);
    tStatus aborted;
    receive->acquire(100, 0, &timedOut, aborted);
    EXPECT_EQ(aborted.getCode(), -50405);
    fifos->clearAbortAllFifos();
    rx->feed(pattern(100, 3));
    tStatus cleared;
    EXPECT_EQ(receive->acquire(100, 0, &timedOut, cleared), 100u);
    EXPECT_TRUE(cleared.isSuccess());
    fifos->stopAllFifos(status);
    EXPECT_EQ(receive->getState(), FpgaFifo::kBufferSet);
}

}  // namespace
