// FPGA clients mapping the host memory buffers (fpga_clients.h) beside releases of personalities,
// configures that download the other one, and suspensions. The clients' table leans on what moves the
// buffers between sessions and managers: they map and unmap both buffers whether or not they hold a
// personality, release theirs (now and then the last, with the FPGA reset), configure either signature
// (a download replaces the buffers' manager) and close; FIFOs, IRQ waits, resets, aborts and parked calls
// run beside. The disturbance thread suspends I/O most (each mode, each followed by a resume), raises
// board faults and mends them, resets the device, restores the FPGA resources over the live context and
// has the card raise head removals and attaches.
//
// Oracles: those of fpga_clients.h (the mappings above all), and after each resume that kept the context
// its suspension drained, with the callers held, a fresh client's short IRQ wait and short FIFO acquire
// time out; neither fails.
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes a quarter of it, at least one epoch),
// VEXAK_FUZZ_THREADS (callers, at least 2), VEXAK_FUZZ_HANG_SECONDS, VEXAK_FUZZ_END_SECONDS and
// VEXAK_FUZZ_FAULT_SECONDS.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace mappings {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

constexpr WeightedOp kOps[] = {
    {ClientOp::kConfigure, 2, codes::qokova_configurePersonalityWqt},
    {ClientOp::kConfigureOther, 4, codes::qokova_configurePersonalityWqt},
    {ClientOp::kRelease, 8, codes::qokova_releasePersonality},
    {ClientOp::kDeploy, 2, codes::qokova_deployFifoSettings},
    {ClientOp::kStart, 1, codes::qokova_startFifo},
    {ClientOp::kAcquire, 1, codes::qokova_acquireFifoBytes},
    {ClientOp::kUnreserve, 1, codes::qokova_unreserveFifo},
    {ClientOp::kMap, 9, 0},
    {ClientOp::kUnmap, 4, 0},
    {ClientOp::kWait, 2, codes::qokova_waitOnIrqs},
    {ClientOp::kReset, 1, codes::qokova_reset},
    {ClientOp::kAbort, 1, codes::qokova_abort},
    {ClientOp::kPark, 3, 0},
    {ClientOp::kClose, 2, 0},
};

class MappingsRun : public FpgaClientsRun {
  public:
    MappingsRun(uint64_t seed, unsigned callers, double seconds)
        : FpgaClientsRun(seed, callers, seconds, kOps, std::size(kOps), true) {
        // The clients' time: the epochs' ends and the replacements cost much more than their calls.
        epochMs_ = {400, 1200};
    }

  private:
    // Suspensions most, seldom with a fault; the replacements seldom, since each revokes every mapping.
    void disturbOnce(Random& r) override {
        const uint64_t roll = r.below(1000);
        if (roll < 4) {
            card_.raiseHeadEvent(true);
        } else if (roll < 6) {
            card_.raiseHeadEvent(false);
        } else if (roll < 7) {
            card_.resetDevice();
        } else if (roll < 8) {
            card_.restoreLive(r);
        } else if (roll < 9) {
            card_.fault(r);
        } else if (roll < 60) {
            if (card_.suspend(r, 2)) freshWaitsTimeOut(r);
        }
    }

    // A head event, a replacement, or (most often) nothing.
    void epochEndEvent(Random& r) override {
        const uint64_t roll = r.below(100);
        if (roll < 15) {
            card_.raiseHeadEvent(true);
        } else if (roll < 20) {
            card_.raiseHeadEvent(false);
        } else if (roll < 25) {
            card_.resetDevice();
        } else if (roll < 30) {
            card_.restoreLive(r);
        }
    }

    std::string summary() override {
        char text[200];
        std::snprintf(text, sizeof text,
                      "; %" PRIu64 " resume checks (%" PRIu64 " passed, %" PRIu64
                      " without their FIFO, %" PRIu64 " excused, %" PRIu64 " after a download, %" PRIu64
                      " failed)",
                      resumes_.checks, resumes_.passed, resumes_.fifoUntried, resumes_.excused,
                      resumes_.downloaded, resumes_.failed);
        return text;
    }
};

TEST(Fuzz, FpgaMappingsBesideReleasesDownloadsAndSuspensions) {
    MappingsRun run(fpgaSeed(), fpgaCallers(), envSeconds() / 4);
    run.run();
}

}  // namespace
}  // namespace mappings
}  // namespace fuzztest
