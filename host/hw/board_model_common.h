// What the daughter-board models (LO1, modem) share: their power-on words seeded from the generated
// maps, window and block look-ups, the lock-management blocks and the LMX synthesizer's registers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>

#include "core/platform/status.h"

namespace hosthw::boardmodel {

// Takes the words a forced flush of the generated maps writes: the maps' reset values are the board's
// power-on values.
struct ResetSeeder {
    std::map<uint32_t, uint32_t>* words;
    u32 read32(u32, nQOAPALS100::tStatus&) { return 0; }
    void write32(u32 address, u32 value, nQOAPALS100::tStatus&) { (*words)[address] = value; }
};

// Whether address falls in one of the windows of size bytes at the given bases.
inline bool inWindows(std::initializer_list<uint32_t> bases, uint32_t size, uint32_t address) {
    for (uint32_t base : bases) {
        if (address >= base && address - base < size) return true;
    }
    return false;
}

// The index of the block of span bytes that address falls in, -1 when none.
template <size_t N>
int blockOf(const std::array<uint32_t, N>& bases, uint32_t span, uint32_t address) {
    for (size_t i = 0; i < N; ++i) {
        if (address >= bases[i] && address - bases[i] < span) return static_cast<int>(i);
    }
    return -1;
}

// A lock-management block as read at offset: the lock and settled bits are the board's, the rest as
// written. Without a settle time of its own, a locked PLL is settled.
inline uint32_t lockBlockRead(std::map<uint32_t, uint32_t>& words, uint32_t base, uint32_t offset, bool locked,
                              bool settled) {
    switch (offset) {
        case 0x0:
            return (words[base] & ~1u) | (locked ? 1u : 0u);
        case 0x4:
            return (words[base + 4] & 0x7FFFFFFFu) | (settled ? 0x80000000u : 0u);
        case 0x8:
            return settled ? 0x80000000u : 0u;
        default:
            return 0;
    }
}
inline uint32_t lockBlockRead(std::map<uint32_t, uint32_t>& words, uint32_t base, uint32_t offset, bool locked) {
    return lockBlockRead(words, base, offset, locked, locked);
}

// A write to a lock-management block at offset; the status word (0x8) takes none.
inline void lockBlockWrite(std::map<uint32_t, uint32_t>& words, uint32_t address, uint32_t offset, uint32_t value,
                           bool locked) {
    // bit 1 arms lock-loss detection only while the PLL is locked
    if (offset == 0x0) words[address] = value & (locked ? 0xFFFFFFFEu : 0xFFFFFFFCu);
    if (offset == 0x4) words[address] = value & 0x7FFFFFFFu;  // bit 31 is the board's
}

// A write to one LMX register; bit 1 of register 0 resets the chip.
template <size_t N>
void synthWrite(std::array<uint32_t, N>& registers, uint32_t word, uint32_t value) {
    if (word == 0 && (value & 0x2u) != 0) {
        registers.fill(0);
        registers[0] = value & ~0x2u;
        return;
    }
    registers[word] = value;
}

}  // namespace hosthw::boardmodel
