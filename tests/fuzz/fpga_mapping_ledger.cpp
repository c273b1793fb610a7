#include "tests/fuzz/fpga_mapping_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"

namespace fuzztest {

MappingLedger::Cause::Cause(MappingLedger& ledger, Kind kind) : ledger_(ledger), kind_(kind) {
    std::unique_lock<std::mutex> lock(ledger_.gateLock_);
    ledger_.gateChanged_.wait(lock, [&] { return ledger_.checksWaiting_ == 0; });
    ++ledger_.causesRunning_;
}

MappingLedger::Cause::~Cause() {
    if (did_) (kind_ == Kind::kRevoke ? ledger_.revoked_ : ledger_.disabled_).fetch_add(1);
    std::lock_guard<std::mutex> guard(ledger_.gateLock_);
    --ledger_.causesRunning_;
    ledger_.gateChanged_.notify_all();
}

void MappingLedger::beginCheck() {
    std::unique_lock<std::mutex> lock(gateLock_);
    ++checksWaiting_;
    gateChanged_.wait(lock, [&] { return causesRunning_ == 0 && !checking_; });
    checking_ = true;
}

void MappingLedger::endCheck() {
    std::lock_guard<std::mutex> guard(gateLock_);
    checking_ = false;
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
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.userMap == mapping.userMap; }),
                   entries_.end());
}

// A replacement counts from its start: any begun since the mark's ended count may have revoked.
bool MappingLedger::revokable(const Entry& entry) const {
    return card_.replacements() != entry.mark.replaced || revoked_.load() != entry.mark.revoked;
}

bool MappingLedger::disablable(const Entry& entry) const {
    return revokable(entry) || disabled_.load() != entry.mark.disabled;
}

void MappingLedger::check(unsigned by, const std::string& after) {
    hosthw::fpga::HmbBlock* block = card_.card().hmb();
    beginCheck();
    std::lock_guard<std::mutex> guard(lock_);
    checks_.fetch_add(1);
    for (Entry& entry : entries_) {
        if (entry.owner == by || entry.reported) continue;
        const bool live = hostkal::userMapTarget(entry.userMap) == entry.target;
        const bool enabled = entry.buffer == 0 ? block->firstEnabled() : block->secondEnabled();
        if (live && enabled) continue;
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
    endCheck();
}

}  // namespace fuzztest
