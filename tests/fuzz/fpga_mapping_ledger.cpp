/*
 * Records each mapping a client made along with the counts it was made under; after one client's
 * unmap or close, it checks every other client's mapping for being live with its buffer enabled,
 * unless a cause counted since explains it. It then checks the block's reachable descriptors
 * against the live buffers. Cause objects wrap client calls that may revoke, disable or touch, and
 * a gate on gateLock_ and gateChanged_ keeps them apart from checks: a check waits until no cause
 * runs, once a check waits new causes wait until it ends, and one check runs at a time.
 */
#include "tests/fuzz/fpga_mapping_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "host/hw/virtual_basecard.h"
#include "host/kal/dma_control.h"
#include "host/kal/platform_control.h"

namespace fuzztest {

// Waits while any check is waiting or running, so a check that began waiting gets in before causes
// that come after it, then counts itself running.
MappingLedger::Cause::Cause(MappingLedger& ledger, Kind kind) : ledger_(ledger), kind_(kind) {
    std::unique_lock<std::mutex> lock(ledger_.gateLock_);
    ledger_.gateChanged_.wait(lock, [&] { return ledger_.checksWaiting_ == 0; });
    ++ledger_.causesRunning_;
}

MappingLedger::Cause::~Cause() {
    // Only a cause that called did() and is not a touch moves a count: a revoke adds to revoked_,
    // a disable to disabled_.
    if (did_ && kind_ != Kind::kTouch)
        (kind_ == Kind::kRevoke ? ledger_.revoked_ : ledger_.disabled_).fetch_add(1);
    std::lock_guard<std::mutex> guard(ledger_.gateLock_);
    --ledger_.causesRunning_;
    ledger_.gateChanged_.notify_all();
}

void MappingLedger::beginCheck() {
    std::unique_lock<std::mutex> lock(gateLock_);
    ++checksWaiting_;
    // Its count in checksWaiting_, taken before waiting, already holds new causes off; it proceeds
    // once no cause runs and no other check is in progress.
    gateChanged_.wait(lock, [&] { return causesRunning_ == 0 && !checking_; });
    checking_ = true;
}

void MappingLedger::endCheck() {
    std::lock_guard<std::mutex> guard(gateLock_);
    checking_ = false;
    // Lowered only here, so causes stay held off for the whole check, descriptors included.
    --checksWaiting_;
    gateChanged_.notify_all();
}

void MappingLedger::add(unsigned owner, unsigned buffer, const hostharness::Mapping& mapping,
                        const Mark& mark) {
    // Revoked before the harness saw where it landed: whatever did it began after the mark.
    if (mapping.target == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(
        {owner, buffer, mapping.userMap, mapping.target, mark, card_.watch().elapsed(), false});
}

void MappingLedger::remove(const hostharness::Mapping& mapping) {
    std::lock_guard<std::mutex> guard(lock_);
    // Matched by userMap alone; an unmap of a mapping never added erases nothing.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.userMap == mapping.userMap; }),
                   entries_.end());
}

// A replacement counts from its start: any begun since the mark's ended count may have revoked.
bool MappingLedger::revokable(const Entry& entry) const {
    // revoked_ rises only when a revoking cause ends, which a check waits for, so every revoke
    // that returned is seen.
    return card_.replacements() != entry.mark.replaced || revoked_.load() != entry.mark.revoked;
}

bool MappingLedger::disablable(const Entry& entry) const {
    // Whatever may revoke is also taken to excuse a disabled buffer.
    return revokable(entry) || disabled_.load() != entry.mark.disabled;
}

void MappingLedger::check(unsigned by, const std::string& after) {
    hosthw::fpga::HmbBlock* block = card_.card().hmb();
    beginCheck();
    std::lock_guard<std::mutex> guard(lock_);
    checks_.fetch_add(1);
    for (Entry& entry : entries_) {
        // The caller's own mappings are skipped, and each entry fails at most once since reported
        // stays set.
        if (entry.owner == by || entry.reported) continue;
        const bool live = hostkal::userMapTarget(entry.userMap) == entry.target;
        const bool enabled = entry.buffer == 0 ? block->firstEnabled() : block->secondEnabled();
        if (live && enabled) continue;
        // A live mapping over a disabled buffer is excused by a revoke or a disable; a revoked
        // mapping only by a revoke.
        if (live ? disablable(entry) : revokable(entry)) continue;
        entry.reported = true;
        // The first few in full; the run's summary counts them all.
        if (fired_.fetch_add(1) >= kReported) continue;
        char text[160];
        std::snprintf(text, sizeof text, " (seed %llu, %.2f s into the run; the mapping was made at %.2f s)",
                      static_cast<unsigned long long>(card_.watch().seed()), card_.watch().elapsed(),
                      entry.madeAt);
        ADD_FAILURE() << "client " << entry.owner << "'s mapping of buffer " << entry.buffer
                      << (live ? " is live, but the buffer is disabled on the card"
                               : std::string(" was revoked") +
                                     (enabled ? "" : " and the buffer disabled on the card"))
                      << ", after client " << by << "'s " << after
                      << "; nothing that may revoke or disable it began since it was made" << text;
    }
    // Runs with lock_ held and causes held off, so entries and descriptors are read as one.
    checkDescriptors(by, after);
    endCheck();
}

bool MappingLedger::inLiveBuffer(uint64_t bus) const {
    uint8_t* host = hostkal::dma::resolve(bus, 1);
    if (host == nullptr) return false;
    for (const Entry& entry : entries_) {
        if (hostkal::userMapTarget(entry.userMap) != entry.target || host < entry.target) continue;
        // The bus range from the buffer's start up to the address is the one run of host memory that
        // begins at the mapping's target.
        const uint64_t into = static_cast<uint64_t>(host - entry.target);
        // With the target at host H and the address resolving to H + 0x300, into is 0x300; it
        // counts only if into is under 1 MiB and resolving 0x301 bytes from bus - 0x300 gives back
        // H.
        if (into < kLargestBuffer && bus >= into &&
            hostkal::dma::resolve(bus - into, into + 1) == entry.target)
            return true;
    }
    return false;
}

void MappingLedger::checkDescriptors(unsigned by, const std::string& after) {
    hosthw::fpga::HmbBlock* block = card_.card().hmb();
    const uint32_t replacements = card_.replacements();
    // A card replacement begun but not ended leaves the descriptors unjudged; the begun count kept
    // here also catches one that starts during the loop.
    if (replacements != card_.replaced()) return;
    struct Reached {
        Reach kind;
        std::string name;
        uint64_t bus;
    };
    std::vector<Reached> reached;
    if (block->firstEnabled()) {
        // Only the register's low 16 bits are taken as the count, and at most kDescriptors
        // descriptors are read.
        const uint32_t inUse = block->reg(kDescriptorsInUse) & 0xFFFF;
        for (uint32_t i = 0; i < inUse && i < kDescriptors; ++i)
            reached.push_back({i == 0 ? Reach::kFirstBase : Reach::kFirstOther,
                               "descriptor " + std::to_string(i) + " of the first buffer (" +
                                   std::to_string(inUse) + " in use)",
                               block->descriptorAddress(i)});
    }
    if (block->secondEnabled())
        reached.push_back(
            {Reach::kSecond, "the second buffer's descriptor", block->descriptorAddress(0, true)});
    descriptorChecks_.fetch_add(1);
    for (const Reached& r : reached) {
        if (inLiveBuffer(r.bus)) continue;
        // A replacement that began meanwhile may have freed what the block still shows.
        if (card_.replacements() != replacements) return;
        // The first few of each kind in full; the summary counts them all.
        if (outside_[static_cast<int>(r.kind)].fetch_add(1) >= kReported) continue;
        char text[200];
        std::snprintf(
            text, sizeof text,
            " holds bus address 0x%llx, outside every live buffer of the current manager (seed %llu, "
            "%.2f s into the run)",
            static_cast<unsigned long long>(r.bus), static_cast<unsigned long long>(card_.watch().seed()),
            card_.watch().elapsed());
        ADD_FAILURE()
            << "after client " << by << "'s " << after << ", " << r.name << ", which the block can reach,"
            << text
            << ": expected every descriptor the block can reach to lie in a live buffer, and none to keep "
               "an address inside a buffer that went";
    }
}

}  // namespace fuzztest
