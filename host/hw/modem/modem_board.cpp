/*
 * Models the modem board's register space as a map of address to word, seeded with reset values,
 * with blocks that have their own behaviour placed in front of it. read and write check in a fixed
 * order: the flash engine words, the synthesizer words, the lock-management blocks, the counter
 * banks, the monitors, and the fixed request and interrupt words. Only an address that none of
 * these claims falls through to words_. A single mutex guards every member, and the test accessors
 * at the end take it as well.
 */
#include "host/hw/modem/modem_board.h"

#include <cmath>

#include "core/platform/status.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "host/hw/board_model_common.h"

namespace hosthw::modem {

using boardmodel::ResetSeeder;

ModemBoard::ModemBoard() {
    // Flushing the three register maps through a seeder that points at words_ fills the map with
    // their reset words across each window.
    ResetSeeder seeder{&words_};
    nQOAPALS100::tStatus status;
    nModemTransmitRegMap::tModemTransmitRegMapT<ResetSeeder> tx(&seeder, status, kTransmitBase, 0, kWindowSize);
    nModemReceiveRegMap::tModemReceiveRegMapT<ResetSeeder> rx(&seeder, status, kReceiveBase, 0, kWindowSize);
    nModemCommonRegMap::tModemCommonRegMapT<ResetSeeder> common(&seeder, status, kCommonBase, 0, kWindowSize);
    tx.flushRegMap(true, status);
    rx.flushRegMap(true, status);
    common.flushRegMap(true, status);
    // Request words and the engine are not plain memory.
    for (uint32_t address : {kQuickLo2Com, kQuickIfLo[0], kQuickIfLo[1], kIrqSerialSetup}) words_.erase(address);
    for (uint32_t offset = 0; offset < flash::FlashEngine::kSpan; offset += 4) words_.erase(kFlashEngine + offset);
    for (uint32_t base : kCounters) {
        words_.erase(base + kStart0);
        words_.erase(base + kStart1);
    }
}

bool ModemBoard::covers(uint32_t address) const {
    return boardmodel::inWindows({kTransmitBase, kReceiveBase, kCommonBase}, kWindowSize, address);
}

// Each lookup returns the block index, or a negative value when the address lies in no block of
// that table.
int ModemBoard::bankOf(uint32_t address) const { return boardmodel::blockOf(kCounters, 0x300, address); }

int ModemBoard::lockBlockOf(uint32_t address) const { return boardmodel::blockOf(kLockMgmt, 0x10, address); }

int ModemBoard::synthOf(uint32_t address) const { return boardmodel::blockOf(kSynth, 0x100, address); }

// The bank's own mask pair: receive masks in bank 1, transmit masks in bank 2.
uint64_t ModemBoard::armedLocked(int bank) {
    const uint32_t base = kCounters[bank];
    // Bank 0 keeps its mask pair at 0x218 and 0x21C, and every other bank at 0x228 and 0x22C. The
    // first word holds timers 0 to 31 and the second timers 32 to 63.
    const uint32_t mask0 = bank == 0 ? 0x218 : 0x228;
    return uint64_t{words_[base + mask0]} | (uint64_t{words_[base + mask0 + 4]} << 32);
}

void ModemBoard::finishLocked(int bank) {
    Bank& b = banks_[bank];
    // While a bank is held, its started timers stay pending and its status reads 0 for any armed
    // one.
    if (b.held) return;
    const uint32_t base = kCounters[bank];
    for (uint32_t i = 0; i < 64; ++i) {
        // Copies the low 24 bits of the counter word into the result word: a counter word of
        // 0xAB123456 for timer 3 yields 0x00123456 at base + 0x10C.
        if (b.started & (uint64_t{1} << i)) words_[base + 0x100 + 4 * i] = words_[base + 4 * i] & 0xFFFFFFu;
    }
    b.started = 0;
}

uint32_t ModemBoard::read(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    if (address >= kFlashEngine && address < kFlashEngine + flash::FlashEngine::kSpan) {
        return flash_.read(address - kFlashEngine);
    }
    const int synth = synthOf(address);
    if (synth >= 0) return lmx_[synth][(address - kSynth[synth]) / 4];
    const int block = lockBlockOf(address);
    if (block >= 0) {
        return boardmodel::lockBlockRead(words_, kLockMgmt[block], address - kLockMgmt[block], locked_[block]);
    }
    const int bank = bankOf(address);
    if (bank >= 0) {
        const uint32_t offset = address - kCounters[bank];
        // Reads 1 when no started timer is armed. Because unheld banks finish at once, this reads
        // 0 only while the bank is held.
        if (offset == kCounterStatus) return (banks_[bank].started & armedLocked(bank)) == 0 ? 1u : 0u;
        if (offset == kStart0 || offset == kStart1) return 0;
        // The mask pair of bank 0 lies inside this range and is excluded, so it reads back from
        // words_.
        if (offset >= 0x210 && offset < 0x228 && offset != 0x218 && offset != 0x21C) return 0;  // passed words
    }
    for (size_t side = 0; side < kMonitor.size(); ++side) {
        if (address == kMonitor[side] + 0x0) return power_[side][0];
        if (address == kMonitor[side] + 0x4) return power_[side][1];
        if (address == kMonitor[side] + 0xC) return temperature_[side];
    }
    switch (address) {
        case kBoardRevision:
            // Reported inverted in four bits: revision 3 reads as 0xC.
            return ~revision_ & 0xFu;
        case kIrqReg:
            return irq_;
        case kQuickLo2Com:
        case kQuickIfLo[0]:
        case kQuickIfLo[1]:
        case kIrqSerialSetup:
            return 0;
        default:
            break;
    }
    auto it = words_.find(address);
    return it == words_.end() ? 0 : it->second;
}

uint32_t ModemBoard::peek(uint32_t address) {
    // Goes through read, so peeking at the flash engine words has the same effects as a read:
    // status reads are counted and data reads advance the address.
    return read(address);
}

void ModemBoard::write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (address >= kFlashEngine && address < kFlashEngine + flash::FlashEngine::kSpan) {
        flash_.write(address - kFlashEngine, value);
        return;
    }
    const int synth = synthOf(address);
    if (synth >= 0) {
        boardmodel::synthWrite(lmx_[synth], (address - kSynth[synth]) / 4, value);
        return;
    }
    const int block = lockBlockOf(address);
    if (block >= 0) {
        boardmodel::lockBlockWrite(words_, address, address - kLockMgmt[block], value, locked_[block]);
        return;
    }
    const int bank = bankOf(address);
    if (bank >= 0) {
        const uint32_t offset = address - kCounters[bank];
        if (offset == kStart0 || offset == kStart1) {
            // kStart0 starts timers 0 to 31 and kStart1 timers 32 to 63. Writing 0x5 to kStart1
            // starts timers 32 and 34.
            const uint64_t bits = offset == kStart0 ? uint64_t{value} : uint64_t{value} << 32;
            Bank& b = banks_[bank];
            for (uint32_t i = 0; i < 64; ++i) {
                if (bits & (uint64_t{1} << i)) {
                    b.history.push_back(i);
                    // Each start clears the previous result of that timer and is logged in order,
                    // duplicates included.
                    words_[kCounters[bank] + 0x100 + 4 * i] = 0;
                }
            }
            b.started |= bits;
            // Unless the bank is held, the started timers complete within this same write.
            finishLocked(bank);
            return;
        }
        if (offset == kCounterStatus || (offset >= 0x100 && offset < 0x200) ||
            (offset >= 0x210 && offset < 0x228 && offset != 0x218 && offset != 0x21C)) {
            return;  // read only
        }
        words_[address] = value;
        return;
    }
    for (size_t side = 0; side < kMonitor.size(); ++side) {
        if (address == kMonitor[side] || address == kMonitor[side] + 0x4 || address == kMonitor[side] + 0xC) return;
    }
    switch (address) {
        case kQuickLo2Com:
        case kQuickIfLo[0]:
        case kQuickIfLo[1]:
            // Request words are only logged per address and never stored, so they read back as 0.
            requests_[address].push_back(value);
            return;
        case kIrqReg:
            // Only bits 2, 3, 6 and 7 are logged. The interrupt word itself changes only through
            // injectIrq.
            irqStrobes_.push_back(value & 0xCCu);
            return;
        case kIrqSerialSetup:
            serialStrobes_.push_back(value & 0x1Fu);
            words_[address] = value & 0x70000u;  // bits 16-18 persist
            return;
        case kBoardRevision:
        case kSetup + 0x08:  // power status
            return;
        default:
            break;
    }
    words_[address] = value;
}

