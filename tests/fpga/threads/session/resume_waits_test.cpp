// A suspension that closes the I/O gate (modes 0 and 1) ends every FPGA wait and stops the FIFOs; the
// resume keeps the context, and undoes what the suspension aborted: the IRQ waits of the clients that
// were open, and of a client opened after it, park and time out again, and a FIFO the suspension stopped
// starts again when its client asks and moves data.
#include <chrono>
#include <future>
#include <thread>

#include "core/platform/driver/device_core.h"
#include "host/kal/sync_control.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace resume_waits {
namespace {

using namespace nVEXAK000::nQOAPAL000;

constexpr int32_t kNotAcceptingIO = -52022;
constexpr uint64_t kOwner = 0x77;
constexpr uint32_t kTx = kLoopbackTx;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint64_t kRing = 4 * kPage;
constexpr uint32_t kShort = 20;  // ms, on the virtual clock

class ResumeWaits : public FpgaEndToEnd {
  protected:
    void changeState(u32 target, u32 mode) {
        tStatus status;
        ASSERT_TRUE(device->changePnPState(tEventDescriptor{nullptr}, target, mode, false, status));
        ASSERT_EQ(status.getCode(), 0);
    }

    // A short wait for an IRQ nobody raises: it must time out.
    void expectIrqWaitTimesOut(const hostharness::File& file) {
        int32_t status = 0;
        bool timedOut = false;
        waitOnIrqs(file, 0x1, kShort, &timedOut, &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(timedOut);
    }

    // A short acquire of more than the receive FIFO holds: it must time out.
    void expectAcquireTimesOut(const hostharness::File& file) {
        AcquireIn in{kOwner, kRx, 0, 512, kShort, 0};
        AcquireOut out{};
        EXPECT_EQ(call(file, kAcquireFifoBytes, in, out), 0);
        EXPECT_EQ(out.flag, 1);
    }

    UserMemory tx_{kRing}, rx_{kRing};
};

TEST_F(ResumeWaits, WaitsParkAndTimeOutAgainAfterTheResume) {
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        auto& old = open();
        ASSERT_EQ(startLoopback(old, kOwner, tx_, rx_, kRing), 0);
        auto parked = std::async(std::launch::async, [&] {
            int32_t status = 0;
            bool timedOut = false;
            waitOnIrqs(old, 0x1, 0xFFFFFFFF, &timedOut, &status);
            return status;
        });
        // Parked, unless the wait already failed (an abort left standing).
        while (hostkal::clientWaitingThreadCount() < 1 &&
               parked.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::this_thread::yield();

        changeState(kPnPStateIOSuspended, mode);
        EXPECT_EQ(parked.get(), kNotAcceptingIO);
        changeState(kPnPStateReady, 0);

        expectIrqWaitTimesOut(old);
        auto& fresh = open();
        bool downloaded = false;
        ASSERT_EQ(configure(fresh, kSignatureA, &downloaded), 0);
        EXPECT_FALSE(downloaded);
        expectIrqWaitTimesOut(fresh);

        // The suspension stopped the FIFOs: their client starts them again.
        EXPECT_EQ(fifoCall(old, kStartFifo, kOwner, kRx), 0);
        EXPECT_EQ(fifoCall(old, kStartFifo, kOwner, kTx), 0);
        expectAcquireTimesOut(old);
        expectLoopback(old, kOwner, tx_, rx_);

        for (auto& file : files) harness.close(file);
        files.clear();
    }
}

}  // namespace
}  // namespace resume_waits
}  // namespace fpgadevicetest
