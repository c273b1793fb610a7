/*
 * Models both settling-counter banks on the virtual clock: write() stores thresholds and plain
 * words and stamps started timers, while read() derives each live count and the Status bit from
 * those stamps and the current virtual time. All per-bank state sits under one mutex; the *Locked
 * helpers expect it held, and the public inspectors take it themselves.
 */
#include "host/hw/modem/settling_counters.h"

#include "host/kal/clock_control.h"

namespace hosthw::modem {

bool SettlingCounters::covers(uint32_t address) const {
    return bankOf(address) >= 0;
}

int SettlingCounters::bankOf(uint32_t address) const {
    for (int bank = 0; bank < 2; ++bank) {
        if (address >= kBases[bank] && address < kBases[bank] + kSpan) return bank;
    }
    return -1;
}

// Bit i of the 64-bit result arms timer i. The low word is at 0x218 (index 0) or 0x228 (index 1),
// and the high word is 4 bytes above it. Masks never written read 0 and arm nothing.
uint64_t SettlingCounters::armedLocked(int bank) {
    const uint32_t mask0 = bank == 0 ? 0x218 : 0x228;
    Bank& b = banks_[bank];
    return uint64_t{b.words[mask0]} | (uint64_t{b.words[mask0 + 4]} << 32);
}

// One count per 1000 virtual ns, capped at the 24-bit threshold. With threshold 50 and a start at
// 0 ns, the count reads 20 at 20000 ns and 50 at 60000 ns. A timer never started reads 0.
uint32_t SettlingCounters::countLocked(int bank, uint32_t timer) {
    const Bank& b = banks_[bank];
    if ((b.running & (uint64_t{1} << timer)) == 0) return 0;
    const uint64_t elapsed = (hostkal::virtualNow() - b.startedAt[timer]) / kNanosecondsPerCount;
    const uint32_t target = b.threshold[timer] & 0xFFFFFFu;
    return elapsed >= target ? target : static_cast<uint32_t>(elapsed);
}

bool SettlingCounters::finishedLocked(int bank, uint32_t timer) {
    const Bank& b = banks_[bank];
    if ((b.running & (uint64_t{1} << timer)) == 0) return false;
    return countLocked(bank, timer) >= (b.threshold[timer] & 0xFFFFFFu);
}

uint32_t SettlingCounters::read(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    const int bank = bankOf(address);
    if (bank < 0) return 0xFFFFFFFFu;
    const uint32_t offset = address - kBases[bank];
    Bank& b = banks_[bank];
    if (offset < kCountValue) return b.threshold[offset / 4];
    if (offset < kStatus) return countLocked(bank, (offset - kCountValue) / 4);
    // Reads 0 while any timer that is both armed and started is short of its threshold. A
    // threshold of 0 finishes as soon as the timer starts.
    if (offset == kStatus) {
        const uint64_t armed = armedLocked(bank);
        for (uint32_t i = 0; i < 64; ++i) {
            if ((armed & b.running & (uint64_t{1} << i)) != 0 && !finishedLocked(bank, i)) return 0;
        }
        return 1;
    }
    if (offset == kStart0 || offset == kStart1) return 0;
    if (offset >= 0x210 && offset < 0x228 && offset != 0x218 && offset != 0x21C) return 0;  // passed words
    return b.words[offset];
}

void SettlingCounters::write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    const int bank = bankOf(address);
    if (bank < 0) return;
    const uint32_t offset = address - kBases[bank];
    Bank& b = banks_[bank];
    ++b.writes[offset];
    if (offset < kCountValue) {
        b.threshold[offset / 4] = value & 0xFFFFFFu;
        return;
    }
    if (offset == kStart0 || offset == kStart1) {
        // Start1 bits map to timers 32-63. Writing 0x9 there starts timers 32 and 35, both stamped
        // with the same time and appended to the history even if already running.
        const uint32_t first = offset == kStart0 ? 0 : 32;
        const uint64_t now = hostkal::virtualNow();
        for (uint32_t bit = 0; bit < 32; ++bit) {
            if ((value & (1u << bit)) == 0) continue;
            b.startedAt[first + bit] = now;
            b.running |= uint64_t{1} << (first + bit);
            b.history.push_back(first + bit);
        }
        return;
    }
    if (offset < kStatus || offset == kStatus) return;  // read only
    b.words[offset] = value;
}

uint64_t SettlingCounters::armed(int bank) {
    std::lock_guard<std::mutex> guard(lock_);
    return armedLocked(bank);
}

uint32_t SettlingCounters::threshold(int bank, uint32_t timer) {
    std::lock_guard<std::mutex> guard(lock_);
    return banks_.at(bank).threshold.at(timer);
}

std::vector<uint32_t> SettlingCounters::started(int bank) {
    std::lock_guard<std::mutex> guard(lock_);
    return banks_.at(bank).history;
}

bool SettlingCounters::finished(int bank, uint32_t timer) {
    std::lock_guard<std::mutex> guard(lock_);
    return finishedLocked(bank, timer);
}

// Takes no lock here because read() takes lock_, which is not recursive.
bool SettlingCounters::settled(int bank) {
    return (read(kBases.at(bank) + kStatus) & 1u) != 0;
}

uint32_t SettlingCounters::writesTo(int bank, uint32_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& writes = banks_.at(bank).writes;
    auto it = writes.find(offset);
    return it == writes.end() ? 0 : it->second;
}

// operator[] adds a zero entry for an unwritten offset, so such a word reads 0.
uint32_t SettlingCounters::word(int bank, uint32_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    return banks_.at(bank).words[offset];
}

}  // namespace hosthw::modem
