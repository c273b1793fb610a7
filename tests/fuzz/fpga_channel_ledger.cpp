/*
 * Keeps a ledger of DMA channel starts by client and FIFO, and uses the virtual card's bridge to
 * keep one chosen channel from stopping, so that the channel's data address can be checked against
 * the rings listed in rings_. Client threads wrap each start in a Starting, which stamps a serial
 * under lock_ and counts the start in flight until the Starting is destroyed; answered records the
 * latest start that got status 0. The disturbing thread calls disturb again and again. When
 * nothing is armed it arms a random channel; when one is armed it checks it and now and then
 * disarms it. report turns a finding into a test failure once per arm and kind, with the events
 * noted since arming.
 */
#include "tests/fuzz/fpga_channel_ledger.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "host/kal/dma_control.h"

namespace fuzztest {

// Both per-start tables hold one slot per client and FIFO, indexed client * kChannels + fifo, all
// zero at first.
ChannelLedger::ChannelLedger(FpgaCard& card, unsigned clients)
    : card_(card), clients_(clients), lastBegun_(clients * kChannels, 0), inFlight_(clients * kChannels, 0) {}

// Takes the next ledger serial, so the first start is 1 and 0 is left to mean none. It marks that
// serial as the client's latest begun on the FIFO before the start is made; inFlight stays raised
// until the destructor.
ChannelLedger::Starting::Starting(ChannelLedger& ledger, unsigned client, uint32_t fifo)
    : ledger_(ledger), client_(client), fifo_(fifo) {
    std::lock_guard<std::mutex> guard(ledger_.lock_);
    serial_ = ++ledger_.serial_;
    ledger_.lastBegun_[client_ * kChannels + fifo_] = serial_;
    ++ledger_.inFlight_[client_ * kChannels + fifo_];
}

// Only a start that answered 0 counts. The serial comparison means that if serial 5 answers after
// serial 7 has, serial 7 stays recorded.
void ChannelLedger::Starting::answered(int32_t status) {
    if (status != 0) return;
    std::lock_guard<std::mutex> guard(ledger_.lock_);
    // The latest begun of the starts that answered 0.
    if (serial_ > ledger_.lastAnswered0_[fifo_].serial) ledger_.lastAnswered0_[fifo_] = {client_, serial_};
}

// Drops the in-flight count whether or not answered was called.
ChannelLedger::Starting::~Starting() {
    std::lock_guard<std::mutex> guard(ledger_.lock_);
    --ledger_.inFlight_[client_ * kChannels + fifo_];
}

// Copies the FIFO's entries for every client under one lock, so check can compare consistent
// snapshots taken before and after its reads.
ChannelLedger::Seen ChannelLedger::seen(uint32_t fifo) {
    std::lock_guard<std::mutex> guard(lock_);
    Seen s;
    s.lastAnswered0 = lastAnswered0_[fifo];
    for (unsigned c = 0; c < clients_; ++c) {
        s.lastBegun.push_back(lastBegun_[c * kChannels + fifo]);
        s.inFlight.push_back(inFlight_[c * kChannels + fifo]);
    }
    return s;
}

void ChannelLedger::note(uint32_t fifo, const std::string& what, int32_t status) {
    const unsigned armed = armed_.load();
    // Nothing is noted while unarmed, or for a FIFO other than the armed one; kEveryFifo passes
    // for any armed FIFO.
    if (armed == kNone || (fifo != kEveryFifo && fifo != armed)) return;
    std::lock_guard<std::mutex> guard(lock_);
    constexpr size_t kKept = 10;
    // Keeps only the ten latest, dropping the oldest; a nonzero status is appended in parentheses.
    if (since_.size() == kKept) since_.erase(since_.begin());
    since_.push_back(what + (status != 0 ? " (" + std::to_string(status) + ")" : std::string()));
}

// Either checks the armed channel and disarms it with a 15 percent chance, or arms a new random
// channel and clears the noted events.
void ChannelLedger::disturb(Random& r) {
    if (armed()) {
        check();
        if (r.chance(15)) disarm();
        return;
    }
    const auto channel = static_cast<unsigned>(r.below(kChannels));
    {
        std::lock_guard<std::mutex> guard(lock_);
        since_.clear();
    }
    // A stop that fails most; a start whose link never shows ready, with a clean-up stop that fails or not.
    const uint64_t roll = r.below(100);
    // From one roll: below 60 the stop is only ignored, 60 to 89 both apply, and 90 or more only
    // hides the link-ready bit, so at least one hold is always set.
    stopIgnored_ = roll < 90;
    linkHidden_ = roll >= 60;
    card_.card().bridge().setStopIgnored(channel, stopIgnored_);
    card_.card().bridge().setLinkReadyHidden(channel, linkHidden_);
    // armed_ is stored only after the bridge holds are set. found_ is cleared so that each arm may
    // report each kind once.
    armed_.store(channel);
    armedSince_ = true;
    found_[0] = found_[1] = false;
    ++arms_;
}

// Releases both bridge holds on the armed channel before clearing armed_; when unarmed it does
// nothing.
void ChannelLedger::disarm() {
    if (!armed()) return;
    card_.card().bridge().setStopIgnored(armed_.load(), false);
    card_.card().bridge().setLinkReadyHidden(armed_.load(), false);
    armed_.store(kNone);
}

// Scans every client's ring for each FIFO. A ring for this FIFO that holds host gives its client.
// A hit in another FIFO's ring is named in otherFifo, the last such hit winning, and -1 is
// returned.
int ChannelLedger::ownerOf(const uint8_t* host, uint32_t fifo, std::string& otherFifo) const {
    for (size_t c = 0; c < rings_.size(); ++c) {
        for (uint32_t f = 0; f < rings_[c].size(); ++f) {
            const Memory* ring = rings_[c][f];
            if (ring == nullptr || host < ring->data() || host >= ring->data() + ring->size()) continue;
            if (f == fifo) return static_cast<int>(c);
            otherFifo = "client " + std::to_string(c) + "'s ring for FIFO " + std::to_string(f);
        }
    }
    return -1;
}

void ChannelLedger::check() {
    if (!armed()) return;
    const uint32_t fifo = armed_.load();
    const Seen before = seen(fifo);
    hosthw::bridge::Bridge& bridge = card_.card().bridge();
    // The address is judged only if the channel ran throughout, from before it was read until after its
    // memory was looked up: a client's stop meanwhile may give the pages back, rightly. Each start fetches
    // a chunk, so an unchanged count with the channel running at both ends rules out a stop between.
    const uint64_t fetched = bridge.channelState(fifo).chunksFetched;
    const uint64_t bus = bridge.channelDataAddress(fifo);
    const auto ranThroughout = [&bridge, fifo, fetched] {
        const hosthw::bridge::ChannelState now = bridge.channelState(fifo);
        return now.running && now.chunksFetched == fetched;
    };
    ++checks_;
    // A zero address is taken as no data moving, so only non-zero reads count toward running_.
    if (bus == 0) return;
    ++running_;
    // Maps the bus address to the live host memory that covers it; null means no live allocation
    // does.
    const uint8_t* host = hostkal::dma::resolve(bus, 1);
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(bus));
    const std::string channel = "FIFO " + std::to_string(fifo) + "'s channel, kept from stopping (" +
                                (stopIgnored_ ? linkHidden_ ? "its stop ignored, its link-ready bit hidden"
                                                            : "its stop ignored"
                                              : "its link-ready bit hidden") +
                                "), moves data at bus address " + address;
    if (host == nullptr) {
        if (!ranThroughout()) return;
        report(true, channel + ", in no live memory: its pages were given back while it runs");
        return;
    }
    std::string other;
    const int owner = ownerOf(host, fifo, other);
    if (owner < 0) {
        if (!ranThroughout()) return;
        report(true, channel + ", in " + (other.empty() ? std::string("memory of no client's ring") : other) +
                         ", not in a ring pinned for that FIFO");
        return;
    }
    // The owner counts as having started the channel if the latest start that answered 0 was its
    // own, if it began a start after that one, or if one of its starts is still in flight.
    const auto started = [owner](const Seen& s) {
        return (s.lastAnswered0.serial != 0 && s.lastAnswered0.client == static_cast<unsigned>(owner)) ||
               s.lastBegun[owner] > s.lastAnswered0.serial || s.inFlight[owner] > 0;
    };
    if (started(before)) return;
    // A start of the client's that began while the channel was read may have started it.
    const Seen after = seen(fifo);
    // A new start begun between the snapshots, or one still in flight, may have started the
    // channel, so nothing is reported.
    if (after.lastBegun[owner] != before.lastBegun[owner] || after.inFlight[owner] > 0) return;
    if (!ranThroughout()) return;
    const std::string last = before.lastAnswered0.serial == 0
                                 ? std::string("no start on it answered 0")
                                 : "the last start on it that answered 0 was client " +
                                       std::to_string(before.lastAnswered0.client) + "'s";
    report(false, channel + ", in client " + std::to_string(owner) + "'s ring, which that client did not start (" +
                      last + ", and client " + std::to_string(owner) + " began none since)");
}

