/*
 * Emulates a bridge that sits in front of BAR 0 of a basecard function: it claims a few global
 * registers and one register block per DMA channel, and passes every other offset to a downstream
 * handler or to the plain image. A start makes a channel walk a chain of chunks fetched from host
 * memory through hostkal::dma, moving data synchronously between host pages and the channel's
 * Endpoint until the chain ends, an error ends it, or the endpoint is full or dry. Later pumps
 * resume it from the same place. Channel completions, count notifications and posted FPGA or board
 * words all feed one pending queue. The interrupt unit announces that queue with the function's
 * MSI, either for reading through the queue register or in batches written to host status pages.
 * Every owned access and public call runs under one recursive lock, so run, finish and the
 * delivery path can nest freely.
 */
#include "host/hw/bridge/bridge.h"

#include <algorithm>
#include <cstring>

#include "host/kal/dma_control.h"

namespace hosthw::bridge {

namespace {

constexpr uint64_t kGeometry = 0x0C;
constexpr uint64_t kChannelBase = 0x1C;
constexpr uint64_t kInterruptControl = 0x5C;
constexpr uint64_t kInterruptStatus = 0x60;
constexpr uint64_t kInterruptQueue = 0x68;
constexpr uint64_t kStatusPageControl = 0x3B4;
constexpr uint64_t kStatusPageAddress = 0x3B8;
constexpr uint64_t kStatusPageWords = 0x3C0;
constexpr uint64_t kStatusPageEnd = 0x400;

// Offsets inside one channel's register block, in bytes; the 64-bit ones (link address,
// notification count, transfer count) are read or written whole with load64/store64.
constexpr uint64_t kLinkAddress = 72;
constexpr uint64_t kLinkLength = 80;
constexpr uint64_t kControl = 84;
constexpr uint64_t kOperation = 88;
constexpr uint64_t kStatus = 96;
constexpr uint64_t kNotificationCount = 144;
constexpr uint64_t kTransferCount = 160;

// Channel status bits; kDoneOrError is kDone, kHostMemoryError and kError together, and
// startChannel clears all three.
constexpr uint32_t kLinkReady = 0x4000;
constexpr uint32_t kDone = 0x4000000;
constexpr uint32_t kError = 0x8000;
constexpr uint32_t kHostMemoryError = 0x8000000;
constexpr uint32_t kCountReached = 0x2000000;
constexpr uint32_t kDoneOrError = 0x0C008000;

// Interrupt word bits: a DMA word also carries the status bits that caused it and the channel
// index in its low bits.
constexpr uint32_t kWordDma = 0x10000000;
constexpr uint32_t kWordFpga = 0x200;
constexpr uint32_t kWordBoard = 0x800;
constexpr uint32_t kWordMore = 0x40000000;

constexpr uint64_t kPage = 4096;
// A ring that moves nothing for this many chunk fetches is malformed (empty chunks only).
constexpr uint64_t kIdleChunkLimit = 4096;

// Copies through memcpy so that chunk entries at any alignment read in host byte order without
// aliasing problems.
uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

// Takes only what fits under the capacity. For example, capacity 100 with 90 bytes held and 32
// offered takes 10, and run then stalls until grow and pump.
uint64_t MemorySink::consume(const uint8_t* data, uint64_t length) {
    const uint64_t room = capacity_ - data_.size();
    const uint64_t taken = std::min(room, length);
    data_.insert(data_.end(), data, data + taken);
    return taken;
}

// Gives what remains past position_. Once the data is exhausted it gives 0, which stalls the
// channel until append and pump.
uint64_t MemorySource::produce(uint8_t* data, uint64_t length) {
    const uint64_t given = std::min<uint64_t>(data_.size() - position_, length);
    std::memcpy(data, data_.data() + position_, given);
    position_ += given;
    return given;
}

Bridge::Bridge(BasecardFunction& function, const Geometry& geometry)
    : function_(function),
      bar0_(function.bar0()),
      geometry_(geometry),
      channels_(1u << geometry.channelLog2),
      channelsBegin_(geometry.channelBase),
      channelsBytes_(channels_.size() << geometry.blockLog2) {
    // Publishes the geometry as three 4-bit fields: chunk at bits 12–15, block at 16–19, channel
    // count at 20–23. The defaults 10, 8, 3 read as 0x38A000.
    bar0_.store(kGeometry, 4,
                (geometry.chunkLog2 & 0xF) << 12 | (geometry.blockLog2 & 0xF) << 16 |
                    (geometry.channelLog2 & 0xF) << 20);
    bar0_.store(kChannelBase, 4, geometry.channelBase);
    // Each operation word starts at 0 in the image. Reads of it are answered from the stopped flag
    // anyway.
    for (unsigned i = 0; i < channels_.size(); ++i) bar0_.store(channelBlockOffset(i) + kOperation, 4, 0);
    // Attached last, so no access reaches the bridge before its registers are seeded.
    function_.attachBar0Handler(this);
}

Bridge::~Bridge() {
    // Detaching returns BAR 0 to plain memory, so the function never calls into a destroyed
    // bridge.
    function_.attachBar0Handler(nullptr);
}

void Bridge::setDownstream(Bar0Handler* handler) {
    downstream_.store(handler, std::memory_order_release);
}

// The channels first, then the registers, all below the end of the status page: an offset past both,
// as every word of a streamed image is, is answered in two comparisons.
bool Bridge::ownsOffset(uint64_t offset) const {
    // Unsigned wraparound makes an offset below the channel base huge, so this one comparison
    // checks both ends. With the defaults the channels span 0x40000 to 0x407FF.
    if (offset - channelsBegin_ < channelsBytes_) return true;
    if (offset >= kStatusPageEnd) return false;
    return offset == kGeometry || offset == kChannelBase || offset == kInterruptControl ||
           offset == kInterruptStatus || offset == kInterruptQueue || offset >= kStatusPageControl;
}

// Example with the default geometry: offset 0x40154 is 0x154 past the base, which is block 1 at
// inBlock 0x54 (84, the control register).
int Bridge::channelAt(uint64_t offset, uint64_t& inBlock) const {
    const uint64_t base = geometry_.channelBase;
    const uint64_t blockSize = uint64_t{1} << geometry_.blockLog2;
    if (offset < base || offset >= base + channels_.size() * blockSize) return -1;
    inBlock = (offset - base) % blockSize;
    return static_cast<int>((offset - base) / blockSize);
}

// The offsets the bridge does not own pass downstream without its lock: they read none of its state
// (what it owns is fixed when it is made), and an image streams through here a word at a time.
uint32_t Bridge::read(MemoryRegion& bar0, uint64_t offset, unsigned width) {
    if (!ownsOffset(offset)) {
        Bar0Handler* downstream = downstream_.load(std::memory_order_acquire);
        return downstream != nullptr ? downstream->read(bar0, offset, width) : bar0.load(offset, width);
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    uint64_t inBlock = 0;
    const int channel = channelAt(offset, inBlock);
    if (channel >= 0) return readChannel(static_cast<unsigned>(channel), inBlock, width);
    switch (offset) {
        case kInterruptControl:
            // Bit 31 shows an outstanding interrupt, bit 0 an acknowledged status-page batch,
            // 0x200 and 0x800 the FPGA and board sources. The output enable is not read back.
            return (asserted_ ? 0x80000000u : 0u) | (armed_ ? 1u : 0u) | (fpgaOn_ ? 0x200u : 0u) |
                   (boardOn_ ? 0x800u : 0u);
        case kInterruptStatus:
            return !statusPagesOn_ && !pending_.empty() ? 0x80000000u : 0u;
        case kInterruptQueue: {
            // All ones means nothing to read, and it also reads that way while status pages carry
            // the queue instead.
            if (statusPagesOn_ || pending_.empty()) return 0xFFFFFFFF;
            uint32_t word = pending_.front();
            pending_.pop_front();
            if (!pending_.empty()) word |= kWordMore;
            // Clearing asserted_ only when drained makes the next post raise a fresh MSI.
            if (pending_.empty()) asserted_ = false;
            return word;
        }
        case kStatusPageControl:
            return statusPageControl_;
        default:
            return bar0.load(offset, width);
    }
}

namespace {

// The geometry, the channel base and the interrupt status and queue registers are read-only: a store
// of any width that touches a byte of one of them changes nothing.
bool touches(uint64_t offset, unsigned width, uint64_t reg) { return offset < reg + 4 && reg < offset + width; }
bool touchesReadOnly(uint64_t offset, unsigned width) {
    return touches(offset, width, kGeometry) || touches(offset, width, kChannelBase) ||
           touches(offset, width, kInterruptStatus) || touches(offset, width, kInterruptQueue);
}

}  // namespace

void Bridge::write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) {
    // The first comparison skips the read-only test for every offset past the queue register. A
    // store that overlaps a read-only register is dropped whole, even the bytes outside it.
    if (offset < kInterruptQueue + 4 && touchesReadOnly(offset, width)) return;
    if (!ownsOffset(offset)) {
        Bar0Handler* downstream = downstream_.load(std::memory_order_acquire);
        if (downstream != nullptr) {
            downstream->write(bar0, offset, width, value);
        } else {
            bar0.store(offset, width, value);
        }
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    uint64_t inBlock = 0;
    const int channel = channelAt(offset, inBlock);
    if (channel >= 0) {
        writeChannel(static_cast<unsigned>(channel), inBlock, width, value);
    } else if (offset == kInterruptControl) {
        writeInterruptControl(value);
    } else if (offset == kStatusPageControl) {
        writeStatusPageControl(value);
    } else if (offset >= kStatusPageAddress && offset < kStatusPageEnd) {
        // The status-page address and the mirrored status words are plain image storage. The
        // address is only taken in when the control register is next written.
        bar0.store(offset, width, value);
    }
}

// ---- Channels -----------------------------------------------------------------------------------

uint32_t Bridge::readChannel(unsigned index, uint64_t inBlock, unsigned width) {
    Channel& c = channels_[index];
    const uint64_t offset = channelBlockOffset(index) + inBlock;
    switch (inBlock) {
        case kControl:
            // The control word never holds bit 0; writeChannel strips it.
            return c.control;
        case kOperation:
            // Reads 2 while stopped and 0 while running, whatever value was last written.
            return c.stopped ? 0x2u : 0u;
        case kStatus:
            return visibleStatus(c);
        default:
            // Link address, length and the counts come from the image, where the driver's 64-bit
            // stores and publishCount leave them.
            return bar0_.load(offset, width);
    }
}

void Bridge::writeChannel(unsigned index, uint64_t inBlock, unsigned width, uint32_t value) {
    Channel& c = channels_[index];
    const uint64_t offset = channelBlockOffset(index) + inBlock;
    switch (inBlock) {
        case kControl:
            // Bit 0 requests a reset; bit 0 itself is never kept, even when stopIgnored drops the
            // reset.
            if ((value & 1) != 0) {
                if (!c.stopIgnored) resetChannel(index);
                c.control = value & ~1u;
            } else {
                c.control = value;
            }
            return;
        case kOperation:
            switch (value) {
                case 1:
                case 5:
                    startChannel(index);
                    return;
                case 2:
                    if (c.stopIgnored) return;
                    c.running = false;
                    c.stopped = true;
                    return;
                case 0x2000000:
                    // Arming takes the threshold stored just before and publishes at once, so a
                    // count already reached signals immediately.
                    c.notificationCount = bar0_.load64(channelBlockOffset(index) + kNotificationCount);
                    c.notificationArmed = true;
                    publishCount(index);
                    return;
                default:
                    return;  // 4 and others: nothing to do here
            }
        case kStatus:
            // Status bits clear when written as ones.
            c.status &= ~value;
            return;
        default:
            bar0_.store(offset, width, value);
            return;
    }
}

uint32_t Bridge::visibleStatus(const Channel& c) {
    return c.linkReadyHidden ? c.status & ~kLinkReady : c.status;
}

void Bridge::resetChannel(unsigned index) {
    Channel& c = channels_[index];
    // The endpoint, the test switches and the lifetime counters (chunks, descriptors, register
    // writes) survive a reset.
    c.running = false;
    c.stopped = true;
    c.status = 0;
    c.transferCount = 0;
    c.notificationArmed = false;
    c.descriptorDone = 0;
    c.entryOffset = 0;
    c.chunk.clear();
    bar0_.store64(channelBlockOffset(index) + kTransferCount, 0);
}

bool Bridge::fetchChunk(unsigned index, uint64_t address, uint32_t length) {
    Channel& c = channels_[index];
    const uint32_t largest = 1u << geometry_.chunkLog2;
    // A chunk holds a 16-byte header (next length, flags, next address) and then 8- or 16-byte
    // entries. With chunkLog2 10, lengths 16 to 1024 in steps of 8 are accepted; 12 or 1028 end
    // the channel with kError.
    if (length < 16 || length > largest || length % 8 != 0) {
        finish(index, kError);
        return false;
    }
    c.chunk.resize(length);
    if (!hostkal::dma::readBus(address, c.chunk.data(), length)) {
        finish(index, kHostMemoryError);
        return false;
    }
    c.chunkAddress = address;
    c.chunkLength = length;
    // Entries start right after the header; descriptorDone resets because a new chunk starts at
    // its first entry.
    c.entryOffset = 16;
    c.descriptorDone = 0;
    ++c.chunksFetched;
    return true;
}

void Bridge::startChannel(unsigned index) {
    Channel& c = channels_[index];
    // The doorbell: the link address and length are taken from the image when this write arrives,
    // not when they were stored.
    const uint64_t address = bar0_.load64(channelBlockOffset(index) + kLinkAddress);
    const uint32_t length = bar0_.load(channelBlockOffset(index) + kLinkLength, 4);
    c.status &= ~(kDoneOrError | kCountReached);
    c.running = true;
    c.stopped = false;
    c.idleChunks = 0;
    if (!fetchChunk(index, address, length)) return;
    // Link ready is set only once the first chunk is in, so a failed first fetch never shows it.
    c.status |= kLinkReady;
    run(index);
}

void Bridge::publishCount(unsigned index) {
    Channel& c = channels_[index];
    bar0_.store64(channelBlockOffset(index) + kTransferCount, c.transferCount);
    // Fires once per arming: notificationArmed drops here, and only a new 0x2000000 write re-arms
    // it.
    if (c.notificationArmed && c.transferCount >= c.notificationCount) {
        c.notificationArmed = false;
        c.status |= kCountReached;
        if ((c.control & 0x2000000) != 0) postLocked(kWordDma | kCountReached | index);
    }
}

void Bridge::finish(unsigned index, uint32_t statusBits) {
    Channel& c = channels_[index];
    c.running = false;
    c.stopped = true;
    c.status |= statusBits;
    bar0_.store64(channelBlockOffset(index) + kTransferCount, c.transferCount);
    // The control mask is the kDone and kError bits. When either is set, the word carries
    // whichever statusBits ended the channel plus the channel index.
    if ((c.control & 0x4008000) != 0) postLocked(kWordDma | statusBits | index);
}

void Bridge::run(unsigned index) {
    Channel& c = channels_[index];
    // Checked only on entry; a channel stopped here stays running, and a pump after setGone(false)
    // resumes it.
    if (function_.isGone()) return;  // a card off the bus reaches no host memory
    while (c.running) {
        if (c.entryOffset >= c.chunkLength) {
            const uint32_t nextLength = load32(c.chunk.data());
            const uint32_t flags = load32(c.chunk.data() + 4);
            const uint64_t nextAddress = load64(c.chunk.data() + 8);
            // The header of the chunk just finished decides the next step: flag bit 31 or a zero
            // length ends the chain with kDone.
            if ((flags & 0x80000000) != 0 || nextLength == 0) {
                finish(index, kDone);
                return;
            }
            // Reset whenever bytes move, so only a long run of chunks that move nothing trips
            // this.
            if (++c.idleChunks > kIdleChunkLimit) {
                finish(index, kError);
                return;
            }
            if (!fetchChunk(index, nextAddress, nextLength)) return;
            continue;
        }
        const uint8_t* entry = c.chunk.data() + c.entryOffset;
        if (c.entryOffset + 8 > c.chunkLength) {
            finish(index, kError);
            return;
        }
        const uint32_t word4 = load32(entry + 4);
        // A nonzero second word marks an 8-byte register-write entry, which must have bit 31 set.
        // Bits 27–28 give the width (0: 1 byte, 0x08000000: 2, otherwise 4) and the low 27 bits
        // the offset.
        if (word4 != 0) {
            if ((word4 & 0x80000000) == 0) {
                finish(index, kError);
                return;
            }
            const uint32_t widthBits = word4 & 0x18000000;
            const unsigned width = widthBits == 0 ? 1 : widthBits == 0x08000000 ? 2 : 4;
            chainWrites_.push_back({word4 & 0x07FFFFFF, width, load32(entry)});
            ++c.registerWrites;
            c.entryOffset += 8;
            continue;
        }
        if (c.entryOffset + 16 > c.chunkLength) {
            finish(index, kError);
            return;
        }
        const uint32_t count = load32(entry);
        const uint64_t address = load64(entry + 8);
        // A descriptor of count 0 is skipped without touching the endpoint.
        if (c.descriptorDone < count) {
            // running stays true, so a later attachEndpoint plus pump resumes here.
            if (c.endpoint == nullptr) return;  // nothing at the far end: stall
            const uint64_t at = address + c.descriptorDone;
            // The rest of the descriptor in one move when the host keeps its pages contiguous, else a page.
            uint64_t piece = count - c.descriptorDone;
            uint8_t* host = hostkal::dma::resolve(at, piece);
            if (host == nullptr) {
                // Falls back to the rest of the page. For example, at 0x1234F00 the piece shrinks
                // to 0x100 bytes.
                piece = std::min<uint64_t>(piece, kPage - (at & (kPage - 1)));
                host = hostkal::dma::resolve(at, piece);
            }
            if (host == nullptr) {
                finish(index, kHostMemoryError);
                return;
            }
            const uint64_t moved =
                c.endpoint->toDevice() ? c.endpoint->consume(host, piece) : c.endpoint->produce(host, piece);
            if (moved != 0) {
                c.transferCount += moved;
                c.descriptorDone += moved;
                c.idleChunks = 0;
                publishCount(index);
            }
            // entryOffset and descriptorDone keep the place, so pump continues mid-descriptor.
            if (moved < piece) return;  // the endpoint is full or dry: stall until pumped
            if (c.descriptorDone < count) continue;
        }
        c.entryOffset += 16;
        c.descriptorDone = 0;
        ++c.descriptorsDone;
    }
}

void Bridge::attachEndpoint(unsigned channel, Endpoint* endpoint) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // An out-of-range channel is ignored here, while setStopIgnored, setLinkReadyHidden and
    // channelState throw std::out_of_range through at().
    if (channel < channels_.size()) channels_[channel].endpoint = endpoint;
}

void Bridge::pump(unsigned channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Only a running channel resumes; a finished or stopped one needs a new start.
    if (channel < channels_.size() && channels_[channel].running) run(channel);
}

void Bridge::setStopIgnored(unsigned channel, bool ignored) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    channels_.at(channel).stopIgnored = ignored;
}

void Bridge::setLinkReadyHidden(unsigned channel, bool hidden) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    channels_.at(channel).linkReadyHidden = hidden;
}

