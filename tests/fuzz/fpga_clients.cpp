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

namespace fuzztest {

namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;
namespace rec = nVEXAK000::nIoctl;
using hosthw::VirtualBasecard;

constexpr unsigned kAssertedIrqs = 3;         // the interrupt thread asserts IRQs 0 to 2
constexpr uint32_t kUnassertedIrq = 1u << 3;  // what the parked IRQ waits wait for
constexpr uint32_t kFifos[] = {0, 1};         // the loopback pair: to the device, back to the host
constexpr uint64_t kRing = 4 * kPage;
constexpr uint16_t kBuffers[] = {0x2000, 0x2FFF};       // the first and the second host memory buffer
constexpr uint64_t kLargestBuffer = uint64_t{1} << 20;  // either buffer, by the card's capabilities
constexpr uint32_t kMapAccess = 16;
constexpr uint64_t kCheckOwner = 0xC4EC;

// A status of a record, with what it means when something is left held.
std::string statusText(int32_t status) {
    switch (status) {
        case -61141:
            return "-61141 (a personality of the other signature is in use)";
        case -63082:
            return "-63082 (another session holds the FIFO)";
    }
    return std::to_string(status);
}

// A refused mapping (the layer's code), with what it means when something is left held.
std::string mapRefusal(unsigned buffer, int32_t code) {
    if (buffer == 0 && code == -51150)
        return "-51150 (larger than the first buffer: a smaller mapping of it is left)";
    if (buffer == 1 && code == -51001) return "-51001 (the second buffer is still mapped)";
    return std::to_string(code);
}

}  // namespace

// ---- Parked calls and phases ------------------------------------------------------------------------

void Parked::start(const hostharness::File& file, uint32_t code, std::function<int32_t()> call) {
    session_ = static_cast<const nVEXAK000::nQOAPAL000::tSession*>(file.session);
    code_ = code;
    returned_ = false;
    handle_ = nullptr;
    inCall_.store(code);
    thread_ = std::thread([this, call = std::move(call)] {
        handle_.store(nQOKAL100_getThreadHandle());
        call();
        inCall_.store(0);
        returned_.store(true);
    });
}

bool Parked::settled() const {
    void* handle = handle_.load();
    return returned_.load() ||
           (session_->getInFlight() > 0 && handle != nullptr && hostkal::isThreadWaiting(handle));
}

void Phases::enter(Phase phase, unsigned callers) {
    std::unique_lock<std::mutex> lock(lock_);
    phase_ = phase;
    ++serial_;
    arrived_ = 0;
    changed_.notify_all();
    if (phase != kRun && phase != kDone) changed_.wait(lock, [&] { return arrived_ == callers; });
}

Phases::Phase Phases::next(uint64_t& seen) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return serial_ != seen; });
    seen = serial_;
    return phase_.load();
}

void Phases::arrive() {
    std::lock_guard<std::mutex> guard(lock_);
    ++arrived_;
    changed_.notify_all();
}

// ---- The run ------------------------------------------------------------------------------------------

FpgaClientsRun::FpgaClientsRun(uint64_t seed, unsigned callers, double seconds, const ClientsMix& mix)
    : seed_(seed),
      callers_(callers),
      seconds_(seconds),
      mix_(mix),
      watch_(seed, Watch::callersAndDisturbance(callers)),
      card_(watch_, callers),
      ledger_(card_),
      clients_(callers) {
    for (unsigned i = 0; i < 2 * (callers + 1); ++i) rings_.push_back(std::make_unique<Memory>(4, 0, kRing));
    for (unsigned i = 0; i < callers; ++i)
        for (uint32_t fifo : kFifos) clients_[i].rings[fifo] = rings_[2 * i + fifo].get();
    watch_.setDescription([this](size_t thread, const Activity& a) { return describe(thread, a); });
}

FpgaClientsRun::~FpgaClientsRun() {
    hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
}

