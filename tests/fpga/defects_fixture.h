// The FPGA interface driven as an unlucky or hostile client would, through the harness: the calls these
// tests use, and the client's view of its FIFOs and of the device's FPGA context.
#pragma once

#include <thread>

#include "host/kal/sync_control.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest::defects {

constexpr uint32_t kAbort = 0x4020830F;
constexpr uint32_t kIrqNodeReserve = 0x4020831E;
constexpr uint32_t kIrqNodeUnreserve = 0x4020831F;
constexpr uint32_t kUnlockFifoBuffer = 0x40208328;
constexpr uint32_t kStopFifo = 0x4020832A;
constexpr uint32_t kUnreserveFifo = 0x4020832D;
constexpr uint32_t kDownloadToFlash = 0x40208332;
constexpr uint32_t kSetFlashAutoloadMode = 0x40208333;
constexpr uint32_t kGetFlashAutoloadMode = 0x80208334;
constexpr uint32_t kClearFlash = 0x40208335;
constexpr uint32_t kGetP2PEndpointId = 0x8020833C;

constexpr int32_t kRemoved = -52022;  // what removal ends a waiting call with
constexpr uint64_t kRing = 4 * kPage;

class FpgaDefects : public FpgaEndToEnd {
  protected:
    wqtkova::AtomicKovaDeviceContext* context() { return device->getFpgaContext(); }

    int32_t deploy(const hostharness::File& file, uint64_t owner, uint32_t fifo, const UserMemory& memory,
                   uint64_t size = kRing) {
        return FpgaEndToEnd::deploy(file, owner, fifo, memory, size);
    }

    int32_t simple(const hostharness::File& file, uint32_t code) {
        StatusOnly in{0}, out{};
        return call(file, code, in, out);
    }

    // The FIFO's locked buffer and state, as the FPGA object holds them.
    qokova::FpgaFifo* fifoObject(uint32_t index) {
        qokova::FpgaFifo* fifo = context()->fpga.getFifoManager().peekFifo(index);
        EXPECT_NE(fifo, nullptr);
        return fifo;
    }

    // Waits until a client thread sleeps in a single-use event wait.
    static void untilSomeoneWaits(size_t count = 1) {
        while (hostkal::clientWaitingThreadCount() < count) std::this_thread::yield();
    }
};

}  // namespace fpgadevicetest::defects
