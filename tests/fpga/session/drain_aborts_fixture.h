// A drain (a suspension that closes the I/O gate, until its resume) beside a client's waits and aborts,
// through the harness: a loopback client whose short waits and acquires end on the virtual clock.
#pragma once

#include "core/platform/driver/device_core.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest::drain_aborts {

using namespace nVEXAK000::nQOAPAL000;

constexpr uint32_t kStopFifo = 0x4020832A;
constexpr int32_t kNotAcceptingIO = -52022;
constexpr int32_t kAbortedByClient = -50405;
constexpr uint64_t kOwner = 0x5A;
constexpr uint32_t kTx = kLoopbackTx;
constexpr uint32_t kRx = kLoopbackRx;
constexpr uint64_t kRing = 4 * kPage;
constexpr uint32_t kShort = 20;  // ms, on the virtual clock

class DrainAborts : public FpgaEndToEnd {
  protected:
    void changeState(u32 target, u32 mode) {
        tStatus status;
        ASSERT_TRUE(device->changePnPState(tEventDescriptor{nullptr}, target, mode, false, status));
        ASSERT_EQ(status.getCode(), 0);
    }
    // A short IRQ wait for an IRQ nobody raises: its status (0 when it timed out).
    int32_t shortIrqWait(const hostharness::File& file) {
        int32_t status = 0;
        bool timedOut = false;
        waitOnIrqs(file, 0x1, kShort, &timedOut, &status);
        EXPECT_TRUE(status != 0 || timedOut);
        return status;
    }
    // A short acquire of more than the receive FIFO holds: its status (0 when it timed out).
    int32_t shortAcquire(const hostharness::File& file) {
        AcquireIn in{kOwner, kRx, 0, 512, kShort, 0};
        AcquireOut out{};
        const int32_t status = call(file, kAcquireFifoBytes, in, out);
        EXPECT_TRUE(status != 0 || out.flag == 1);
        return status;
    }
    int32_t abortWaits(const hostharness::File& file) {
        int32_t in = 0;
        StatusOnly out{};
        return call(file, kAbortWaits, in, out);
    }
    int32_t resetFpga(const hostharness::File& file) {
        int32_t in = 0;
        StatusOnly out{};
        return call(file, kReset, in, out);
    }
    // Starts the FIFOs again (an abort and a suspension stop them).
    void restartFifos(const hostharness::File& file) {
        EXPECT_EQ(fifoCall(file, kStartFifo, kOwner, kRx), 0);
        EXPECT_EQ(fifoCall(file, kStartFifo, kOwner, kTx), 0);
    }

    UserMemory tx_{kRing}, rx_{kRing};
};

}  // namespace fpgadevicetest::drain_aborts
