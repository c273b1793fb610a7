/*
 * Implements the blocks of the virtual space and the Space that routes instructions to them.
 * Space::execute takes one lock, first lets a pending error injection answer the instruction, and
 * otherwise sends subsystem 0 to the directory and any other subsystem to the block whose [base,
 * base+size) range covers the address, passing the offset from that base. It then appends the
 * outcome to a bounded log. The block map, injections, log and counter are shared state guarded by
 * that same lock.
 */
#include "host/hw/ifw/ifw_space.h"

namespace hosthw::ifw {

// ---- RegisterFile -----------------------------------------------------------------------------------

Outcome RegisterFile::read(uint64_t reg) {
    Outcome o;
    o.value = get(reg);
    o.wide = wide_;
    // Values stored through set() are not masked, so a narrow file masks again on the way out: a
    // preset of 0x100000005 reads 5.
    if (!wide_) o.value &= 0xFFFFFFFFu;
    return o;
}

Outcome RegisterFile::write(uint64_t reg, uint64_t value) {
    regs_[reg] = wide_ ? value : (value & 0xFFFFFFFFu);
    // The stored value is masked for a narrow file, but the write log keeps the value as it was
    // written.
    writes_.emplace_back(reg, value);
    return {};
}

uint64_t RegisterFile::get(uint64_t reg) const {
    auto it = regs_.find(reg);
    return it == regs_.end() ? 0 : it->second;
}

// ---- Directory --------------------------------------------------------------------------------------

void Directory::republish() {
    // Only readiness is re-armed; the table and the entry and context selections stay as they
    // were.
    readyReads_ = 0;
    readyCleared_ = false;
}

void Directory::setData(DirectoryData data) {
    data_ = std::move(data);
    readyReads_ = 0;
    readyCleared_ = false;
    // The selections are reset so that an index chosen for the old table cannot point into the new
    // one.
    entrySelect_ = 0;
    contextSelect_ = 0;
}

Outcome Directory::read(uint64_t reg) {
    Outcome o;
    // A selection past the end of the table leaves entry or context null, so registers 5, 6 and 8
    // to 13 read 0.
    const DirectoryEntry* entry = entrySelect_ < data_.entries.size() ? &data_.entries[entrySelect_] : nullptr;
    const DirectoryContext* context =
        entry != nullptr && contextSelect_ < entry->contexts.size() ? &entry->contexts[contextSelect_] : nullptr;
    switch (reg) {
        case 0:
            o.value = data_.signature;
            break;
        case 1:
            o.value = data_.version;
            break;
        case 2:
            o.value = data_.entryCount.value_or(data_.entries.size());
            break;
        case 3:
            ++readyReads_;
            // Every read counts, including those after ready has been cleared. With
            // readyAfterReads 2, the first two reads answer 0 and the third answers 1, until the
            // driver writes 0.
            o.value = !data_.neverReady && !readyCleared_ && readyReads_ > data_.readyAfterReads ? 1 : 0;
            break;
        case 5:
            o.value = entry != nullptr ? entry->subsystemId : 0;
            break;
        case 6:
            o.value = entry != nullptr ? entry->contextCount.value_or(entry->contexts.size()) : 0;
            break;
        case 8:
            o.value = context != nullptr ? context->uid : 0;
            break;
        case 9:
            o.value = context != nullptr ? context->version : 0;
            break;
        case 10:
            o.value = context != nullptr ? context->oldest : 0;
            break;
        case 11:
            o.value = context != nullptr ? context->instance : 0;
            break;
        case 12:
            o.value = context != nullptr ? context->children : 0;
            break;
        case 13:
            o.value = context != nullptr ? context->base : 0;
            break;
        default:
            o.value = 0;
            break;
    }
    return o;
}

Outcome Directory::write(uint64_t reg, uint64_t value) {
    switch (reg) {
        case 3:
            // The driver's acknowledgement: the directory has been read.
            if (value == 0) readyCleared_ = true;
            break;
        case 4:
            // Selecting an entry rewinds the context selection, so register 7 must be written
            // after register 4.
            entrySelect_ = value;
            contextSelect_ = 0;
            break;
        case 7:
            contextSelect_ = value;
            break;
        default:
            break;
    }
    return {};
}

TimeMeasurementEngine::TimeMeasurementEngine() : options_() {}
ListModeEngine::ListModeEngine() : options_() {}

// ---- TimeMeasurementEngine --------------------------------------------------------------------------

Outcome TimeMeasurementEngine::read(uint64_t reg) {
    // Every register read is recorded, including unknown registers.
    reads_.push_back(reg);
    Outcome o;
    switch (reg) {
        case 2:
            ++doneReads_;
            if (options_.neverDone) {
                o.value = 0;
            } else if (pending_ > 0) {
                --pending_;
                o.value = 0;
            } else {
                o.value = options_.doneValue;
            }
            break;
        case 3:
            o.value = options_.first;
            break;
        case 4:
            o.value = options_.second;
            break;
        case 5:
            o.value = options_.third;
            break;
        case 6:
        case 7:
        case 8:
        case 9:
            o.value = options_.capabilities[reg - 6];
            break;
        default:
            o.value = 0;
            break;
    }
    return o;
}

Outcome TimeMeasurementEngine::write(uint64_t reg, uint64_t value) {
    // Only the two strobe registers accept writes; writes elsewhere are neither kept nor recorded.
    if (reg <= 1) {
        strobes_.emplace_back(reg, value);
        // The falling edge of strobe A starts a measurement.
        if (reg == 0 && last_[0] == 1 && value == 0) pending_ = options_.doneAfterReads;
        // A falling edge needs a 1 written earlier; writing 0 twice starts nothing.
        last_[reg] = value;
    }
    return {};
}

// ---- ListModeEngine ---------------------------------------------------------------------------------

Outcome ListModeEngine::read(uint64_t reg) {
    Outcome o;
    if (reg == 0) {
        o.value = options_.capabilities;
    } else if (reg == 1) {
        if (aborting_ && !options_.neverDone) {
            // Done is checked only on status reads: with doneAfterAbortReads 1, the first status
            // read after an abort shows done clear and the second sets it.
            if (abortReads_ > 0) {
                --abortReads_;
            } else {
                regs_[1] |= 1;
                aborting_ = false;
            }
        }
        o.value = regs_[1];
    } else if (reg < 9) {
        o.value = regs_[reg];
    }
    return o;
}

Outcome ListModeEngine::write(uint64_t reg, uint64_t value) {
    writes_.emplace_back(reg, value);
    if (reg >= 9) return {};
    if (reg == 3) {
        // Abort: done rises once the engine has stopped.
        if ((value & 4) != 0) {
            aborting_ = true;
            abortReads_ = options_.doneAfterAbortReads;
            regs_[1] &= ~uint64_t{1};
        }
        // Initiate: the list runs, so it is not done.
        if ((value & 3) != 0) regs_[1] &= ~uint64_t{1};
    }
    // Registers 0, 1, 2, 7 and 8 are not bus-writable; they change only through setRegister or the
    // abort and initiate bits above.
    if (reg != 0 && reg != 1 && reg != 2 && reg != 7 && reg != 8) regs_[reg] = value;
    return {};
}

void ListModeEngine::setRegister(uint64_t reg, uint64_t value) {
    if (reg < 9) regs_[reg] = value;
}

uint64_t ListModeEngine::getRegister(uint64_t reg) const {
    return reg < 9 ? regs_[reg] : 0;
}

// ---- Space ------------------------------------------------------------------------------------------

Space::Space() = default;

bool Space::addBlock(uint8_t subsystem, uint64_t base, uint64_t size, std::unique_ptr<Block> block) {
    std::lock_guard<std::mutex> guard(lock_);
    // A size of 0 would never cover an address, and subsystem 0 belongs to the directory.
    if (subsystem == 0 || size == 0 || !block) return false;
    for (const auto& [key, placed] : blocks_) {
        if (key.first != subsystem) continue;
        // The ranges are half-open: a block at 0x800 of size 0x100 clashes with one at 0x8FF but
        // not with one at 0x900.
        if (base < key.second + placed.size && key.second < base + size) return false;
    }
    blocks_[{subsystem, base}] = Placed{size, std::move(block)};
    return true;
}

void Space::clearBlocks() {
    std::lock_guard<std::mutex> guard(lock_);
    blocks_.clear();
}

void Space::setDirectory(DirectoryData data) {
    std::lock_guard<std::mutex> guard(lock_);
    directory_.setData(std::move(data));
}

void Space::injectError(uint8_t subsystem, uint64_t address, uint64_t result, uint64_t count, uint64_t after) {
    std::lock_guard<std::mutex> guard(lock_);
    injections_.push_back({subsystem, address, result, count, after});
}

Outcome Space::execute(uint8_t subsystem, uint64_t address, uint64_t data, bool read, bool wait) {
    std::lock_guard<std::mutex> guard(lock_);
    ++executed_;
    Outcome outcome;
    bool injected = false;
    for (auto& injection : injections_) {
        if (injection.count != 0 && injection.subsystem == subsystem && injection.address == address) {
            // A matching injection that is still waiting lets this instruction through, so a later
            // injection for the same address can still fail it.
            if (injection.after != 0) {
                --injection.after;
                continue;
            }
            --injection.count;
            outcome.error = true;
            outcome.value = injection.result;
            // An injected error stops here, so the block never sees the instruction and an
            // injected write is dropped.
            outcome.wide = false;
            injected = true;
            break;
        }
    }
    if (!injected) {
        Block* block = nullptr;
        uint64_t base = 0;
        if (subsystem == 0) {
            block = &directory_;
        } else {
            // Stepping back from upper_bound gives the greatest base at or below the address. With
            // a block at (1, 0x800) of size 0x100, address 0x8A0 reaches register 0xA0, while
            // 0x900 gives offset 0x100, which is uncovered.
            auto it = blocks_.upper_bound({subsystem, address});
            if (it != blocks_.begin()) {
                --it;
                if (it->first.first == subsystem && address - it->first.second < it->second.size) {
                    block = it->second.block.get();
                    base = it->first.second;
                }
            }
        }
        // An uncovered address keeps the default outcome: value 0, no error, wide.
        if (block != nullptr) outcome = read ? block->read(address - base) : block->write(address - base, data);
    }
    if (logging_) {
        // Bounded like the bus access log: the oldest half goes when it is full.
        if (log_.size() >= kLogCapacity) log_.erase(log_.begin(), log_.begin() + kLogCapacity / 2);
        log_.push_back({subsystem, address, data, read, wait, outcome});
    }
    return outcome;
}

std::vector<Executed> Space::log() {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy is returned, so the log keeps growing after the call.
    return log_;
}

std::vector<Executed> Space::takeLog() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Executed> out;
    // The swap empties the log, so each instruction is handed out only once.
    out.swap(log_);
    return out;
}

void Space::setLogging(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    logging_ = on;
    // executed_ still counts while logging is off.
    if (!on) log_.clear();
}

uint64_t Space::executedCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return executed_;
}

}  // namespace hosthw::ifw
