/*
 * FixedLogic stands in front of a next BAR 0 handler and answers three things itself: the
 * auxiliary window register, the configuration-port resource word, and the register-map tree,
 * which is served from a map of words. Most tree words are plain storage, but IrqStatus,
 * IrqControl, ConnAux and the core board's words have their own rules. Any other offset goes to
 * the next handler, or to image memory when there is none. A data write inside an enabled
 * auxiliary window goes to the clock chip's port first. One mutex guards all state, and calls out
 * to the next handler, the ports and the FPGA are made after it is released.
 */
#include "host/hw/fpga/fixed_logic.h"

namespace hosthw::fpga {

FixedLogic::FixedLogic(HostFpga& fpga, ConfigPorts& ports) : fpga_(fpga), ports_(ports) {
    words_[0x000] = kSignature;
    words_[0x004] = kRevision;
    words_[0x008] = kRevision;
    // Each of the three boards has three windows, and each window gets its id in bits 16 and up,
    // both revisions and the ready bit; for example, modem window 0x2000 reads 0x00770000.
    for (int b = 0; b < 3; ++b) {
        for (uint32_t base : kSlaveWindows[b]) {
            words_[base + 0x00] = uint32_t{kSlaveIds[b]} << 16;
            words_[base + 0x04] = kSlaveRevision;
            words_[base + 0x08] = kSlaveRevision;
            words_[base + 0x10] = 1;
        }
    }
    // The daughter boards' links are up; the DIO master's link comes up only toward a head, and no head
    // is cabled to the fixed logic (a head cable answers the DIO endpoint in front of it).
    for (uint32_t address : kConnAux) words_[address] = address == kConnAux[kDioEndpoint] ? 0 : 1u << 8;
    // The value is stored inverted, as setIfBoardRevision does: ~0 & 0xF = 0xF.
    words_[kIfBoardRevision] = 0xF;  // revision 0
}

void FixedLogic::setNext(Bar0Handler* next) {
    std::lock_guard<std::mutex> guard(lock_);
    next_ = next;
}

uint32_t FixedLogic::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    Bar0Handler* next;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // These two answer only 32-bit reads; narrower reads go on to the next handler.
        if (offset == kAuxWindowRegister && width == 4) return auxWindow_;
        if (offset == kConfigPortResource && width == 4) return ConfigPorts::kPortCount << 24;
        if (offset >= kTreeOffset && offset < kTreeOffset + kTreeSize) {
            const uint32_t at = static_cast<uint32_t>(offset - kTreeOffset);
            const uint32_t word = treeRead(at & ~3u);
            // A narrow read is cut from the aligned word, and the read is counted against that
            // word. For example, a 16-bit read at tree offset 0x002 of 0x32004254 shifts by 16 and
            // gives 0x3200.
            return width == 4 ? word : (word >> (8 * (at & 3))) & ((1ull << (8 * width)) - 1);
        }
        // The handler is copied so that it can be called after the lock is released.
        next = next_;
    }
    return next != nullptr ? next->read(bar0, offset, width) : bar0.load(offset, width);
}

void FixedLogic::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    Bar0Handler* next;
    uint32_t window;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset == kAuxWindowRegister || offset == kConfigPortResource) return;  // the bridge's straps
        if (offset >= kTreeOffset && offset < kTreeOffset + kTreeSize) {
            // Narrow tree writes are dropped without being recorded.
            if (width == 4) treeWrite(static_cast<uint32_t>(offset - kTreeOffset), value);
            return;
        }
        next = next_;
        window = auxWindow_;
    }
    // Data writes through the auxiliary window reach the port it serves.
    const uint64_t base = window & ~0xFFull;
    const uint64_t size = uint64_t{1} << (window & 0x1F);
    if ((window & 0x80) != 0 && offset >= base && offset - base < size &&
        ports_.dataWrite(ConfigPorts::kClockChipPort, offset - base, width, value))
        return;
    if (next != nullptr) {
        next->write(bar0, offset, width, value);
    } else {
        bar0.store(offset, width, value);
    }
}

