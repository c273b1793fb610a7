// Waits without a time-out that begin while a client's abort stands end at once with its code: an IRQ
// wait, a transmit acquire and a receive read, on the FIFOs that stood when it was raised and on FIFOs
// built after it (a personality configured once the abort stands). A real-time watchdog turns a wait
// that parks into a failure.
#include <chrono>
#include <future>

#include "core/fpga/object/fpga_codes.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace endless_waits_after_abort {
namespace {

constexpr int32_t kAbortedByReset = qokova::kStatusWaitsAbortedByReset;
constexpr auto kWatchdog = std::chrono::seconds(30);
constexpr uint64_t kOwner = 0xA1;

enum class Fifos { kStoodBeforeTheAbort, kBuiltAfterTheAbort };

// A holds the loopback personality and both FIFOs; B, who holds nothing, raises the abort.
class EndlessWaitsAfterAbort : public StuckChannel, public ::testing::WithParamInterface<Fifos> {
  protected:
    void SetUp() override {
        StuckChannel::SetUp();
        if (HasFatalFailure()) return;
        a_ = &open();
        b_ = &open();
        ASSERT_EQ(startLoopback(*a_, kOwner, tx_, rx_, kRing), 0);
    }
    // The wait's status; one still parked after the watchdog is ended by a removal and fails the test.
    int32_t endOf(StuckWait which, const char* what) {
        auto wait = std::async(std::launch::async,
                               [&] { return runStuckWait(*a_, which, kOwner, kLoopbackTx, kLoopbackRx, kRing); });
        if (wait.wait_for(kWatchdog) != std::future_status::ready) {
            ADD_FAILURE() << what << " parked while the abort stands";
            removeDevice();
        }
        return wait.get();
    }

    hostharness::File* a_ = nullptr;
    hostharness::File* b_ = nullptr;
    UserMemory tx_{kRing}, rx_{kRing};
};

TEST_P(EndlessWaitsAfterAbort, EndAtOnceWithTheAbortsCode) {
    StatusOnly in{0}, out{};
    ASSERT_EQ(call(*b_, kAbortWaits, in, out), 0);
    if (GetParam() == Fifos::kBuiltAfterTheAbort) {
        releasePersonality(*a_, kOwner, false);
        ASSERT_EQ(startLoopback(*a_, kOwner, tx_, rx_, kRing), 0);
    } else {
        // abortWaits stopped them.
        ASSERT_EQ(fifoCall(*a_, kStartFifo, kOwner, kLoopbackRx), 0);
        ASSERT_EQ(fifoCall(*a_, kStartFifo, kOwner, kLoopbackTx), 0);
    }
    EXPECT_EQ(endOf(StuckWait::kIrq, "the IRQ wait"), kAbortedByReset);
    EXPECT_EQ(endOf(StuckWait::kFifoAcquire, "the transmit acquire"), kAbortedByReset);
    EXPECT_EQ(endOf(StuckWait::kFifoRead, "the receive read"), kAbortedByReset);
}

INSTANTIATE_TEST_SUITE_P(Fifos, EndlessWaitsAfterAbort,
                         ::testing::Values(Fifos::kStoodBeforeTheAbort, Fifos::kBuiltAfterTheAbort),
                         [](const ::testing::TestParamInfo<Fifos>& info) {
                             return std::string(info.param == Fifos::kStoodBeforeTheAbort ? "StoodBefore"
                                                                                          : "BuiltAfter");
                         });

}  // namespace
}  // namespace endless_waits_after_abort
}  // namespace fpgadevicetest
