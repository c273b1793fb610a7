#include "tests/fuzz/fpga_abort_ledger.h"

#include <gtest/gtest.h>

#include "core/basecard/tessor_device.h"

namespace fuzztest {

AbortLedger::Call::Call(AbortLedger& ledger, bool sets, int client) : ledger_(ledger), sets_(sets) {
    std::lock_guard<std::mutex> guard(ledger_.lock_);
    // A replacement that ended before this call brought a context without its setters: settled first,
    // so that its clearing of the setters never drops this one.
    ledger_.replaceStanding(ledger_.card_.replacements());
    serial_ = ++ledger_.serial_;
    alone_ = ledger_.running_++ == 0;
    replaced_ = ledger_.card_.replaced();
    if (sets_) ++ledger_.settersRunning_;
    if (sets_) ledger_.setters_.insert(client);
}

AbortLedger::Call::~Call() {
    std::lock_guard<std::mutex> guard(ledger_.lock_);
    --ledger_.running_;
    const uint32_t replacements = ledger_.card_.replacements();
    if (sets_) {
        --ledger_.settersRunning_;
        ledger_.setterRan_ = true;
        ledger_.replacementsAtSetterEnd_ = replacements;
    }
    ledger_.replaceStanding(replacements);
    // Alone: no other such call ran beside it, nor a replacement.
    const bool alone = alone_ && ledger_.serial_ == serial_ && replacements == replaced_;
    if (!alone) {
        ledger_.standing_ = Standing::kUnknown;
    } else if (status_ == 0) {
        ledger_.standing_ = sets_ ? Standing::kAbort : Standing::kNone;
        if (!sets_) ledger_.setters_.clear();
    } else if (!untouched(status_)) {
        ledger_.standing_ = Standing::kUnknown;
    }
}

// A replacement since the standing was last decided brought a context without an abort (lock_ held).
void AbortLedger::replaceStanding(uint32_t replacements) {
    if (replacements == replacementsAtStanding_) return;
    standing_ = card_.replaced() == replacements ? Standing::kNone : Standing::kUnknown;
    if (standing_ == Standing::kNone) setters_.clear();
    replacementsAtStanding_ = replacements;
}

// Refused before it acted: by a stale session, or at a closed gate.
bool AbortLedger::untouched(int32_t status) {
    return status == static_cast<int32_t>(nVEXAK000::tTessorDevice::kStatusStaleSession) ||
           status == kDrainCode;
}

AbortLedger::Standing AbortLedger::standing() {
    std::lock_guard<std::mutex> guard(lock_);
    replaceStanding(card_.replacements());
    return standing_;
}

bool AbortLedger::clientAbortMayStand() {
    std::lock_guard<std::mutex> guard(lock_);
    replaceStanding(card_.replacements());
    // Replacements run one at a time: one begun after the setter's end has ended once more have ended.
    // A reset or abort that succeeded alone since ended every abort (the standing is none again).
    return settersRunning_ != 0 ||
           (setterRan_ && card_.replaced() <= replacementsAtSetterEnd_ && standing_ != Standing::kNone);
}

void AbortLedger::closing(unsigned client) {
    std::lock_guard<std::mutex> guard(lock_);
    // A setter without an index may be anyone.
    if (setters_.erase(static_cast<int>(client)) == 0 && setters_.count(-1) == 0) return;
    if (standing_ == Standing::kAbort) standing_ = Standing::kUnknown;
}

std::string AbortLedger::name(Standing standing) {
    switch (standing) {
        case Standing::kNone:
            return "no abort stood";
        case Standing::kAbort:
            return "a client's abort (-50405) stood";
        case Standing::kUnknown:
            return "whether an abort stood is unknown";
    }
    return "";
}

void AbortLedger::checkAnswer(const Mark& mark, unsigned client, const std::string& what, int32_t status) {
    if (status != kDrainCode || !mark.quiet || card_.suspensions() != mark.suspended) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (++drainAborts_ > 3) return;  // the first few in full; the summary counts them all
    ADD_FAILURE() << "client " << client << "'s " << what
                  << ", begun after every suspension had ended and answered before another began, answered "
                  << kDrainCode
                  << " (a drain's abort): expected no FIFO and no IRQ wait to keep a drain's abort once its "
                     "drain has ended (seed "
                  << card_.watch().seed() << ", " << card_.watch().elapsed() << " s into the run)";
}

}  // namespace fuzztest