uint32_t FixedLogic::treeRead(uint32_t at) {
    // Every aligned read is counted, including IrqStatus and IrqControl.
    ++reads_[at];
    if (at == kIrqStatus) return irqStatus_;
    if (at == kIrqControl) return irqControl_ & kEnableMask;
    auto it = words_.find(at);
    return it == words_.end() ? 0 : it->second;
}

void FixedLogic::treeWrite(uint32_t at, uint32_t value) {
    writes_.emplace_back(at, value);
    if (at == kIrqControl) {
        irqControlWrites_.push_back(value);
        // Only the enable bits are kept, so the strobe bits 12 and 13 never read back.
        irqControl_ = value & kEnableMask;
        if (value & (1u << 12)) irqStatus_ &= ~(1u << 2);
        if (value & (1u << 13)) irqStatus_ &= ~(1u << 3);
        return;
    }
    // Only raise() and the acknowledge strobes change IrqStatus.
    if (at == kIrqStatus) return;
    for (int i = 0; i < 4; ++i) {
        if (at == kConnAux[i]) {
            // These writes are recorded but not stored, so later reads keep the link state set at
            // construction.
            connAuxWrites_[i].push_back(value);
            return;
        }
    }
    if (at == kIfIrqReg) return;  // strobes only; the fault bits are the board's
    // The core board and slave interfaces' read-only words keep their values.
    if (at <= 0x008) return;
    // Slave-interface words and every other offset are stored as written.
    words_[at] = value;
}

// The bits are ORed in under the lock, the lock is released, and then the result of the FPGA's
// board interrupt is returned.
bool FixedLogic::raise(uint32_t bits) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        irqStatus_ |= bits;
    }
    return fpga_.raiseBoardInterrupt();
}

uint32_t FixedLogic::irqStatus() {
    std::lock_guard<std::mutex> guard(lock_);
    return irqStatus_;
}

std::vector<uint32_t> FixedLogic::irqControlWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    return irqControlWrites_;
}

// An endpoint that was never written gets an empty entry created and returns an empty vector.
std::vector<uint32_t> FixedLogic::connAuxSetupWrites(int endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    return connAuxWrites_[endpoint];
}

uint64_t FixedLogic::treeReads(uint32_t treeOffset) {
    std::lock_guard<std::mutex> guard(lock_);
    return reads_[treeOffset];
}

// The swap empties the log, so each write is returned by exactly one call.
std::vector<std::pair<uint32_t, uint32_t>> FixedLogic::takeTreeWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    out.swap(writes_);
    return out;
}

void FixedLogic::setAuxWindowControl(uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    auxWindow_ = value;
}

void FixedLogic::setCoreSignature(uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    words_[0] = value;
}

void FixedLogic::setSlaveId(Board board, int window, uint16_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    words_[kSlaveWindows[static_cast<int>(board)][window]] = uint32_t{id} << 16;
}

void FixedLogic::setSlaveReady(Board board, int window, bool ready) {
    std::lock_guard<std::mutex> guard(lock_);
    words_[kSlaveWindows[static_cast<int>(board)][window] + 0x10] = ready ? 1 : 0;
}

void FixedLogic::setIfIrqReg(uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    words_[kIfIrqReg] = value;
}

void FixedLogic::setIfBoardRevision(uint32_t revision) {
    std::lock_guard<std::mutex> guard(lock_);
    // The low nibble is inverted: revision 2 is stored as 0xD.
    words_[kIfBoardRevision] = ~revision & 0xF;
}

void FixedLogic::setSetupStatus(Board board, uint8_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    // Status 15 is stored as 0 and status 0 as 0xF.
    words_[kSetupStatusWords[static_cast<int>(board)]] = ~uint32_t{status} & 0xF;
}

// Poking IrqStatus or IrqControl changes nothing that is read, because treeRead answers those two
// from their own fields.
void FixedLogic::poke(uint32_t treeOffset, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    words_[treeOffset] = value;
}

}  // namespace hosthw::fpga
