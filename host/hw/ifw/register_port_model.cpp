/*
 * Models the register port's window in BAR0. Accesses inside [kBase, kBase+kSize) are answered
 * here, and all others go to the next handler, or to plain BAR0 memory when there is none. An
 * instruction is assembled from four 32-bit words, and writing word 0 executes it against the
 * Space. The status and result registers then report it, and the option-driven countdowns delay
 * done, free slots and reset completion.
 */
#include "host/hw/ifw/register_port_model.h"

namespace hosthw::ifw {

RegisterPortModel::RegisterPortModel(Space& space) : space_(space), options_() {}

void RegisterPortModel::setNext(Bar0Handler* next) {
    std::lock_guard<std::mutex> guard(lock_);
    next_ = next;
}

void RegisterPortModel::setOptions(const Options& options) {
    std::lock_guard<std::mutex> guard(lock_);
    options_ = options;
}

RegisterPortModel::Options RegisterPortModel::options() {
    std::lock_guard<std::mutex> guard(lock_);
    return options_;
}

RegisterPortModel::Counters RegisterPortModel::counters() {
    std::lock_guard<std::mutex> guard(lock_);
    return counters_;
}

uint32_t RegisterPortModel::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    Bar0Handler* next = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset >= kBase && offset < kBase + kSize) {
            // Only 32-bit accesses count inside the window: other widths read 0 and their writes
            // are dropped.
            if (width != 4) return 0;
            switch (offset - kBase) {
                case kSignature:
                    return options_.signature;
                case kPortVersion:
                    return options_.version;
                case kPortOldest:
                    return options_.oldest;
                case kRegister0C:
                    return register0C_;
                case kResultHigh:
                    return resultHigh_;
                case kResultLow:
                    return resultLow_;
                case kControl: {
                    bool busy = false;
                    if (resetting_) {
                        if (options_.resetStaysBusy) {
                            busy = true;
                        } else if (busyReads_ > 0) {
                            --busyReads_;
                            busy = true;
                        } else {
                            resetting_ = false;
                        }
                    }
                    return busy ? 0x2u : 0u;
                }
                case kStatus: {
                    ++counters_.statusReads;
                    // Until the instruction completes the status shows nothing of it.
                    uint32_t shown = status_;
                    if (doneDelay_ > 0) {
                        --doneDelay_;
                        shown = 0;
                    }
                    if (options_.neverDone) shown = 0;
                    // The fault bit shows even while done is held back.
                    if (options_.fault) shown |= 0x8u;
                    return shown;
                }
                case kFreeSlots:
                    ++counters_.slotReads;
                    if (options_.slotsNeverFree) return 0;
                    // slotReads_ is never reset here, so only the first zeroSlotReads reads over
                    // the model's life answer 0.
                    if (slotReads_ < options_.zeroSlotReads) {
                        ++slotReads_;
                        return 0;
                    }
                    return options_.freeSlots;
                default:
                    return 0;
            }
        }
        next = next_;
    }
    // The handler pointer is taken under the lock but called after release, so the next handler
    // never runs with this model's lock held.
    return next != nullptr ? next->read(bar0, offset, width) : bar0.load(offset, width);
}

void RegisterPortModel::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    Bar0Handler* next = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset >= kBase && offset < kBase + kSize) {
            if (width != 4) return;
            switch (offset - kBase) {
                case kRegister0C:
                    register0C_ = value;
                    break;
                case kWord3:
                case kWord2:
                case kWord1: {
                    // Word n sits 4n bytes below word 0, so word 2 at kWord0 - 8 gives index 2.
                    const unsigned index = static_cast<unsigned>((kWord0 - (offset - kBase)) / 4);
                    words_[index] = value;
                    ++counters_.wordWrites[index];
                    break;
                }
                case kWord0:
                    words_[0] = value;
                    ++counters_.wordWrites[0];
                    // Writing word 0 fires the instruction, so the other words must be written
                    // before it.
                    executeLocked();
                    break;
                case kControl:
                    if ((value & 1) != 0) {
                        ++counters_.resets;
                        // A reset leaves word 0, the results and register 0x0C as they were.
                        status_ = 0;
                        resetting_ = true;
                        busyReads_ = options_.resetBusyReads;
                        words_[1] = words_[2] = words_[3] = 0;
                    }
                    break;
                default:
                    break;
            }
            return;
        }
        next = next_;
    }
    if (next != nullptr) {
        next->write(bar0, offset, width, value);
    } else {
        bar0.store(offset, width, value);
    }
}

void RegisterPortModel::executeLocked() {
    // Each word carries a slice: its low nibble (words 0 and 1 only) is half the subsystem, bits
    // 4-11 are address byte i and bits 12-27 are data chunk i. Word 0 = 0x10000231 with zero upper
    // words reads subsystem 1, address 0x23.
    const uint8_t subsystem = static_cast<uint8_t>((words_[0] & 0xF) | (words_[1] & 0xF) << 4);
    uint64_t address = 0;
    uint64_t data = 0;
    for (unsigned i = 0; i < 4; ++i) {
        address |= uint64_t{(words_[i] >> 4) & 0xFF} << (8 * i);
        data |= uint64_t{(words_[i] >> 12) & 0xFFFF} << (16 * i);
    }
    const bool read = (words_[0] >> 28 & 1) != 0;
    const bool wait = (words_[0] >> 29 & 1) != 0;
    // The upper words do not outlive the instruction (see the file comment).
    words_[1] = words_[2] = words_[3] = 0;
    ++counters_.instructions;

    const Outcome outcome = space_.execute(subsystem, address, data, read, wait);
    // Status bit 0 is done, bit 1 is error and bit 2 is a 64-bit result. A successful write leaves
    // the result registers from the previous instruction.
    status_ = 0x1;
    if (outcome.error) {
        status_ |= 0x2;
        if (outcome.wide) status_ |= 0x4;
        // On error the high word is taken whatever the width; injected errors are narrow, so bit 2
        // stays clear.
        resultHigh_ = static_cast<uint32_t>(outcome.value >> 32);
        resultLow_ = static_cast<uint32_t>(outcome.value);
    } else if (read) {
        if (outcome.wide) status_ |= 0x4;
        resultHigh_ = outcome.wide ? static_cast<uint32_t>(outcome.value >> 32) : 0;
        resultLow_ = static_cast<uint32_t>(outcome.value);
    }
    // The countdown starts only after execution, so the status reads it hides all come after the
    // instruction.
    doneDelay_ = options_.statusReadsBeforeDone;
}

}  // namespace hosthw::ifw
