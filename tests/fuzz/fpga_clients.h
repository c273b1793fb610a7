// FPGA clients holding what a session can hold, beside what the disturbance thread does to the card: the
// machinery of the FPGA fuzz runs that go in epochs. Each caller is a client with a file of the FPGA
// interface of its own: it configures the loopback personality (with its host memory buffer) or the
// other signature's, releases it, deploys, starts, stops, acquires from and unreserves the FIFOs, maps
// and unmaps both host memory buffers (whether or not it holds a personality), waits on IRQs with short
// time-outs, resets and aborts the FPGA, aborts the waits, and closes its file; which of these how often
// is the run's table (its mix). A second thread of the client parks a call without a time-out (a wait on an
// IRQ nobody asserts, or an acquire of more than the FIFO's ring), which only an abort, a reset, a
// replacement or the close of the client's own file ends; the client closes beside it now and then.
// An interrupt thread asserts the personality's other IRQs.
//
// Meanwhile the disturbance thread draws from the mix's table of disturbances: head removals and attaches
// the card raises, device resets, restores over the live context, board faults (mended after a while),
// and suspensions.
//
// The run goes in epochs. At the end of each, the callers park their calls without a time-out, the
// disturbance thread draws from the mix's table of epoch-end events, and every caller unmaps its buffers
// and closes its file. Then a fresh client configures both personalities in turn and, under each, deploys
// every FIFO and maps both buffers at their largest: nothing may be left held.
//
// Oracles: the sanitizers; the watch's limits (fpga_watch.h) and the card's board faults (fpga_card.h);
// after every unmap and close, the other clients' mappings (fpga_mapping_ledger.h); after each epoch
// nothing is left held; unload is clean. A mix may also have the callers held after each resume that kept
// its context, and a fresh client's short waits time out (freshWaitsTimeOut).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/driver/device_core.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/fuzz/fpga_card.h"
#include "tests/fuzz/fpga_mapping_ledger.h"
#include "tests/fuzz/fpga_watch.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzztest {

// What a client does, drawn by weight from the run's table.
enum class ClientOp {
    kConfigure,
    kConfigureOther,
    kRelease,
    kDeploy,
    kStart,
    kStop,
    kAcquire,
    kReleaseBytes,
    kUnreserve,
    kMap,
    kUnmap,
    kWait,
    kReset,
    kAbort,
    kAbortWaits,
    kPark,
    kClose,
};

struct WeightedOp {
    ClientOp op;
    unsigned weight;
    uint32_t code;  // what the watch names (0: not a call of its own)
};

// What the disturbance thread does once, drawn by weight from the run's tables.
enum class Disturbance { kNothing, kRemoval, kAttach, kReset, kLiveRestore, kFault, kSuspend };

struct WeightedDisturbance {
    Disturbance what;
    unsigned weight;
};

// A run's tables and pace.
struct ClientsMix {
    std::span<const WeightedOp> ops;
    // While the card is up, between the callers' calls (a down card is mended now and then instead).
    std::span<const WeightedDisturbance> disturbances;
    // While every caller's call without a time-out is parked.
    std::span<const WeightedDisturbance> epochEnds;
    bool heads = true;  // a Grovan and a Morvex cabled
    // How long the callers run in an epoch before its end: least + below(spread) milliseconds.
    uint64_t epochLeastMs = 50, epochSpreadMs = 400;
    unsigned suspensionFaultPercent = 40;  // of the suspensions, with a board fault while suspended
    bool resumeChecks = false;             // freshWaitsTimeOut after each resume that kept its context
};

// A client's second thread, with one call without a time-out at a time.
class Parked {
  public:
    ~Parked() {
        if (thread_.joinable()) thread_.join();
    }
    void start(const hostharness::File& file, uint32_t code, std::function<int32_t()> call);
    bool active() const { return thread_.joinable(); }
    // A call that has returned (an abort or a reset ended it) leaves room for the next.
    void reap() {
        if (thread_.joinable() && returned_.load()) thread_.join();
    }
    uint32_t code() const { return code_; }
    // What the second thread is in (0: nothing), for the watch.
    uint32_t inCall() const { return inCall_.load(); }
    // The call waits inside the device core, or has returned: only then may its file be closed beside
    // it (a call still at a paused gate is not yet the close's to wait for). Nobody else calls on the
    // file meanwhile, so what is in flight on the session is this call.
    bool settled() const;
    void join() { thread_.join(); }

  private:
    std::thread thread_;
    const nVEXAK000::nQOAPAL000::tSession* session_ = nullptr;
    uint32_t code_ = 0;
    std::atomic<void*> handle_{nullptr};
    std::atomic<bool> returned_{false};
    std::atomic<uint32_t> inCall_{0};
};

// A client: its file, its records, the rings its FIFOs are deployed on (the run's: they outlive the
// contexts that may still have them pinned), its mappings and its parked call.
struct KovaClient {
    std::optional<hostharness::File> file;
    uint64_t opened = 0;  // the card's head events and replacements at its open
    Personality own{hosthw::VirtualBasecard::kSignature, hosthw::VirtualBasecard::kHmbOffset};
    Personality other{kOtherSignature, hosthw::VirtualBasecard::kHmbOffset};
    Memory* rings[2] = {};
    std::optional<hostharness::Mapping> maps[2];
    Parked parked;
};

