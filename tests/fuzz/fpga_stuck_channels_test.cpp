// FPGA clients handing the loopback pair's FIFOs over beside a DMA channel that does not stop
// (fpga_clients.h, fpga_channel_ledger.h): each client has two threads on its file; both deploy each FIFO
// on the client's own ring, start, acquire from, stop, unlock and unreserve it, while the first also
// configures either signature's personality (a configure of the image not loaded, with nobody holding a
// personality, downloads it and destroys every FIFO), gives its personality back (with the reset on the
// last or not), resets the FPGA, parks a call without a time-out and closes its file. Meanwhile the
// disturbance thread keeps one of the two channels from stopping now and then (its stop and reset writes
// dropped, its link-ready bit hidden, or both) and clears it again, and resets the device now and then;
// at each epoch's end it clears the channel and resets the device, so that what the driver kept for it
// goes before the fresh client's look. Now and then, with the callers held, it stops and starts the device
// while the channel runs and a fresh client takes its FIFO (restartCheck), or a client or a fresh session
// resets or aborts the FPGA beside short waits of the others (stuckResetCheck).
//
// Oracles: those of fpga_clients.h, and the channel ledger's: while a channel kept from stopping runs, it
// moves data only inside a ring still pinned for its FIFO, and only inside the ring of a client that
// started it; after the stop and start, the fresh client's FIFO on that channel is refused or answers
// only bytes that landed in its ring; once a reset or abort has returned, no short wait answers its
// abort code.
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one epoch),
// VEXAK_FUZZ_THREADS (clients, at least 2; each has two threads), VEXAK_FUZZ_HANG_SECONDS,
// VEXAK_FUZZ_END_SECONDS and VEXAK_FUZZ_FAULT_SECONDS.
#include <gtest/gtest.h>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace stuckchannels {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

// The calls on the FIFOs: the second thread's, and the first's beside what it alone does.
constexpr WeightedOp kFifoCalls[] = {
    {ClientOp::kDeploy, 12, codes::qokova_deployFifoSettings},
    {ClientOp::kStart, 12, codes::qokova_startFifo},
    {ClientOp::kAcquire, 4, codes::qokova_acquireFifoBytes},
    {ClientOp::kReleaseBytes, 2, codes::qokova_releaseFifoBytes},
    {ClientOp::kStop, 8, codes::qokova_stopFifo},
    {ClientOp::kUnlock, 8, codes::qokova_unlockFifoBuffer},
    {ClientOp::kUnreserve, 10, codes::qokova_unreserveFifo},
};

constexpr WeightedOp kFirstThreadOnly[] = {
    {ClientOp::kConfigure, 3, codes::qokova_configurePersonalityWqt},
    {ClientOp::kConfigureOther, 2, codes::qokova_configurePersonalityWqt},
    {ClientOp::kRelease, 4, codes::qokova_releasePersonality},
    {ClientOp::kReset, 1, codes::qokova_reset},
    {ClientOp::kWait, 1, codes::qokova_waitOnIrqs},
    {ClientOp::kPark, 1, 0},
    {ClientOp::kClose, 3, 0},
};

// A device reset, or stop and start, costs more than many calls: seldom.
constexpr WeightedDisturbance kDisturbances[] = {
    {Disturbance::kStuckChannel, 200},
    {Disturbance::kReset, 3},
    {Disturbance::kRestartCheck, 15},
    {Disturbance::kStuckResetCheck, 30},
    {Disturbance::kNothing, 752},
};

constexpr WeightedDisturbance kEpochEnds[] = {
    {Disturbance::kReset, 5},
    {Disturbance::kNothing, 95},
};

TEST(Fuzz, FpgaFifosBesideChannelsThatDoNotStop) {
    ClientsMix mix{kFirstThreadOnly, kFifoCalls, kDisturbances, kEpochEnds};
    mix.heads = false;
    mix.epochLeastMs = 400;
    mix.epochSpreadMs = 1200;
    mix.secondOwnerPercent = 10;
    FpgaClientsRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaStuckChannels), mix);
    run.run();
}

}  // namespace
}  // namespace stuckchannels
}  // namespace fuzztest
