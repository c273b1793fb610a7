// A FIFO call acts only while its caller holds the FIFO, from the check to the act's end. Client A's
// call is held just after it found its FIFO; meanwhile A gives the FIFO back on another thread and client
// B reserves it, hands it its ring and starts it. Whatever A's call was, B's FIFO must keep its state
// and its ring: A's call either finishes before the hand-over or finds the FIFO no longer A's. The
// host's mutex observer holds A's call when it lets the FIFO manager's mutex go.
#include <chrono>
#include <future>

#include "tests/fpga/e2e_fixture.h"
#include "tests/fpga/interleaving.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fifo_hand_over {
namespace {

constexpr uint32_t kUnlockFifoBuffer = 0x40208328;
constexpr uint32_t kStopFifo = 0x4020832A;
constexpr uint32_t kUnreserveFifo = 0x4020832D;
constexpr uint64_t kOwnerA = 0xA1, kOwnerB = 0xB2;
constexpr uint32_t kTx = kLoopbackTx;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint64_t kRing = 4 * kPage;
constexpr uint8_t kUntouched = 0xEE;
constexpr int kHeld = 1;  // the role of A's call

// A's call in flight; A's FIFO is set up as the call needs it.
enum class Call { kUnreserve, kStop, kUnlock, kDeploy };
struct Row {
    Call call;
    const char* name;
    bool aStarts;  // A's FIFO is started before its call
};

class FifoHandOver : public FpgaEndToEnd {
  protected:
    int32_t runCall(const hostharness::File& file, Call which) {
        switch (which) {
            case Call::kUnreserve:
                return fifoCall(file, kUnreserveFifo, kOwnerA, kRx);
            case Call::kStop:
                return fifoCall(file, kStopFifo, kOwnerA, kRx);
            case Call::kUnlock:
                return fifoCall(file, kUnlockFifoBuffer, kOwnerA, kRx);
            case Call::kDeploy:
                return deploy(file, kOwnerA, kRx, ringA_, kRing);
        }
        return 0;
    }

    UserMemory ringA_{kRing}, txB_{kRing}, rxB_{kRing};
};

TEST_F(FifoHandOver, ACallHeldAfterItsCheckLeavesTheFifoItsNextHolderStarted) {
    const Row rows[] = {
        {Call::kUnreserve, "unreserve", true},
        {Call::kStop, "stop", true},
        {Call::kUnlock, "unlock of the ring", false},
        {Call::kDeploy, "deploy of A's ring, B starts after", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::memset(ringA_.data(), kUntouched, kRing);
        std::memset(rxB_.data(), 0, kRing);
        auto& a = open();
        auto& b = open();
        bool downloaded = false;
        ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
        ASSERT_EQ(configure(b, kSignatureA, &downloaded), 0);
        if (row.call != Call::kDeploy) ASSERT_EQ(deploy(a, kOwnerA, kRx, ringA_, kRing), 0);
        if (row.aStarts) ASSERT_EQ(fifoCall(a, kStartFifo, kOwnerA, kRx), 0);
        ASSERT_EQ(deploy(b, kOwnerB, kTx, txB_, kRing), 0);
        ASSERT_EQ(fifoCall(b, kStartFifo, kOwnerB, kTx), 0);

        void* manager = Interleaving::firstMutexOf([&] {
            device->getFpgaContext()->fpga.getFifoManager().getTableSize();  // takes only the manager's mutex
        });
        ASSERT_NE(manager, nullptr);
        // A's call has found its FIFO once it lets the manager's mutex go.
        Interleaving steps({{kHeld, manager, false}});
        auto held = std::async(std::launch::async, [&] {
            Interleaving::playRole(kHeld);
            return runCall(a, row.call);
        });
        mustHappen(steps.await(0), "A's call did not reach its FIFO");
        // A gives the FIFO back on another thread; B takes it, hands it its ring and (but in the last
        // row) starts it.
        auto handOver = std::async(std::launch::async, [&] {
            int32_t status = fifoCall(a, kUnreserveFifo, kOwnerA, kRx);
            if (row.call == Call::kUnreserve && status == -52010) status = 0;  // A's held call gave it back
            if (status == 0) status = deploy(b, kOwnerB, kRx, rxB_, kRing);
            if (status == 0 && row.call != Call::kDeploy) status = fifoCall(b, kStartFifo, kOwnerB, kRx);
            return status;
        });
        // The hand-over either finishes beside the held call or waits for it.
        while (handOver.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               hostkal::mutexWaiters(manager) == 0 && !steps.blocksAnother(0))
            std::this_thread::yield();
        steps.let(0);
        mustHappen(held.wait_for(kInterleavingWatchdog) == std::future_status::ready, "A's call did not finish");
        mustHappen(handOver.wait_for(kInterleavingWatchdog) == std::future_status::ready,
                   "the hand-over did not finish");

        const int32_t aStatus = held.get();
        EXPECT_TRUE(aStatus == 0 || aStatus == -63082 || (row.call == Call::kUnreserve && aStatus == -52010))
            << aStatus;
        ASSERT_EQ(handOver.get(), 0);
        if (row.call == Call::kDeploy) ASSERT_EQ(fifoCall(b, kStartFifo, kOwnerB, kRx), 0);
        qokova::FpgaFifo* rx = device->getFpgaContext()->fpga.getFifoManager().peekFifo(kRx);
        ASSERT_NE(rx, nullptr);
        EXPECT_EQ(rx->getState(), qokova::FpgaFifo::kStarted) << "B's FIFO was stopped";
        EXPECT_NE(rx->getLockedBuffer(), nullptr) << "B's ring was dropped";
        // What B writes into its transmit FIFO comes back into B's receive ring, and A's ring sees none of it.
        expectLoopback(b, kOwnerB, txB_, rxB_);
        for (uint64_t i = 0; i < kRing; ++i) ASSERT_EQ(ringA_.data()[i], kUntouched) << "B's data in A's ring";

        for (auto& file : files) harness.close(file);
        files.clear();
    }
}

}  // namespace
}  // namespace fifo_hand_over
}  // namespace fpgadevicetest
