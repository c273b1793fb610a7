/*
 * Runs a timed, seeded fuzz of a virtual FPGA card. Caller threads, one or two per client, open
 * the device, make weighted random ioctls, map buffers and park calls that have no time-out.
 * Meanwhile the thread that calls run acts as the disturbance thread: it injects removals, resets,
 * faults, suspensions and checks. Phases paces each epoch through kRun, kHold, kPark and kClose,
 * and callers follow it through next and report back with arrive. Each call is wrapped in mapping,
 * FIFO, abort and channel ledgers, so their checks can tell expected answers from wrong ones. When
 * the run ends, one line of counters goes to stderr.
 */
#include "tests/fuzz/fpga_clients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/qokal_sync.h"
#include "host/kal/dma_control.h"
#include "host/kal/platform_control.h"
#include "host/kal/sync_control.h"
#include "tests/fuzz/fpga_pauses.h"

namespace fuzztest {

namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;
namespace rec = nVEXAK000::nIoctl;
using hosthw::VirtualBasecard;

// One descriptor of the host-memory-buffer block, as the client function call takes it.
struct HmbDescriptor {
    uint8_t index;
    uint8_t attribute;  // 0xFF: the block's attribute stays
    // Padding that puts address at byte offset 8, so the record is 1+1+6+8 = 16 bytes.
    uint8_t unused[6];
    uint64_t address;
};
// The record is handed to the driver as a pointer and a size, so this layout is the one the call
// reads.
static_assert(sizeof(HmbDescriptor) == 16);
// The function number passed in a client function call that programs one descriptor.
constexpr uint32_t kDescriptorFunction = 3;
// The status that parkForEpochEnd compares against the session-valid answer to detect a session a
// replacement made stale.
constexpr int32_t kStaleSession = static_cast<int32_t>(nVEXAK000::tTessorDevice::kStatusStaleSession);

}  // namespace

// ---- Parked calls and phases ------------------------------------------------------------------------

void Parked::start(const hostharness::File& file, uint32_t code,
                   std::function<int32_t(uint32_t& asserted)> call) {
    // Resets every field before the thread starts, so settled and returned never see the previous
    // call's answer. Assigning thread_ while an earlier thread is still joinable would call
    // std::terminate, so callers reap the previous call before starting another.
    session_ = static_cast<const nVEXAK000::nQOAPAL000::tSession*>(file.session);
    code_ = code;
    returned_ = false;
    handle_ = nullptr;
    answer_ = 0;
    asserted_ = 0;
    // Set before the thread exists and cleared only after the call returns, so describe reports
    // the call even before the thread has run.
    inCall_.store(code);
    thread_ = std::thread([this, call = std::move(call)] {
        // Stored from inside the thread, because settled needs this thread's own handle to ask
        // whether it is blocked in a wait.
        handle_.store(nQOKAL100_getThreadHandle());
        uint32_t asserted = 0;
        // The answer and asserted mask are stored before returned_, so a reader that sees
        // returned_ true also sees them.
        answer_.store(call(asserted));
        asserted_.store(asserted);
        inCall_.store(0);
        returned_.store(true);
    });
}

// Settled means the call has returned, or the session has a call in flight and the parking thread
// is blocked in a wait. A null handle means the thread has not run yet, so it cannot count as
// waiting.
bool Parked::settled() const {
    void* handle = handle_.load();
    return returned_.load() ||
           (session_->getInFlight() > 0 && handle != nullptr && hostkal::isThreadWaiting(handle));
}

// Each enter bumps serial_, so every caller blocked in next wakes once with the new phase. kRun
// and kDone return at once; any other phase blocks until callers arrivals have come in. For
// example, entering kHold with four threads returns after the fourth arrive.
void Phases::enter(Phase phase, unsigned callers) {
    std::unique_lock<std::mutex> lock(lock_);
    phase_ = phase;
    ++serial_;
    // Cleared under the lock before the notify, so arrivals from the previous phase cannot satisfy
    // this one's count.
    arrived_ = 0;
    changed_.notify_all();
    if (phase != kRun && phase != kDone) changed_.wait(lock, [&] { return arrived_ == callers; });
}

Phases::Phase Phases::next(uint64_t& seen) {
    std::unique_lock<std::mutex> lock(lock_);
    // A caller that falls behind sees only the latest phase. A slow caller may therefore skip a
    // whole kRun and go straight to kHold.
    changed_.wait(lock, [&] { return serial_ != seen; });
    seen = serial_;
    return phase_.load();
}

void Phases::arrive() {
    std::lock_guard<std::mutex> guard(lock_);
    // Wakes the thread blocked in enter so it can recount the arrivals.
    ++arrived_;
    changed_.notify_all();
}

// ---- The run ------------------------------------------------------------------------------------------

std::vector<std::string> FpgaClientsRun::threadNames(unsigned callers, const ClientsMix& mix) {
    // Names follow the thread numbering caller uses: with two threads per client, thread 2i is
    // caller i and thread 2i+1 is its second thread. The disturbance thread is named last.
    std::vector<std::string> names;
    for (unsigned i = 0; i < callers; ++i) {
        names.push_back("caller " + std::to_string(i));
        if (!mix.secondThreadOps.empty()) names.push_back("caller " + std::to_string(i) + "'s second thread");
    }
    names.push_back("disturbance");
    return names;
}

std::vector<std::vector<const Memory*>> FpgaClientsRun::ringsByClient() const {
    std::vector<std::vector<const Memory*>> rings;
    // One pair per client, in client order, holding the rings of FIFOs 0 and 1.
    for (const KovaClient& c : clients_) rings.push_back({c.rings[0], c.rings[1]});
    return rings;
}

// threads_ doubles when the mix has second-thread ops, so each client then gets a second calling
// thread.
FpgaClientsRun::FpgaClientsRun(uint64_t seed, unsigned callers, double seconds, const ClientsMix& mix)
    : seed_(seed),
      callers_(callers),
      threads_(callers * (mix.secondThreadOps.empty() ? 1 : 2)),
      seconds_(seconds),
      mix_(mix),
      watch_(seed, threadNames(callers, mix)),
      card_(watch_, threads_),
      ledger_(card_),
      clients_(callers),
      fifos_(card_, callers),
      aborts_(card_),
      channels_(card_, callers + 2) {
    // Two rings per client, plus two more pairs that only the channel ledger sees. With three
    // callers that makes 10 rings: 0 to 5 belong to the clients and 6 to 9 are the extra pairs.
    for (unsigned i = 0; i < 2 * (callers + 2); ++i) rings_.push_back(std::make_unique<Memory>(4, 0, kRing));
    for (unsigned i = 0; i < callers; ++i)
        for (uint32_t fifo : kFifos) clients_[i].rings[fifo] = rings_[2 * i + fifo].get();
    fifos_.setRings(ringsByClient());
    std::vector<std::vector<const Memory*>> all = ringsByClient();
    // The channel ledger was built for callers + 2 entries: the clients' pairs followed by the two
    // extra pairs.
    for (unsigned fresh : {callers, callers + 1})
        all.push_back({rings_[2 * fresh].get(), rings_[2 * fresh + 1].get()});
    channels_.setRings(std::move(all));
    // The watch calls describe to add the client's parked call and card history to what it reports
    // about a thread.
    watch_.setDescription([this](size_t thread, const Activity& a) { return describe(thread, a); });
}

