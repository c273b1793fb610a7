/*
 * Routes the daughter boards' 32-bit accesses to the attached models, backs uncovered addresses
 * with a map and logs the accesses. read32 and write32 check, in order, the status, the window
 * size, the failure table and then the first attached model that covers the address. The other
 * widths are built from those two. The bus lock guards the model list, the plain memory, the
 * failures and the log, but it is released while a model reads or writes, so the model's own
 * locking does not nest inside the bus lock.
 */
#include "host/hw/lo1/board_bus.h"

#include <algorithm>

namespace hosthw::boards {

void BoardBus::attach(DaughterModel* model) {
    std::lock_guard<std::mutex> guard(lock_);
    models_.push_back(model);
}

void BoardBus::detach(DaughterModel* model) {
    std::lock_guard<std::mutex> guard(lock_);
    // Removes every attachment of the model, so a model attached twice is detached with a single
    // call.
    models_.erase(std::remove(models_.begin(), models_.end(), model), models_.end());
}

void BoardBus::failAt(uint32_t address, int64_t code, bool writes) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_[address] = {code, writes};
}

void BoardBus::clearFailures() {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.clear();
}

std::vector<BusAccess> BoardBus::log() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

std::vector<BusAccess> BoardBus::take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<BusAccess> out;
    // Swapping hands back the log and leaves the bus with an empty one in one locked step, so no
    // access slips in between reading and clearing.
    out.swap(log_);
    return out;
}

void BoardBus::clearLog() {
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
}

size_t BoardBus::reads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::count_if(log_.begin(), log_.end(), [](const BusAccess& a) { return !a.write; });
}

size_t BoardBus::writes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::count_if(log_.begin(), log_.end(), [](const BusAccess& a) { return a.write; });
}

DaughterModel* BoardBus::modelOf(uint32_t address) const {
    // Called with lock_ held. When models overlap, the first one in attach order that covers the
    // address wins.
    for (DaughterModel* model : models_) {
        if (model->covers(address)) return model;
    }
    return nullptr;
}

u32 BoardBus::read32(u32 offset, nQOAPALS100::tStatus& status) {
    // An already fatal status ends the access at once: nothing is logged, and the read gives all
    // ones.
    if (status.isFatal()) return 0xFFFFFFFFu;
    if (offset >= size_) {
        QO_SET_STATUS(status, kBeyondWindow);
        return 0xFFFFFFFFu;
    }
    DaughterModel* model = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto failure = failures_.find(offset);
        if (failure != failures_.end()) {
            // A failed read is logged with the all-ones value; a failure code of 0 leaves the
            // status untouched.
            log_.push_back({false, offset, 0xFFFFFFFFu});
            if (failure->second.code != 0) QO_SET_STATUS(status, failure->second.code);
            return 0xFFFFFFFFu;
        }
        model = modelOf(offset);
        if (model == nullptr) {
            // An uncovered address reads back the last plain write to it, or 0 if it was never
            // written.
            const uint32_t value = plain_.count(offset) ? plain_[offset] : 0;
            log_.push_back({false, offset, value});
            return value;
        }
    }
    // The model answers without the bus lock; it keeps its own.
    const uint32_t value = model->read(offset);
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back({false, offset, value});
    return value;
}

void BoardBus::write32(u32 offset, u32 value, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    if (offset >= size_) {
        QO_SET_STATUS(status, kBeyondWindow);
        return;
    }
    DaughterModel* model = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Writes are logged before the failure check, so a failed write still appears in the log.
        // A failure entry whose writes flag is false lets the write through.
        log_.push_back({true, offset, value});
        auto failure = failures_.find(offset);
        if (failure != failures_.end() && failure->second.writes) {
            QO_SET_STATUS(status, failure->second.code);
            return;
        }
        model = modelOf(offset);
        if (model == nullptr) {
            plain_[offset] = value;
            return;
        }
    }
    model->write(offset, value);
}

u64 BoardBus::read64(u32 offset, nQOAPALS100::tStatus& status) {
    const u64 low = read32(offset, status);
    // The low word comes from offset and the high word from offset + 4, each with its own failure
    // and model checks. For example, 0x1 at 0x10 and 0x2 at 0x14 read as 0x0000000200000001.
    return low | (u64{read32(offset + 4, status)} << 32);
}
u16 BoardBus::read16(u32 offset, nQOAPALS100::tStatus& status) {
    // The aligned word is read and shifted: offset 0x106 reads the word at 0x104 and shifts it
    // right by 16 bits.
    return static_cast<u16>(read32(offset & ~3u, status) >> ((offset & 2u) * 8));
}
u8 BoardBus::read8(u32 offset, nQOAPALS100::tStatus& status) {
    // Offset 0x107 reads the word at 0x104 and shifts it right by 24 bits.
    return static_cast<u8>(read32(offset & ~3u, status) >> ((offset & 3u) * 8));
}
void BoardBus::write64(u32 offset, u64 value, nQOAPALS100::tStatus& status) {
    write32(offset, static_cast<u32>(value), status);
    write32(offset + 4, static_cast<u32>(value >> 32), status);
}
void BoardBus::write16(u32 offset, u16 value, nQOAPALS100::tStatus& status) {
    write32(offset, value, status);
}
void BoardBus::write8(u32 offset, u8 value, nQOAPALS100::tStatus& status) {
    write32(offset, value, status);
}

}  // namespace hosthw::boards
