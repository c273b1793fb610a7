// FPGA clients holding what a session can hold, beside what the disturbance thread does to the card: the
// machinery of the FPGA fuzz runs that go in epochs. Each client has a file of the FPGA interface of its
// own: it configures the loopback personality (with its host memory buffer) or the other signature's,
// releases it, downloads an image, deploys, starts, stops, acquires from, unlocks and unreserves the FIFOs,
// maps and unmaps both host memory buffers (whether or not it holds a personality) and programs their
// descriptors, waits on IRQs with short time-outs, resets and aborts the FPGA, aborts the waits, and closes
// its file; which of these how often is the run's table (its mix). A client may have a second thread
// that calls on its file beside the first (from a table of its own). A further thread of the client parks
// a call without a time-out (a wait on an IRQ nobody asserts, or an acquire of more than the FIFO's ring),
// which only an abort, a reset, a replacement or the close of the client's own file ends; the client
// closes beside it now and then. An interrupt thread asserts the personality's other IRQs.
//
// Meanwhile the disturbance thread draws from the mix's table of disturbances: head removals and attaches
// the card raises, device resets, restores over the live context, board faults (mended after a while),
// suspensions, requested downloads and configures that replace the image with the callers held, and a
// DMA channel that does not stop, armed and cleared (fpga_channel_ledger.h), beside which it stops and
// starts the device, and resets and aborts the FPGA, with the callers held.
//
// The run goes in epochs. At the end of each, a channel still kept from stopping is let stop and the device
// reset; the callers park their calls without a time-out, the disturbance thread draws from the mix's
// table of epoch-end events (a stop, removal or sleep after a suspension among them), and every caller
// unmaps its buffers and closes its file. Then a fresh client configures
// both personalities in turn and, under each, deploys every FIFO and maps both buffers at their largest:
// nothing may be left held.
//
// Oracles: the sanitizers; the watch's limits (fpga_watch.h) and the card's (fpga_card.h); after every
// unmap and close, the other clients' mappings and the descriptors (fpga_mapping_ledger.h); on every call
// of a client on a FIFO it started, the FIFO's state and ring (fpga_fifo_ledger.h); on every wait and
// acquire, no drain's abort left behind (fpga_abort_ledger.h); after each epoch nothing is left held;
// unload is clean. A mix may also have the callers held after each resume that kept its context, and a
// fresh client's short waits time out, or fail with the abort that stood (freshWaitsTimeOut); and a
// requested download with the callers held leaves the holders' IRQ path as it was and programs nothing
// for a session without a personality while another holds one (downloadCheck); a configure or a requested
// download that replaces the image ends the IRQ waits parked on the old one, none hearing the new image
// (replaceCheck); while a channel is kept from stopping, it moves data only in a ring still pinned for its
// FIFO, of a client that started it (the channel ledger); after a device stop and start beside it, a new
// FIFO on it is refused or answers only bytes that landed in its ring (restartCheck); a reset or abort of
// the FPGA beside it leaves no abort behind once it has returned (stuckResetCheck).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/driver/device_core.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "tests/fuzz/fpga_abort_ledger.h"
#include "tests/fuzz/fpga_card.h"
#include "tests/fuzz/fpga_channel_ledger.h"
#include "tests/fuzz/fpga_fifo_ledger.h"
#include "tests/fuzz/fpga_mapping_ledger.h"
#include "tests/fuzz/fpga_watch.h"
#include "tests/fuzz/fuzz_support.h"

namespace wqtkova {
class AtomicKovaDeviceContext;
class AtomicKovaSession;
}