FpgaClientsRun::~FpgaClientsRun() {
    // Undoes the contiguous layout run sets, so later runs start from the scattered one.
    hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
}

void FpgaClientsRun::run() {
    // Holds while the run lasts; the destructor switches back.
    hostkal::dma::setLayout(hostkal::dma::Layout::kContiguous);
    // If the card cannot be plugged, no thread is started and nothing is printed.
    if (!card_.plug(mix_.heads)) return;
    std::optional<MutexPauses> pauses;
    // The second argument is the starting longest pause; pauseLength tunes it from the measured
    // call time as the run goes.
    if (mix_.pausePercent != 0) pauses.emplace(mix_.pausePercent, 1000 * mix_.pauseCalls);
    watch_.start();
    // The interrupt thread keeps raising interrupts until stopping_ is set. That happens only
    // after the callers have joined, so the final closes still meet interrupts.
    std::thread interrupts([this] { card_.raiseInterrupts(seed_, kAssertedIrqs, stopping_); });
    std::vector<std::thread> callers;
    for (unsigned i = 0; i < threads_; ++i) callers.emplace_back([this, i] { caller(i); });
    // The disturbance thread is paused with its own seed, the same one disturb seeds its Random
    // with.
    if (pauses) MutexPauses::pauseThisThread(seed_ ^ 0xD157);
    disturb();
    // Channels are let stop before kDone, so the callers' final closes do not meet a channel kept
    // from stopping.
    channels_.disarm();
    // kDone never waits for arrivals. Each caller leaves its loop, and the first thread of each
    // client closes it.
    phases_.enter(Phases::kDone, 0);
    for (auto& t : callers) t.join();
    stopping_ = true;
    interrupts.join();
    // Pauses end only after every paused thread has been joined.
    pauses.reset();
    watch_.stop();
    // The card is unplugged before it is unloaded.
    card_.unplug();
    card_.unload();
    const FpgaCard::Counts& n = card_.counts();
    // A single summary line; the optional sections come from resumeSummary, downloadSummary and
    // moreSummary.
    std::fprintf(stderr,
                 "fuzz: seed %" PRIu64 ", %u callers: %u epochs in %.1f s, %" PRIu64 " calls (%" PRIu64
                 " configures, %" PRIu64 " downloads, %" PRIu64 " FIFO deploys, %" PRIu64
                 " mappings, %" PRIu64 " mapping checks, %" PRIu64 " mappings touched), %" PRIu64
                 " parked calls, %" PRIu64 " closes beside one; %" PRIu64 " removals, %" PRIu64
                 " attaches, %" PRIu64 " resets, %" PRIu64 " live restores, %" PRIu64 " card faults (%" PRIu64
                 " watched, %" PRIu64 " beside waits, %" PRIu64 " missed), %" PRIu64 " shutdowns, %" PRIu64
                 " restores, %" PRIu64
                 " suspensions%s%s%s; longest close %.2f s, longest replacement %.2f s\n",
                 seed_, callers_, epochs_, watch_.elapsed(), calls_.load(), configured_.load(),
                 downloads_.load(), deployed_.load(), mapped_.load(), ledger_.checks(), ledger_.fired(),
                 parked_.load(), closedBeside_.load(), n.removals, n.attaches, n.resets, n.liveRestores,
                 n.cardFaults, n.faultsWatched, n.faultsBesideWaits, n.faultsMissed, n.shutdowns, n.restores,
                 n.suspensions, resumeSummary().c_str(), downloadSummary().c_str(), moreSummary().c_str(),
                 watch_.longest(Doing::kClose), watch_.longest(Doing::kReplacement));
}

// What the run's newer oracles saw, where they saw anything.
std::string FpgaClientsRun::moreSummary() const {
    std::string text;
    // snprintf truncates each section to 239 characters plus the terminator.
    char part[240];
    // Each section is added only when its counters are non-zero, so a mix without those oracles
    // adds nothing.
    if (fifos_.claims() != 0 || started_.load() != 0) {
        using Found = FifoLedger::Found;
        std::snprintf(part, sizeof part,
                      "; %" PRIu64 " FIFO starts, %" PRIu64 " claims, %" PRIu64
                      " FIFO checks (found: %" PRIu64 " stopped, %" PRIu64 " another's, %" PRIu64
                      " on another ring)",
                      started_.load(), fifos_.claims(), fifos_.checks(), fifos_.fired(Found::kStopped),
                      fifos_.fired(Found::kAnothers), fifos_.fired(Found::kRing));
        text += part;
    }
    if (descriptors_.load() != 0) {
        using Reach = MappingLedger::Reach;
        std::snprintf(
            part, sizeof part,
            "; %" PRIu64 " descriptor calls, %" PRIu64
            " descriptor checks (found outside the live "
            "buffers: descriptor 0 %" PRIu64 ", others in use %" PRIu64 ", the second's %" PRIu64 ")",
            descriptors_.load(), ledger_.descriptorChecks(), ledger_.descriptorsOutside(Reach::kFirstBase),
            ledger_.descriptorsOutside(Reach::kFirstOther), ledger_.descriptorsOutside(Reach::kSecond));
        text += part;
    }
    text += replaceSummary();
    text += channels_.summary();
    text += stuckSummary();
    text += programFailureSummary();
    if (requestedDownloads_.load() != 0) {
        std::snprintf(part, sizeof part, "; %" PRIu64 " requested downloads", requestedDownloads_.load());
        text += part;
    }
    const FpgaCard::Counts& n = card_.counts();
    uint64_t stops = 0, sleeps = 0;
    // Stops and removals are summed over the three suspension modes, and so are the two kinds of
    // sleep.
    for (unsigned mode = 0; mode < 3; ++mode) {
        stops += n.stopsAfterSuspension[mode] + n.removalsAfterSuspension[mode];
        sleeps += n.sleepsAfterSuspension[mode] + n.sleepsFromReady[mode];
    }
    if (sleeps != 0) {
        std::snprintf(part, sizeof part,
                      "; sleeps after suspensions of modes 0/1/2: %" PRIu64 "/%" PRIu64 "/%" PRIu64
                      ", from Ready: %" PRIu64 "/%" PRIu64 "/%" PRIu64,
                      n.sleepsAfterSuspension[0], n.sleepsAfterSuspension[1], n.sleepsAfterSuspension[2],
                      n.sleepsFromReady[0], n.sleepsFromReady[1], n.sleepsFromReady[2]);
        text += part;
        // The beside-wait and hung counts are shared by stops and sleeps, so they are printed with
        // the sleep section only when no stop section will print them.
        if (stops == 0) {
            std::snprintf(part, sizeof part, " (%" PRIu64 " beside waits, %" PRIu64 " not ended in time)",
                          n.stopsBesideWaits, n.stopsHung);
            text += part;
        }
    }
    if (stops != 0) {
        std::snprintf(part, sizeof part,
                      "; stops after suspensions of modes 0/1/2: %" PRIu64 "/%" PRIu64 "/%" PRIu64
                      ", removals: %" PRIu64 "/%" PRIu64 "/%" PRIu64 " (%" PRIu64 " beside waits, %" PRIu64
                      " not ended in time)",
                      n.stopsAfterSuspension[0], n.stopsAfterSuspension[1], n.stopsAfterSuspension[2],
                      n.removalsAfterSuspension[0], n.removalsAfterSuspension[1],
                      n.removalsAfterSuspension[2], n.stopsBesideWaits, n.stopsHung);
        text += part;
    }
    if (aborts_.drainAborts() != 0)
        text += "; " + std::to_string(aborts_.drainAborts()) + " drain aborts kept";
    if (mix_.pausePercent != 0) text += "; " + std::to_string(MutexPauses::taken()) + " pauses";
    return text;
}

