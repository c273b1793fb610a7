/*
 * HostFpga is the bridge's downstream BAR 0 handler. It owns a few programming and status offsets
 * plus a window in which Blocks are registered, and it passes every other offset to a next
 * handler. Programming follows a fixed order: a 32-bit length write arms a size, a control write
 * with bit 0 set starts reception, and data-port words are then bit-reversed byte by byte into a
 * buffer. When the armed count arrives, the buffer is parsed as an image, which sets the
 * programmed state, personality and status. Any change of programmed state queues a notification,
 * and the listener receives a copy of the personality (or null) after the SpinLock is released.
 */
#include "host/hw/fpga/host_fpga.h"

#include <cstring>

namespace hosthw::fpga {

HostFpga::HostFpga(bridge::Bridge& bridge, const Options& options) : bridge_(bridge), options_(options) {
    if (options.programmedAtPowerOn) {
        programmed_ = true;
        personality_ = options.powerOnPersonality;
    }
    // Registering as the bridge's downstream is undone in the destructor.
    bridge_.setDownstream(this);
}

HostFpga::~HostFpga() {
    bridge_.setDownstream(nullptr);
}

void HostFpga::setNext(Bar0Handler* next) {
    // This release store pairs with the acquire load on the unlocked path in read and write.
    next_.store(next, std::memory_order_release);
}

void HostFpga::setOptions(const Options& options) {
    std::lock_guard<SpinLock> guard(lock_);
    options_ = options;
}

void HostFpga::finishPosc() {
    std::lock_guard<SpinLock> guard(lock_);
    poscForced_ = true;
}

void HostFpga::setProgrammedListener(std::function<void(const Personality*)> listener) {
    std::lock_guard<SpinLock> guard(lock_);
    listener_ = std::move(listener);
}

// The answer depends only on the offset, so it can be called without the lock.
bool HostFpga::ownsOffset(uint64_t offset) const {
    switch (offset) {
        case kPoscStatus:
        case kBridgeSetup:
        case kProgramControl:
        case kProgramStatus:
        case kProgramLength:
        case kProgramData:
        case kDoneBits:
        case kDoneBitSelect:
            return true;
        default:
            return offset >= kWindowOffset && offset < kWindowOffset + kWindowSize;
    }
}

// The caller holds the lock. upper_bound followed by a step back finds the last block starting at
// or below the offset. With a block at 0 of size 0x300, offset 0x2FF maps to inBlock 0x2FF, while
// 0x300 finds nothing.
Block* HostFpga::findBlockLocked(uint64_t windowOffset, uint64_t& inBlock) {
    auto it = blocks_.upper_bound(windowOffset);
    if (it == blocks_.begin()) return nullptr;
    --it;
    if (windowOffset >= it->first + it->second.size) return nullptr;
    inBlock = windowOffset - it->first;
    return it->second.handler;
}

bool HostFpga::addBlock(uint64_t offset, uint64_t size, Block* handler) {
    // The subtraction form of the range check cannot overflow for large sizes.
    if (handler == nullptr || size == 0 || offset >= kWindowSize || size > kWindowSize - offset) return false;
    std::lock_guard<SpinLock> guard(lock_);
    auto next = blocks_.lower_bound(offset);
    // The new range must not overlap either neighbour. A duplicate offset is refused here, and
    // adding 0x300 beside an existing block [0x100, 0x400) is refused by the previous block's
    // check.
    if (next != blocks_.end() && next->first < offset + size) return false;
    if (next != blocks_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second.size > offset) return false;
    }
    blocks_[offset] = {size, handler};
    return true;
}

void HostFpga::removeBlock(uint64_t offset) {
    std::lock_guard<SpinLock> guard(lock_);
    blocks_.erase(offset);
}

