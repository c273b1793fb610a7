/*
 * Emulates the chip's command decoding: each 16-bit write at an even address moves state_ one
 * unlock cycle further toward a word program or a sector erase, and any write that does not fit
 * returns it to idle. Reads go straight to the medium. The state, counters, program hook and stuck
 * address are shared under lock_.
 */
#include "host/hw/storage/nor_eeprom.h"

namespace hosthw::storage {

NorEeprom::NorEeprom(std::shared_ptr<Medium> medium) : medium_(std::move(medium)) {}

uint32_t NorEeprom::read(uint64_t address, unsigned width) {
    // Starts at zero so the bytes a narrower read does not fill stay zero.
    uint32_t value = 0;
    medium_->read(address, &value, width);
    return value;
}

void NorEeprom::write(uint64_t address, unsigned width, uint32_t value) {
    // Copied under the lock and called after it is released, so the hook can call back into this
    // object without deadlocking on lock_.
    std::function<void(uint64_t)> hook;
    bool programmed = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const State before = state_;
        // Reset first: each case sets the next state only on a match, so any other write ends the
        // sequence, and a data write always returns to idle, needing four fresh cycles for the
        // next word.
        state_ = kIdle;
        if (width != 2 || (address & 1) != 0) {
            if (before != kIdle) ++counters_.aborted;
            return;
        }
        const uint16_t word = static_cast<uint16_t>(value);
        switch (before) {
            case kIdle:
                if (word == 0x00AA && address == 0xAAA) state_ = kFirst;
                break;
            case kFirst:
                if (word == 0x0055 && address == 0x554) state_ = kUnlocked;
                break;
            case kUnlocked:
                if (word == 0x00A0 && address == 0xAAA) state_ = kProgram;
                if (word == 0x0080 && address == 0xAAA) state_ = kEraseSetup;
                break;
            case kProgram: {
                // Low byte first, as the image is little-endian: 0x1234 is stored as 0x34, 0x12.
                const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
                // A refused program, at the stuck address or by the medium, is neither counted nor
                // passed to the hook.
                if (address != stuckAddress_ && medium_->program(address, bytes, 2)) {
                    ++counters_.programs;
                    programmed = true;
                    hook = programHook_;
                }
                break;
            }
            case kEraseSetup:
                if (word == 0x00AA && address == 0xAAA) state_ = kEraseFirst;
                break;
            case kEraseFirst:
                if (word == 0x0055 && address == 0x554) state_ = kEraseUnlocked;
                break;
            case kEraseUnlocked:
                if (word == 0x0030) {
                    if (medium_->erase(address)) ++counters_.erases;
                    // Returns early so a completed erase is not counted as aborted, though state_
                    // is idle.
                    return;
                }
                break;
        }
        // The data write of a program is excluded, since it ends its sequence normally.
        if (state_ == kIdle && before != kIdle && before != kProgram) ++counters_.aborted;
    }
    if (programmed && hook) hook(address);
}

NorEeprom::Counters NorEeprom::counters() const {
    std::lock_guard<std::mutex> guard(lock_);
    return counters_;
}

void NorEeprom::setProgramHook(std::function<void(uint64_t address)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    programHook_ = std::move(hook);
}

void NorEeprom::failProgramsAt(uint64_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    stuckAddress_ = address;
}

}  // namespace hosthw::storage