std::string FpgaClientsRun::resumeSummary() const {
    // Empty unless the mix asks for resume checks, so the format string adds nothing otherwise.
    if (!mix_.resumeChecks) return "";
    char text[300];
    std::snprintf(text, sizeof text,
                  "; %" PRIu64 " resume checks (%" PRIu64 " passed, %" PRIu64 " without their FIFO, %" PRIu64
                  " excused, %" PRIu64 " after a download, %" PRIu64 " with an abort standing, %" PRIu64
                  " not knowing, %" PRIu64 " failed)",
                  resumes_.checks, resumes_.passed, resumes_.fifoUntried, resumes_.excused,
                  resumes_.downloaded, resumes_.aborted, resumes_.unknown, resumes_.failed);
    return text;
}

// ---- Callers ------------------------------------------------------------------------------------------

int32_t FpgaClientsRun::fifoCall(const hostharness::File& file, uint32_t code, uint64_t owner,
                                 uint32_t fifo) {
    rec::tIn_qokova_startFifo in{};  // the same record for start, stop, unlock and unreserve
    in.owner = owner;
    in.fifo = fifo;
    return status<rec::tIn_qokova_startFifo, rec::tOut_qokova_startFifo>(file, code, in);
}

int32_t FpgaClientsRun::startFifo(unsigned index, const hostharness::File& file, uint64_t owner, uint32_t fifo) {
    // The Starting guard spans the call, and answered hands it the status before it goes out of
    // scope.
    ChannelLedger::Starting starting(channels_, index, fifo);
    const int32_t s = fifoCall(file, codes::qokova_startFifo, owner, fifo);
    starting.answered(s);
    return s;
}

int32_t FpgaClientsRun::ownFifoCall(unsigned index, uint32_t code, uint64_t owner, uint32_t fifo) {
    const hostharness::File& file = *clients_[index].file;
    // Any code other than start, stop and unreserve is named unlock.
    const std::string name = code == codes::qokova_startFifo       ? "start"
                             : code == codes::qokova_stopFifo      ? "stop"
                             : code == codes::qokova_unreserveFifo ? "unreserve"
                                                                   : "unlock";
    // The channel is checked before the call, so a wrong state is pinned on what came earlier.
    fifos_.checkChannel(index, owner, fifo, "before its " + name);
    // The mark is taken before the call, so the claim made after a successful start can be
    // compared with what changed meanwhile.
    const FifoLedger::Mark mark = fifos_.mark(index, fifo);
    int32_t s;
    {
        // The Own guard covers only the driver call and ends before the channel ledger is told.
        const FifoLedger::Own own(fifos_, index, fifo);
        s = code == codes::qokova_startFifo ? startFifo(index, file, owner, fifo) : fifoCall(file, code, owner, fifo);
    }
    channels_.note(fifo, "client " + std::to_string(index) + "'s " + name, s);
    // A claim is recorded only for a start the driver accepted, and the channel is checked again
    // right away.
    if (code == codes::qokova_startFifo && s == 0) {
        started_.fetch_add(1);
        fifos_.claim(index, owner, fifo, mark);
        fifos_.checkChannel(index, owner, fifo, "right after its start");
    }
    return s;
}

int32_t FpgaClientsRun::deploy(const hostharness::File& file, uint64_t owner, uint32_t fifo,
                               const Memory& ring) {
    rec::tIn_qokova_deployFifoSettings in{};
    in.owner = owner;
    in.fifo = fifo;
    // The client's ring becomes the FIFO's host buffer, passed by its user address and byte size.
    in.settings.hostBuffer = reinterpret_cast<uint64_t>(ring.data());
    in.settings.hostBufferSize = ring.size();
    in.settings.setting4 = 2;
    return status<rec::tIn_qokova_deployFifoSettings, rec::tOut_qokova_deployFifoSettings>(
        file, codes::qokova_deployFifoSettings, in);
}

int32_t FpgaClientsRun::acquire(const hostharness::File& file, uint64_t owner, uint32_t fifo,
                                uint64_t elements, uint32_t timeout, bool* timedOut, uint64_t* acquired) {
    rec::tIn_qokova_acquireFifoBytes in{};
    in.owner = owner;
    in.fifo = fifo;
    in.elements = elements;
    in.timeout = timeout;
    rec::tOut_qokova_acquireFifoBytes out{};
    // out is zero-initialised, so if the ioctl itself fails the time-out flag reads false and the
    // acquired count reads 0.
    const auto result =
        harness().ioctl(file, codes::qokova_acquireFifoBytes, &in, sizeof in, &out, sizeof out);
    if (timedOut != nullptr) *timedOut = out.flag != 0;
    if (acquired != nullptr) *acquired = out.acquired;
    // A non-zero transport code takes precedence; otherwise the driver's status from the record is
    // returned.
    return result.code != 0 ? result.code : out.status;
}

int32_t FpgaClientsRun::waitOnIrqs(const hostharness::File& file, uint32_t irqs, uint32_t timeout,
                                   bool* timedOut, uint32_t* asserted) {
    rec::tIn_qokova_waitOnIrqs in{};
    in.irqs = irqs;
    in.timeout = timeout;
    rec::tOut_qokova_waitOnIrqs out{};
    const auto result = harness().ioctl(file, codes::qokova_waitOnIrqs, &in, sizeof in, &out, sizeof out);
    if (timedOut != nullptr) *timedOut = out.timedOut != 0;
    if (asserted != nullptr) *asserted = out.asserted;
    // Same precedence as acquire: the transport code, then the record's status.
    return result.code != 0 ? result.code : out.status;
}

int32_t FpgaClientsRun::configure(const hostharness::File& file, Personality& personality, bool* downloaded) {
    // The cause is armed for a revoke and counts only once did is called.
    MappingLedger::Cause cause(ledger_, MappingLedger::Kind::kRevoke);
    const FifoLedger::Anyone fifos(fifos_);
    // Programming starts are counted before the configure, so a configure that failed after
    // programming had begun still shows up as a change.
    const uint64_t programmings = card_.card().fpga().counters().starts;
    bool loaded = false;
    const int32_t s = personality.configure(harness(), file, &loaded);
    // One that failed after it had begun to program may have replaced the manager all the same.
    if (loaded || (s != 0 && card_.card().fpga().counters().starts != programmings)) cause.did();
    if (loaded) {
        downloads_.fetch_add(1);
        // A download replaces the bitstream under every FIFO, so the channel ledger notes it for
        // all of them.
        channels_.note(ChannelLedger::kEveryFifo, "a configure that downloaded");
    }
    // The downloaded flag is written only when the caller passed somewhere to put it.
    if (downloaded != nullptr) *downloaded = loaded;
    return s;
}