void FpgaClientsRun::run() {
    hostkal::dma::setLayout(hostkal::dma::Layout::kContiguous);
    if (!card_.plug(mix_.heads)) return;
    watch_.start();
    std::thread interrupts([this] { card_.raiseInterrupts(seed_, kAssertedIrqs, stopping_); });
    std::vector<std::thread> callers;
    for (unsigned i = 0; i < callers_; ++i) callers.emplace_back([this, i] { caller(i); });
    disturb();
    phases_.enter(Phases::kDone, 0);
    for (auto& t : callers) t.join();
    stopping_ = true;
    interrupts.join();
    watch_.stop();
    card_.unplug();
    card_.unload();
    const FpgaCard::Counts& n = card_.counts();
    std::fprintf(stderr,
                 "fuzz: seed %" PRIu64 ", %u callers: %u epochs in %.1f s, %" PRIu64 " calls (%" PRIu64
                 " configures, %" PRIu64 " downloads, %" PRIu64 " FIFO deploys, %" PRIu64
                 " mappings, %" PRIu64 " mapping checks, %" PRIu64 " mappings touched), %" PRIu64
                 " parked calls, %" PRIu64 " closes beside one; %" PRIu64 " removals, %" PRIu64
                 " attaches, %" PRIu64 " resets, %" PRIu64 " live restores, %" PRIu64 " card faults (%" PRIu64
                 " watched, %" PRIu64 " beside waits, %" PRIu64 " missed), %" PRIu64 " shutdowns, %" PRIu64
                 " restores, %" PRIu64 " suspensions%s; longest close %.2f s, longest replacement %.2f s\n",
                 seed_, callers_, epochs_, watch_.elapsed(), calls_.load(), configured_.load(),
                 downloads_.load(), deployed_.load(), mapped_.load(), ledger_.checks(), ledger_.fired(),
                 parked_.load(), closedBeside_.load(), n.removals, n.attaches, n.resets, n.liveRestores,
                 n.cardFaults, n.faultsWatched, n.faultsBesideWaits, n.faultsMissed, n.shutdowns, n.restores,
                 n.suspensions, resumeSummary().c_str(), watch_.longest(Doing::kClose),
                 watch_.longest(Doing::kReplacement));
}

std::string FpgaClientsRun::resumeSummary() const {
    if (!mix_.resumeChecks) return "";
    char text[200];
    std::snprintf(text, sizeof text,
                  "; %" PRIu64 " resume checks (%" PRIu64 " passed, %" PRIu64 " without their FIFO, %" PRIu64
                  " excused, %" PRIu64 " after a download, %" PRIu64 " failed)",
                  resumes_.checks, resumes_.passed, resumes_.fifoUntried, resumes_.excused,
                  resumes_.downloaded, resumes_.failed);
    return text;
}

// ---- Callers ------------------------------------------------------------------------------------------

int32_t FpgaClientsRun::fifoCall(const hostharness::File& file, uint32_t code, uint64_t owner,
                                 uint32_t fifo) {
    rec::tIn_qokova_startFifo in{};  // the same record for start, stop and unreserve
    in.owner = owner;
    in.fifo = fifo;
    return status<rec::tIn_qokova_startFifo, rec::tOut_qokova_startFifo>(file, code, in);
}

int32_t FpgaClientsRun::deploy(const hostharness::File& file, uint64_t owner, uint32_t fifo,
                               const Memory& ring) {
    rec::tIn_qokova_deployFifoSettings in{};
    in.owner = owner;
    in.fifo = fifo;
    in.settings.hostBuffer = reinterpret_cast<uint64_t>(ring.data());
    in.settings.hostBufferSize = ring.size();
    in.settings.setting4 = 2;
    return status<rec::tIn_qokova_deployFifoSettings, rec::tOut_qokova_deployFifoSettings>(
        file, codes::qokova_deployFifoSettings, in);
}

