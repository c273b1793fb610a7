/*
 * Seeds the IF board's words from the three register maps' reset values through ResetSeeder. After
 * that, reads and writes use that word map, except the quick registers. Those never hold a word:
 * they read 0, and every write is appended to a per-address log. Only a write to the IfTrx quick
 * register also moves the shared switch fields. All public access goes through one mutex.
 */
#include "host/hw/ifboard/if_board.h"

#include "core/platform/status.h"
#include "core/regmaps/basecard/if_rx_regmap.h"
#include "core/regmaps/basecard/if_trx_regmap.h"
#include "core/regmaps/basecard/if_tx_regmap.h"
#include "host/hw/board_model_common.h"

namespace hosthw::ifboard {

using boardmodel::ResetSeeder;

namespace {

// Replaces the 2-bit field at shift; for example, withField(0x2222, 0, 1) gives 0x2221.
uint32_t withField(uint32_t word, unsigned shift, uint32_t value) {
    return (word & ~(3u << shift)) | ((value & 3u) << shift);
}

}  // namespace

IfBoard::IfBoard() {
    ResetSeeder seeder{&words_};
    nQOAPALS100::tStatus status;
    nIfTxRegMap::tIfTxRegMapT<ResetSeeder> tx(&seeder, kIfTx, 0, kMapSize);
    nIfRxRegMap::tIfRxRegMapT<ResetSeeder> rx(&seeder, kIfRx, 0, kMapSize);
    nIfTrxRegMap::tIfTrxRegMapT<ResetSeeder> trx(&seeder, kIfTrx, 0, kMapSize);
    tx.flushRegMap(true, status);
    rx.flushRegMap(true, status);
    trx.flushRegMap(true, status);
    // Any seeded value for a quick register is removed, since those registers always read 0.
    for (uint32_t quick : {kIfTxQuick, kIfRxQuick, kIfTrxQuick}) words_.erase(quick);
}

bool IfBoard::covers(uint32_t address) const {
    return boardmodel::inWindows({kIfTx, kIfRx, kIfTrx}, kMapSize, address);
}

bool IfBoard::isQuick(uint32_t address) {
    return address == kIfTxQuick || address == kIfRxQuick || address == kIfTrxQuick;
}

uint32_t IfBoard::read(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    if (isQuick(address)) return 0;
    auto it = words_.find(address);
    // Addresses never seeded or written read 0.
    return it == words_.end() ? 0 : it->second;
}

uint32_t IfBoard::peek(uint32_t address) { return read(address); }

void IfBoard::poke(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    words_[address] = value;
}

void IfBoard::applyTrxCommand(uint32_t command) {
    // Runs under write's lock; operator[] creates the switches word if it is missing.
    uint32_t& sw = words_[kIfTrxSwitches];
    switch (command & 3u) {
        case 2:
            sw = withField(withField(sw, 0, 1), 4, 2);
            break;
        case 3:
            sw = withField(withField(sw, 0, 0), 4, 0);
            break;
        default:
            break;
    }
    switch ((command >> 2) & 3u) {
        case 2:
            sw = withField(withField(sw, 12, 1), 8, 0);
            break;
        case 3:
            sw = withField(withField(sw, 12, 0), 8, 2);
            break;
        default:
            break;
    }
    // This is applied after the first two fields, so it overrides what they set. Command 0x20 on
    // 0x2222 gives IF0 2, RX 1, TX 1, IF1 2, which is 0x2112.
    if (((command >> 4) & 3u) == 2) {
        sw = withField(withField(withField(withField(sw, 0, 2), 4, 1), 8, 1), 12, 2);
    }
}

void IfBoard::write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (isQuick(address)) {
        commands_[address].push_back(value);
        // Writes to the other quick registers are only logged.
        if (address == kIfTrxQuick) applyTrxCommand(value);
        return;
    }
    words_[address] = value;
}

std::vector<uint32_t> IfBoard::commandsTo(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = commands_.find(address);
    // The log is returned as a copy; an address never written gives an empty list.
    return it == commands_.end() ? std::vector<uint32_t>{} : it->second;
}

}  // namespace hosthw::ifboard