int32_t FpgaClientsRun::download(const hostharness::File& file, Personality& personality) {
    // Stopped for the programming, the buffers stay disabled when it fails before they are restored.
    MappingLedger::Cause cause(ledger_, MappingLedger::Kind::kDisable);
    const FifoLedger::Anyone fifos(fifos_);
    rec::tIn_qokova_downloadToFpga in{};
    in.bitfile = reinterpret_cast<uint64_t>(personality.bitfile.data());
    in.bitfileSize = personality.bitfileSize;
    // status takes the transport and driver answers; only a failure marks the disable as done.
    const int32_t s = status<rec::tIn_qokova_downloadToFpga, rec::tOut_qokova_downloadToFpga>(
        file, codes::qokova_downloadToFpga, in);
    if (s != 0) cause.did();
    // Counted whatever the answer, so the summary shows the requested downloads, not the
    // successful ones.
    requestedDownloads_.fetch_add(1);
    return s;
}

int32_t FpgaClientsRun::resetFpga(const hostharness::File& file) {
    MappingLedger::Cause cause(ledger_, MappingLedger::Kind::kDisable);
    const FifoLedger::Anyone fifos(fifos_);
    // false marks this as an abort of the FPGA, not of waits; perform's kAbortWaits passes true
    // and a client index.
    AbortLedger::Call abort(aborts_, false);
    const int32_t s = status<rec::tIn_qokova_reset, rec::tOut_qokova_reset>(file, codes::qokova_reset, {});
    abort.answered(s);
    channels_.note(ChannelLedger::kEveryFifo, "an FPGA reset", s);
    // A reset that fails half-way leaves the buffers disabled.
    if (s != 0) cause.did();
    return s;
}

int32_t FpgaClientsRun::abortFpga(const hostharness::File& file) {
    const FifoLedger::Anyone fifos(fifos_);
    AbortLedger::Call abort(aborts_, false);
    const int32_t s = status<rec::tIn_qokova_abort, rec::tOut_qokova_abort>(file, codes::qokova_abort, {});
    abort.answered(s);
    channels_.note(ChannelLedger::kEveryFifo, "an FPGA abort", s);
    return s;
}

void FpgaClientsRun::releasePersonality(const hostharness::File& file, uint64_t owner, bool resetOnLast) {
    // The last release with the reset disables the buffers for a while.
    std::optional<MappingLedger::Cause> cause;
    // Only a release that asks for the reset arms the disable cause.
    if (resetOnLast) cause.emplace(ledger_, MappingLedger::Kind::kDisable);
    const FifoLedger::Anyone fifos(fifos_);
    rec::tIn_qokova_releasePersonality in{};
    in.owner = owner;
    // The flag makes the driver reset the FPGA when this release is the last one.
    in.resetOnLastRelease = resetOnLast ? 1 : 0;
    // The answer is ignored; the call is made only for its effect on the card.
    harness().ioctl(file, codes::qokova_releasePersonality, &in, sizeof in, nullptr, 0);
}

int32_t FpgaClientsRun::map(unsigned index, unsigned buffer, uint64_t size) {
    KovaClient& c = clients_[index];
    // The mark precedes the mapping, so the ledger can tell which later checks could already have
    // seen it.
    const MappingLedger::Mark mark = ledger_.mark();
    int32_t code = 0;
    // In the ledger before a check can look at the buffers again.
    MappingLedger::Cause touch(ledger_, MappingLedger::Kind::kTouch);
    // On failure the mapping stays empty and code holds the refusal.
    c.maps[buffer] = harness().map(*c.file, kBuffers[buffer], size, kMapAccess, &code);
    // A refused map adds nothing to the ledger or the counter.
    if (!c.maps[buffer]) return code;
    mapped_.fetch_add(1);
    // Recorded only once the mapping exists, so a check never looks for one that was never made.
    ledger_.add(index, buffer, *c.maps[buffer], mark);
    return code;
}

void FpgaClientsRun::unmap(unsigned index, unsigned buffer) {
    // Unmapping a buffer that is not mapped does nothing.
    auto& mapping = clients_[index].maps[buffer];
    if (!mapping) return;
    bool live;
    {
        // Out of the ledger only once no check looks at the buffers until the unmap is done.
        MappingLedger::Cause touch(ledger_, MappingLedger::Kind::kTouch);
        ledger_.remove(*mapping);
        // Read before the unmap: a mapping whose user map no longer points at its target was
        // revoked while it was held.
        live = hostkal::userMapTarget(mapping->userMap) == mapping->target;
        harness().unmap(*mapping);
    }
    // The mapping is dropped only after the ledger entry and the harness unmap, so the check below
    // sees the buffer gone.
    mapping.reset();
    // The check runs after the touch guard has ended, and its label says whether the mapping was
    // already revoked.
    ledger_.check(index, "unmap of buffer " + std::to_string(buffer) +
                             (live ? "" : ", whose mapping was revoked before it"));
}

// An address the card shows for either buffer (a descriptor of the first, the second's), a little into
// it: the driver takes it only inside a buffer the client maps.
int32_t FpgaClientsRun::programDescriptor(unsigned index, Random& r) {
    // The HMB block supplies the addresses the card shows for each buffer.
    hosthw::fpga::HmbBlock* block = card_.card().hmb();
    const KovaClient& c = clients_[index];
    // The second buffer is used when it is mapped and the first is not, or in 60% of draws. If
    // neither is mapped, a descriptor of the first is used anyway.
    const bool second = c.maps[1] && (!c.maps[0] || r.chance(60));
    const uint64_t base =
        second ? block->descriptorAddress(0, true)
               : block->descriptorAddress(static_cast<uint32_t>(r.chance(70) ? 0 : r.below(4)));
    HmbDescriptor record{};
    // Descriptor 0, or one of the first few: one past the highest puts those below it in use.
    record.index = static_cast<uint8_t>(r.chance(mix_.descriptorIndexZeroPercent) ? 0 : 1 + r.below(3));
    // Half the draws leave the block's attribute as it is; the rest set a value from 0 to 3.
    record.attribute = static_cast<uint8_t>(r.chance(50) ? 0xFF : r.below(4));
    // In 40% of draws the address is the base itself. Otherwise it is offset by 0 to 3 pages plus
    // 0 to 63 words of eight bytes; for example, 2 pages plus 8 × 5 puts it 2 × kPage + 40 bytes
    // in.
    record.address = base + (r.chance(40) ? 0 : kPage * r.below(4) + 8 * r.below(64));
    rec::tIn_qokova_clientFunctionCall in{};
    in.selector = 0;
    in.function = kDescriptorFunction;
    // The driver reads the record through this user address and size.
    in.operand0 = reinterpret_cast<uint64_t>(&record);
    in.operand1 = sizeof record;
    const hostkal::UserRange range(&record, sizeof record);
    MappingLedger::Cause touch(ledger_, MappingLedger::Kind::kTouch);
    const int32_t s = status<rec::tIn_qokova_clientFunctionCall, rec::tOut_qokova_clientFunctionCall>(
        *c.file, codes::qokova_clientFunctionCall, in);
    // Counted whatever the answer, as the summary's descriptor calls.
    descriptors_.fetch_add(1);
    return s;
}

