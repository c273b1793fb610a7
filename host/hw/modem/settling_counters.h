// The modem board's two settling-counter interfaces with their time on the virtual clock: transmit
// (bank 2) at 0x2400 and receive (bank 1) at 0x4400, 0x300 bytes each. Attach it to the bus before the
// modem board model, whose own counters finish at once: this one takes over their windows.
//
// Per bank: ThresholdRegister[i] (+4i, bits 0-23) holds timer i's count, one count per microsecond; a
// write of Start0/Start1 (+0x204/+0x208) starts the timers of its bits now; the bank's own mask pair
// arms them (receive masks +0x218/+0x21C in bank 1, transmit masks +0x228/+0x22C in bank 2). While
// started, CounterValRegister[i] (+0x100 + 4i) counts up to the threshold. Status (+0x200) bit 0 reads 1
// when no armed timer is still counting. The PLL mask (+0x230) and the other mask pair are plain words;
// the passed words read 0. Every write is counted per register. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/hw/lo1/board_bus.h"

namespace hosthw::modem {

class SettlingCounters final : public boards::DaughterModel {
  public:
    // Index 0 is bank 1 (receive window), index 1 bank 2 (transmit window).
    static constexpr std::array<uint32_t, 2> kBases = {0x4400, 0x2400};
    static constexpr uint32_t kSpan = 0x300;
    static constexpr uint32_t kStatus = 0x200;
    static constexpr uint32_t kStart0 = 0x204;
    static constexpr uint32_t kStart1 = 0x208;
    static constexpr uint32_t kCountValue = 0x100;
    static constexpr uint32_t kEnable = 0x230;
    static constexpr uint64_t kNanosecondsPerCount = 1000;

    bool covers(uint32_t address) const override;
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    // bank: 0 for bank 1, 1 for bank 2.
    uint64_t armed(int bank);
    uint32_t threshold(int bank, uint32_t timer);
    // Timers started, in start order.
    std::vector<uint32_t> started(int bank);
    // Whether timer i has run its count since it was last started (false if never started).
    bool finished(int bank, uint32_t timer);
    bool settled(int bank);
    // Writes to one register, by its offset in the bank's window.
    uint32_t writesTo(int bank, uint32_t offset);
    uint32_t word(int bank, uint32_t offset);

  private:
    struct Bank {
        std::array<uint32_t, 64> threshold{};
        std::array<uint64_t, 64> startedAt{};  // virtual ns
        uint64_t running = 0;                  // started at least once
        std::map<uint32_t, uint32_t> words;    // masks and other plain words
        std::map<uint32_t, uint32_t> writes;
        std::vector<uint32_t> history;
    };
    int bankOf(uint32_t address) const;
    uint64_t armedLocked(int bank);
    bool finishedLocked(int bank, uint32_t timer);
    uint32_t countLocked(int bank, uint32_t timer);

    std::mutex lock_;
    std::array<Bank, 2> banks_;
};

}  // namespace hosthw::modem