void ChannelLedger::report(bool pages, const std::string& text) {
    // Once an arm; the first few arms of each kind in full, the summary counts them all.
    if (found_[pages ? 0 : 1]) return;
    found_[pages ? 0 : 1] = true;
    // firstFound_ stays negative until the first finding of its kind, then holds the run's elapsed
    // seconds at that finding.
    if (firstFound_[pages ? 0 : 1] < 0) firstFound_[pages ? 0 : 1] = card_.watch().elapsed();
    // The counter counts every finding, but only the first kReported of each kind get a full
    // failure message.
    if ((pages ? givenBack_ : notStarted_).fetch_add(1) >= kReported) return;
    std::string since;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const std::string& what : since_) since += (since.empty() ? "" : ", ") + what;
    }
    ADD_FAILURE() << text << "; since it was armed (the last few): " << (since.empty() ? "nothing noted" : since)
                  << (pages ? ": expected a FIFO's pages to stay pinned while its channel runs (a stop, a "
                              "start's clean-up stop or a destruction that fails keeps the FIFO counted as "
                              "running, with its ring)"
                            : ": expected no client's ring served by a channel it did not start (a FIFO whose "
                              "stop failed stays out of every other client's use)")
                  << " (seed " << card_.watch().seed() << ", " << card_.watch().elapsed() << " s into the run)";
}

// Empty when nothing was ever armed. Otherwise it gives the counts of arms, checks, running checks
// and findings, then the time of the first finding of each kind seen.
std::string ChannelLedger::summary() const {
    if (arms_ == 0) return "";
    char text[300];
    std::snprintf(text, sizeof text,
                  "; channels kept from stopping: %" PRIu64 " arms, %" PRIu64 " channel checks (%" PRIu64
                  " running; arms that found: %" PRIu64 " pages given back, %" PRIu64 " a ring served not started)",
                  arms_, checks_, running_, givenBack_.load(), notStarted_.load());
    std::string found = text;
    for (int kind = 0; kind < 2; ++kind) {
        if (firstFound_[kind] < 0) continue;
        std::snprintf(text, sizeof text, "; first %s at %.2f s", kind == 0 ? "pages given back" : "ring not started",
                      firstFound_[kind]);
        found += text;
    }
    return found;
}

}  // namespace fuzztest
