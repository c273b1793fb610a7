// Whether each half of an abort stands, seen by a client that holds the transmit FIFO of the loopback:
// a short IRQ wait and a short acquire (the FIFO started again: abortWaits and resets stop it) answer
// -50405, or time out.
#pragma once

#include <utility>

#include "core/fpga/object/fpga_codes.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {

template <typename Base>
class AbortHalves : public Base {
  protected:
    static constexpr int32_t kAbortedByReset = qokova::kStatusWaitsAbortedByReset;
    static constexpr uint32_t kShortWait = 20;  // ms, on the virtual clock

    // {IRQ half, FIFO half}; ring is the transmit FIFO's ring, which the acquire asks twice of.
    std::pair<bool, bool> halvesStanding(const hostharness::File& checker, uint64_t owner, uint64_t ring) {
        int32_t status = 0;
        bool timedOut = false;
        this->waitOnIrqs(checker, 0x1, kShortWait, &timedOut, &status);
        EXPECT_TRUE(status == kAbortedByReset || (status == 0 && timedOut)) << status;
        const int32_t started = this->fifoCall(checker, kStartFifo, owner, kLoopbackTx);
        EXPECT_TRUE(started == 0 || started == kAlreadyStarted) << started;
        const int32_t acquired = this->acquire(checker, owner, kLoopbackTx, 2 * ring, kShortWait);
        EXPECT_TRUE(acquired == kAbortedByReset || acquired == 0) << acquired;
        return {status == kAbortedByReset && !timedOut, acquired == kAbortedByReset};
    }
    int32_t abortWaits(const hostharness::File& file) {
        StatusOnly in{0}, out{};
        return this->call(file, kAbortWaits, in, out);
    }

  private:
    static constexpr int32_t kAlreadyStarted = -61252;
};

}  // namespace fpgadevicetest
