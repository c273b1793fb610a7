// FPGA clients aborting their waits beside suspensions of every mode (fpga_clients.h): the clients abort
// the waits often, deploy, start and acquire from the FIFOs and wait on IRQs, so that acquires and starts
// are in flight as the gate closes or pauses, and an abort stands at most suspensions; resets and aborts
// of the FPGA end it now and then. The disturbance thread suspends most (each mode, each followed by a
// resume). The callers and the resumes pause now and then just after the first mutex of the driver they
// let go (fpga_pauses.h), so that a call fits between the steps of a resume. At the end of each epoch,
// with the callers' waits parked without a time-out (IRQ waits and FIFO acquires), the device is stopped
// or removed after a suspension of each mode in turn, the paused gate first until it has met a parked
// wait (and started or plugged again), or put to sleep after a suspension of each mode or straight from
// Ready with each (the paused gate's first, after a suspension and from Ready, until each has met a
// parked wait), and stopped and started after it.
//
// Oracles: those of fpga_clients.h (no FIFO or IRQ wait keeps a drain's abort once the drain has ended,
// above all), and after each resume that kept the context its suspension drained, with the callers held:
// where a client's abort stood, a fresh client's short IRQ wait fails with it (the IRQ abort is the whole
// context's) and its short acquire fails with it or times out; where none stood, both time out. And every
// stop, removal and sleep ends within the short limit, whatever suspension came before it (fpga_card.h):
// a sleep ends the waits in flight, or refuses and leaves the device as it was.
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one epoch),
// VEXAK_FUZZ_THREADS (callers, at least 2), VEXAK_FUZZ_HANG_SECONDS, VEXAK_FUZZ_END_SECONDS (also the
// stops', removals' and sleeps' limit) and VEXAK_FUZZ_FAULT_SECONDS.
#include <gtest/gtest.h>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace suspensions {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

constexpr WeightedOp kOps[] = {
    {ClientOp::kConfigure, 4, codes::qokova_configurePersonalityWqt},
    {ClientOp::kRelease, 2, codes::qokova_releasePersonality},
    {ClientOp::kDeploy, 4, codes::qokova_deployFifoSettings},
    {ClientOp::kStart, 4, codes::qokova_startFifo},
    {ClientOp::kStop, 1, codes::qokova_stopFifo},
    {ClientOp::kAcquire, 5, codes::qokova_acquireFifoBytes},
    {ClientOp::kReleaseBytes, 1, codes::qokova_releaseFifoBytes},
    {ClientOp::kUnreserve, 1, codes::qokova_unreserveFifo},
    {ClientOp::kWait, 4, codes::qokova_waitOnIrqs},
    {ClientOp::kAbortWaits, 4, codes::qokova_abortWaits},
    {ClientOp::kReset, 1, codes::qokova_reset},
    {ClientOp::kAbort, 1, codes::qokova_abort},
    {ClientOp::kMap, 1, 0},
    {ClientOp::kUnmap, 1, 0},
    {ClientOp::kPark, 3, 0},
    {ClientOp::kClose, 2, 0},
};

constexpr WeightedDisturbance kDisturbances[] = {
    {Disturbance::kSuspend, 80},
    {Disturbance::kReset, 1},
    {Disturbance::kLiveRestore, 1},
    {Disturbance::kNothing, 918},
};

// The sleeps as often as the stops and removals together: they have six kinds to go through.
constexpr WeightedDisturbance kEpochEnds[] = {
    {Disturbance::kStopAfterSuspension, 1},
    {Disturbance::kRemovalAfterSuspension, 1},
    {Disturbance::kSleepAfterSuspension, 2},
};

TEST(Fuzz, FpgaAbortsStopsAndRemovalsBesideSuspensions) {
    ClientsMix mix{kOps, {}, kDisturbances, kEpochEnds};
    mix.heads = false;
    // Long epochs: the aborts beside the suspensions take most of the time, a stop or removal ends each.
    mix.epochLeastMs = 1500;
    mix.epochSpreadMs = 2000;
    mix.suspensionFaultPercent = 2;
    mix.pausedSuspensionPercent = 30;
    mix.resumeChecks = true;
    mix.epochEndParkPercent = 100;
    mix.pausePercent = 10;
    FpgaClientsRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaSuspensions), mix);
    run.run();
}

}  // namespace
}  // namespace suspensions
}  // namespace fuzztest