namespace fuzztest {

// What a client does, drawn by weight from the run's table.
enum class ClientOp {
    kConfigure,
    kConfigureOther,
    kRelease,
    kDeploy,
    kStart,
    kStop,
    kUnlock,
    kAcquire,
    kReleaseBytes,
    kUnreserve,
    kMap,
    kUnmap,
    kDescriptor,
    kDownload,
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
// kRemoval and kAttach are head events; kStopAfterSuspension and kRemovalAfterSuspension stop or remove
// the device after a suspension of each mode (epoch ends: the callers' waits are parked);
// kDownloadCheck is downloadCheck; kReplaceCheck is replaceCheck with a configure, kDownloadReplaceCheck
// with a requested download; kSleepAfterSuspension puts the device to sleep after a suspension of each mode
// or from Ready (an epoch end, as the stops); kStuckChannel arms or clears a channel that does not stop
// (fpga_channel_ledger.h); kRestartCheck is restartCheck, kStuckResetCheck is stuckResetCheck;
// kProgramFailureCheck is programFailureCheck.
enum class Disturbance {
    kNothing,
    kRemoval,
    kAttach,
    kReset,
    kLiveRestore,
    kFault,
    kSuspend,
    kDownloadCheck,
    kStopAfterSuspension,
    kRemovalAfterSuspension,
    kReplaceCheck,
    kSleepAfterSuspension,
    kStuckChannel,
    kDownloadReplaceCheck,
    kRestartCheck,
    kStuckResetCheck,
    kProgramFailureCheck,
    kClientAbortCheck,
};

struct WeightedDisturbance {
    Disturbance what;
    unsigned weight;
};

// A run's tables and pace.
struct ClientsMix {
    std::span<const WeightedOp> ops;
    // A client's second thread, beside the first on its file (none when empty): calls on the FIFOs, waits
    // and the like; never an open, a close, a mapping or a parked call. The first thread draws from both
    // tables.
    std::span<const WeightedOp> secondThreadOps;
    // While the card is up, between the callers' calls (a down card is mended now and then instead).
    std::span<const WeightedDisturbance> disturbances;
    // While every caller's call without a time-out is parked.
    std::span<const WeightedDisturbance> epochEnds;
    bool heads = true;  // a Grovan and a Morvex cabled
    // How long the callers run in an epoch before its end: least + below(spread) milliseconds.
    uint64_t epochLeastMs = 50, epochSpreadMs = 400;
    unsigned suspensionFaultPercent = 40;      // of the suspensions, with a board fault while suspended
    unsigned pausedSuspensionPercent = 60;     // of the suspensions, with the gate paused (else closed)
    bool resumeChecks = false;                 // freshWaitsTimeOut after each resume that kept its context
    unsigned secondOwnerPercent = 50;          // of a client's FIFO calls, with its second owner
    unsigned epochEndParkPercent = 75;         // of the clients, with a call parked at an epoch's end
    unsigned descriptorIndexZeroPercent = 40;  // of its descriptor calls, for descriptor 0 (else 1)
    // In this many of a hundred calls of the callers (and resumes of the disturbance thread), a pause
    // after the first mutex let go (fpga_pauses.h), of up to pauseCalls calls of a caller's mean length
    // (at least a millisecond); 0: none.
    unsigned pausePercent = 0, pauseCalls = 4;
};

// A client's parking thread, with one call without a time-out at a time.
class Parked {
  public:
    ~Parked() {
        if (thread_.joinable()) thread_.join();
    }
    // call answers the call's status, and the IRQs an IRQ wait found asserted in asserted.
    void start(const hostharness::File& file, uint32_t code, std::function<int32_t(uint32_t& asserted)> call);
    bool active() const { return thread_.joinable(); }
    bool returned() const { return returned_.load(); }
    // Once returned: what the call answered, and the IRQs it found asserted.
    int32_t answer() const { return answer_.load(); }
    uint32_t asserted() const { return asserted_.load(); }
    // A call that has returned (an abort or a reset ended it) leaves room for the next.
    void reap() {
        if (thread_.joinable() && returned_.load()) thread_.join();
    }
    uint32_t code() const { return code_; }
    // What the parking thread is in (0: nothing), for the watch.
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
    std::atomic<int32_t> answer_{0};
    std::atomic<uint32_t> asserted_{0};
};

// A client: its file, its records, the rings its FIFOs are deployed on (the run's: they outlive the
// contexts that may still have them pinned), its mappings and its parked call. Its first thread opens and
// closes the file while holding use alone; its second thread calls on the file while it holds use shared.
struct KovaClient {
    std::shared_mutex use;
    std::atomic<bool> opening{false};  // the first thread waits for use alone
    std::optional<hostharness::File> file;
    uint64_t opened = 0;  // the card's head events and replacements at its open
    Personality own{hosthw::VirtualBasecard::kSignature, hosthw::VirtualBasecard::kHmbOffset};
    Personality other{kOtherSignature, hosthw::VirtualBasecard::kHmbOffset};
    Memory* rings[2] = {};
    std::optional<hostharness::Mapping> maps[2];
    Parked parked;
};

// The first thread's hold of its client's file alone, ahead of the second thread's next call.
class Alone {
  public:
    explicit Alone(KovaClient& c) : c_(c) {
        c_.opening.store(true);
        c_.use.lock();
    }
    ~Alone() {
        c_.use.unlock();
        c_.opening.store(false);
    }
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;

