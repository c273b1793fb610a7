/*
 * Implements the FPGA side of bridge DMA channels. A ByteStore ring holds the bytes, each
 * FifoBlock serves three registers and acts as its channel's endpoint, and a Loopback makes two
 * blocks share one store. Writes to the hand-over register grant credit, and consume and produce
 * move bytes only while the block is enabled and within that credit, adding to the moved counts.
 * Register writes, feed and drain end by calling pump, which asks the bridge to service this
 * channel and the peer's until the moved totals stop changing.
 */
#include "host/hw/fifo/fifo_block.h"

#include <algorithm>
#include <cstring>

namespace hosthw::fifo {

namespace {
// Offset 88 in the bridge's channel block is where kOpStop is written to stop the channel.
constexpr uint64_t kChannelOperation = 88;
constexpr uint32_t kOpStop = 2;
// credit() returns this in whole-buffer mode, so taking the min with a request never limits it.
constexpr uint64_t kUnlimited = UINT64_MAX;
}  // namespace

// ---- ByteStore -----------------------------------------------------------------------------------

uint64_t ByteStore::write(const uint8_t* data, uint64_t length) {
    // Takes only what fits: with capacity 8 and 6 bytes used, a 5-byte write stores 2.
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t capacity = ring_.size();
    const uint64_t taken = std::min(length, capacity - used_);
    // The guard only avoids a division by zero; with capacity 0 nothing is taken, so the loop
    // never runs.
    uint64_t tail = (head_ + used_) % (capacity == 0 ? 1 : capacity);
    uint64_t done = 0;
    while (done < taken) {
        // Copies up to the ring's end and then wraps: with capacity 8, head 4, 2 bytes used and a
        // 5-byte write, the pieces are 2 bytes at 6 and 3 bytes at 0.
        const uint64_t piece = std::min(taken - done, capacity - tail);
        std::memcpy(ring_.data() + tail, data + done, piece);
        done += piece;
        tail = (tail + piece) % capacity;
    }
    used_ += taken;
    return taken;
}

uint64_t ByteStore::read(uint8_t* data, uint64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t capacity = ring_.size();
    const uint64_t given = std::min(length, used_);
    uint64_t done = 0;
    while (done < given) {
        // Uses the same wrap split as write, starting at head_, which advances past each piece
        // given.
        const uint64_t piece = std::min(given - done, capacity - head_);
        std::memcpy(data + done, ring_.data() + head_, piece);
        done += piece;
        head_ = (head_ + piece) % capacity;
    }
    used_ -= given;
    return given;
}

uint64_t ByteStore::size() {
    std::lock_guard<std::mutex> guard(lock_);
    return used_;
}

uint64_t ByteStore::room() {
    std::lock_guard<std::mutex> guard(lock_);
    return ring_.size() - used_;
}

void ByteStore::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    // Resets only the positions; old bytes stay in the ring until they are overwritten.
    head_ = 0;
    used_ = 0;
}

// ---- FifoBlock -----------------------------------------------------------------------------------

FifoBlock::FifoBlock(bridge::Bridge& bridge, MemoryRegion& bar0, unsigned channel, bool toDevice,
                     uint64_t storeCapacity)
    : bridge_(bridge),
      bar0_(bar0),
      channel_(channel),
      toDevice_(toDevice),
      store_(std::make_shared<ByteStore>(storeCapacity)) {
    // The constructor registers the block and the destructor clears it, so the bridge must outlive
    // the block.
    bridge_.attachEndpoint(channel_, this);
}

FifoBlock::~FifoBlock() {
    bridge_.attachEndpoint(channel_, nullptr);
}

uint64_t FifoBlock::credit() const {
    if (wholeBuffer_) return kUnlimited;
    // Credit is the bytes handed over but not yet moved, or 0 when none are left.
    return handedOver_ > moved_ ? handedOver_ - moved_ : 0;
}

uint32_t FifoBlock::readRegister(uint64_t offset, unsigned) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (offset) {
        case kControl:
            return control_;
        case kStatus:
            return status_;
        case kHandOver:
            // Only the low 32 bits of the 64-bit sum of hand-overs since the last reset or restart
            // are visible.
            return static_cast<uint32_t>(handedOver_);
        default:
            return 0;
    }
}