int32_t FpgaClientsRun::acquire(const hostharness::File& file, uint64_t owner, uint32_t fifo,
                                uint64_t elements, uint32_t timeout, bool* timedOut) {
    rec::tIn_qokova_acquireFifoBytes in{};
    in.owner = owner;
    in.fifo = fifo;
    in.elements = elements;
    in.timeout = timeout;
    rec::tOut_qokova_acquireFifoBytes out{};
    const auto result =
        harness().ioctl(file, codes::qokova_acquireFifoBytes, &in, sizeof in, &out, sizeof out);
    if (timedOut != nullptr) *timedOut = out.flag != 0;
    return result.code != 0 ? result.code : out.status;
}

int32_t FpgaClientsRun::waitOnIrqs(const hostharness::File& file, uint32_t irqs, uint32_t timeout,
                                   bool* timedOut) {
    rec::tIn_qokova_waitOnIrqs in{};
    in.irqs = irqs;
    in.timeout = timeout;
    rec::tOut_qokova_waitOnIrqs out{};
    const auto result = harness().ioctl(file, codes::qokova_waitOnIrqs, &in, sizeof in, &out, sizeof out);
    if (timedOut != nullptr) *timedOut = out.timedOut != 0;
    return result.code != 0 ? result.code : out.status;
}

int32_t FpgaClientsRun::configure(const hostharness::File& file, Personality& personality, bool* downloaded) {
    MappingLedger::Cause cause(ledger_, MappingLedger::Kind::kRevoke);
    const uint64_t programmings = card_.card().fpga().counters().starts;
    bool loaded = false;
    const int32_t s = personality.configure(harness(), file, &loaded);
    // One that failed after it had begun to program may have replaced the manager all the same.
    if (loaded || (s != 0 && card_.card().fpga().counters().starts != programmings)) cause.did();
    if (loaded) downloads_.fetch_add(1);
    if (downloaded != nullptr) *downloaded = loaded;
    return s;
}

int32_t FpgaClientsRun::resetFpga(const hostharness::File& file) {
    MappingLedger::Cause cause(ledger_, MappingLedger::Kind::kDisable);
    const int32_t s = status<rec::tIn_qokova_reset, rec::tOut_qokova_reset>(file, codes::qokova_reset, {});
    // A reset that fails half-way leaves the buffers disabled.
    if (s != 0) cause.did();
    return s;
}

void FpgaClientsRun::releasePersonality(const hostharness::File& file, uint64_t owner, bool resetOnLast) {
    // The last release with the reset disables the buffers for a while.
    std::optional<MappingLedger::Cause> cause;
    if (resetOnLast) cause.emplace(ledger_, MappingLedger::Kind::kDisable);
    rec::tIn_qokova_releasePersonality in{};
    in.owner = owner;
    in.resetOnLastRelease = resetOnLast ? 1 : 0;
    harness().ioctl(file, codes::qokova_releasePersonality, &in, sizeof in, nullptr, 0);
}

int32_t FpgaClientsRun::map(unsigned index, unsigned buffer, uint64_t size) {
    KovaClient& c = clients_[index];
    const MappingLedger::Mark mark = ledger_.mark();
    int32_t code = 0;
    c.maps[buffer] = harness().map(*c.file, kBuffers[buffer], size, kMapAccess, &code);
    if (!c.maps[buffer]) return code;
    mapped_.fetch_add(1);
    ledger_.add(index, buffer, *c.maps[buffer], mark);
    return code;
}

void FpgaClientsRun::unmap(unsigned index, unsigned buffer) {
    auto& mapping = clients_[index].maps[buffer];
    if (!mapping) return;
    ledger_.remove(*mapping);
    const bool live = hostkal::userMapTarget(mapping->userMap) == mapping->target;
    harness().unmap(*mapping);
    mapping.reset();
    ledger_.check(index, "unmap of buffer " + std::to_string(buffer) +
                             (live ? "" : ", whose mapping was revoked before it"));
}

