/*
 * Keeps per-client, per-FIFO counts of the calls that may change a FIFO, and the claim a
 * successful start made, then judges the FIFO's bridge channel and later calls' answers against
 * that claim. A start takes a mark and, after returning 0, passes it to claim, which records the
 * claim only when no other call of the client's own on that FIFO ran beside the start.
 * checkChannel and checkAnswer fetch the claim through stands, which holds only while no Anyone
 * call, replacement, suspension, head event or own call on the FIFO began since. Each kind of
 * finding is reported in full at most five times.
 */
#include "tests/fuzz/fpga_fifo_ledger.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "host/kal/dma_control.h"

namespace fuzztest {

// Counts a begun call on the one FIFO named, or on each FIFO for kEveryFifo; the destructor counts
// it ended, so a call in flight keeps begun one above ended.
FifoLedger::Own::Own(FifoLedger& ledger, unsigned client, uint32_t fifo)
    : ledger_(ledger), client_(client), fifo_(fifo) {
    for (uint32_t f = 0; f < kFifos; ++f)
        if (fifo_ == kEveryFifo || f == fifo_) ledger_.own(client_, f).begun.fetch_add(1);
}

FifoLedger::Own::~Own() {
    for (uint32_t f = 0; f < kFifos; ++f)
        if (fifo_ == kEveryFifo || f == fifo_) ledger_.own(client_, f).ended.fetch_add(1);
}

// own_ and claimOf_ each hold one slot per client and FIFO at client * kFifos + fifo; with two
// FIFOs, client 1's FIFO 0 is slot 2.
FifoLedger::FifoLedger(FpgaCard& card, unsigned clients)
    : card_(card), own_(new Counters[clients * kFifos]), claimOf_(clients * kFifos) {}

FifoLedger::Mark FifoLedger::mark(unsigned client, uint32_t fifo) const {
    // The ended counts first: whatever begins after them shows in the begun counts.
    Mark m{};
    m.anyoneEnded = anyoneEnded_.load();
    m.replaced = card_.replaced();
    m.suspended = card_.suspended();
    m.headEvents = card_.headEvents();
    m.ownEnded = own(client, fifo).ended.load();
    return m;
}

void FifoLedger::claim(unsigned client, uint64_t owner, uint32_t fifo, const Mark& mark) {
    // Another call of the client's own on the FIFO ran beside the start: the start may not be the last
    // word on it.
    const uint64_t begun = own(client, fifo).begun.load();
    // With 7 own calls ended at the mark, begun must be 8, the start alone; a 9 means another own
    // call began, and nothing is recorded, while any older claim stops standing because begun has
    // moved past its ownBegun.
    if (begun != mark.ownEnded + 1) return;
    std::lock_guard<std::mutex> guard(lock_);
    Claim& claim = claimOf_[client * kFifos + fifo];
    claim.made = true;
    claim.owner = owner;
    claim.mark = mark;
    claim.ownBegun = begun;
    claim.at = card_.watch().elapsed();
    // Ids rise from 1 across all clients, so a slot whose id is 0 never held a claim.
    claim.id = claims_.fetch_add(1) + 1;
}

uint64_t FifoLedger::claimBefore(unsigned client, uint32_t fifo) {
    std::lock_guard<std::mutex> guard(lock_);
    return claimOf_[client * kFifos + fifo].id;
}

bool FifoLedger::stands(unsigned client, uint64_t owner, uint32_t fifo, Claim& claim) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copied under the lock so the claim is read whole while claim() may be rewriting that
        // slot.
        claim = claimOf_[client * kFifos + fifo];
    }
    if (!claim.made || claim.owner != owner) return false;
    const Mark& m = claim.mark;
    // Each count now is a begun count and each in the mark an ended count, so they are equal only
    // if nothing was in flight at the mark and nothing began after it.
    return anyoneBegun_.load() == m.anyoneEnded && card_.replacements() == m.replaced &&
           card_.suspensions() == m.suspended && card_.headEvents() == m.headEvents &&
           own(client, fifo).begun.load() == claim.ownBegun;
}

std::string FifoLedger::ringOf(const uint8_t* host) const {
    for (size_t c = 0; c < rings_.size(); ++c) {
        for (uint32_t f = 0; f < rings_[c].size(); ++f) {
            const Memory* ring = rings_[c][f];
            if (ring != nullptr && host >= ring->data() && host < ring->data() + ring->size())
                return "client " + std::to_string(c) + "'s ring for FIFO " + std::to_string(f);
        }
    }
    return "";
}

void FifoLedger::checkChannel(unsigned client, uint64_t owner, uint32_t fifo, const std::string& when) {
    Claim claim;
    if (!stands(client, owner, fifo, claim)) return;
    // A bus address of 0 is judged below as a channel that does not run.
    const uint64_t bus = card_.card().bridge().channelDataAddress(fifo);
    const uint8_t* host = bus != 0 ? hostkal::dma::resolve(bus, 1) : nullptr;
    // Judged only when nothing that may have changed the FIFO began while the channel was read.
    Claim again;
    // The same id also rules out a newer claim made between the two reads.
    if (!stands(client, owner, fifo, again) || again.id != claim.id) return;
    checks_.fetch_add(1);
    if (bus == 0) {
        report(Found::kStopped, client, fifo, claim, when + ", its bridge channel does not run");
        return;
    }
    const Memory* own = rings_[client][fifo];
    // The address inside the client's own ring is the expected case and passes.
    if (host != nullptr && host >= own->data() && host < own->data() + own->size()) return;
    const std::string whose = host != nullptr ? ringOf(host) : "";
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(bus));
    report(Found::kRing, client, fifo, claim,
           when + ", its bridge channel moves data at bus address " + address + ", in " +
               (whose.empty() ? std::string(host != nullptr ? "memory of no client's ring" : "no live memory")
                              : whose) +
               ", not in its own ring");
}

void FifoLedger::checkAnswer(unsigned client, uint64_t owner, uint32_t fifo, uint64_t claimBefore,
                             const std::string& call, int32_t status) {
    // Only the stopped and another's answers are judged; success and every other status pass.
    if (status != kNotStarted && status != kAnothers) return;
    // A call that began before the claim was made may have met the FIFO before its start.
    Claim claim;
    if (!stands(client, owner, fifo, claim) || claim.id != claimBefore) return;
    checks_.fetch_add(1);
    report(status == kNotStarted ? Found::kStopped : Found::kAnothers, client, fifo, claim,
           "its " + call + " answered " + std::to_string(status) +
               (status == kNotStarted ? " (the FIFO is not started)" : " (another session holds the FIFO)"));
}

void FifoLedger::report(Found found, unsigned client, uint32_t fifo, const Claim& claim,
                        const std::string& seen) {
    // The first few of each kind in full; the summary counts them all.
    if (fired_[static_cast<int>(found)].fetch_add(1) >= kReported) return;
    ADD_FAILURE()
        << "client " << client << " reserved FIFO " << fifo
        << ", deployed it on its own ring and started it (the start returned at " << claim.at
        << " s into the run): expected it to keep its state and its ring until the client changes them "
           "or a reset, abort, download, drain or replacement does; none of these began since, yet "
        << seen << " (seed " << card_.watch().seed() << ", " << card_.watch().elapsed() << " s into the run)";
}

}  // namespace fuzztest