void FifoBlock::writeRegister(uint64_t offset, unsigned, uint32_t value) {
    bool endStream = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (offset == kHandOver) {
            // Hand-overs add up: writing 100 and then 50 gives 150 bytes of credit, less what has
            // moved.
            handedOver_ += value;
            handOvers_.push_back(value);
        } else if (offset == kControl) {
            control_ = value;
            controlWrites_.push_back(value);
            switch (value) {
                case 1:  // reset
                    enabled_ = false;
                    wholeBuffer_ = false;
                    handedOver_ = 0;
                    moved_ = 0;
                    // With neverResets_ the reset status bit is cleared instead of raised, so a
                    // poller waiting for it never sees it.
                    if (neverResets_) {
                        status_ &= ~0x1u;
                    } else {
                        status_ |= 0x1;
                    }
                    // Clearing drops bytes that were fed but not yet given; the stop is written
                    // below, after the lock is released.
                    if (!toDevice_) {
                        store_->clear();
                        endStream = true;
                    }
                    break;
                case 2:  // enable
                    enabled_ = true;
                    // Enable clears every status bit, both the reset flag and the disabled flag.
                    status_ = 0;
                    break;
                case 4:  // disable
                    enabled_ = false;
                    if (neverDisables_) {
                        status_ &= ~0x2u;
                    } else {
                        status_ |= 0x2;
                    }
                    break;
                // Restart zeroes the hand-over and moved counts but keeps movedTotal_, and leaves
                // whole-buffer mode without touching enabled_ or status_.
                case 0x10:
                    handedOver_ = 0;
                    moved_ = 0;
                    wholeBuffer_ = false;
                    break;
                case 0x200:
                    wholeBuffer_ = false;
                    break;
                case 0x400:
                    wholeBuffer_ = true;
                    break;
                default:
                    break;
            }
        }
    }
    // A reset FPGA-to-host FIFO sends no more: the channel's stream ends and it stops.
    if (endStream) bridge_.write(bar0_, bridge_.channelBlockOffset(channel_) + kChannelOperation, 4, kOpStop);
    // Every register write pumps, so an enable or a hand-over moves any waiting data before
    // returning.
    pump();
}

uint64_t FifoBlock::consume(const uint8_t* data, uint64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_ || !toDevice_) return 0;
    // Limits first by credit and then by room in the store; only the bytes stored count as moved.
    const uint64_t taken = store_->write(data, std::min(length, credit()));
    moved_ += taken;
    movedTotal_ += taken;
    return taken;
}

uint64_t FifoBlock::produce(uint8_t* data, uint64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_ || toDevice_) return 0;
    // Limits first by credit and then by what the store holds; only the bytes given count as
    // moved.
    const uint64_t given = store_->read(data, std::min(length, credit()));
    moved_ += given;
    movedTotal_ += given;
    return given;
}

uint64_t FifoBlock::feed(const std::vector<uint8_t>& data) {
    uint64_t taken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Feeding ignores enabled_ and credit and only fills the store; the pump after it lets the
        // channel take what credit allows.
        taken = store_->write(data.data(), data.size());
    }
    pump();
    return taken;
}

std::vector<uint8_t> FifoBlock::drain(uint64_t maxBytes) {
    std::vector<uint8_t> out;
    {
        std::lock_guard<std::mutex> guard(lock_);
        out.resize(std::min(maxBytes, store_->size()));
        // Shrinks out to the count read returned, so it holds exactly the bytes taken.
        out.resize(store_->read(out.data(), out.size()));
    }
    pump();
    return out;
}

void FifoBlock::setNeverDisables(bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    neverDisables_ = never;
}

void FifoBlock::setNeverResets(bool never) {
    std::lock_guard<std::mutex> guard(lock_);
    neverResets_ = never;
}

FifoBlockState FifoBlock::state() {
    std::lock_guard<std::mutex> guard(lock_);
    return {enabled_, wholeBuffer_, status_, handedOver_, moved_, movedTotal_};
}

std::vector<uint32_t> FifoBlock::takeControlWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> out;
    out.swap(controlWrites_);
    return out;
}

std::vector<uint32_t> FifoBlock::takeHandOvers() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> out;
    out.swap(handOvers_);
    return out;
}

void FifoBlock::pump() {
    FifoBlock* peer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // peer_ is copied under the lock, which is then dropped, because the bridge's pumps may
        // call this block's consume or produce, and those take it.
        peer = peer_;
    }
    auto total = [](FifoBlock* block) {
        if (block == nullptr) return uint64_t{0};
        std::lock_guard<std::mutex> guard(block->lock_);
        return block->movedTotal_;
    };
    for (;;) {
        const uint64_t before = total(this) + total(peer);
        bridge_.pump(channel_);
        if (peer != nullptr) bridge_.pump(peer->channel_);
        // Stops after a round of both channels moves no byte. In a loopback each round can feed
        // the other direction: bytes the host-to-FPGA side takes become available to the
        // FPGA-to-host side.
        if (total(this) + total(peer) == before) return;
    }
}

// ---- Loopback ------------------------------------------------------------------------------------

Loopback::Loopback(FifoBlock& toDevice, FifoBlock& toHost, uint64_t depth)
    : toDevice_(toDevice), toHost_(toHost) {
    // Both blocks get one store, so what consume writes on one side, produce reads on the other;
    // bytes in their former stores are dropped.
    auto store = std::make_shared<ByteStore>(depth);
    {
        std::lock_guard<std::mutex> guard(toDevice_.lock_);
        toDevice_.store_ = store;
        toDevice_.peer_ = &toHost_;
    }
    {
        std::lock_guard<std::mutex> guard(toHost_.lock_);
        toHost_.store_ = store;
        toHost_.peer_ = &toDevice_;
    }
}

Loopback::~Loopback() {
    for (FifoBlock* block : {&toDevice_, &toHost_}) {
        std::lock_guard<std::mutex> guard(block->lock_);
        block->peer_ = nullptr;
        // Each block gets a fresh empty store of 1 << 20 bytes, the constructor's default, so
        // neither keeps the shared one; bytes still in the loop are lost.
        block->store_ = std::make_shared<ByteStore>(1 << 20);
    }
}

}  // namespace hosthw::fifo
