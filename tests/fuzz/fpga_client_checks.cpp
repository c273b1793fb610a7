// The checks of the FPGA clients' runs that hold the callers (fpga_clients.h): after a resume, after a
// requested download, and at the end of each epoch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "core/fpga/session/device_context.h"
#include "core/fpga/session/kova_session.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "tests/fuzz/fpga_clients.h"

namespace fuzztest {

namespace {

namespace codes = nVEXAK000::nIoctl::nCodes;

constexpr int32_t kIrqHandlerDisabled = -52010;  // what an IRQ wait answers without an enabled handler

// A status of a record, with what it means when something is left held.
std::string heldStatusText(int32_t status) {
    switch (status) {
        case -61141:
            return "-61141 (a personality of the other signature is in use)";
        case -63082:
            return "-63082 (another session holds the FIFO)";
    }
    return std::to_string(status);
}

// A refused mapping (the layer's code), with what it means when something is left held.
std::string heldMapRefusal(unsigned buffer, int32_t code) {
    if (buffer == 0 && code == -51150)
        return "-51150 (larger than the first buffer: a smaller mapping of it is left)";
    if (buffer == 1 && code == -51001) return "-51001 (the second buffer is still mapped)";
    return std::to_string(code);
}

std::string answerText(int32_t status, bool timedOut) {
    if (status == 0) return timedOut ? "timed out" : "answered 0 without timing out";
    return "answered " + std::to_string(status) +
           (status == AbortLedger::kDrainCode ? " (a drain's abort)" : "");
}

// What a short wait of the fresh client after a resume must answer, given what stood (fifo: an acquire,
// which a client's abort reaches only on the FIFOs it aborted, and a release of the FIFO ends): "" when it
// did, else what was expected.
std::string expectedAfterResume(AbortLedger::Standing standing, bool fifo, int32_t status, bool timedOut) {
    const bool timeout = status == 0 && timedOut;
    switch (standing) {
        case AbortLedger::Standing::kNone:
            return timeout ? "" : "expected it to time out";
        case AbortLedger::Standing::kAbort:
            if (status == AbortLedger::kClientAbort || (fifo && timeout)) return "";
            return fifo ? "expected it to fail with the abort that stood (-50405) or time out"
                        : "expected it to fail with the abort that stood (-50405)";
        case AbortLedger::Standing::kUnknown:
            return status == AbortLedger::kDrainCode ? "expected no drain's abort once the drain had ended"
                                                     : "";
    }
    return "";
}

}  // namespace

wqtkova::AtomicKovaSession& FpgaClientsRun::sessionOf(const hostharness::File& file) {
    return *static_cast<wqtkova::AtomicKovaSession*>(static_cast<nVEXAK000::nQOAPAL000::tSession*>(file.session));
}

std::vector<unsigned> FpgaClientsRun::liveClients() {
    std::vector<unsigned> live;
    for (unsigned i = 0; i < callers_; ++i) {
        if (!clients_[i].file) continue;
        wqtkova::AtomicKovaSession& session = sessionOf(*clients_[i].file);
        if (session.contextLives() && session.getSession().getPoisonCode() == 0) live.push_back(i);
    }
    return live;
}

std::function<bool()> FpgaClientsRun::unchangedFromNow() {
    const uint32_t generation = card_.device().getKovaGeneration();
    const uint32_t replacements = card_.replacements();
    return [this, generation, replacements] {
        return card_.device().getKovaGeneration() == generation && card_.replacements() == replacements &&
               !card_.down();
    };
}

// ---- After a resume -----------------------------------------------------------------------------------

void FpgaClientsRun::freshWaitsTimeOut(Random& r) {
    phases_.enter(Phases::kHold, threads_);
    {
        Busy busy(watch_, watch_[threads_], Doing::kAction, kActionResumeCheck);
        ++resumes_.checks;
        // The IRQ abort is the whole context's: one a client set (before the suspension or after the
        // resume) stands for every client until its own end.
        const AbortLedger::Standing standing = aborts_.standing();
        if (standing == AbortLedger::Standing::kAbort) ++resumes_.aborted;
        if (standing == AbortLedger::Standing::kUnknown) ++resumes_.unknown;
        // A head event the driver takes meanwhile makes the fresh session stale; a fault taken late takes
        // the card down.
        const uint32_t generation = card_.device().getKovaGeneration();
        const std::string failed = freshWaits(r, standing);
        if (card_.device().getKovaGeneration() != generation || card_.down()) {
            ++resumes_.excused;
        } else if (!failed.empty()) {
            // The first few in full; the summary counts them all.
            if (++resumes_.failed <= kReportedFailures)
                ADD_FAILURE() << "after a resume that kept its context (seed " << seed_ << ", "
                              << watch_.elapsed() << " s into the run), with the callers held and "
                              << AbortLedger::name(standing) << ", a fresh client's calls failed: " << failed;
        } else {
            ++resumes_.passed;
        }
    }
    phases_.enter(Phases::kRun, threads_);
}

int32_t FpgaClientsRun::configureLoaded(const hostharness::File& file, bool* downloaded) {
    const auto loaded = card_.card().fpga().personality();
    const bool otherLoaded = loaded && loaded->signature == kOtherSignature;
    int32_t s = configure(file, otherLoaded ? checkOther_ : checkOwn_, downloaded);
    if (s != 0) s = configure(file, otherLoaded ? checkOwn_ : checkOther_, downloaded);
    return s;
}

std::string FpgaClientsRun::freshWaits(Random& r, AbortLedger::Standing standing) {
    int32_t code = 0;
    auto file = harness().open(kKova, 0, &code);
    if (!file) return "its open answered " + std::to_string(code);
    bool downloaded = false;
    int32_t s = configureLoaded(*file, &downloaded);
    if (downloaded) ++resumes_.downloaded;
    std::string failed;
    if (s != 0) {
        failed = "its configure answered " + heldStatusText(s);
    } else {
        bool timedOut = false;
        s = waitOnIrqs(*file, kUnassertedIrq, static_cast<uint32_t>(1 + r.below(5)), &timedOut);
        std::string expected = expectedAfterResume(standing, false, s, timedOut);
        if (!expected.empty()) failed = "its short IRQ wait " + answerText(s, timedOut) + ": " + expected;
        s = deploy(*file, kCheckOwner, kFifos[0], *rings_[2 * callers_]);
        std::string fifo;
        if (s == -63082) {
            ++resumes_.fifoUntried;
        } else if (s != 0) {
            fifo = "its deploy of FIFO 0 answered " + std::to_string(s);
        } else if ((s = startFifo(callers_, *file, kCheckOwner, kFifos[0])) != 0) {
            fifo = "its start of FIFO 0 answered " + std::to_string(s);
        } else {
            s = acquire(*file, kCheckOwner, kFifos[0], 2 * kRing, static_cast<uint32_t>(1 + r.below(5)),
                        &timedOut);
            expected = expectedAfterResume(standing, true, s, timedOut);
            if (!expected.empty())
                fifo = "its short acquire of more than FIFO 0's ring " + answerText(s, timedOut) + ": " +
                       expected;
        }
        if (!fifo.empty()) failed += (failed.empty() ? "" : "; ") + fifo;
        // Its FIFO goes with the release.
        releasePersonality(*file, kCheckOwner, false);
    }
    harness().close(*file);
    return failed;
}

// ---- After a requested download -----------------------------------------------------------------------

bool FpgaClientsRun::actAsFresh(bool other, std::optional<hostharness::File>& fresh,
                                const hostharness::File*& file, Personality*& image, std::string& who) {
    fresh = harness().open(kKova, 0);
    if (!fresh) return false;
    file = &*fresh;
    image = other ? &checkOther_ : &checkOwn_;
    who = "a fresh session, which never configured,";
    return true;
}

void FpgaClientsRun::downloadCheck(Random& r) {
    phases_.enter(Phases::kHold, threads_);
    {
        Busy busy(watch_, watch_[threads_], Doing::kAction, kActionDownloadCheck);
        // The parked waits hear only the IRQ raised here, and no interrupt writes the IRQ mask meanwhile.
        const FpgaCard::QuietInterrupts quiet(card_);
        wqtkova::AtomicKovaDeviceContext* context = card_.device().getFpgaContext();
        if (context != nullptr && !card_.down()) downloadBeside(r, *context);
    }
    phases_.enter(Phases::kRun, threads_);
}

void FpgaClientsRun::downloadBeside(Random& r, wqtkova::AtomicKovaDeviceContext& context) {
    // Who holds a personality, as the driver counts it: the callers are held, nothing changes it meanwhile.
    std::vector<unsigned> holders, without;
    for (unsigned i : liveClients())
        (sessionOf(*clients_[i].file).getSession().getOwnPersonalities() > 0 ? holders : without).push_back(i);
    // The downloader: a holder, a client that holds none (never configured, or gave its personality
    // back), or a fresh session.
    const uint64_t roll = r.below(100);
    std::optional<hostharness::File> fresh;
    const hostharness::File* file = nullptr;
    std::string who;
    bool holds = false;
    Personality* image = nullptr;
    // The loaded personality's image most: the other's makes the next configures program again.
    const bool other = r.chance(30);
    if (roll < 40 && !holders.empty()) {
        const unsigned i = holders[r.below(holders.size())];
        file = &*clients_[i].file;
        image = other ? &clients_[i].other : &clients_[i].own;
        who = "client " + std::to_string(i) + ", which holds a personality,";
        holds = true;
        ++downloadChecks_.byHolder;
    } else if (roll < 75 && !without.empty()) {
        const unsigned i = without[r.below(without.size())];
        file = &*clients_[i].file;
        image = other ? &clients_[i].other : &clients_[i].own;
        who = "client " + std::to_string(i) + ", which holds no personality,";
        ++downloadChecks_.byNone;
    } else {
        if (!actAsFresh(other, fresh, file, image, who)) return;
        ++downloadChecks_.byFresh;
    }
    std::string holderNames;
    for (unsigned i : holders)
        holderNames += (holderNames.empty() ? "client " : ", client ") + std::to_string(i);
    // The holders' IRQ waits without a time-out that wait in the driver now.
    std::vector<unsigned> parked;
    for (unsigned i : holders) {
        const Parked& p = clients_[i].parked;
        if (p.active() && p.code() == codes::qokova_waitOnIrqs && !p.returned() && p.settled())
            parked.push_back(i);
    }
    const bool enabledBefore = context.irqHandler.isEnabled();
    // The parked waits could hear the IRQ before the download: the logic has it unmasked and enabled (an
    // earlier programming may have left them deaf already, which this download is not to answer for).
    hosthw::fpga::PersonalityBlock& logic = card_.card().personality();
    const bool heardBefore = logic.irqEnabled() && (logic.irqMask() & kUnassertedIrq) != 0;
    // A head event or a late fault meanwhile changes what the sessions hold.
    const std::function<bool()> judged = unchangedFromNow();
    const uint64_t programmings = card_.card().fpga().counters().starts;
    const int32_t s = download(*file, *image);
    const bool programmed = card_.card().fpga().counters().starts != programmings;
    if (programmed) ++downloadChecks_.programmed;
    const std::string what = "a requested download by " + who + " of the " +
                             (other ? "other signature's" : "loopback personality's") + " image (answered " +
                             std::to_string(s) + ")";
    const std::string where = " (seed " + std::to_string(seed_) + ", " + std::to_string(watch_.elapsed()) +
                              " s into the run; holders: " + (holderNames.empty() ? "none" : holderNames) +
                              ")";
    bool othersHold = false;
    for (unsigned i : holders) othersHold |= file != &*clients_[i].file;
    if (!holds && othersHold && programmed && judged() &&
        ++downloadChecks_.programmedUnder <= kReportedFailures)
        ADD_FAILURE() << what << " programmed the FPGA while another session held a personality: expected it "
                      << "to program nothing and answer the in-use status" << where;
    if (enabledBefore && !holders.empty() && judged()) {
        // A poll: the handler's state, whatever the IRQs.
        const unsigned holder = holders[0];
        const int32_t poll = waitOnIrqs(*clients_[holder].file, kUnassertedIrq, 0);
        if (poll == kIrqHandlerDisabled && judged() && ++downloadChecks_.disabled <= kReportedFailures)
            ADD_FAILURE() << "after " << what << ", holder client " << holder << "'s IRQ poll answered "
                          << poll << " (its IRQ handler disabled): expected a download, failed or not, to "
                          << "leave the IRQ path enabled as it found it" << where;
    }
    if (enabledBefore && heardBefore && !parked.empty() && downloadChecks_.deaf == 0 && judged()) {
        ++downloadChecks_.withParked;
        const std::string deaf = raiseForParked(parked);
        if (!deaf.empty() && judged()) {
            ++downloadChecks_.deaf;
            ADD_FAILURE() << "after " << what << ", the IRQ wait without a time-out that " << deaf
                          << " parked before it neither ended nor heard IRQ 3 raised after it, within "
                          << Watch::faultLimit() << " s: expected the download to end it or the wait to hear "
                          << "the new image (reported once a run)" << where;
        }
    }
    if (fresh) harness().close(*fresh);
}

std::string FpgaClientsRun::raiseForParked(const std::vector<unsigned>& parked) {
    card_.card().raiseIrq(kUnassertedIrq);
    const auto deadline = Clock::now() + std::chrono::seconds(Watch::faultLimit());
    const auto allReturned = [&] {
        for (unsigned i : parked)
            if (!clients_[i].parked.returned()) return false;
        return true;
    };
    while (!allReturned() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::string left;
    for (unsigned i : parked)
        if (!clients_[i].parked.returned()) left += (left.empty() ? "client " : ", client ") + std::to_string(i);
    // Acknowledged, so that no later wait on it hears this one.
    card_.card().personality().write(hosthw::fpga::PersonalityBlock::kIrqStatus, 4, kUnassertedIrq);
    return left;
}

std::string FpgaClientsRun::downloadSummary() const {
    const DownloadCounts& d = downloadChecks_;
    if (d.byHolder + d.byNone + d.byFresh == 0) return "";
    char text[300];
    std::snprintf(text, sizeof text,
                  "; download checks by a holder/a client holding none/a fresh session: %" PRIu64 "/%" PRIu64
                  "/%" PRIu64 " (%" PRIu64 " programmed, %" PRIu64 " with parked waits; failed: %" PRIu64
                  " programmed under a holder, %" PRIu64 " handler disabled, %" PRIu64 " waits deaf)",
                  d.byHolder, d.byNone, d.byFresh, d.programmed, d.withParked, d.programmedUnder, d.disabled,
                  d.deaf);
    return text;
}

// ---- After a configure or a requested download that replaces the image --------------------------------

void FpgaClientsRun::replaceCheck(Random& r, bool download) {
    phases_.enter(Phases::kHold, threads_);
    {
        Busy busy(watch_, watch_[threads_], Doing::kAction, kActionReplaceCheck);
        // The parked waits hear only the IRQ raised here, and no interrupt writes the IRQ mask meanwhile.
        const FpgaCard::QuietInterrupts quiet(card_);
        // A wait left parked stays so: reported once a run.
        const bool leftParked = replaceChecks_.leftParked + downloadReplaceChecks_.leftParked != 0;
        if (card_.device().getFpgaContext() != nullptr && !card_.down() && !leftParked) replaceBeside(r, download);
    }
    phases_.enter(Phases::kRun, threads_);
}

bool FpgaClientsRun::pickReplacer(Random& r, bool download, const std::vector<unsigned>& live,
                                  std::optional<hostharness::File>& fresh, Replacer& replacer) {
    const auto loaded = card_.card().fpga().personality();
    const bool other = !(loaded && loaded->signature == kOtherSignature);
    const std::string image = other ? " of the other signature's image" : " of the loopback personality's image";
    // A download goes only by the holder of the only personality, or with no holder at all: the holders
    // give theirs back, but for the one kept when the holder downloads.
    const bool byHolder = download && r.chance(50);
    // The holder kept: one with its own IRQ wait parked half the time there is one (its wait may keep
    // listening).
    std::vector<unsigned> holders, parkedHolders;
    for (unsigned i : live) {
        if (sessionOf(*clients_[i].file).getSession().getOwnPersonalities() == 0) continue;
        holders.push_back(i);
        const Parked& p = clients_[i].parked;
        if (p.active() && p.code() == codes::qokova_waitOnIrqs && !p.returned()) parkedHolders.push_back(i);
    }
    const std::vector<unsigned>& keepFrom = !parkedHolders.empty() && r.chance(50) ? parkedHolders : holders;
    const int keep = byHolder && !keepFrom.empty() && r.chance(75)
                         ? static_cast<int>(keepFrom[r.below(keepFrom.size())])
                         : -1;
    const bool release = download || r.chance(75);
    std::vector<unsigned> gaveBack, without;
    for (unsigned i : live) {
        wqtkova::AtomicKovaSession& session = sessionOf(*clients_[i].file);
        // The one kept holds a single personality: the only one.
        const int32_t left = static_cast<int>(i) == keep ? 1 : 0;
        if (session.getSession().getOwnPersonalities() > left && release) {
            for (int n = 0; n < 16 && session.getSession().getOwnPersonalities() > left; ++n)
                releasePersonality(*clients_[i].file, 0, false);
            if (left == 0) gaveBack.push_back(i);
        }
        if (session.getSession().getOwnPersonalities() == 0) without.push_back(i);
    }
    if (keep >= 0) {
        KovaClient& c = clients_[static_cast<unsigned>(keep)];
        replacer = {&*c.file, other ? &c.other : &c.own,
                    "client " + std::to_string(keep) + ", which holds the only personality,", keep, true};
    } else if (!byHolder && !without.empty() && r.chance(70)) {
        const unsigned i = without[r.below(without.size())];
        const bool gave = std::find(gaveBack.begin(), gaveBack.end(), i) != gaveBack.end();
        replacer = {&*clients_[i].file, other ? &clients_[i].other : &clients_[i].own,
                    "client " + std::to_string(i) +
                        (gave ? ", which had just given its personality back," : ", which held no personality,"),
                    static_cast<int>(i), false};
    } else {
        replacer = {};
        if (!actAsFresh(other, fresh, replacer.file, replacer.image, replacer.who)) return false;
        // The fresh session takes the loaded personality first (which downloads nothing): the only one, as
        // the others gave theirs back.
        if (byHolder) {
            bool downloaded = false;
            if (configure(*fresh, other ? checkOwn_ : checkOther_, &downloaded) != 0 || downloaded) return false;
            replacer.holds = true;
            replacer.who = "a fresh session, which holds the only personality (the loaded one),";
        }
    }
    replacer.who += image;
    // A session with a mapping may not download.
    if (download && replacer.owner >= 0)
        for (unsigned buffer = 0; buffer < 2; ++buffer) unmap(static_cast<unsigned>(replacer.owner), buffer);
    return true;
}

void FpgaClientsRun::replaceBeside(Random& r, bool download) {
    ReplaceCounts& n = download ? downloadReplaceChecks_ : replaceChecks_;
    ++n.checks;
    const std::function<bool()> judged = unchangedFromNow();
    // The clients whose session is live: some park an IRQ wait (where none is parked yet).
    const std::vector<unsigned> live = liveClients();
    for (unsigned i : live) {
        KovaClient& c = clients_[i];
        c.parked.reap();
        if (!c.parked.active() && r.chance(60)) park(c, false, ownerOf(i, r));
    }
    // Under the check's own watch.
    for (unsigned i : live) {
        const Parked& p = clients_[i].parked;
        while (p.active() && !p.settled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The replacer; the holders give their personalities back (most often, or for a download always), so
    // that the image not loaded may come.
    std::optional<hostharness::File> fresh;
    Replacer replacer;
    if (!pickReplacer(r, download, live, fresh, replacer)) {
        if (fresh) harness().close(*fresh);
        return;
    }
    // The waits parked on the image that may be replaced: every client's, the replacer's own too. A parking
    // thread may wait in the driver a while before its wait parks on its IRQ node: judged only once the
    // context counts each of them as parked (no other IRQ wait is in flight meanwhile).
    wqtkova::AtomicKovaDeviceContext* context = card_.device().getFpgaContext();
    if (context == nullptr) {
        if (fresh) harness().close(*fresh);
        return;
    }
    std::vector<unsigned> parked;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        parked.clear();
        for (unsigned i : live) {
            const Parked& p = clients_[i].parked;
            if (p.active() && p.code() == codes::qokova_waitOnIrqs && !p.returned()) parked.push_back(i);
        }
        if (context->irqWaiters.load() == static_cast<int32_t>(parked.size())) break;
        if (Clock::now() >= deadline) {
            ++n.unsettled;
            parked.clear();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The holder of the only personality may keep its own waits listening on the new image: not judged.
    const auto own = std::find(parked.begin(), parked.end(), static_cast<unsigned>(replacer.owner));
    if (download && replacer.holds && own != parked.end()) {
        parked.erase(own);
        ++holdersOwnParked_;
    }
    const uint64_t programmings = card_.card().fpga().counters().starts;
    const int32_t s = download ? this->download(*replacer.file, *replacer.image)
                               : configure(*replacer.file, *replacer.image);
    const bool programmed = card_.card().fpga().counters().starts != programmings;
    if (programmed) {
        ++n.replaced;
        if (download) ++(replacer.holds ? replacedByHolder_ : replacedByNone_);
    }
    if (programmed && !parked.empty() && judged()) {
        ++n.withParked;
        const std::string left = raiseForParked(parked);
        std::string heard;
        for (unsigned i : parked) {
            const Parked& p = clients_[i].parked;
            ++n.waits;
            if (p.returned() && p.answer() == 0) {
                heard += (heard.empty() ? "" : "; ") + ("client " + std::to_string(i) + "'s answered 0 with IRQs " +
                                                       hex(p.asserted()) + " asserted");
            }
        }
        const std::string what = (download ? "a requested download by " : "a configure by ") + replacer.who +
                                 " which " + (download ? "programmed it" : "downloaded it") + " (answered " +
                                 std::to_string(s) + ")";
        const std::string where = " (seed " + std::to_string(seed_) + ", " + std::to_string(watch_.elapsed()) +
                                  " s into the run)";
        const std::string ender = download ? "the download" : "the configure";
        if (!heard.empty() && judged() && ++n.heard <= kReportedFailures)
            ADD_FAILURE() << "after " << what << ", an IRQ wait without a time-out parked on the replaced "
                          << "image heard IRQ 3 raised on the new one: " << heard << "; expected " << ender
                          << " to end the waits parked on the old image with a code before it enabled the new "
                          << "image's IRQs" << (download && replacer.holds ? " (the downloader's own aside)" : "")
                          << where;
        if (!left.empty() && judged()) {
            ++n.leftParked;
            ADD_FAILURE() << "after " << what << ", the IRQ wait without a time-out that " << left
                          << " parked on the replaced image had not ended " << Watch::faultLimit()
                          << " s after IRQ 3 was raised on the new one: expected " << ender
                          << " to end it with a code (reported once a run)" << where;
        }
    }
    if (fresh) harness().close(*fresh);
}

std::string FpgaClientsRun::replaceSummary() const {
    std::string summary;
    char text[360];
    for (const bool download : {false, true}) {
        const ReplaceCounts& n = download ? downloadReplaceChecks_ : replaceChecks_;
        if (n.checks == 0) continue;
        std::snprintf(text, sizeof text,
                      "; replace checks %s: %" PRIu64 " (%" PRIu64 " programmed, %" PRIu64
                      " beside parked waits, %" PRIu64 " waits judged, %" PRIu64
                      " not judged as the waits did not park; failed: %" PRIu64 " heard the new image, %" PRIu64
                      " left parked)",
                      download ? "by a requested download" : "by a configure", n.checks, n.replaced, n.withParked,
                      n.waits, n.unsettled, n.heard, n.leftParked);
        summary += text;
        if (!download) continue;
        std::snprintf(text, sizeof text,
                      " (programmed by a session holding none/the holder of the only personality: %" PRIu64
                      "/%" PRIu64 ", %" PRIu64 " with that holder's own wait parked)",
                      replacedByNone_, replacedByHolder_, holdersOwnParked_);
        summary += text;
    }
    return summary;
}

// ---- At the end of an epoch ---------------------------------------------------------------------------

// A fresh client after the epoch, under both personalities in turn, in either order (a personality still
// held refuses the other signature's configure): it deploys every FIFO and maps both buffers at their
// largest, and after its unmaps neither buffer stays enabled on the card. What it found held, or "".
std::string FpgaClientsRun::leftHeld(Random& r) {
    Busy busy(watch_, watch_[threads_], Doing::kAction, kActionCheck);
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
            held = "its configure of " + name + " answered " + heldStatusText(configured);
            break;
        }
        for (uint32_t fifo : kFifos) {
            const int32_t s = deploy(*file, kCheckOwner, fifo, *rings_[2 * callers_ + fifo]);
            if (s != 0 && held.empty())
                held = "under " + name + ", its deploy of FIFO " + std::to_string(fifo) + " answered " +
                       heldStatusText(s);
        }
        for (unsigned buffer = 0; buffer < 2; ++buffer) {
            auto mapping = harness().map(*file, kBuffers[buffer], kLargestBuffer, kMapAccess, &code);
            if (!mapping) {
                if (held.empty())
                    held = "under " + name + ", its mapping of buffer " + std::to_string(buffer) +
                           " at its largest was refused: " + heldMapRefusal(buffer, code);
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

}  // namespace fuzztest
