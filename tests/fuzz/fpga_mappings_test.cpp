// FPGA clients mapping the host memory buffers (fpga_clients.h) beside releases of personalities,
// configures that download the other one, and suspensions. The clients' table leans on what moves the
// buffers between sessions and managers: they map and unmap both buffers whether or not they hold a
// personality, program descriptors into either buffer (descriptor 0 among them), release theirs (now and
// then the last, with the FPGA reset), configure either signature (a download replaces the buffers'
// manager) and close; FIFOs, IRQ waits, resets, aborts and parked calls run beside. The disturbance thread
// suspends I/O most (each mode, each followed by a resume), raises board faults and mends them, resets the
// device, restores the FPGA resources over the live context and has the card raise head removals and
// attaches. At an epoch's end, with the callers' calls parked without a time-out (IRQ waits and FIFO
// acquires), it now and then puts the device to sleep after a suspension (each mode, or straight from
// Ready; the paused gate's first), then stops and starts it.
//
// Oracles: those of fpga_clients.h (the mappings and the descriptors above all), and after each resume
// that kept the context its suspension drained, with the callers held, a fresh client's short IRQ wait and
// short FIFO acquire time out, or fail with the abort that stood (a reset or an abort of the FPGA that
// failed half-way may leave one); every sleep ends within the short limit (fpga_card.h).
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one
// epoch), VEXAK_FUZZ_THREADS (callers, at least 2), VEXAK_FUZZ_HANG_SECONDS, VEXAK_FUZZ_END_SECONDS and
// VEXAK_FUZZ_FAULT_SECONDS.
#include <gtest/gtest.h>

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
    {ClientOp::kDescriptor, 3, codes::qokova_clientFunctionCall},
    {ClientOp::kWait, 2, codes::qokova_waitOnIrqs},
    {ClientOp::kReset, 1, codes::qokova_reset},
    {ClientOp::kAbort, 1, codes::qokova_abort},
    {ClientOp::kPark, 3, 0},
    {ClientOp::kClose, 2, 0},
};

// Suspensions most, seldom with a fault; the replacements seldom, since each revokes every mapping.
constexpr WeightedDisturbance kDisturbances[] = {
    {Disturbance::kRemoval, 4},     {Disturbance::kAttach, 2}, {Disturbance::kReset, 1},
    {Disturbance::kLiveRestore, 1}, {Disturbance::kFault, 1},  {Disturbance::kSuspend, 51},
    {Disturbance::kNothing, 940},
};

// A head event, a replacement, a sleep after a suspension, or (most often) nothing.
constexpr WeightedDisturbance kEpochEnds[] = {
    {Disturbance::kRemoval, 15},    {Disturbance::kAttach, 5},   {Disturbance::kReset, 5},
    {Disturbance::kLiveRestore, 5}, {Disturbance::kSleepAfterSuspension, 30}, {Disturbance::kNothing, 40},
};

TEST(Fuzz, FpgaMappingsBesideReleasesDownloadsAndSuspensions) {
    ClientsMix mix{kOps, {}, kDisturbances, kEpochEnds};
    // The clients' time: the epochs' ends and the replacements cost much more than their calls.
    mix.epochLeastMs = 400;
    mix.epochSpreadMs = 1200;
    mix.suspensionFaultPercent = 2;
    mix.resumeChecks = true;
    FpgaClientsRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaMappings), mix);
    run.run();
}

}  // namespace
}  // namespace mappings
}  // namespace fuzztest