ChannelState Bridge::channelState(unsigned channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Channel& c = channels_.at(channel);
    return {c.running,       c.stopped,       c.status,          c.control,
            c.transferCount, c.chunksFetched, c.descriptorsDone, c.registerWrites};
}

uint64_t Bridge::channelDataAddress(unsigned channel) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Channel& c = channels_.at(channel);
    // The size check keeps the read inside the fetched bytes.
    if (!c.running || c.entryOffset + 16 > c.chunkLength || c.chunk.size() < c.chunkLength) return 0;
    const uint8_t* entry = c.chunk.data() + c.entryOffset;
    if (load32(entry + 4) != 0) return 0;  // a register write, not data
    return load64(entry + 8) + c.descriptorDone;
}

std::vector<ChainRegisterWrite> Bridge::takeChainRegisterWrites() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<ChainRegisterWrite> taken;
    // The swap leaves the list empty, so each write is handed out once.
    taken.swap(chainWrites_);
    return taken;
}

// ---- Interrupt unit -----------------------------------------------------------------------------

void Bridge::writeInterruptControl(uint32_t value) {
    // Each enable has a set bit and a clear bit; the clear is applied second, so a word with both
    // leaves the source off.
    if ((value & 0x80000000) != 0) outputOn_ = true;
    if ((value & 0x40000000) != 0) outputOn_ = false;
    if ((value & 0x200) != 0) fpgaOn_ = true;
    if ((value & 0x100) != 0) fpgaOn_ = false;
    if ((value & 0x800) != 0) boardOn_ = true;
    if ((value & 0x400) != 0) boardOn_ = false;
    // The two-bit fields at bits 28 and 26 change only when written nonzero; 0 leaves them as they
    // were.
    for (uint32_t pair : {28u, 26u}) {
        const uint32_t bits = (value >> pair) & 3;
        if (bits != 0) controlPairs_ = (controlPairs_ & ~(3u << pair)) | (bits << pair);
    }
    // Bit 0 acknowledges the last status-page batch: the queue may be written again.
    if ((value & 1) != 0 && statusPagesOn_) {
        armed_ = true;
        asserted_ = false;
    }
    // Anything held while the output was off, or while the batch was unacknowledged, goes out now.
    deliverLocked();
}