void FpgaClientsRun::open(KovaClient& c) {
    int32_t code = 0;
    // Head events go in the high 32 bits and replacements in the low 32. They are taken before the
    // open, so describe can report how many of each happened since.
    c.opened = uint64_t{card_.headEvents()} << 32 | card_.replacements();
    std::optional<hostharness::File> file = harness().open(kKova, 0, &code);
    {
        // Only the assignment is under Alone; the open itself runs without it.
        const Alone alone(c);
        c.file = file;
    }
    // Refused while the card is down: a little later.
    if (!c.file) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Parks a call without a time-out on the client's parking thread: a wait on the IRQ nobody asserts, or
// an acquire of more ring space than the FIFO has.
void FpgaClientsRun::park(KovaClient& c, bool fifo, uint64_t owner) {
    // The lambdas get a copy of the file, so they do not depend on c.file, which a close later
    // resets.
    const hostharness::File file = *c.file;
    // Counted when the call is started, whether or not it ever waits in the driver.
    parked_.fetch_add(1);
    if (!fifo) {
        c.parked.start(file, codes::qokova_waitOnIrqs, [this, file](uint32_t& asserted) {
            return waitOnIrqs(file, kUnassertedIrq, kNoTimeout, nullptr, &asserted);
        });
    } else {
        c.parked.start(file, codes::qokova_acquireFifoBytes, [this, file, owner](uint32_t&) {
            // Twice the ring's size cannot be met, so the acquire stays until something ends it.
            return acquire(file, owner, kFifos[0], 2 * kRing, kNoTimeout);
        });
    }
}

// Unmaps the client's buffers and closes its file: beside its parked call once that waits in the driver
// (the close must end it), else as a last close. Its second thread's call returns first.
void FpgaClientsRun::close(unsigned index, Activity& activity) {
    KovaClient& c = clients_[index];
    // Both buffers are unmapped first, each under its own busy mark so the watch times them.
    for (unsigned buffer = 0; buffer < 2; ++buffer) {
        if (!c.maps[buffer]) continue;
        Busy busy(watch_, activity, Doing::kAction, kActionMap);
        unmap(index, buffer);
    }
    // With no file open there is nothing left to close.
    if (!c.file) return;
    std::optional<Alone> alone;
    alone.emplace(c);
    // Every FIFO of this client is held as its own while the close runs, so FIFO checks do not run
    // while its FIFOs go away.
    const FifoLedger::Own own(fifos_, index, FifoLedger::kEveryFifo);
    aborts_.closing(index);
    // A parked call that has already returned still takes this branch until it is reaped. Being
    // settled, it ends the wait at once.
    if (c.parked.active()) {
        {
            Busy busy(watch_, activity, Doing::kAction, kActionPark);
            while (!c.parked.settled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The watch times the close and keeps the open's packed counts for describe.
        Busy busy(watch_, activity, Doing::kClose, c.parked.code(), c.opened);
        harness().closeDuringCalls(*c.file);
        // Joined only after the close, because the close is what ends a call still waiting.
        c.parked.join();
        closedBeside_.fetch_add(1);
    } else {
        Busy busy(watch_, activity, Doing::kClose, 0, c.opened);
        harness().close(*c.file);
    }
    // The file is dropped while Alone is still held, and only then is Alone released.
    c.file.reset();
    alone.reset();
    channels_.note(ChannelLedger::kEveryFifo, "client " + std::to_string(index) + "'s close");
    ledger_.check(index, "close");
}

int32_t FpgaClientsRun::perform(unsigned index, ClientOp op, Random& r) {
    // Each performed call starts a new count for the mutex pauses.
    MutexPauses::beginCall();
    KovaClient& c = clients_[index];
    // Callers reach perform only with a file open; step opens one first, and secondStep checks
    // c.file.
    const hostharness::File& file = *c.file;
    // The owner and FIFO are drawn for every op, even those that use neither.
    const uint64_t owner = ownerOf(index, r);
    const uint32_t fifo = r.pick(kFifos);
    switch (op) {
        case ClientOp::kConfigure:
        case ClientOp::kConfigureOther: {
            const int32_t s = configure(file, op == ClientOp::kConfigure ? c.own : c.other);
            if (s == 0) configured_.fetch_add(1);
            return s;
        }
        case ClientOp::kRelease: {
            const FifoLedger::Own own(fifos_, index, FifoLedger::kEveryFifo);
            const bool reset = r.chance(50);
            // In 30% of draws the release names owner 0 instead of the client's owner.
            releasePersonality(file, r.chance(30) ? 0 : owner, reset);
            channels_.note(ChannelLedger::kEveryFifo, "client " + std::to_string(index) + "'s release of its personality" +
                                                          (reset ? " with the reset on the last" : ""));
            return 0;
        }
        case ClientOp::kDeploy: {
            fifos_.checkChannel(index, owner, fifo, "before its deploy");
            int32_t s;
            {
                const FifoLedger::Own own(fifos_, index, fifo);
                s = deploy(file, owner, fifo, *c.rings[fifo]);
            }
            channels_.note(fifo, "client " + std::to_string(index) + "'s deploy", s);
            if (s == 0) deployed_.fetch_add(1);
            return s;
        }
        case ClientOp::kStart:
            return ownFifoCall(index, codes::qokova_startFifo, owner, fifo);
        case ClientOp::kStop:
            return ownFifoCall(index, codes::qokova_stopFifo, owner, fifo);
        case ClientOp::kUnlock:
            return ownFifoCall(index, codes::qokova_unlockFifoBuffer, owner, fifo);
        case ClientOp::kUnreserve:
            return ownFifoCall(index, codes::qokova_unreserveFifo, owner, fifo);
        case ClientOp::kAcquire: {
            fifos_.checkChannel(index, owner, fifo, "before its acquire");
            const uint64_t claim = fifos_.claimBefore(index, fifo);
            const AbortLedger::Mark mark = aborts_.mark();
            // Asks for 1 to 256 elements with a time-out of 0 to 2.
            const int32_t s = acquire(file, owner, fifo, 1 + r.below(256), static_cast<uint32_t>(r.below(3)));
            fifos_.checkAnswer(index, owner, fifo, claim, "acquire", s);
            aborts_.checkAnswer(mark, index, "acquire of FIFO " + std::to_string(fifo), s);
            return s;
        }
        case ClientOp::kReleaseBytes: {
            fifos_.checkChannel(index, owner, fifo, "before its release of bytes");
            const uint64_t claim = fifos_.claimBefore(index, fifo);
            rec::tIn_qokova_releaseFifoBytes in{};
            in.owner = owner;
            in.fifo = fifo;
            // Releases 1 to 64 elements.
            in.elements = 1 + r.below(64);
            const int32_t s = status<rec::tIn_qokova_releaseFifoBytes, rec::tOut_qokova_releaseFifoBytes>(
                file, codes::qokova_releaseFifoBytes, in);
            fifos_.checkAnswer(index, owner, fifo, claim, "release of bytes", s);
            return s;
        }
        case ClientOp::kMap: {
            const unsigned buffer = static_cast<unsigned>(r.below(2));
            // A buffer that is already mapped is left as it is and counts as success.
            if (c.maps[buffer]) return 0;
            // The size is 1 to 4 pages.
            return map(index, buffer, kPage * (1 + r.below(4)));
        }
        case ClientOp::kUnmap:
            unmap(index, static_cast<unsigned>(r.below(2)));
            return 0;
        case ClientOp::kDescriptor:
            return programDescriptor(index, r);
        case ClientOp::kDownload:
            // In 60% of draws the client downloads its own personality, otherwise the other one.
            return download(file, r.chance(60) ? c.own : c.other);
        case ClientOp::kWait: {
            // A non-empty subset of the asserted IRQ lines. With kAssertedIrqs = 3, below(7) gives
            // 0 to 6, so the mask is 1 to 7.
            const auto irqs = static_cast<uint32_t>(1 + r.below((1u << kAssertedIrqs) - 1));
            const AbortLedger::Mark mark = aborts_.mark();
            // Time-outs of 0 to 19.
            const int32_t s = waitOnIrqs(file, irqs, static_cast<uint32_t>(r.below(20)));
            aborts_.checkAnswer(mark, index, "IRQ wait", s);
            return s;
        }
        case ClientOp::kReset:
            return resetFpga(file);
        case ClientOp::kAbort:
            return abortFpga(file);
        case ClientOp::kAbortWaits: {
            const FifoLedger::Anyone fifos(fifos_);
            // true marks an abort of waits, tied to this client's index so the ledger can check
            // its own waits.
            AbortLedger::Call abort(aborts_, true, static_cast<int>(index));
            const int32_t s = status<rec::tIn_qokova_abortWaits, rec::tOut_qokova_abortWaits>(
                file, codes::qokova_abortWaits, {});
            abort.answered(s);
            return s;
        }
        case ClientOp::kPark:
        // Handled by step before perform is called, and kept off the second thread by secondStep.
        case ClientOp::kClose:
            break;
    }
    return 0;
}

const WeightedOp& FpgaClientsRun::draw(Random& r, bool second) const {
    const std::span<const WeightedOp> seconds = mix_.secondThreadOps;
    // The second thread draws only from its own table.
    if (second) return r.weighted(seconds.data(), seconds.size());
    uint64_t total = 0;
    // The first thread draws over both tables, so it also makes the second-thread ops.
    for (const WeightedOp& w : mix_.ops) total += w.weight;
    for (const WeightedOp& w : seconds) total += w.weight;
    // For example, with ops weighing 90 and second ops 10, a roll of 95 passes every op (95 − 90 =
    // 5) and lands 5 into the second table.
    uint64_t roll = r.below(total);
    for (const std::span<const WeightedOp> table : {mix_.ops, seconds}) {
        for (const WeightedOp& w : table) {
            if (roll < w.weight) return w;
            roll -= w.weight;
        }
    }
    // Returned only if the walk ends without a match.
    return mix_.ops.front();
}

void FpgaClientsRun::step(unsigned index, Random& r, Activity& activity) {
    KovaClient& c = clients_[index];
    if (!c.file) {
        // An open takes the whole step, whether or not it succeeds.
        open(c);
        return;
    }
    const WeightedOp& w = draw(r, false);
    if (w.op == ClientOp::kPark) {
        // A finished parked call is reaped first, so a new one can start on a fresh thread.
        c.parked.reap();
        // 30% of parks are FIFO acquires; the rest are IRQ waits.
        if (!c.parked.active()) park(c, r.chance(30), ownerOf(index, r));
        return;
    }
    if (w.op == ClientOp::kClose) {
        close(index, activity);
        return;
    }
    int32_t s;
    {
        // A draw with an ioctl code is timed as a call under that code; one without is timed as a
        // map action.
        Busy busy(watch_, activity, w.code != 0 ? Doing::kCall : Doing::kAction,
                  w.code != 0 ? w.code : kActionMap);
        s = perform(index, w.op, r);
    }
    // Every performed op is counted, failures included.
    calls_.fetch_add(1);
    // A session a removal, reset or fault made stale answers nothing again: close now and then.
    if (s != 0 && r.chance(10)) close(index, activity);
}

void FpgaClientsRun::secondStep(unsigned index, Random& r, Activity& activity) {
    KovaClient& c = clients_[index];
    const WeightedOp& w = draw(r, true);
    // What the first thread alone does with the client's mappings, parked call and file.
    const bool firstsOnly = w.op == ClientOp::kMap || w.op == ClientOp::kUnmap ||
                            w.op == ClientOp::kDescriptor || w.op == ClientOp::kPark ||
                            w.op == ClientOp::kClose;
    // The first thread waiting to open or close goes first.
    if (!firstsOnly && !c.opening.load()) {
        // The shared lock is held across both the check of c.file and the call.
        std::shared_lock<std::shared_mutex> shared(c.use);
        if (c.file) {
            Busy busy(watch_, activity, Doing::kCall, w.code);
            perform(index, w.op, r);
            calls_.fetch_add(1);
            return;
        }
    }
    // A skipped draw sleeps 1 ms so the second thread does not spin while the first has no file.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The end of an epoch: most clients hold a personality (whichever is loaded) and park a call without a
// time-out in the driver, for whatever the disturbance thread does before they close.
void FpgaClientsRun::parkForEpochEnd(unsigned index, Random& r, Activity& activity) {
    KovaClient& c = clients_[index];
    // A session a replacement made stale parks nothing: a fresh file instead.
    if (c.file && status<rec::tIn_qokova_isSessionValid, rec::tOut_qokova_isSessionValid>(
                      *c.file, codes::qokova_isSessionValid, {}) == kStaleSession)
        close(index, activity);
    // Also reopens a client whose file a disturbance closed during the epoch.
    if (!c.file) open(c);
    // A call parked during the epoch that an abort or a reset ended has returned before the next.
    if (c.parked.active()) {
        Busy busy(watch_, activity, Doing::kAction, kActionPark);
        while (!c.parked.settled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Reaps a parked call that has returned, so a new one can be parked.
    c.parked.reap();
    // Parks only with a file open and nothing parked, in the mix's percentage of epoch ends.
    if (c.file && !c.parked.active() && r.chance(mix_.epochEndParkPercent)) {
        const bool fifo = r.chance(35);
        const uint64_t owner = ownerOf(index, r);
        {
            Busy busy(watch_, activity, Doing::kCall, codes::qokova_configurePersonalityWqt);
            // Falls back to the other personality when the client's own fails to configure.
            if (configure(*c.file, c.own) != 0) configure(*c.file, c.other);
            if (fifo) {
                const FifoLedger::Own own(fifos_, index, kFifos[0]);
                // FIFO 0 is started only after its ring has been deployed.
                if (deploy(*c.file, owner, kFifos[0], *c.rings[0]) == 0) startFifo(index, *c.file, owner, kFifos[0]);
            }
        }
        park(c, fifo, owner);
    }
    // Waiting until the call settles means the parked call is in the driver by the time this
    // thread arrives.
    if (!c.parked.active()) return;
    Busy busy(watch_, activity, Doing::kAction, kActionPark);
    while (!c.parked.settled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void FpgaClientsRun::caller(unsigned thread) {
    // Consecutive threads share a client, the first of each group being its first thread.
    const unsigned index = thread / threadsPerClient();
    const bool second = thread % threadsPerClient() != 0;
    // Seeded from the run's seed and the thread number, so a seed repeats each thread's draws.
    Random r(seed_ * 7919 + thread);
    if (mix_.pausePercent != 0) MutexPauses::pauseThisThread(seed_ * 7919 + thread);
    Activity& activity = watch_[thread];
    uint64_t seen = 0;
    for (;;) {
        // Blocks until disturb enters a phase this thread has not yet seen.
        const Phases::Phase phase = phases_.next(seen);
        if (phase == Phases::kDone) break;
        if (phase == Phases::kRun) {
            // Stays in kRun until disturb moves on, then goes back to next to take the new phase.
            while (phases_.current() == Phases::kRun) {
                if (second) {
                    secondStep(index, r, activity);
                } else {
                    step(index, r, activity);
                }
            }
            // kRun is the only phase with no arrive, because enter does not wait for arrivals in
            // kRun.
            continue;
        }
        // The first thread alone parks, closes and the like; the second makes no call meanwhile.
        if (!second && phase == Phases::kPark) parkForEpochEnd(index, r, activity);
        if (!second && phase == Phases::kClose) close(index, activity);
        // Every non-run phase is acknowledged, by second threads too, so enter's count reaches
        // threads_.
        phases_.arrive();
    }
    // Each client's first thread closes it once kDone ends the loop.
    if (!second) close(index, activity);
}

// ---- Disturbances and epochs --------------------------------------------------------------------------

void FpgaClientsRun::disturb() {
    // The seed is mixed with the same constant run uses for the disturbance thread's pauses.
    Random r(seed_ ^ 0xD157);
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_));
    do {
        ++epochs_;
        // kRun does not wait, so callers start stepping while this thread disturbs.
        phases_.enter(Phases::kRun, threads_);
        // Where the mix keeps channels from stopping, one is from the epoch's start: a replacement drawn
        // early may take most of a slow build's short epoch. Where it also resets beside such a channel,
        // one such check runs right after, for the same reason.
        for (const WeightedDisturbance& d : mix_.disturbances) {
            if (d.what != Disturbance::kStuckChannel || d.weight == 0) continue;
            // Only the first channel entry with a weight is acted on.
            channels_.disturb(r);
            break;
        }
        for (const WeightedDisturbance& d : mix_.disturbances) {
            if (d.what != Disturbance::kStuckResetCheck || d.weight == 0) continue;
            stuckResetCheck(r);
            break;
        }
        // The last epoch's disturbances end with the budget; its end and check still run.
        const auto epochEnd = std::min(
            end, Clock::now() + std::chrono::milliseconds(mix_.epochLeastMs + r.below(mix_.epochSpreadMs)));
        while (Clock::now() < epochEnd) {
            // Disturbances are spaced 1 to 3 ms apart.
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + r.below(3)));
            if (card_.down()) {
                // The card is down: the clients' calls meet the code for a while, then a mend.
                if (r.chance(25)) card_.mend(r);
                continue;
            }
            disturbOnce(r.weighted(mix_.disturbances.data(), mix_.disturbances.size()), r);
            // The channel ledger is checked after each disturbance, so a wrong state is caught
            // close to its cause.
            channels_.check();
            // Retunes the longest mutex pause from the measured call time.
            pauseLength();
        }
        // The callers hold while the card settles: each download of theirs rewrites the board's interrupt
        // control from the driver's copy, which lacks the head events' enables the card was given, so a
        // head event raised again between two downloads would seldom find them.
        phases_.enter(Phases::kHold, threads_);
        // A channel kept from stopping in the epoch is let stop, and the device's reset ends what the
        // driver kept for it: nothing is left held for the fresh client's look.
        channels_.check();
        // Disarmed before the reset, so the reset ends what was kept rather than meeting a channel
        // still kept.
        channels_.disarm();
        // Resets only when some channel was armed since the last take, and only when the card is
        // up.
        if (channels_.takeArmedSince() && !card_.down()) card_.resetDevice();
        // quiesce has already recorded the failure, so the run simply ends.
        if (!quiesce()) return;
        const WeightedDisturbance& last = r.weighted(mix_.epochEnds.data(), mix_.epochEnds.size());
        if (last.what == Disturbance::kStopAfterSuspension ||
            last.what == Disturbance::kRemovalAfterSuspension || last.what == Disturbance::kSleepAfterSuspension)
            endStandingAborts();
        // kPark waits until each caller has arrived, so every first thread has parked its call or
        // chosen not to.
        phases_.enter(Phases::kPark, threads_);
        disturbOnce(last, r);
        if (!quiesce()) return;
        // Callers close their clients in kClose, and leftHeld then looks at the card with a fresh
        // client.
        phases_.enter(Phases::kClose, threads_);
        const std::string held = leftHeld(r);
        if (!held.empty()) {
            ADD_FAILURE() << "after epoch " << epochs_ << " (" << watch_.elapsed() << " s into the run, seed "
                          << seed_ << "), a fresh client finds something held: " << held;
            // The run ends at the first epoch that leaves something held.
            return;
        }
    } while (Clock::now() < end);
}

void FpgaClientsRun::disturbOnce(const WeightedDisturbance& disturbance, Random& r) {
    switch (disturbance.what) {
        case Disturbance::kNothing:
            break;
        case Disturbance::kRemoval:
        case Disturbance::kAttach:
            // true raises a removal and false an attach.
            card_.raiseHeadEvent(disturbance.what == Disturbance::kRemoval);
            break;
        case Disturbance::kReset:
            // The context's end with a channel that does not stop keeps that channel's ring for good.
            if (channels_.armed()) card_.excuseLeaks();
            // Noted for every FIFO, since a device reset affects all of them.
            card_.resetDevice();
            channels_.note(ChannelLedger::kEveryFifo, "a device reset");
            break;
        case Disturbance::kLiveRestore:
            card_.restoreLive(r);
            break;
        case Disturbance::kFault:
            card_.fault(r);
            break;
        case Disturbance::kSuspend:
            // Fresh waits are checked for time-outs only when suspend reports true and the mix
            // asks for resume checks.
            if (card_.suspend(r, mix_.suspensionFaultPercent, mix_.pausedSuspensionPercent) &&
                mix_.resumeChecks)
                freshWaitsTimeOut(r);
            break;
        case Disturbance::kDownloadCheck:
            downloadCheck(r);
            break;
        case Disturbance::kReplaceCheck:
        case Disturbance::kDownloadReplaceCheck:
            replaceCheck(r, disturbance.what == Disturbance::kDownloadReplaceCheck);
            break;
        case Disturbance::kRestartCheck:
            restartCheck(r);
            break;
        case Disturbance::kStuckResetCheck:
            stuckResetCheck(r);
            break;
        case Disturbance::kProgramFailureCheck:
            programFailureCheck(r);
            break;
        case Disturbance::kClientAbortCheck:
            clientAbortCheck(r);
            break;
        case Disturbance::kStuckChannel:
            channels_.disturb(r);
            break;
        case Disturbance::kStopAfterSuspension:
        case Disturbance::kRemovalAfterSuspension: {
            // One that did not end is reported once: each costs the short limit.
            if (card_.counts().stopsHung != 0) break;
            // Each mode in turn, the paused gate first until it has been tried beside a parked wait: no
            // caller of this system pauses it before a removal, and a short run has few epochs.
            const uint32_t mode = pausedBesideWaits_ ? stopsAfterSuspension_++ % 3 : 2;
            const uint64_t besideWaits = card_.counts().stopsBesideWaits;
            card_.endAfterSuspension(disturbance.what == Disturbance::kRemovalAfterSuspension
                                         ? FpgaCard::AfterSuspension::kRemoval
                                         : FpgaCard::AfterSuspension::kStop,
                                     mode, false, [this] { closeBesideParked(); });
            // A rise in the beside-wait count during a mode 2 end means the paused gate has met a
            // parked wait.
            if (mode == 2 && card_.counts().stopsBesideWaits != besideWaits) pausedBesideWaits_ = true;
            break;
        }
        case Disturbance::kSleepAfterSuspension: {
            if (card_.counts().stopsHung != 0) break;
            // After a suspension of each mode, and from Ready with each: the paused gate's two first (after
            // a suspension, then from Ready), each until it has met a parked wait; then all six in turn.
            static constexpr struct {
                uint32_t mode;
                bool fromReady;
            } kSleeps[] = {{2, false}, {2, true}, {0, false}, {1, false}, {0, true}, {1, true}};
            // While fewer than two entries have met a wait, pick equals that count, so entries 0
            // and 1 come first. After that, pick cycles through 2, 3, 4 and 5.
            const unsigned pick = sleptBesideWaits_ < 2 ? sleptBesideWaits_ : 2 + sleeps_++ % 4;
            const uint64_t besideWaits = card_.counts().stopsBesideWaits;
            card_.endAfterSuspension(FpgaCard::AfterSuspension::kSleep, kSleeps[pick].mode, kSleeps[pick].fromReady,
                                     [this] { closeBesideParked(); });
            // The count rises only when entry 0 or 1 increased the beside-wait count.
            if (pick < 2 && card_.counts().stopsBesideWaits != besideWaits) ++sleptBesideWaits_;
            break;
        }
    }
}

// Passed to endAfterSuspension as a callback. It closes each client whose parked call is still in
// the driver.
void FpgaClientsRun::closeBesideParked() {
    for (unsigned i = 0; i < callers_; ++i) {
        KovaClient& c = clients_[i];
        // Clients with no file, nothing parked, or a parked call that has already returned are
        // skipped.
        if (!c.file || !c.parked.active() || c.parked.returned()) continue;
        // A file goes only once its mappings have: each holds the file.
        for (unsigned buffer = 0; buffer < 2; ++buffer) unmap(i, buffer);
        const FifoLedger::Own own(fifos_, i, FifoLedger::kEveryFifo);
        // The same order as close: the FIFOs are owned and the abort ledger is told before the
        // close.
        aborts_.closing(i);
        harness().closeDuringCalls(*c.file);
        // The parked thread is not joined here; a later reap or close of that client's first
        // thread deals with it.
        c.file.reset();
    }
}

void FpgaClientsRun::pauseLength() {
    if (mix_.pausePercent == 0) return;
    const uint64_t calls = calls_.load();
    // Under 100 calls the mean is not used.
    if (calls < 100) return;
    // The pauses' own time left out, or they would lengthen themselves.
    const double busy =
        watch_.elapsed() * 1e6 * threads_ - static_cast<double>(MutexPauses::pausedMicroseconds());
    const double meanMicroseconds = std::max(0.0, busy) / static_cast<double>(calls);
    // pauseCalls × mean, kept between 1000 and 20000. With pauseCalls 5 and a 100 µs mean, the 500
    // is raised to 1000.
    MutexPauses::setLongest(
        static_cast<unsigned>(std::clamp(mix_.pauseCalls * meanMicroseconds, 1000.0, 20000.0)));
}

void FpgaClientsRun::endStandingAborts() {
    int32_t code = 0;
    // If the open is refused, no standing abort is ended.
    auto file = harness().open(kKova, 0, &code);
    if (!file) return;
    // A personality first: an abort of the FPGA drives its registers.
    if (configureLoaded(*file) == 0) {
        abortFpga(*file);
        // Released without the reset, so the release disables no buffers.
        releasePersonality(*file, kCheckOwner, false);
    }
    // Closed even when the configure failed.
    harness().close(*file);
}

// The card up and every head event it raised taken; false (with a failure) when it cannot be.
bool FpgaClientsRun::quiesce() {
    // At most three resets; the loop stops early once the card is up.
    for (int mends = 0; card_.down() && mends < 3; ++mends) card_.resetDevice();
    if (card_.down()) {
        ADD_FAILURE() << "the card stays down after three resets (seed " << seed_ << ")";
        return false;
    }
    if (!card_.settleHeadEvents()) {
        ADD_FAILURE() << "the driver took no head event the card raised (seed " << seed_ << ")";
        return false;
    }
    return true;
}

// What the watch adds about a caller: its parked call without a time-out, and for a close, what
// the card went through since the client's open.
std::string FpgaClientsRun::describe(size_t thread, const Activity& a) {
    // Only a client's first thread gets extra text; second threads and the disturbance thread,
    // numbered threads_, get none.
    if (thread >= threads_ || thread % threadsPerClient() != 0) return "";
    std::string text;
    if (const uint32_t parked = clients_[thread / threadsPerClient()].parked.inCall())
        text = "; its parking thread is in " + codeName(parked) + " without a time-out";
    // The card history is added only while this thread is in a close and since is non-zero.
    if (static_cast<Doing>(a.doing.load()) != Doing::kClose || a.since.load() == 0) return text;
    const uint64_t opened = a.aux.load();
    // The high half of opened holds head events and the low half replacements. Each count is
    // subtracted from its current value; the replacements difference is computed from the
    // truncated low 32 bits.
    return text + "; since its open the card raised " + std::to_string(card_.headEvents() - (opened >> 32)) +
           " head events and went through " +
           std::to_string(card_.replacements() - static_cast<uint32_t>(opened)) + " replacements";
}

}  // namespace fuzztest