  private:
    KovaClient& c_;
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
    // callers: clients (each with one thread, or two when the mix has a table for the second).
    FpgaClientsRun(uint64_t seed, unsigned callers, double seconds, const ClientsMix& mix);
    // The host memory buffers are one bus range each: the host hands out contiguous pages meanwhile.
    ~FpgaClientsRun();
    FpgaClientsRun(const FpgaClientsRun&) = delete;
    FpgaClientsRun& operator=(const FpgaClientsRun&) = delete;

    void run();

  private:
    static constexpr unsigned kAssertedIrqs = 3;         // the interrupt thread asserts IRQs 0 to 2
    static constexpr uint32_t kUnassertedIrq = 1u << 3;  // what the parked IRQ waits wait for
    static constexpr uint32_t kFifos[] = {0, 1};         // the loopback pair: to the device, back to the host
    static constexpr uint64_t kRing = 4 * kPage;
    static constexpr uint16_t kBuffers[] = {0x2000, 0x2FFF};  // the first and the second buffer
    // Either buffer at its largest, by the card's capabilities.
    static constexpr uint64_t kLargestBuffer = uint64_t{1} << 20;
    static constexpr uint32_t kMapAccess = 16;
    static constexpr uint64_t kCheckOwner = 0xC4EC;

    // ---- Callers ----
    template <typename In, typename Out>
    int32_t status(const hostharness::File& file, uint32_t code, In in) {
        return answer<In, Out>(harness(), file, code, in);
    }
    int32_t fifoCall(const hostharness::File& file, uint32_t code, uint64_t owner, uint32_t fifo);
    // qokova_startFifo of a client's (index callers_: the fresh client's), as the channel ledger knows it.
    int32_t startFifo(unsigned index, const hostharness::File& file, uint64_t owner, uint32_t fifo);
    // A start, stop, unlock or unreserve (code) of the client's on a FIFO, through the FIFO ledger.
    int32_t ownFifoCall(unsigned index, uint32_t code, uint64_t owner, uint32_t fifo);
    // qokova_downloadToFpga of the personality's image, as the ledgers' cause.
    int32_t download(const hostharness::File& file, Personality& personality);
    // qokova_clientFunctionCall programming one descriptor: index, at an address inside one of the
    // buffers (whichever the card shows), the client's or not.
    int32_t programDescriptor(unsigned index, Random& r);
    int32_t deploy(const hostharness::File& file, uint64_t owner, uint32_t fifo, const Memory& ring);
    // What it acquired (the FIFO's count of bytes: ring space to the device, data to the host) in acquired.
    int32_t acquire(const hostharness::File& file, uint64_t owner, uint32_t fifo, uint64_t elements,
                    uint32_t timeout, bool* timedOut = nullptr, uint64_t* acquired = nullptr);
    int32_t waitOnIrqs(const hostharness::File& file, uint32_t irqs, uint32_t timeout,
                       bool* timedOut = nullptr, uint32_t* asserted = nullptr);
    // The configure, as the ledger's cause: a download replaces the buffers' manager.
    int32_t configure(const hostharness::File& file, Personality& personality, bool* downloaded = nullptr);
    // qokova_reset, as the ledger's cause: the FPGA reset disables the buffers for a while.
    int32_t resetFpga(const hostharness::File& file);
    // qokova_abort, likewise.
    int32_t abortFpga(const hostharness::File& file);
    void releasePersonality(const hostharness::File& file, uint64_t owner, bool resetOnLast);
    // The client's mapping of buffer (0 or 1), through the ledger; the layer's code.
    int32_t map(unsigned index, unsigned buffer, uint64_t size);
    // Its unmap, then the ledger's look at the other clients' mappings.
    void unmap(unsigned index, unsigned buffer);
    // Two FIFO owners a client: a release gives back only its caller's reservations.
    uint64_t ownerOf(unsigned index, Random& r) const {
        return 2 * index + 1 + (r.chance(mix_.secondOwnerPercent) ? 1 : 0);
    }
    void open(KovaClient& c);
    void park(KovaClient& c, bool fifo, uint64_t owner);
    void close(unsigned index, Activity& activity);
    int32_t perform(unsigned index, ClientOp op, Random& r);
    void step(unsigned index, Random& r, Activity& activity);
    // The second thread's: one call from its table on the client's file, when it is open.
    void secondStep(unsigned index, Random& r, Activity& activity);
    void parkForEpochEnd(unsigned index, Random& r, Activity& activity);
    // thread: the client's first thread (index * threadsPerClient) or its second.
    void caller(unsigned thread);
    unsigned threadsPerClient() const { return mix_.secondThreadOps.empty() ? 1 : 2; }
    // The next call of a client's first thread (both tables) or its second (the second's).
    const WeightedOp& draw(Random& r, bool second) const;

