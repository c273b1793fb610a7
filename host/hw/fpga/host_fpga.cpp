#include "host/hw/fpga/host_fpga.h"

namespace hosthw::fpga {

HostFpga::HostFpga(bridge::Bridge& bridge, const Options& options) : bridge_(bridge), options_(options) {
    if (options.programmedAtPowerOn) {
        programmed_ = true;
        personality_ = options.powerOnPersonality;
    }
    bridge_.setDownstream(this);
}

HostFpga::~HostFpga() {
    bridge_.setDownstream(nullptr);
}

void HostFpga::setNext(Bar0Handler* next) {
    std::lock_guard<std::mutex> guard(lock_);
    next_ = next;
}

void HostFpga::setOptions(const Options& options) {
    std::lock_guard<std::mutex> guard(lock_);
    options_ = options;
}

void HostFpga::finishPosc() {
    std::lock_guard<std::mutex> guard(lock_);
    poscForced_ = true;
}

void HostFpga::setProgrammedListener(std::function<void(const Personality*)> listener) {
    std::lock_guard<std::mutex> guard(lock_);
    listener_ = std::move(listener);
}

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

Block* HostFpga::findBlockLocked(uint64_t windowOffset, uint64_t& inBlock) {
    auto it = blocks_.upper_bound(windowOffset);
    if (it == blocks_.begin()) return nullptr;
    --it;
    if (windowOffset >= it->first + it->second.size) return nullptr;
    inBlock = windowOffset - it->first;
    return it->second.handler;
}

bool HostFpga::addBlock(uint64_t offset, uint64_t size, Block* handler) {
    if (handler == nullptr || size == 0 || offset >= kWindowSize || size > kWindowSize - offset) return false;
    std::lock_guard<std::mutex> guard(lock_);
    auto next = blocks_.lower_bound(offset);
    if (next != blocks_.end() && next->first < offset + size) return false;
    if (next != blocks_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second.size > offset) return false;
    }
    blocks_[offset] = {size, handler};
    return true;
}

void HostFpga::removeBlock(uint64_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    blocks_.erase(offset);
}

uint32_t HostFpga::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    Bar0Handler* next = nullptr;
    Block* block = nullptr;
    uint64_t inBlock = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!ownsOffset(offset)) {
            next = next_;
        } else if (offset >= kWindowOffset) {
            if (!programmed_) return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
            block = findBlockLocked(offset - kWindowOffset, inBlock);
            if (block == nullptr) return bar0.load(offset, width);
        } else {
            switch (offset) {
                case kPoscStatus: {
                    if (poscForced_) return 2;
                    if (options_.poscNeverDone) return 1;
                    return poscReads_++ < options_.poscReadsBeforeDone ? 1u : 2u;
                }
                case kProgramStatus:
                    return status_;
                case kDoneBits:
                    return programmed_ ? 1u << (options_.doneBitIndex & 31) : 0u;
                case kDoneBitSelect:
                    return (options_.doneBitIndex & 7) << 8;
                default:
                    return bar0.load(offset, width);  // set-up word, length, control, data port
            }
        }
    }
    if (block != nullptr) return block->read(inBlock, width);
    if (next != nullptr) return next->read(bar0, offset, width);
    return bar0.load(offset, width);
}

void HostFpga::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    Bar0Handler* next = nullptr;
    Block* block = nullptr;
    uint64_t inBlock = 0;
    bool plain = false;
    bool notifyNow = false;
    std::optional<Personality> programmedPersonality;
    {
        std::lock_guard<std::mutex> guard(lock_);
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
                    programmed_ = false;
                    personality_.reset();
                    lengthArmed_ = false;
                    expected_ = armedLength_;
                    stream_.clear();
                    stream_.reserve(expected_);
                    counters_.bytesReceived = 0;
                    receiving_ = true;
                    status_ = options_.neverReady ? 0 : kStatusReady;
                    if (expected_ == 0) finishLocked();
                    break;
                case kProgramData: {
                    uint8_t bytes[4];
                    for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
                    if (width == 4) ++counters_.dataWrites32;
                    if (width == 1) ++counters_.dataWrites8;
                    receiveLocked(bytes, width);
                    break;
                }
                case kPoscStatus:
                case kProgramStatus:
                case kDoneBits:
                case kDoneBitSelect:
                    break;  // read-only
                default:
                    bar0.store(offset, width, value);
                    break;
            }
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

void HostFpga::receiveLocked(const uint8_t* bytes, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (!receiving_ || stream_.size() >= expected_) {
            ++counters_.bytesDropped;
            continue;
        }
        stream_.push_back(reverseBits(bytes[i]));
        ++counters_.bytesReceived;
        if (stream_.size() == expected_) finishLocked();
    }
}

void HostFpga::finishLocked() {
    receiving_ = false;
    Personality parsed;
    const Verdict verdict = parseBitstream(stream_.data(), stream_.size(), &parsed);
    lastVerdict_ = verdict;
    stream_.clear();
    stream_.shrink_to_fit();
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

void HostFpga::notify(std::optional<Personality> personality) {
    std::function<void(const Personality*)> listener;
    {
        std::lock_guard<std::mutex> guard(lock_);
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
    std::lock_guard<std::mutex> guard(lock_);
    return programmed_;
}

std::optional<Personality> HostFpga::personality() {
    std::lock_guard<std::mutex> guard(lock_);
    return personality_;
}

std::optional<Verdict> HostFpga::lastVerdict() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastVerdict_;
}

DownloadCounters HostFpga::counters() {
    std::lock_guard<std::mutex> guard(lock_);
    return counters_;
}

}  // namespace hosthw::fpga