// The epochs' phases. The disturbance thread moves them on; a caller does what a phase asks and says so.
class Phases {
  public:
    // kHold: the callers make no call (their parked ones stay) until the next phase.
    enum Phase { kRun, kPark, kClose, kHold, kDone };

    // The next phase; for every phase but kRun and kDone, until every caller has done what it asks.
    void enter(Phase phase, unsigned callers);
    Phase current() const { return phase_.load(); }
    // A caller's: the phase after the one it saw last.
    Phase next(uint64_t& seen);
    void arrive();

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<Phase> phase_{kDone};
    uint64_t serial_ = 0;
    unsigned arrived_ = 0;
};

class FpgaClientsRun {
  public:
    FpgaClientsRun(uint64_t seed, unsigned callers, double seconds, const ClientsMix& mix);
    // The host memory buffers are one bus range each: the host hands out contiguous pages meanwhile.
    ~FpgaClientsRun();
    FpgaClientsRun(const FpgaClientsRun&) = delete;
    FpgaClientsRun& operator=(const FpgaClientsRun&) = delete;

    void run();

  private:
    // ---- Callers ----
    template <typename In, typename Out>
    int32_t status(const hostharness::File& file, uint32_t code, In in) {
        return answer<In, Out>(harness(), file, code, in);
    }
    int32_t fifoCall(const hostharness::File& file, uint32_t code, uint64_t owner, uint32_t fifo);
    int32_t deploy(const hostharness::File& file, uint64_t owner, uint32_t fifo, const Memory& ring);
    int32_t acquire(const hostharness::File& file, uint64_t owner, uint32_t fifo, uint64_t elements,
                    uint32_t timeout, bool* timedOut = nullptr);
    int32_t waitOnIrqs(const hostharness::File& file, uint32_t irqs, uint32_t timeout,
                       bool* timedOut = nullptr);
    // The configure, as the ledger's cause: a download replaces the buffers' manager.
    int32_t configure(const hostharness::File& file, Personality& personality, bool* downloaded = nullptr);
    // qokova_reset, as the ledger's cause: the FPGA reset disables the buffers for a while.
    int32_t resetFpga(const hostharness::File& file);
    void releasePersonality(const hostharness::File& file, uint64_t owner, bool resetOnLast);
    // The client's mapping of buffer (0 or 1), through the ledger; the layer's code.
    int32_t map(unsigned index, unsigned buffer, uint64_t size);
    // Its unmap, then the ledger's look at the other clients' mappings.
    void unmap(unsigned index, unsigned buffer);
    // Two FIFO owners a client: a release gives back only its caller's reservations.
    static uint64_t ownerOf(unsigned index, Random& r) { return 2 * index + 1 + r.below(2); }
    void open(KovaClient& c);
    void park(KovaClient& c, bool fifo, uint64_t owner);
    void close(unsigned index, Activity& activity);
    int32_t perform(unsigned index, ClientOp op, Random& r);
    void step(unsigned index, Random& r, Activity& activity);
    void parkForEpochEnd(unsigned index, Random& r, Activity& activity);
    void caller(unsigned index);

    // ---- Disturbances and epochs ----
    void disturb();
    void disturbOnce(const WeightedDisturbance& disturbance, Random& r);
    // After a resume that kept its context, with the callers held: a fresh client configures the
    // personality the card has loaded, and a short wait on an IRQ nobody asserts and a short acquire of
    // more than a FIFO's ring both time out. A failure when either fails.
    void freshWaitsTimeOut(Random& r);
    bool quiesce();
    std::string leftHeld(Random& r);
    // The fresh client's part of freshWaitsTimeOut: what failed, or "".
    std::string freshWaits(Random& r);
    // The resume checks' counts for the summary line ("" without them).
    std::string resumeSummary() const;
    std::string describe(size_t thread, const Activity& a);

    hostharness::Harness& harness() { return card_.harness(); }

    // Failures of one oracle reported in full; the summary counts the rest.
    static constexpr uint64_t kReportedFailures = 5;

    uint64_t seed_;
    unsigned callers_;
    double seconds_;
    ClientsMix mix_;
    Watch watch_;
    FpgaCard card_;
    MappingLedger ledger_;
    // The resume checks: run, passed, excused (the fresh client's session went stale or the card went
    // down meanwhile) and failed; those whose FIFO acquire could not be tried (another client holds the
    // FIFO) and those whose configure downloaded.
    struct ResumeCounts {
        uint64_t checks = 0, passed = 0, fifoUntried = 0, excused = 0, downloaded = 0, failed = 0;
    } resumes_;
    std::vector<std::unique_ptr<Memory>> rings_;  // two a client, then the fresh client's two
    std::vector<KovaClient> clients_;
    Personality checkOwn_{hosthw::VirtualBasecard::kSignature, hosthw::VirtualBasecard::kHmbOffset};
    Personality checkOther_{kOtherSignature, hosthw::VirtualBasecard::kHmbOffset};
    Phases phases_;
    unsigned epochs_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> calls_{0}, configured_{0}, downloads_{0}, deployed_{0}, mapped_{0}, parked_{0},
        closedBeside_{0};
};

}  // namespace fuzztest