    // ---- Disturbances and epochs ----
    void disturb();
    void disturbOnce(const WeightedDisturbance& disturbance, Random& r);
    // The pauses' length, some calls of a caller's mean length so far.
    void pauseLength();
    // Before the callers park for a stop or removal: a fresh client's abort of the FPGA ends any abort
    // that stands, so that their waits park rather than fail at once.
    void endStandingAborts();
    // With the callers held: closes the file of each client whose parked call has not returned.
    void closeBesideParked();
    // After a resume that kept its context, with the callers held: a fresh client configures the
    // personality the card has loaded, and a short wait on an IRQ nobody asserts and a short acquire of
    // more than a FIFO's ring both time out, or fail with the abort that stands (the aborts' ledger);
    // neither answers a drain's abort. A failure when either does otherwise.
    void freshWaitsTimeOut(Random& r);
    bool quiesce();
    std::string leftHeld(Random& r);
    // A fresh client's configure of the personality the card has loaded (which downloads nothing), else of
    // the other.
    int32_t configureLoaded(const hostharness::File& file, bool* downloaded = nullptr);
    // The fresh client's part of freshWaitsTimeOut: what failed, or "".
    std::string freshWaits(Random& r, AbortLedger::Standing standing);
    // With the callers held: a client that holds a personality, one that holds none, or a fresh session
    // downloads an image of either signature through qokova_downloadToFpga. Failures: one of a session
    // that holds no personality programmed the FPGA while another session held one; after it, a holder's
    // IRQ handler is disabled where it was enabled before, or a holder's IRQ wait without a time-out
    // parked before it neither ends nor hears the IRQ raised next.
    void downloadCheck(Random& r);
    void downloadBeside(Random& r, wqtkova::AtomicKovaDeviceContext& context);
    // A check's actor, a fresh session: its file (kept in fresh), the image of either signature, and its
    // name; false when it cannot open.
    bool actAsFresh(bool other, std::optional<hostharness::File>& fresh, const hostharness::File*& file,
                    Personality*& image, std::string& who);
    std::string downloadSummary() const;
    // The checks' look at the clients, with the callers held: a client's session, and the clients whose
    // session lives (a replacement or a head event made none stale).
    static wqtkova::AtomicKovaSession& sessionOf(const hostharness::File& file);
    std::vector<unsigned> liveClients();
    // Whether no head event, replacement or fault changed what the sessions hold since it was made.
    std::function<bool()> unchangedFromNow();
    // With the callers held: some clients park an IRQ wait without a time-out, most often every holder
    // gives its personalities back without a reset, and a client that holds none (never configured, or
    // just gave its personality back) or a fresh session configures the image not loaded, which downloads
    // it. Then the IRQ the parked waits wait for is raised on the new image. Failures: a wait parked on
    // the replaced image answers that IRQ (it heard the new image), or has not ended within the fault
    // limit (a configure that replaces the image ends the waits parked on the old one with a code).
    // With download, the image not loaded comes through qokova_downloadToFpga instead: by a client that
    // holds none or a fresh session once every holder gave its personality back, or by the holder of the
    // only personality left (a client that kept its own, or a fresh session that configured the loaded
    // one); the same failures, the downloader's own parked wait aside when it holds that personality (it
    // may keep listening).
    void replaceCheck(Random& r, bool download);
    // IRQ 3 raised on the card, until each of the clients' parked calls has returned (within the fault
    // limit), then acknowledged: the clients whose call has not returned ("" when all have).
    std::string raiseForParked(const std::vector<unsigned>& parked);
    void replaceBeside(Random& r, bool download);
    // The replace check's replacer: a client that holds none or a fresh session (holder: the holder of
    // the only personality when download asks for one), its file (a fresh one kept in fresh), the image
    // not loaded and its name; false when there is none.
    struct Replacer {
        const hostharness::File* file = nullptr;
        Personality* image = nullptr;
        std::string who;
        int owner = -1;  // the client, or -1: a fresh session
        bool holds = false;
    };
    bool pickReplacer(Random& r, bool download, const std::vector<unsigned>& live,
                      std::optional<hostharness::File>& fresh, Replacer& replacer);
    std::string replaceSummary() const;
    // With the callers held, while a channel is kept from stopping with its stop ignored and runs: the
    // device stopped and started (after a suspension, as an epoch end does), then a fresh client
    // configures, deploys the channel's FIFO on a ring of its own marked with a byte no channel carries,
    // starts it and acquires from it at once. Failure: the acquire answers bytes that did not land in that
    // ring (of a FIFO to the host: more than its ring holds, or a byte of the answered span still marked;
    // of a FIFO to the device: ring space beyond its ring, though the client handed none over). A refusal
    // of the configure, the deploy or the start passes.
    void restartCheck(Random& r);
    // The armed channel, with its stop ignored, made to run where no client's start runs it: a fresh
    // session (kept in starter: its FIFO goes with its close) deploys the channel's FIFO on a ring of its
    // own and starts it. Whether the channel runs.
    bool runArmedChannel(std::optional<hostharness::File>& starter);
    void restartBeside(Random& r, unsigned channel);
    // With the callers held, a channel kept from stopping (armed now and then by the run): a client that
    // holds a personality or a fresh session resets or aborts the FPGA, beside a fresh client's IRQ wait
    // and FIFO acquire with a time-out. Once it has returned, that fresh client's and the other clients'
    // short IRQ waits, and the fresh client's short acquire on its FIFO started again, time out or fail
    // otherwise, but none answers the abort code (-50405): no reset or abort leaves its aborts after it
    // is over. The same waits before the call judge the clients' earlier resets and aborts likewise.
    // Judged while no client's abortWaits may stand.
    // With the callers held, beside(r) under the watch's action; nothing while the card is down.
    void checkHeld(Random& r, uint32_t action, void (FpgaClientsRun::*beside)(Random&));
    // A fresh session's personality (and with it its FIFO) given back, and its file closed.
    void giveBackFresh(std::optional<hostharness::File>& fresh);
    void stuckResetCheck(Random& r);
    void stuckResetBeside(Random& r);
    // With the callers held, a channel kept from stopping now and then: a fresh client calls abortWaits,
    // before a fresh session's FPGA reset or abort or beside it on a thread of its own. Oracle: the
    // client's abort stands until a reset or abort succeeds or the client ends. After a call that failed,
    // the client's short IRQ wait and short acquire on its FIFO answer the abort's code (-50405); after
    // one that succeeded and came after the abortWaits, none does; once the client has closed, the
    // caller's short IRQ wait does not either, when no other client's abortWaits may stand.
    void clientAbortCheck(Random& r);
    void clientAbortBeside(Random& r);
    std::string stuckSummary() const;
    // With the callers held (the holders most often give their personalities back, so that the call
    // passes the policies): a fresh session configures the image not loaded or asks for a download of
    // either image while the programming fails: the image's pages cannot be mapped, or the configuration
    // port never gets ready. Failure, after a call that programmed nothing: a FIFO that ran before it no
    // longer runs (on the bridge, or as the driver's FIFO), or a host memory buffer enabled before it is
    // disabled on the card. A programming that began and failed is done again without the fault, which
    // mends the card (its buffers stay off until a programming succeeds).
    void programFailureCheck(Random& r);
    void programFailureBeside(Random& r, wqtkova::AtomicKovaDeviceContext& context);
    std::string programFailureSummary() const;
    // The resume checks' counts for the summary line ("" without them).
    std::string resumeSummary() const;
    std::string moreSummary() const;
    std::string describe(size_t thread, const Activity& a);