void FpgaClientsRun::open(KovaClient& c) {
    int32_t code = 0;
    c.opened = uint64_t{card_.headEvents()} << 32 | card_.replacements();
    c.file = harness().open(kKova, 0, &code);
    // Refused while the card is down: a little later.
    if (!c.file) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Parks a call without a time-out on the client's second thread: a wait on the IRQ nobody asserts, or
// an acquire of more ring space than the FIFO has.
void FpgaClientsRun::park(KovaClient& c, bool fifo, uint64_t owner) {
    const hostharness::File file = *c.file;
    parked_.fetch_add(1);
    if (!fifo) {
        c.parked.start(file, codes::qokova_waitOnIrqs,
                       [this, file] { return waitOnIrqs(file, kUnassertedIrq, kNoTimeout); });
    } else {
        c.parked.start(file, codes::qokova_acquireFifoBytes, [this, file, owner] {
            return acquire(file, owner, kFifos[0], 2 * kRing, kNoTimeout);
        });
    }
}

// Unmaps the client's buffers and closes its file: beside its parked call once that waits in the driver
// (the close must end it), else as a last close.
void FpgaClientsRun::close(unsigned index, Activity& activity) {
    KovaClient& c = clients_[index];
    for (unsigned buffer = 0; buffer < 2; ++buffer) {
        if (!c.maps[buffer]) continue;
        Busy busy(watch_, activity, Doing::kAction, kActionMap);
        unmap(index, buffer);
    }
    if (!c.file) return;
    if (c.parked.active()) {
        {
            Busy busy(watch_, activity, Doing::kAction, kActionPark);
            while (!c.parked.settled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        Busy busy(watch_, activity, Doing::kClose, c.parked.code(), c.opened);
        harness().closeDuringCalls(*c.file);
        c.parked.join();
        closedBeside_.fetch_add(1);
    } else {
        Busy busy(watch_, activity, Doing::kClose, 0, c.opened);
        harness().close(*c.file);
    }
    c.file.reset();
    ledger_.check(index, "close");
}

int32_t FpgaClientsRun::perform(unsigned index, ClientOp op, Random& r) {
    KovaClient& c = clients_[index];
    const hostharness::File& file = *c.file;
    const uint64_t owner = ownerOf(index, r);
    const uint32_t fifo = r.pick(kFifos);
    switch (op) {
        case ClientOp::kConfigure:
        case ClientOp::kConfigureOther: {
            const int32_t s = configure(file, op == ClientOp::kConfigure ? c.own : c.other);
            if (s == 0) configured_.fetch_add(1);
            return s;
        }
        case ClientOp::kRelease:
            releasePersonality(file, r.chance(30) ? 0 : owner, r.chance(50));
            return 0;
        case ClientOp::kDeploy: {
            const int32_t s = deploy(file, owner, fifo, *c.rings[fifo]);
            if (s == 0) deployed_.fetch_add(1);
            return s;
        }
        case ClientOp::kStart:
            return fifoCall(file, codes::qokova_startFifo, owner, fifo);
        case ClientOp::kStop:
            return fifoCall(file, codes::qokova_stopFifo, owner, fifo);
        case ClientOp::kUnreserve:
            return fifoCall(file, codes::qokova_unreserveFifo, owner, fifo);
        case ClientOp::kAcquire:
            return acquire(file, owner, fifo, 1 + r.below(256), static_cast<uint32_t>(r.below(3)));
        case ClientOp::kReleaseBytes: {
            rec::tIn_qokova_releaseFifoBytes in{};
            in.owner = owner;
            in.fifo = fifo;
            in.elements = 1 + r.below(64);
            return status<rec::tIn_qokova_releaseFifoBytes, rec::tOut_qokova_releaseFifoBytes>(
                file, codes::qokova_releaseFifoBytes, in);
        }
        case ClientOp::kMap: {
            const unsigned buffer = static_cast<unsigned>(r.below(2));
            if (c.maps[buffer]) return 0;
            return map(index, buffer, kPage * (1 + r.below(4)));
        }
        case ClientOp::kUnmap:
            unmap(index, static_cast<unsigned>(r.below(2)));
            return 0;
        case ClientOp::kWait: {
            const auto irqs = static_cast<uint32_t>(1 + r.below((1u << kAssertedIrqs) - 1));
            return waitOnIrqs(file, irqs, static_cast<uint32_t>(r.below(20)));
        }
        case ClientOp::kReset:
            return resetFpga(file);
        case ClientOp::kAbort:
            return status<rec::tIn_qokova_abort, rec::tOut_qokova_abort>(file, codes::qokova_abort, {});
        case ClientOp::kAbortWaits:
            return status<rec::tIn_qokova_abortWaits, rec::tOut_qokova_abortWaits>(
                file, codes::qokova_abortWaits, {});
        case ClientOp::kPark:
        case ClientOp::kClose:
            break;
    }
    return 0;
}

void FpgaClientsRun::step(unsigned index, Random& r, Activity& activity) {
    KovaClient& c = clients_[index];
    if (!c.file) {
        open(c);
        return;
    }
    const WeightedOp& w = r.weighted(mix_.ops.data(), mix_.ops.size());
    if (w.op == ClientOp::kPark) {
        c.parked.reap();
        if (!c.parked.active()) park(c, r.chance(30), ownerOf(index, r));
        return;
    }
    if (w.op == ClientOp::kClose) {
        close(index, activity);
        return;
    }
    int32_t s;
    {
        Busy busy(watch_, activity, w.code != 0 ? Doing::kCall : Doing::kAction,
                  w.code != 0 ? w.code : kActionMap);
        s = perform(index, w.op, r);
    }
    calls_.fetch_add(1);
    // A session a removal, reset or fault made stale answers nothing again: close now and then.
    if (s != 0 && r.chance(10)) close(index, activity);
}

// The end of an epoch: most clients hold a personality (whichever is loaded) and park a call without a
// time-out in the driver, for whatever the disturbance thread does before they close.
void FpgaClientsRun::parkForEpochEnd(unsigned index, Random& r, Activity& activity) {
    KovaClient& c = clients_[index];
    if (!c.file) open(c);
    c.parked.reap();
    if (c.file && !c.parked.active() && r.chance(75)) {
        const bool fifo = r.chance(35);
        const uint64_t owner = ownerOf(index, r);
        {
            Busy busy(watch_, activity, Doing::kCall, codes::qokova_configurePersonalityWqt);
            if (configure(*c.file, c.own) != 0) configure(*c.file, c.other);
            if (fifo && deploy(*c.file, owner, kFifos[0], *c.rings[0]) == 0)
                fifoCall(*c.file, codes::qokova_startFifo, owner, kFifos[0]);
        }
        park(c, fifo, owner);
    }
    if (!c.parked.active()) return;
    Busy busy(watch_, activity, Doing::kAction, kActionPark);
    while (!c.parked.settled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void FpgaClientsRun::caller(unsigned index) {
    Random r(seed_ * 7919 + index);
    Activity& activity = watch_[index];
    uint64_t seen = 0;
    for (;;) {
        const Phases::Phase phase = phases_.next(seen);
        if (phase == Phases::kDone) break;
        if (phase == Phases::kRun) {
            while (phases_.current() == Phases::kRun) step(index, r, activity);
            continue;
        }
        if (phase == Phases::kPark) parkForEpochEnd(index, r, activity);
        if (phase == Phases::kClose) close(index, activity);
        phases_.arrive();
    }
    close(index, activity);
}

// ---- Disturbances and epochs --------------------------------------------------------------------------

void FpgaClientsRun::disturb() {
    Random r(seed_ ^ 0xD157);
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_));
    do {
        ++epochs_;
        phases_.enter(Phases::kRun, callers_);
        // The last epoch's disturbances end with the budget; its end and check still run.
        const auto epochEnd = std::min(
            end, Clock::now() + std::chrono::milliseconds(mix_.epochLeastMs + r.below(mix_.epochSpreadMs)));
        while (Clock::now() < epochEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + r.below(3)));
            if (card_.down()) {
                // The card is down: the clients' calls meet the code for a while, then a mend.
                if (r.chance(25)) card_.mend(r);
                continue;
            }
            disturbOnce(r.weighted(mix_.disturbances.data(), mix_.disturbances.size()), r);
        }
        // The callers hold while the card settles: each download of theirs rewrites the board's interrupt
        // control from the driver's copy, which lacks the head events' enables the card was given, so a
        // head event raised again between two downloads would seldom find them.
        phases_.enter(Phases::kHold, callers_);
        if (!quiesce()) return;
        phases_.enter(Phases::kPark, callers_);
        disturbOnce(r.weighted(mix_.epochEnds.data(), mix_.epochEnds.size()), r);
        if (!quiesce()) return;
        phases_.enter(Phases::kClose, callers_);
        const std::string held = leftHeld(r);
        if (!held.empty()) {
            ADD_FAILURE() << "after epoch " << epochs_ << " (" << watch_.elapsed() << " s into the run, seed "
                          << seed_ << "), a fresh client finds something held: " << held;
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
            card_.raiseHeadEvent(disturbance.what == Disturbance::kRemoval);
            break;
        case Disturbance::kReset:
            card_.resetDevice();
            break;
        case Disturbance::kLiveRestore:
            card_.restoreLive(r);
            break;
        case Disturbance::kFault:
            card_.fault(r);
            break;
        case Disturbance::kSuspend:
            if (card_.suspend(r, mix_.suspensionFaultPercent) && mix_.resumeChecks) freshWaitsTimeOut(r);
            break;
    }
}

// The card up and every head event it raised taken; false (with a failure) when it cannot be.
bool FpgaClientsRun::quiesce() {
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

void FpgaClientsRun::freshWaitsTimeOut(Random& r) {
    phases_.enter(Phases::kHold, callers_);
    {
        Busy busy(watch_, watch_[callers_], Doing::kAction, kActionResumeCheck);
        ++resumes_.checks;
        // A head event the driver takes meanwhile makes the fresh session stale; a fault taken late takes
        // the card down.
        const uint32_t generation = card_.device().getKovaGeneration();
        const std::string failed = freshWaits(r);
        if (card_.device().getKovaGeneration() != generation || card_.down()) {
            ++resumes_.excused;
        } else if (!failed.empty()) {
            // The first few in full; the summary counts them all.
            if (++resumes_.failed <= kReportedFailures)
                ADD_FAILURE() << "after a resume that kept its context (seed " << seed_ << ", "
                              << watch_.elapsed()
                              << " s into the run), with the callers held, a fresh client's calls failed: "
                              << failed;
        } else {
            ++resumes_.passed;
        }
    }
    phases_.enter(Phases::kRun, callers_);
}

std::string FpgaClientsRun::freshWaits(Random& r) {
    int32_t code = 0;
    auto file = harness().open(kKova, 0, &code);
    if (!file) return "its open answered " + std::to_string(code);
    // The personality the card has loaded: its configure downloads nothing.
    const auto loaded = card_.card().fpga().personality();
    const bool otherLoaded = loaded && loaded->signature == kOtherSignature;
    bool downloaded = false;
    int32_t s = configure(*file, otherLoaded ? checkOther_ : checkOwn_, &downloaded);
    if (s != 0) s = configure(*file, otherLoaded ? checkOwn_ : checkOther_, &downloaded);
    if (downloaded) ++resumes_.downloaded;
    std::string failed;
    if (s != 0) {
        failed = "its configure answered " + statusText(s);
    } else {
        bool timedOut = false;
        s = waitOnIrqs(*file, kUnassertedIrq, static_cast<uint32_t>(1 + r.below(5)), &timedOut);
        if (s != 0 || !timedOut)
            failed =
                "its short IRQ wait answered " + std::to_string(s) + (timedOut ? "" : " without timing out");
        s = deploy(*file, kCheckOwner, kFifos[0], *rings_[2 * callers_]);
        std::string fifo;
        if (s == -63082) {
            ++resumes_.fifoUntried;
        } else if (s != 0) {
            fifo = "its deploy of FIFO 0 answered " + std::to_string(s);
        } else if ((s = fifoCall(*file, codes::qokova_startFifo, kCheckOwner, kFifos[0])) != 0) {
            fifo = "its start of FIFO 0 answered " + std::to_string(s);
        } else {
            s = acquire(*file, kCheckOwner, kFifos[0], 2 * kRing, static_cast<uint32_t>(1 + r.below(5)),
                        &timedOut);
            if (s != 0 || !timedOut)
                fifo = "its short acquire of more than FIFO 0's ring answered " + std::to_string(s) +
                       (timedOut ? "" : " without timing out");
        }
        if (!fifo.empty()) failed += (failed.empty() ? "" : "; ") + fifo;
        // Its FIFO goes with the release.
        releasePersonality(*file, kCheckOwner, false);
    }
    harness().close(*file);
    return failed;
}

// A fresh client after the epoch, under both personalities in turn, in either order (a personality still
// held refuses the other signature's configure): it deploys every FIFO and maps both buffers at their
// largest, and after its unmaps neither buffer stays enabled on the card. What it found held, or "".
std::string FpgaClientsRun::leftHeld(Random& r) {
    Busy busy(watch_, watch_[callers_], Doing::kAction, kActionCheck);
    int32_t code = 0;
    auto file = harness().open(kKova, 0, &code);
    if (!file) return "its open answered " + std::to_string(code);
    std::string held;
    const bool ownFirst = r.chance(50);
    for (Personality* p : {ownFirst ? &checkOwn_ : &checkOther_, ownFirst ? &checkOther_ : &checkOwn_}) {
        const std::string name =
            p == &checkOwn_ ? "the loopback personality" : "the other signature's personality";
        const int32_t configured = configure(*file, *p);
        if (configured != 0) {
            held = "its configure of " + name + " answered " + statusText(configured);
            break;
        }
        for (uint32_t fifo : kFifos) {
            const int32_t s = deploy(*file, kCheckOwner, fifo, *rings_[2 * callers_ + fifo]);
            if (s != 0 && held.empty())
                held = "under " + name + ", its deploy of FIFO " + std::to_string(fifo) + " answered " +
                       statusText(s);
        }
        for (unsigned buffer = 0; buffer < 2; ++buffer) {
            auto mapping = harness().map(*file, kBuffers[buffer], kLargestBuffer, kMapAccess, &code);
            if (!mapping) {
                if (held.empty())
                    held = "under " + name + ", its mapping of buffer " + std::to_string(buffer) +
                           " at its largest was refused: " + mapRefusal(buffer, code);
                continue;
            }
            harness().unmap(*mapping);
        }
        hosthw::fpga::HmbBlock* block = card_.card().hmb();
        if (held.empty() && (block->firstEnabled() || block->secondEnabled()))
            held = "under " + name + ", a buffer stays enabled on the card after its last unmap";
        releasePersonality(*file, kCheckOwner, false);
        if (!held.empty()) break;
    }
    harness().close(*file);
    return held;
}

// What the watch adds about a caller: its second thread's call without a time-out, and for a close, what
// the card went through since the client's open.
std::string FpgaClientsRun::describe(size_t thread, const Activity& a) {
    if (thread >= callers_) return "";
    std::string text;
    if (const uint32_t parked = clients_[thread].parked.inCall())
        text = "; its second thread is in " + codeName(parked) + " without a time-out";
    if (static_cast<Doing>(a.doing.load()) != Doing::kClose || a.since.load() == 0) return text;
    const uint64_t opened = a.aux.load();
    return text + "; since its open the card raised " + std::to_string(card_.headEvents() - (opened >> 32)) +
           " head events and went through " +
           std::to_string(card_.replacements() - static_cast<uint32_t>(opened)) + " replacements";
}

}  // namespace fuzztest