uint32_t ModemBoard::lmx(int chip, uint32_t word) {
    std::lock_guard<std::mutex> guard(lock_);
    return lmx_.at(chip).at(word);
}

std::vector<uint32_t> ModemBoard::writesTo(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] adds an empty entry for an address that was never written, and the log is
    // returned as a copy.
    return requests_[address];
}

std::vector<uint32_t> ModemBoard::irqStrobes() {
    std::lock_guard<std::mutex> guard(lock_);
    return irqStrobes_;
}

std::vector<uint32_t> ModemBoard::serialStrobes() {
    std::lock_guard<std::mutex> guard(lock_);
    return serialStrobes_;
}

void ModemBoard::holdCounters(int bank, bool held) {
    std::lock_guard<std::mutex> guard(lock_);
    banks_.at(bank).held = held;
    // Releasing a hold completes every timer started while the bank was held.
    if (!held) finishLocked(bank);
}

std::vector<uint32_t> ModemBoard::startedTimers(int bank) {
    std::lock_guard<std::mutex> guard(lock_);
    return banks_.at(bank).history;
}

void ModemBoard::setRevision(uint32_t revision) {
    std::lock_guard<std::mutex> guard(lock_);
    revision_ = revision & 0xFu;
}

void ModemBoard::injectIrq(uint32_t bits) {
    std::lock_guard<std::mutex> guard(lock_);
    irq_ = bits;
}

void ModemBoard::setLocked(int block, bool locked) {
    std::lock_guard<std::mutex> guard(lock_);
    locked_.at(block) = locked;
    // Unlocking clears bit 1 of the first word of the block.
    if (!locked) words_[kLockMgmt[block]] &= ~0x2u;
}

void ModemBoard::setTemperature(int side, double celsius, bool badSensor) {
    std::lock_guard<std::mutex> guard(lock_);
    // Rounds to sixteenths of a degree and keeps 13 bits of two's complement: 25.5 °C gives 408
    // (0x198), and -1.0 °C gives -16, stored as 0x1FF0. A bad sensor adds bit 16.
    const int32_t counts = static_cast<int32_t>(std::lround(celsius * 16));
    temperature_.at(side) = (static_cast<uint32_t>(counts) & 0x1FFFu) | (badSensor ? 0x10000u : 0u);
}

void ModemBoard::setPowerReading(int side, int meter, uint16_t sample) {
    std::lock_guard<std::mutex> guard(lock_);
    // at() rejects a side or meter index that is out of range by throwing.
    power_.at(side).at(meter) = sample;
}

}  // namespace hosthw::modem