// The offsets the FPGA does not own pass to what answers them without its lock: they read none of its
// state, and every access of the fixed logic and the heads comes this way.
uint32_t HostFpga::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    if (!ownsOffset(offset)) {
        Bar0Handler* next = next_.load(std::memory_order_acquire);
        return next != nullptr ? next->read(bar0, offset, width) : bar0.load(offset, width);
    }
    Bar0Handler* next = nullptr;
    Block* block = nullptr;
    uint64_t inBlock = 0;
    {
        std::lock_guard<SpinLock> guard(lock_);
        if (!ownsOffset(offset)) {
            next = next_;
        } else if (offset >= kWindowOffset) {
            // An unprogrammed window reads as all ones at the access width.
            if (!programmed_) return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
            block = findBlockLocked(offset - kWindowOffset, inBlock);
            if (block == nullptr) return bar0.load(offset, width);
        } else {
            switch (offset) {
                case kPoscStatus: {
                    if (poscForced_) return 2;
                    if (options_.poscNeverDone) return 1;
                    // With poscReadsBeforeDone = 3, the reads give 1, 1, 1, then 2.
                    return poscReads_++ < options_.poscReadsBeforeDone ? 1u : 2u;
                }
                case kProgramStatus:
                    return status_;
                case kDoneBits:
                    // For a doneBitIndex of 5, the done word reads 0x20 and the select word reads
                    // 0x500.
                    return programmed_ ? 1u << (options_.doneBitIndex & 31) : 0u;
                case kDoneBitSelect:
                    return (options_.doneBitIndex & 7) << 8;
                default:
                    return bar0.load(offset, width);  // set-up word, length, control, data port
            }
        }
    }
    // Blocks and the next handler are called after the lock is released.
    if (block != nullptr) return block->read(inBlock, width);
    if (next != nullptr) return next->read(bar0, offset, width);
    return bar0.load(offset, width);
}

void HostFpga::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    // The data port takes its own path ahead of the ownership test.
    if (offset == kProgramData) {
        writeProgramData(width, value);
        return;
    }
    if (!ownsOffset(offset)) {
        Bar0Handler* next = next_.load(std::memory_order_acquire);
        if (next != nullptr) {
            next->write(bar0, offset, width, value);
        } else {
            bar0.store(offset, width, value);
        }
        return;
    }
    Bar0Handler* next = nullptr;
    Block* block = nullptr;
    uint64_t inBlock = 0;
    bool plain = false;
    bool notifyNow = false;
    std::optional<Personality> programmedPersonality;
    {
        std::lock_guard<SpinLock> guard(lock_);
        if (!ownsOffset(offset)) {
            next = next_;
            plain = next == nullptr;
        } else if (offset >= kWindowOffset) {
            if (!programmed_) return;
            block = findBlockLocked(offset - kWindowOffset, inBlock);
            if (block == nullptr) {
                bar0.store(offset, width, value);
                return;
            }
        } else {
            switch (offset) {
                case kProgramLength:
                    bar0.store(offset, width, value);
                    // A narrower write is stored but does not arm a length.
                    if (width == 4) {
                        armedLength_ = value;
                        lengthArmed_ = true;
                    }
                    break;
                case kProgramControl:
                    bar0.store(offset, width, value);
                    if ((value & 1) == 0) break;
                    // A start clears the FPGA; with an armed length it also begins reception.
                    ++counters_.starts;
                    // Without an armed length, a start acts as a clear. With neverClears set,
                    // reception stops and status drops to 0, but the image and personality stay
                    // and no notification is queued.
                    if (!lengthArmed_) {
                        ++counters_.clears;
                        receiving_ = false;
                        status_ = 0;
                        if (!options_.neverClears) {
                            programmed_ = false;
                            personality_.reset();
                            pendingNotify_ = true;
                        }
                        break;
                    }
                    // The armed length is used up, so a later start without a new length write
                    // acts as a clear.
                    programmed_ = false;
                    personality_.reset();
                    lengthArmed_ = false;
                    expected_ = armedLength_;
                    // Taken whole and filled as the words come; an armed length the driver never
                    // fills touches no more of it than it writes.
                    stream_.reset(new uint8_t[expected_]);
                    received_ = 0;
                    counters_.bytesReceived = 0;
                    receiving_ = true;
                    status_ = options_.neverReady ? 0 : kStatusReady;
                    // A zero length is parsed at once with no bytes.
                    if (expected_ == 0) finishLocked();
                    break;
                case kPoscStatus:
                case kProgramStatus:
                case kDoneBits:
                case kDoneBitSelect:
                    break;  // read-only
                default:
                    bar0.store(offset, width, value);
                    break;
            }
            // The notification queued by a clear or by a finished stream is taken here, with the
            // personality copied while the lock is held and the listener called after it is
            // released.
            if (pendingNotify_) {
                pendingNotify_ = false;
                notifyNow = true;
                if (programmed_) programmedPersonality = personality_;
            }
        }
    }
    if (block != nullptr) block->write(inBlock, width, value);
    if (next != nullptr) next->write(bar0, offset, width, value);
    if (plain) bar0.store(offset, width, value);
    if (notifyNow) notify(programmedPersonality);
}