void Bridge::writeStatusPageControl(uint32_t value) {
    statusPageControl_ = value;
    // Bit 16 enables status pages; without it the queue falls back to the register. Words still
    // pending stay and are readable there.
    if ((value & 0x10000) == 0) {
        statusPagesOn_ = false;
        armed_ = false;
        return;
    }
    // Example: 0x10000 | 4<<10 | 64 gives 4 queue words and 64 status bytes. Status pages stay off
    // when the queue-word field is 0.
    statusBytes_ = value & 0x3FF;
    queueWords_ = (value >> 10) & 0x3F;
    statusPageAddress_ = bar0_.load64(kStatusPageAddress);
    statusPagesOn_ = queueWords_ != 0;
    armed_ = statusPagesOn_;
    asserted_ = false;
    deliverLocked();
}

bool Bridge::postLocked(uint32_t word) {
    // Only the FPGA and board sources are masked; a DMA word always survives. A board word with
    // the board source off becomes 0 and is counted as masked.
    if ((word & kWordFpga) != 0 && !fpgaOn_) word &= ~kWordFpga;
    if ((word & kWordBoard) != 0 && !boardOn_) word &= ~kWordBoard;
    if ((word & (kWordFpga | kWordBoard | kWordDma)) == 0) {
        ++counters_.masked;
        return false;
    }
    ++counters_.posted;
    pending_.push_back(word);
    deliverLocked();
    return true;
}

