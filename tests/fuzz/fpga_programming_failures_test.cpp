// Programmings that fail (the image's pages not mapped, a configuration port that never gets ready)
// beside clients that hold the personality or not (fpga_clients.h): the clients configure the loopback
// personality and release it often, deploy and start the FIFOs, map the buffers and park calls. The
// disturbance thread holds the callers every few tens of milliseconds for a programming failure check
// (programFailureCheck): most often every holder gives its personality back, then a fresh session
// configures the image not loaded or asks for a download of either image while its programming fails.
//
// Oracles: those of fpga_clients.h, and the check's: after a call that programmed nothing, every FIFO
// that ran before it either runs on (on the bridge and as the driver's FIFO, its channel's count never
// gone back, so no byte reaches the logic twice) or is stopped and said to be (the driver's FIFO no longer
// started, so its calls answer -52010; its channel off), and every buffer enabled on the card before it
// is enabled.
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one
// epoch), VEXAK_FUZZ_THREADS (callers, at least 2), VEXAK_FUZZ_HANG_SECONDS, VEXAK_FUZZ_END_SECONDS and
// VEXAK_FUZZ_FAULT_SECONDS.
#include <gtest/gtest.h>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace programming_failures {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

// The loaded personality's configure, which downloads nothing, most; FIFOs started and buffers mapped
// often, so that the checks find them running and serving.
constexpr WeightedOp kOps[] = {
    {ClientOp::kConfigure, 6, codes::qokova_configurePersonalityWqt},
    {ClientOp::kRelease, 4, codes::qokova_releasePersonality},
    {ClientOp::kDeploy, 4, codes::qokova_deployFifoSettings},
    {ClientOp::kStart, 4, codes::qokova_startFifo},
    {ClientOp::kAcquire, 2, codes::qokova_acquireFifoBytes},
    {ClientOp::kMap, 4, 0},
    {ClientOp::kUnmap, 1, 0},
    {ClientOp::kWait, 2, codes::qokova_waitOnIrqs},
    {ClientOp::kPark, 4, 0},
    {ClientOp::kClose, 1, 0},
};

constexpr WeightedDisturbance kDisturbances[] = {
    {Disturbance::kProgramFailureCheck, 80},
    {Disturbance::kSuspend, 4},
    {Disturbance::kNothing, 916},
};

constexpr WeightedDisturbance kEpochEnds[] = {
    {Disturbance::kLiveRestore, 10},
    {Disturbance::kNothing, 90},
};

TEST(Fuzz, FpgaProgrammingFailuresBesideRunningFifosAndBuffers) {
    ClientsMix mix{kOps, {}, kDisturbances, kEpochEnds};
    mix.heads = false;
    mix.epochLeastMs = 400;
    mix.epochSpreadMs = 1200;
    mix.suspensionFaultPercent = 2;
    FpgaClientsRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaProgrammingFailures), mix);
    run.run();
}

}  // namespace
}  // namespace programming_failures
}  // namespace fuzztest