// Every word of an image comes through here (some 370,000 a start): the path keeps a small frame, and
// what a finished stream needs (the personality handed to the listener) is built out of line.
void HostFpga::writeProgramData(unsigned width, uint32_t value) {
    Held guard(lock_);
    if (width == 4) ++counters_.dataWrites32;
    if (width == 1) ++counters_.dataWrites8;
    // Bytes beyond the armed length, or with no reception under way, are dropped.
    const uint32_t room = receiving_ ? expected_ - received_ : 0;
    const unsigned taken = width < room ? width : room;
    uint8_t* to = stream_.get() + received_;
    if (taken == 4) {
        // A whole word, as nearly every one of an image is: one store of the four reversed bytes.
        const uint32_t reversed = uint32_t{reverseBits(static_cast<uint8_t>(value))} |
                                  uint32_t{reverseBits(static_cast<uint8_t>(value >> 8))} << 8 |
                                  uint32_t{reverseBits(static_cast<uint8_t>(value >> 16))} << 16 |
                                  uint32_t{reverseBits(static_cast<uint8_t>(value >> 24))} << 24;
        std::memcpy(to, &reversed, 4);
    } else {
        for (unsigned i = 0; i < taken; ++i) to[i] = reverseBits(static_cast<uint8_t>(value >> (8 * i)));
    }
    received_ += taken;
    counters_.bytesReceived += taken;
    counters_.bytesDropped += width - taken;
    // The taken != 0 test stops writes that arrive after the end from finishing the stream again.
    if (taken != 0 && received_ == expected_) finishLocked();
    if (pendingNotify_) notifyFinished(guard);
}

// The personality is copied under the lock, the lock is released, and only then is the listener
// called.
[[gnu::noinline]] void HostFpga::notifyFinished(Held& guard) {
    pendingNotify_ = false;
    std::optional<Personality> programmedPersonality;
    if (programmed_) programmedPersonality = personality_;
    guard.release();
    notify(programmedPersonality);
}

// The caller holds the lock. A refused image leaves programmed_ false, since the start already
// reset it, and sets the failed status, with the finished bit added when finishedWithFailed is
// set. The buffer is freed in both cases.
[[gnu::noinline]] void HostFpga::finishLocked() {
    receiving_ = false;
    Personality parsed;
    const Verdict verdict = parseBitstream(stream_.get(), received_, &parsed);
    lastVerdict_ = verdict;
    stream_.reset();
    received_ = 0;
    if (verdict == Verdict::kAccepted) {
        ++counters_.accepted;
        programmed_ = true;
        personality_ = std::move(parsed);
        status_ = options_.neverFinish ? 0 : kStatusFinished;
    } else {
        ++counters_.refused;
        status_ =
            options_.neverFinish ? 0 : (kStatusFailed | (options_.finishedWithFailed ? kStatusFinished : 0));
    }
    pendingNotify_ = true;
}

// The listener is copied under the lock and called without any lock held, so it can be replaced at
// the same time as it runs.
void HostFpga::notify(std::optional<Personality> personality) {
    std::function<void(const Personality*)> listener;
    {
        std::lock_guard<SpinLock> guard(lock_);
        listener = listener_;
    }
    if (listener) listener(personality ? &*personality : nullptr);
}

void HostFpga::raiseFpgaInterrupt() {
    bridge_.postFpgaInterrupt();
}

bool HostFpga::raiseBoardInterrupt() {
    return bridge_.postBoardInterrupt();
}

bool HostFpga::programmed() {
    std::lock_guard<SpinLock> guard(lock_);
    return programmed_;
}

// Each getter returns a copy taken under the lock.
std::optional<Personality> HostFpga::personality() {
    std::lock_guard<SpinLock> guard(lock_);
    return personality_;
}

std::optional<Verdict> HostFpga::lastVerdict() {
    std::lock_guard<SpinLock> guard(lock_);
    return lastVerdict_;
}

DownloadCounters HostFpga::counters() {
    std::lock_guard<SpinLock> guard(lock_);
    return counters_;
}

}  // namespace hosthw::fpga