void Bridge::deliverLocked() {
    if (!outputOn_ || pending_.empty()) return;
    if (!statusPagesOn_) {
        // Register queue: one interrupt announces whatever is queued until the queue is drained.
        if (!asserted_) {
            asserted_ = true;
            raise();
        }
        return;
    }
    if (!armed_) return;
    // Up to queueWords words per batch, with kWordMore on all but the last; the rest wait for the
    // next acknowledgement.
    const size_t count = std::min<size_t>(queueWords_, pending_.size());
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i) {
        words[i] = pending_.front() | (i + 1 < count ? kWordMore : 0);
        pending_.pop_front();
    }
    // One 64-bit status per 8 bytes, channel i's visible status in slot i; slots past the channel
    // count stay zero.
    std::vector<uint64_t> status(statusBytes_ / 8, 0);
    for (size_t i = 0; i < status.size() && i < channels_.size(); ++i) status[i] = visibleStatus(channels_[i]);
    // The first eight channel statuses are also mirrored into the image from 0x3C0, filling it up
    // to kStatusPageEnd.
    for (size_t i = 0; i < 8 && i < channels_.size(); ++i)
        bar0_.store64(kStatusPageWords + 8 * i, visibleStatus(channels_[i]));
    const bool queued = hostkal::dma::writeBus(statusPageAddress_, words.data(), count * 4);
    const bool statusWritten =
        status.empty() || hostkal::dma::writeBus(statusPageAddress_ + uint64_t{queueWords_} * 4,
                                                 status.data(), status.size() * 8);
    // armed_ stays set and nothing is raised, so the next post tries another batch.
    if (!queued || !statusWritten) {
        // The status pages are not host memory: the words are lost, as on the chip.
        ++counters_.hostMemoryErrors;
        return;
    }
    ++counters_.batches;
    armed_ = false;
    asserted_ = true;
    raise();
}

void Bridge::setGone(bool gone) {
    // Taken under the lock, so the flag never changes in the middle of a run or a delivery.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    function_.setGoneFromBus(gone);
}

void Bridge::raise() {
    // A card off the bus raises nothing, and msis does not count it.
    if (function_.isGone()) return;
    ++counters_.msis;
    function_.raiseInterrupt();
}

bool Bridge::postFpgaInterrupt() {
    // Returns false when the FPGA source is off and the word is dropped.
    return postWord(kWordFpga);
}

bool Bridge::postBoardInterrupt() {
    return postWord(kWordBoard);
}

bool Bridge::postWord(uint32_t word) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return postLocked(word);
}

bool Bridge::boardSourceEnabled() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return boardOn_;
}

InterruptCounters Bridge::interruptCounters() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A copy taken under the lock, so its counters are consistent with each other.
    return counters_;
}

size_t Bridge::pendingWords() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return pending_.size();
}

Bridge::Enables Bridge::interruptEnables() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return {outputOn_, fpgaOn_, boardOn_};
}

}  // namespace hosthw::bridge
