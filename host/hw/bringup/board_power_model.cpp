/*
 * Keeps PowerSetup and nine supply registers, three boards by three supplies, in arrays indexed by
 * board and supply. One mutex guards all state. covers decides which addresses the model claims;
 * read and write rely on that and do not check locate's result. On read-back the all-ones override
 * wins, then stuck bits are masked out. clearHistory empties the logs and read counts but keeps
 * values and injected faults.
 */
#include "host/hw/bringup/board_power_model.h"

#include "host/kal/clock_control.h"

namespace hosthw::bringup {

bool BoardPowerModel::locate(uint32_t address, int& board, int& supply) const {
    for (int b = 0; b < 3; ++b) {
        for (int s = 0; s < 3; ++s) {
            // For example, 0xB0C is 0x6B00 + 0x0C, so locate returns board 1 with supply 2.
            if (address == kSetupBase[b] + kSupplyOffset[s]) {
                board = b;
                supply = s;
                return true;
            }
        }
    }
    return false;
}

bool BoardPowerModel::covers(uint32_t address) const {
    int board = 0;
    int supply = 0;
    // PowerSetup is matched by address alone because it is not in the supply table.
    return address == kPowerSetup || locate(address, board, supply);
}

uint32_t BoardPowerModel::read(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    if (address == kPowerSetup) return powerSetup_;
    int board = 0;
    int supply = 0;
    locate(address, board, supply);
    // Counted even when the answer is forced to all ones or masked.
    ++reads_[board][supply];
    if (allOnes_[board]) return 0xFFFFFFFFu;
    // Written 0x3 with stuck bits 0x2 reads back 0x1, while value() still returns the 0x3 that was
    // written.
    return values_[board][supply] & ~stuck_[board][supply];
}

void BoardPowerModel::write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (address == kPowerSetup) {
        powerSetup_ = value;
        powerSetupWrites_.push_back(value);
        return;
    }
    int board = 0;
    int supply = 0;
    locate(address, board, supply);
    values_[board][supply] = value;
    // The enums cast back from the 0..2 indices match their declared values.
    writes_.push_back({static_cast<Board>(board), static_cast<Supply>(supply), value, hostkal::virtualNow()});
}

void BoardPowerModel::setStuckAtZero(Board board, Supply supply, uint32_t bits) {
    std::lock_guard<std::mutex> guard(lock_);
    stuck_[static_cast<int>(board)][static_cast<int>(supply)] = bits;
}

void BoardPowerModel::setReadsAllOnes(Board board, bool allOnes) {
    std::lock_guard<std::mutex> guard(lock_);
    allOnes_[static_cast<int>(board)] = allOnes;
}

uint32_t BoardPowerModel::value(Board board, Supply supply) {
    std::lock_guard<std::mutex> guard(lock_);
    return values_[static_cast<int>(board)][static_cast<int>(supply)];
}

uint32_t BoardPowerModel::powerSetup() {
    std::lock_guard<std::mutex> guard(lock_);
    return powerSetup_;
}

bool BoardPowerModel::railsOn() {
    std::lock_guard<std::mutex> guard(lock_);
    // Both rails must be set: 0x1100 is on, but 0x100 alone is not.
    const uint32_t rails = (1u << 8) | (1u << 12);
    return (powerSetup_ & rails) == rails;
}

std::vector<PowerWrite> BoardPowerModel::writes() {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

std::vector<uint32_t> BoardPowerModel::powerSetupWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    return powerSetupWrites_;
}

uint64_t BoardPowerModel::reads(Board board, Supply supply) {
    std::lock_guard<std::mutex> guard(lock_);
    return reads_[static_cast<int>(board)][static_cast<int>(supply)];
}

void BoardPowerModel::clearHistory() {
    std::lock_guard<std::mutex> guard(lock_);
    writes_.clear();
    powerSetupWrites_.clear();
    // Values, stuck bits and all-ones settings stay as they are.
    for (auto& board : reads_) board.fill(0);
}

}  // namespace hosthw::bringup
