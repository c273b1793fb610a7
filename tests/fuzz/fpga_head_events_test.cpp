// FPGA clients holding what a session can hold (fpga_clients.h, every kind of call), beside what makes
// their sessions stale or replaces their context: with a Grovan head and a Morvex switch cabled, the
// disturbance thread has the card raise head removals and attaches (the driver's interrupt thread takes
// them), resets the device through a file of "brannic_vexak", restores the FPGA resources over the live
// context, raises board faults and mends them, and suspends and resumes I/O. At the end of each epoch,
// while the callers' calls without a time-out are parked, the card may raise one more head event (or the
// device is reset or restored).
//
// Oracles: those of fpga_clients.h.
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one epoch),
// VEXAK_FUZZ_THREADS (callers, at least 2), VEXAK_FUZZ_HANG_SECONDS, VEXAK_FUZZ_END_SECONDS and
// VEXAK_FUZZ_FAULT_SECONDS.
#include <gtest/gtest.h>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace headevents {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

constexpr WeightedOp kOps[] = {
    {ClientOp::kConfigure, 6, codes::qokova_configurePersonalityWqt},
    {ClientOp::kConfigureOther, 3, codes::qokova_configurePersonalityWqt},
    {ClientOp::kRelease, 3, codes::qokova_releasePersonality},
    {ClientOp::kDeploy, 5, codes::qokova_deployFifoSettings},
    {ClientOp::kStart, 3, codes::qokova_startFifo},
    {ClientOp::kStop, 1, codes::qokova_stopFifo},
    {ClientOp::kAcquire, 3, codes::qokova_acquireFifoBytes},
    {ClientOp::kReleaseBytes, 1, codes::qokova_releaseFifoBytes},
    {ClientOp::kUnreserve, 2, codes::qokova_unreserveFifo},
    {ClientOp::kMap, 4, 0},
    {ClientOp::kUnmap, 3, 0},
    {ClientOp::kWait, 3, codes::qokova_waitOnIrqs},
    {ClientOp::kReset, 5, codes::qokova_reset},
    {ClientOp::kAbort, 3, codes::qokova_abort},
    {ClientOp::kAbortWaits, 1, codes::qokova_abortWaits},
    {ClientOp::kPark, 5, 0},
    {ClientOp::kClose, 3, 0},
};

constexpr WeightedDisturbance kDisturbances[] = {
    {Disturbance::kRemoval, 5},     {Disturbance::kAttach, 3}, {Disturbance::kReset, 4},
    {Disturbance::kLiveRestore, 4}, {Disturbance::kFault, 2},  {Disturbance::kSuspend, 4},
    {Disturbance::kNothing, 78},
};

// A head event (most often a removal), a replacement, or nothing.
constexpr WeightedDisturbance kEpochEnds[] = {
    {Disturbance::kRemoval, 35},     {Disturbance::kAttach, 15},  {Disturbance::kReset, 10},
    {Disturbance::kLiveRestore, 10}, {Disturbance::kNothing, 30},
};

TEST(Fuzz, FpgaClientsHoldingResourcesBesideHeadEventsAndReplacements) {
    FpgaClientsRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaHeadEvents), {kOps, {}, kDisturbances, kEpochEnds});
    run.run();
}

}  // namespace
}  // namespace headevents
}  // namespace fuzztest
