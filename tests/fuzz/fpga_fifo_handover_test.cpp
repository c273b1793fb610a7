// FPGA clients handing the same FIFOs to one another (fpga_clients.h): each client has two threads on its
// file, and both reserve, deploy on the client's own ring, start, acquire from, release bytes of, stop,
// unlock and unreserve the loopback pair's two FIFOs, mostly with the client's first owner, so that a
// call of one thread still in flight meets the FIFO after the other thread gave it back and another
// client took it. The client's first thread now and then configures and releases a personality, resets
// and aborts the FPGA, aborts the waits, parks a call without a time-out and closes its file. The callers
// pause now and then just after the first mutex of the driver a call lets go, the FIFO manager's
// (fpga_pauses.h), so that other calls fit between that call's check and its act. The disturbance thread
// seldom suspends, and resets or restores only at an epoch's end now and then.
//
// Oracles: those of fpga_clients.h, the FIFOs' above all: a FIFO a client started on its own ring keeps
// its state and its ring until that client changes them, or a reset, abort, download, drain or
// replacement does.
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one
// epoch), VEXAK_FUZZ_THREADS (clients, at least 2; each has two threads), VEXAK_FUZZ_HANG_SECONDS,
// VEXAK_FUZZ_END_SECONDS and VEXAK_FUZZ_FAULT_SECONDS.
#include <gtest/gtest.h>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace fifohandover {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

// The calls on the FIFOs: the second thread's, and the first's beside what it alone does.
constexpr WeightedOp kFifoCalls[] = {
    {ClientOp::kDeploy, 16, codes::qokova_deployFifoSettings},
    {ClientOp::kStart, 16, codes::qokova_startFifo},
    {ClientOp::kAcquire, 8, codes::qokova_acquireFifoBytes},
    {ClientOp::kReleaseBytes, 4, codes::qokova_releaseFifoBytes},
    {ClientOp::kStop, 6, codes::qokova_stopFifo},
    {ClientOp::kUnlock, 6, codes::qokova_unlockFifoBuffer},
    {ClientOp::kUnreserve, 16, codes::qokova_unreserveFifo},
};

// Seldom: each but the wait and the park takes the sessions' writer lock, which holds every FIFO call up.
// The FIFOs outlive the releases: one configure in a context makes them.
constexpr WeightedOp kFirstThreadOnly[] = {
    {ClientOp::kConfigure, 1, codes::qokova_configurePersonalityWqt},
    {ClientOp::kRelease, 1, codes::qokova_releasePersonality},
    {ClientOp::kWait, 1, codes::qokova_waitOnIrqs},
    {ClientOp::kReset, 1, codes::qokova_reset},
    {ClientOp::kAbort, 1, codes::qokova_abort},
    {ClientOp::kAbortWaits, 1, codes::qokova_abortWaits},
    {ClientOp::kPark, 1, 0},
    {ClientOp::kClose, 1, 0},
};

// Drains now and then; the card's replacements only seldom at an epoch's end, since each costs more
// than many calls.
constexpr WeightedDisturbance kDisturbances[] = {
    {Disturbance::kSuspend, 1},
    {Disturbance::kNothing, 999},
};

constexpr WeightedDisturbance kEpochEnds[] = {
    {Disturbance::kReset, 2},
    {Disturbance::kLiveRestore, 2},
    {Disturbance::kNothing, 96},
};

TEST(Fuzz, FpgaFifosHandedBetweenClientsAndTheirThreads) {
    ClientsMix mix{kFirstThreadOnly, kFifoCalls, kDisturbances, kEpochEnds};
    mix.heads = false;
    // The clients' time: long epochs, few replacements.
    mix.epochLeastMs = 400;
    mix.epochSpreadMs = 1200;
    mix.secondOwnerPercent = 10;
    mix.suspensionFaultPercent = 0;
    mix.pausePercent = 20;
    mix.pauseCalls = 2;
    FpgaClientsRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaFifoHandover), mix);
    run.run();
}

}  // namespace
}  // namespace fifohandover
}  // namespace fuzztest
