// FPGA clients' abortWaits beside resets and aborts of the FPGA that fail on a DMA channel that does not
// stop (fpga_clients.h, fpga_channel_ledger.h, fpga_abort_ledger.h): each client has two threads on its
// file; the first configures, gives its personality back, resets and aborts the FPGA, calls abortWaits,
// waits on IRQs, parks a call without a time-out and closes its file, while both deploy, start, acquire
// from, stop and unreserve the loopback pair's FIFOs. Meanwhile the disturbance thread keeps one of the
// two channels from stopping now and then (so that resets and aborts fail), and with the callers held has
// a fresh client call abortWaits before or beside a fresh session's reset or abort (clientAbortCheck).
//
// Oracles: those of fpga_clients.h, and a client's abort stands until a reset or abort succeeds or the
// client ends: after a reset or abort that failed, the client's waits answer the abort's code (-50405);
// after one that succeeded, or the client's close, none does (clientAbortCheck).
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one epoch),
// VEXAK_FUZZ_THREADS (clients, at least 2; each has two threads), VEXAK_FUZZ_HANG_SECONDS,
// VEXAK_FUZZ_END_SECONDS and VEXAK_FUZZ_FAULT_SECONDS.
#include <gtest/gtest.h>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace clientaborts {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

constexpr WeightedOp kFifoCalls[] = {
    {ClientOp::kDeploy, 10, codes::qokova_deployFifoSettings},
    {ClientOp::kStart, 12, codes::qokova_startFifo},
    {ClientOp::kAcquire, 8, codes::qokova_acquireFifoBytes},
    {ClientOp::kStop, 6, codes::qokova_stopFifo},
    {ClientOp::kUnreserve, 6, codes::qokova_unreserveFifo},
    {ClientOp::kWait, 6, codes::qokova_waitOnIrqs},
};

constexpr WeightedOp kFirstThreadOnly[] = {
    {ClientOp::kConfigure, 4, codes::qokova_configurePersonalityWqt},
    {ClientOp::kRelease, 3, codes::qokova_releasePersonality},
    {ClientOp::kAbortWaits, 4, codes::qokova_abortWaits},
    {ClientOp::kReset, 3, codes::qokova_reset},
    {ClientOp::kAbort, 2, codes::qokova_abort},
    {ClientOp::kPark, 1, 0},
    {ClientOp::kClose, 3, 0},
};

constexpr WeightedDisturbance kDisturbances[] = {
    {Disturbance::kStuckChannel, 200},
    {Disturbance::kClientAbortCheck, 60},
    {Disturbance::kReset, 2},
    {Disturbance::kNothing, 738},
};

constexpr WeightedDisturbance kEpochEnds[] = {
    {Disturbance::kReset, 5},
    {Disturbance::kNothing, 95},
};

TEST(Fuzz, FpgaClientAbortsBesideResetsThatFail) {
    ClientsMix mix{kFirstThreadOnly, kFifoCalls, kDisturbances, kEpochEnds};
    mix.heads = false;
    mix.epochLeastMs = 400;
    mix.epochSpreadMs = 1200;
    mix.secondOwnerPercent = 10;
    FpgaClientsRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaClientAborts), mix);
    run.run();
}

}  // namespace
}  // namespace clientaborts
}  // namespace fuzztest