    hostharness::Harness& harness() { return card_.harness(); }

    // Failures of one oracle reported in full; the summary counts the rest.
    static constexpr uint64_t kReportedFailures = 5;

    // The watch's names of the callers' threads, then the disturbance thread's.
    static std::vector<std::string> threadNames(unsigned callers, const ClientsMix& mix);
    // The clients' rings, as the FIFO ledger knows them.
    std::vector<std::vector<const Memory*>> ringsByClient() const;

    uint64_t seed_;
    unsigned callers_;
    unsigned threads_;  // the callers' threads: callers_ * threadsPerClient()
    double seconds_;
    ClientsMix mix_;
    Watch watch_;
    FpgaCard card_;
    MappingLedger ledger_;
    // The resume checks: run, passed, excused (the fresh client's session went stale or the card went
    // down meanwhile) and failed; those whose FIFO acquire could not be tried (another client holds the
    // FIFO), those whose configure downloaded, and those after an abort stood or when that is unknown.
    struct ResumeCounts {
        uint64_t checks = 0, passed = 0, fifoUntried = 0, excused = 0, downloaded = 0, failed = 0,
                 aborted = 0, unknown = 0;
    } resumes_;
    // The download checks: by a holder, by a client without a personality, by a fresh session; those that
    // programmed; those with parked waits to hear; and the failures of each oracle.
    struct DownloadCounts {
        uint64_t byHolder = 0, byNone = 0, byFresh = 0, programmed = 0, withParked = 0, programmedUnder = 0,
                 disabled = 0, deaf = 0;
    } downloadChecks_;
    // The replace checks: run, those whose configure downloaded, those with parked waits to judge, the
    // waits judged, the checks whose waits did not all park in time (none judged); and the failures: waits
    // that heard the new image, and waits left parked.
    struct ReplaceCounts {
        uint64_t checks = 0, replaced = 0, withParked = 0, waits = 0, unsettled = 0, heard = 0, leftParked = 0;
    } replaceChecks_, downloadReplaceChecks_;
    // The replace checks with a requested download, by a client or session holding none and by the holder
    // of the only personality; those where that holder's own wait was parked (not judged).
    uint64_t replacedByNone_ = 0, replacedByHolder_ = 0, holdersOwnParked_ = 0;
    // The restart checks: run, those beside a running channel, those whose channel's count was not 0 at
    // the stop, those refused (configure, deploy or start), the acquires judged, and the failures.
    struct RestartCounts {
        uint64_t checks = 0, running = 0, counted = 0, refused = 0, judged = 0, found = 0;
        double firstFound = -1;
    } restarts_;
    // The reset checks: run, resets and aborts, those that failed, beside a running channel with its stop
    // ignored, judged, waits judged, and the waits that answered the abort code after the call (and before
    // it, left by an earlier one).
    struct StuckResetCounts {
        uint64_t checks = 0, resets = 0, aborts = 0, failed = 0, besideRunning = 0, judged = 0, waits = 0,
                 found = 0, foundBefore = 0;
        double firstFound = -1;
    } stuckResets_;
    // The programming failure checks: run, by a configure and by a download, with the pages not mapped and
    // with the port never ready, those that programmed (and were mended after), those judged (nothing
    // programmed) with a FIFO running or a buffer enabled before; and the failures: FIFOs stopped, buffers
    // disabled.
    struct ProgramFailureCounts {
        uint64_t checks = 0, configures = 0, downloads = 0, unmapped = 0, notReady = 0, programmed = 0,
                 mended = 0, judged = 0, fifosStopped = 0, buffersOff = 0;
    } programFailures_;
    // The client abort checks: run, those beside a running channel, those with the abortWaits beside the
    // call, the calls that failed, the checks judged after the call and after the close, and the waits
    // found: an abort ended by a failed call, one left by a call that succeeded, one left by a close.
    struct ClientAbortCounts {
        uint64_t checks = 0, besideRunning = 0, together = 0, failed = 0, judged = 0, judgedClose = 0,
                 endedByFailure = 0, leftBySuccess = 0, leftByClose = 0;
        double firstFound = -1;
    } clientAborts_;
    // Two a client, then the fresh client's two, then the starter's two (runArmedChannel).
    std::vector<std::unique_ptr<Memory>> rings_;
    std::vector<KovaClient> clients_;
    FifoLedger fifos_;
    AbortLedger aborts_;
    ChannelLedger channels_;  // the callers, then the fresh client, then the starter
    Personality checkOwn_{hosthw::VirtualBasecard::kSignature, hosthw::VirtualBasecard::kHmbOffset};
    Personality checkOther_{kOtherSignature, hosthw::VirtualBasecard::kHmbOffset};
    Phases phases_;
    unsigned epochs_ = 0;
    unsigned stopsAfterSuspension_ = 0;  // the epoch ends' stops and removals after the first paused one
    bool pausedBesideWaits_ = false;     // one after a paused gate has run beside parked waits
    unsigned sleeps_ = 0;                // the epoch ends' sleeps after the paused ones
    unsigned sleptBesideWaits_ = 0;      // the paused sleeps (after a suspension, from Ready) met parked waits
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> calls_{0}, configured_{0}, downloads_{0}, deployed_{0}, mapped_{0}, parked_{0},
        closedBeside_{0}, started_{0}, descriptors_{0}, requestedDownloads_{0};
};

}  // namespace fuzztest
