#include "host/hw/modem/modem_board.h"

#include <cmath>

#include "core/platform/status.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"

namespace hosthw::modem {

namespace {

// Takes the words a forced flush of the generated maps writes: the maps' reset values are the board's
// power-on values.
struct ResetSeeder {
    std::map<uint32_t, uint32_t>* words;
    u32 read32(u32, nQOAPALS100::tStatus&) { return 0; }
    void write32(u32 address, u32 value, nQOAPALS100::tStatus&) { (*words)[address] = value; }
};

}  // namespace

ModemBoard::ModemBoard() {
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
    for (uint32_t base : {kTransmitBase, kReceiveBase, kCommonBase}) {
        if (address >= base && address - base < kWindowSize) return true;
    }
    return false;
}

int ModemBoard::bankOf(uint32_t address) const {
    for (size_t i = 0; i < kCounters.size(); ++i) {
        if (address >= kCounters[i] && address < kCounters[i] + 0x300) return static_cast<int>(i);
    }
    return -1;
}

int ModemBoard::lockBlockOf(uint32_t address) const {
    for (size_t i = 0; i < kLockMgmt.size(); ++i) {
        if (address >= kLockMgmt[i] && address < kLockMgmt[i] + 0x10) return static_cast<int>(i);
    }
    return -1;
}

int ModemBoard::synthOf(uint32_t address) const {
    for (size_t i = 0; i < kSynth.size(); ++i) {
        if (address >= kSynth[i] && address < kSynth[i] + 0x100) return static_cast<int>(i);
    }
    return -1;
}

// The bank's own mask pair: receive masks in bank 1, transmit masks in bank 2.
uint64_t ModemBoard::armedLocked(int bank) {
    const uint32_t base = kCounters[bank];
    const uint32_t mask0 = bank == 0 ? 0x218 : 0x228;
    return uint64_t{words_[base + mask0]} | (uint64_t{words_[base + mask0 + 4]} << 32);
}

void ModemBoard::finishLocked(int bank) {
    Bank& b = banks_[bank];
    if (b.held) return;
    const uint32_t base = kCounters[bank];
    for (uint32_t i = 0; i < 64; ++i) {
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
        const uint32_t base = kLockMgmt[block];
        const bool locked = locked_[block];
        switch (address - base) {
            case 0x0:
                return (words_[base] & ~1u) | (locked ? 1u : 0u);
            case 0x4:
                return (words_[base + 4] & 0x7FFFFFFFu) | (locked ? 0x80000000u : 0u);
            case 0x8:
                return locked ? 0x80000000u : 0u;
            default:
                return 0;
        }
    }
    const int bank = bankOf(address);
    if (bank >= 0) {
        const uint32_t offset = address - kCounters[bank];
        if (offset == kCounterStatus) return (banks_[bank].started & armedLocked(bank)) == 0 ? 1u : 0u;
        if (offset == kStart0 || offset == kStart1) return 0;
        if (offset >= 0x210 && offset < 0x228 && offset != 0x218 && offset != 0x21C) return 0;  // passed words
    }
    for (size_t side = 0; side < kMonitor.size(); ++side) {
        if (address == kMonitor[side] + 0x0) return power_[side][0];
        if (address == kMonitor[side] + 0x4) return power_[side][1];
        if (address == kMonitor[side] + 0xC) return temperature_[side];
    }
    switch (address) {
        case kBoardRevision:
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
        const uint32_t word = (address - kSynth[synth]) / 4;
        if (word == 0 && (value & 0x2u) != 0) {
            lmx_[synth].fill(0);
            lmx_[synth][0] = value & ~0x2u;
            return;
        }
        lmx_[synth][word] = value;
        return;
    }
    const int block = lockBlockOf(address);
    if (block >= 0) {
        const uint32_t offset = address - kLockMgmt[block];
        if (offset == 0x0) words_[address] = value & (locked_[block] ? 0xFFFFFFFEu : 0xFFFFFFFCu);
        if (offset == 0x4) words_[address] = value & 0x7FFFFFFFu;
        return;
    }
    const int bank = bankOf(address);
    if (bank >= 0) {
        const uint32_t offset = address - kCounters[bank];
        if (offset == kStart0 || offset == kStart1) {
            const uint64_t bits = offset == kStart0 ? uint64_t{value} : uint64_t{value} << 32;
            Bank& b = banks_[bank];
            for (uint32_t i = 0; i < 64; ++i) {
                if (bits & (uint64_t{1} << i)) {
                    b.history.push_back(i);
                    words_[kCounters[bank] + 0x100 + 4 * i] = 0;
                }
            }
            b.started |= bits;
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
            requests_[address].push_back(value);
            return;
        case kIrqReg:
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
    if (!locked) words_[kLockMgmt[block]] &= ~0x2u;
}

void ModemBoard::setTemperature(int side, double celsius, bool badSensor) {
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t counts = static_cast<int32_t>(std::lround(celsius * 16));
    temperature_.at(side) = (static_cast<uint32_t>(counts) & 0x1FFFu) | (badSensor ? 0x10000u : 0u);
}

void ModemBoard::setPowerReading(int side, int meter, uint16_t sample) {
    std::lock_guard<std::mutex> guard(lock_);
    power_.at(side).at(meter) = sample;
}

}  // namespace hosthw::modem
