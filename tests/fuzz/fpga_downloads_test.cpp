// Requested downloads (qokova_downloadToFpga) beside clients that hold the personality (fpga_clients.h):
// the clients configure the loopback personality and release it often, so that one session alone holds
// it much of the time; they deploy and start the FIFOs, map the buffers, park IRQ waits without a
// time-out, and download either signature's image themselves now and then. The disturbance thread holds
// the callers every few tens of milliseconds for a download check: a holder, a client that holds no
// personality (it never configured, or gave its personality back) or a fresh session downloads either
// image, beside the holders' running FIFOs, mapped buffers and parked IRQ waits; or for a replace check:
// clients park IRQ waits without a time-out, the holders most often give their personalities back without
// a reset, and a client that holds none (never configured, or just gave its personality back) or a fresh
// session configures the image not loaded, which downloads it; or the same with a requested download of
// that image, by a client or a fresh session that holds none once every holder gave its personality back,
// or by the holder of the only personality left.
//
// Oracles: those of fpga_clients.h, and the download check's: a download by a session that holds no
// personality while another holds one programs nothing; after any download a holder's IRQ handler is as
// enabled as before, and a holder's IRQ wait parked before it ends, or hears the IRQ raised next; the
// replace check's: no wait parked on the image a configure or a requested download replaced hears the IRQ
// raised on the new one, and each has ended with a code (but for the downloader's own, where it holds the
// only personality).
//
// Environment: VEXAK_FUZZ_SEED, VEXAK_FUZZ_SECONDS (this run takes its share of it, at least one epoch),
// VEXAK_FUZZ_THREADS (callers, at least 2), VEXAK_FUZZ_HANG_SECONDS, VEXAK_FUZZ_END_SECONDS and
// VEXAK_FUZZ_FAULT_SECONDS (also how long a parked wait has to hear the IRQ).
#include <gtest/gtest.h>

#include "core/ioctl/ioctl_codes.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {
// Named: this file shares a translation unit with the other FPGA runs' in a unity build.
namespace downloads {
namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

// The loaded personality's configure, which downloads nothing, most: a programming costs much more than
// the calls around it.
constexpr WeightedOp kOps[] = {
    {ClientOp::kConfigure, 6, codes::qokova_configurePersonalityWqt},
    {ClientOp::kRelease, 6, codes::qokova_releasePersonality},
    {ClientOp::kDownload, 1, codes::qokova_downloadToFpga},
    {ClientOp::kDeploy, 3, codes::qokova_deployFifoSettings},
    {ClientOp::kStart, 3, codes::qokova_startFifo},
    {ClientOp::kAcquire, 2, codes::qokova_acquireFifoBytes},
    {ClientOp::kMap, 3, 0},
    {ClientOp::kUnmap, 2, 0},
    {ClientOp::kWait, 2, codes::qokova_waitOnIrqs},
    {ClientOp::kReset, 1, codes::qokova_reset},
    {ClientOp::kPark, 6, 0},
    {ClientOp::kClose, 2, 0},
};

constexpr WeightedDisturbance kDisturbances[] = {
    {Disturbance::kDownloadCheck, 60},
    {Disturbance::kReplaceCheck, 30},
    {Disturbance::kDownloadReplaceCheck, 30},
    {Disturbance::kSuspend, 4},
    {Disturbance::kNothing, 876},
};

constexpr WeightedDisturbance kEpochEnds[] = {
    {Disturbance::kLiveRestore, 10},
    {Disturbance::kNothing, 90},
};

TEST(Fuzz, FpgaRequestedDownloadsBesideHolders) {
    ClientsMix mix{kOps, {}, kDisturbances, kEpochEnds};
    mix.heads = false;
    mix.epochLeastMs = 400;
    mix.epochSpreadMs = 1200;
    mix.suspensionFaultPercent = 2;
    FpgaClientsRun run(fpgaSeed(), fpgaCallers(), scenarioSeconds(Scenario::kFpgaDownloads), mix);
    run.run();
}

}  // namespace
}  // namespace downloads
}  // namespace fuzztest
