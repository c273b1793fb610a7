/*
 * Implements the register files of the accessory-head boards. Each HeadSpace turns a bus address
 * into an offset from its base and answers from a map of Words, one per offset. Every read and
 * write takes the board's lock and first offers the offset to delegated(), so a subclass can route
 * a range to its own model (FlashBoard sends its flash window to the flash engine). Otherwise a
 * read returns the Word's state, and a write is logged and updates the state by kind. Subclass
 * constructors lay out the reset tables with define() before any access, and onWrite() adds
 * per-board write side effects.
 */
#include "host/hw/heads/head_space.h"

namespace hosthw::heads {

namespace {
using Kind = HeadSpace::Kind;
}  // namespace

// Offsets are unsigned, so an address below the base wraps to a large offset. An offset never
// defined reads 0 and, unlike a write, creates no Word.
uint32_t HeadSpace::read(uint32_t address) {
    const uint32_t offset = address - base_;
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t value = 0;
    // A delegated range answers before the word map, so it wins over any word defined at the same
    // offset.
    if (delegated(offset, &value, nullptr)) return value;
    auto it = words_.find(offset);
    return it == words_.end() ? 0 : it->second.state;
}

void HeadSpace::write(uint32_t address, uint32_t value) {
    const uint32_t offset = address - base_;
    std::lock_guard<std::mutex> guard(lock_);
    if (delegated(offset, nullptr, &value)) return;
    // operator[] creates a default Word (kLatch, state 0) for an undefined offset, so writes
    // anywhere in the span are still logged.
    Word& word = words_[offset];
    word.writes.push_back(value);
    // Only kReadWrite state follows writes, and only within keptBits: with keptBits 0x3FFF, state
    // 0 and a write of 0xFFFF, the state becomes 0x3FFF. For kLatch and kState the write is only
    // logged.
    if (word.kind == Kind::kReadWrite) word.state = (word.state & ~word.keptBits) | (value & word.keptBits);
    // Runs after the log and the merge, still under the lock, so a board hook can overwrite the
    // merged state.
    onWrite(offset, value, word);
}

// Injects hardware state; like write, it creates the word if the offset was never defined.
void HeadSpace::setState(uint32_t offset, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    words_[offset].state = value;
}

uint32_t HeadSpace::state(uint32_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = words_.find(offset);
    return it == words_.end() ? 0 : it->second.state;
}

// Returns a copy of the log taken under the lock, so callers can iterate it while writes continue.
std::vector<uint32_t> HeadSpace::writesTo(uint32_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = words_.find(offset);
    return it == words_.end() ? std::vector<uint32_t>{} : it->second.writes;
}

// Takes no lock, so it belongs in construction. Redefining an offset resets kind, state and
// keptBits but keeps the word's write log.
void HeadSpace::define(uint32_t offset, Kind kind, uint32_t reset, uint32_t keptBits) {
    Word& word = words_[offset];
    word.kind = kind;
    word.state = reset;
    word.keptBits = keptBits;
}

void HeadSpace::defineSlaveBlock(uint32_t signature, uint32_t revision, uint32_t oldest) {
    define(0x00, Kind::kState, signature);
    define(0x04, Kind::kState, revision);
    define(0x08, Kind::kState, oldest);
    define(0x0C, Kind::kReadWrite);
    define(0x10, Kind::kLatch);  // SlaveSetup / SlaveStatus
    define(0x14, Kind::kLatch);  // AuxLiteSetup / AuxLiteStatus
}

bool FlashBoard::delegated(uint32_t offset, uint32_t* value, const uint32_t* written) {
    // One unsigned compare checks both ends of the window: offsets below flashOffset_ wrap to
    // large values and fail it.
    if (offset - flashOffset_ >= flash::FlashEngine::kSpan) return false;
    // The engine is addressed relative to the start of the flash window.
    if (value != nullptr) *value = flash_.read(offset - flashOffset_);
    if (written != nullptr) flash_.write(offset - flashOffset_, *written);
    return true;
}

BravantBoard::BravantBoard(uint32_t base) : FlashBoard(base, kSpan, kFlashEngine) {
    defineSlaveBlock(kSignature, kRevision, kOldestCompatible);
    // accessory interface: rails, C3 and C4 masters, accessory JTAG
    define(0x080, Kind::kLatch);
    for (uint32_t master : {0x0A0u, 0x0C0u}) {
        define(master + 0x8, Kind::kLatch);
        define(master + 0xC, Kind::kLatch);
    }
    for (uint32_t jtag : {0x0E0u, 0x100u}) {
        define(jtag + 0x0, Kind::kLatch);
        define(jtag + 0x4, Kind::kLatch);
        define(jtag + 0x8, Kind::kReadWrite);
    }
    // AutoHW engine
    define(0x140, Kind::kLatch);
    define(0x144, Kind::kState);
    define(0x148, Kind::kState);
    define(0x14C, Kind::kLatch);
    define(0x150, Kind::kReadWrite, 0x5A005A00);
    define(0x154, Kind::kLatch);
    define(0x158, Kind::kLatch, 0x3C3C);
    define(0x15C, Kind::kReadWrite, 0x2710003C);
    define(0x160, Kind::kReadWrite, 0xFA0);
    define(0x164, Kind::kLatch);
    define(0x170, Kind::kLatch);
    define(0x174, Kind::kLatch);
    define(0x17C, Kind::kLatch);
    define(0x180, Kind::kReadWrite);
    define(0x184, Kind::kState);
    define(0x188, Kind::kState);
    define(0x18C, Kind::kState);
    define(0x2F0, Kind::kLatch);  // RegAccessSetup / Status
    // board control
    define(0x400, Kind::kReadWrite);
    define(0x404, Kind::kState);
    define(0x408, Kind::kReadWrite);
    define(0x40C, Kind::kLatch);
    define(0x410, Kind::kReadWrite);
    define(0x414, Kind::kReadWrite);
    define(0x418, Kind::kLatch);
    for (uint32_t offset : {0x440u, 0x444u, 0x448u, 0x44Cu, 0x480u, 0x500u, 0x510u, 0x600u, 0x640u, 0x644u}) {
        define(offset, Kind::kLatch);
    }
    for (uint32_t offset : {0x450u, 0x504u, 0x514u, 0x518u}) define(offset, Kind::kState);
    for (uint32_t ch = 0; ch < 8; ++ch) {
        define(0x610 + 4 * ch, Kind::kReadWrite);
        define(0x650 + 4 * ch, Kind::kState);
    }
    define(0x588, Kind::kLatch);  // C2 master
    define(0x58C, Kind::kLatch);
    // MAX6639 interface: every mirror word a latch whose reads give the chip register's value
    for (uint32_t offset = 0x700; offset < 0x800; offset += 4) define(offset, Kind::kLatch);
    // This must follow the 0x700-0x7FC latch loop, because this later define turns kFanStatus into
    // a read-only word with reset 1.
    define(kFanStatus, Kind::kState, 1);
}

QuorvaleBoard::QuorvaleBoard(uint32_t base) : HeadSpace(base, kSpan) {
    defineSlaveBlock(kSignature, kRevision, kOldestCompatible);
    // auto configuration
    define(0x100, Kind::kLatch);
    define(0x110, Kind::kReadWrite, 0x5AFB);
    define(0x11C, Kind::kLatch);
    define(0x120, Kind::kLatch);
    // bias control
    define(0x300, Kind::kReadWrite);
    define(0x304, Kind::kState);
    define(0x310, Kind::kState);
    define(0x320, Kind::kReadWrite, 1);
    define(0x3A0, Kind::kReadWrite, 0x01000169);
    define(0x3A4, Kind::kReadWrite, 0xDF5);
    define(0x3C0, Kind::kLatch);
    define(0x3C4, Kind::kState);
    define(0x3C8, Kind::kReadWrite);
    define(0x3CC, Kind::kState);
    define(kDsa, Kind::kLatch);
    define(0x3E4, Kind::kReadWrite);
}

void QuorvaleBoard::onWrite(uint32_t offset, uint32_t value, Word& word) {
    if (offset != kDsa) return;
    for (uint32_t shift : {0u, 8u, 16u, 24u}) {
        // Takes 7 bits per byte lane, so bit 7 of each byte never reaches the state.
        const uint32_t code = (value >> shift) & 0x7F;
        // A lane whose code is 0 keeps its held code: with state 0x00000A05, writing 0x00140000
        // gives 0x00140A05. kDsa is a kLatch, so this merge is the only way its state changes.
        if (code != 0) word.state = (word.state & ~(0x7Fu << shift)) | (code << shift);
    }
}

KelvaraBoard::KelvaraBoard(uint32_t base) : FlashBoard(base, kSpan, kFlashEngine) {
    defineSlaveBlock(kSignature, kRevision, kOldestCompatible);
    // Only bits 13-0 of switch control follow writes. Higher bits of a write are logged but read
    // back as 0.
    define(kSwitchControl, Kind::kReadWrite, 0, 0x3FFF);
    define(0x60, Kind::kLatch);  // sensor power control (written only)
    define(0x64, Kind::kState);
    define(0x6C, Kind::kState);
    define(0x100, Kind::kLatch);
    define(0x110, Kind::kReadWrite, 0x5A00);
    define(0x11C, Kind::kLatch);
    define(0x120, Kind::kLatch);
}

}  // namespace hosthw::heads
