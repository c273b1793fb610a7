/*
 * Builds the chain that a Brigo DMA channel fetches. tBRIGOSGL carves fixed-size chunks out of
 * DMA-mapped link-memory blocks, appends buffer descriptors and register writes to the current
 * chunk, and opens a new chunk when that one is full. Chunks are doubly linked through host-side
 * records, but the device sees only their headers, which writeHeader fills from the next chunk's
 * length and bus address. Before a start, the caller closes the chain with finalizeRing or
 * finalizeList: for a ring this packs and balances the chunks, links the last chunk back to the
 * first, and commits headers and fences before the device maps are prepared. reset keeps the first
 * chunk and the oldest block for reuse, and release frees both.
 */
#include "core/platform/brigo/brigo_sgl.h"

#include <atomic>
#include <new>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_memory.h"
#include "core/platform/rtl.h"

namespace nVEXAK000::nQOAPAL000 {

namespace {

// Native-order accesses to chunk memory through its kernel mapping; every offset used here is a
// multiple of 4.
inline u32 load32(const u8* p) {
    return *reinterpret_cast<const u32*>(p);
}
inline void store32(u8* p, u32 v) {
    *reinterpret_cast<u32*>(p) = v;
}
inline void store64(u8* p, u64 v) {
    *reinterpret_cast<u64*>(p) = v;
}

// Bits ORed into word 4 of a register write, by width code.
constexpr u32 kWidthBits[6] = {0x18000000, 0, 0x08000000, 0x18000000, 0x10000000, 0};

// Buffer descriptors carry a 32-bit count: longer segments go in pieces that keep the alignment.
constexpr u64 kLargestDescriptor = 0x80000000ull;

}  // namespace

// ---- tBRIGOSGLChunkyLink ------------------------------------------------------------------------

tBRIGOSGLChunkyLink::tBRIGOSGLChunkyLink(tBRIGOSGLChunkyLink* previous, u64 busAddress, u64 capacity,
                                         u8* kernel, tStatus& status)
    : used_(0),
      previous_(previous),
      next_(nullptr),
      busAddress_(busAddress),
      capacity_(capacity),
      kernel_(kernel) {
    // With a fatal status the record stays unlinked with used_ 0, and addChunk then frees it
    // without touching the chain.
    if (status.isFatal()) return;
    if (previous != nullptr) previous->next_ = this;
    used_ = kHeaderSize;
    // Only the flags word is cleared here; the header's length and next-address words are written
    // by writeHeader alone.
    store32(kernel_ + 4, 0);
}

u32 tBRIGOSGLChunkyLink::getFlags() const {
    return load32(kernel_ + 4);
}

void tBRIGOSGLChunkyLink::addBufferDescriptor(u64 address, u32 count, tStatus& status) {
    if (status.isFatal()) return;
    // A buffer descriptor needs 16 bytes: the count, a zero word that marks it as a descriptor for
    // entrySizeAt, then the 64-bit bus address.
    if (freeBytes() <= 15) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    u8* entry = kernel_ + used_;
    store32(entry, count);
    store32(entry + 4, 0);
    store64(entry + 8, address);
    used_ += 16;
}

void tBRIGOSGLChunkyLink::addRegisterWrite(u32 offset, u32 value, u32 widthCode, u32& position,
                                           tStatus& status) {
    // position is 0 on any failure; otherwise it is the entry's byte offset from the chunk start,
    // header included.
    position = 0;
    if (status.isFatal()) return;
    if (freeBytes() <= 7) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    position = used_;
    u32 data = value;
    // Narrow values are replicated across the data word: width 1 turns 0xAB into 0xABABABAB, and
    // width 2 turns 0x1234 into 0x12341234.
    if (widthCode == 1) {
        data = (value & 0xFF) * 0x01010101u;
    } else if (widthCode == 2) {
        data = (value & 0xFFFF) * 0x00010001u;
    }
    const u32 widthBits = widthCode < 6 ? kWidthBits[widthCode] : 0;
    u8* entry = kernel_ + used_;
    store32(entry, data);
    // Bit 31 keeps the second word nonzero, which is how entrySizeAt tells an 8-byte register
    // write from a 16-byte descriptor.
    store32(entry + 4, 0x80000000u | widthBits | offset);
    used_ += 8;
}

void tBRIGOSGLChunkyLink::writeHeader() {
    // The header gives the device the next chunk's length (header plus entries) and its bus
    // address, or zeros for none. Because these are copied from next_, a header must be written
    // again whenever the next chunk changes, as commit does.
    if (next_ != nullptr) {
        store32(kernel_, next_->used_);
        store64(kernel_ + 8, next_->busAddress_);
    } else {
        store32(kernel_, 0);
        store64(kernel_ + 8, 0);
    }
}

void tBRIGOSGLChunkyLink::reset() {
    store32(kernel_ + 4, 0);
    used_ = kHeaderSize;
    // Only this record's links are cleared; neighbours that still point here are left to the
    // caller.
    previous_ = nullptr;
    next_ = nullptr;
}

void tBRIGOSGLChunkyLink::linkTo(tBRIGOSGLChunkyLink* chunk) {
    next_ = chunk;
    if (chunk != nullptr) {
        chunk->previous_ = this;
    } else {
        // Closing with no successor marks this chunk as the chain's end in its flags word.
        store32(kernel_ + 4, getFlags() | kFlagLast);
    }
}

void tBRIGOSGLChunkyLink::markRing() {
    store32(kernel_ + 4, getFlags() | kFlagRing);
}

bool tBRIGOSGLChunkyLink::isRingMarked() const {
    return (getFlags() & kFlagRing) != 0;
}

u32 tBRIGOSGLChunkyLink::entrySizeAt(u32 offset) const {
    return load32(entries() + offset + 4) == 0 ? 16 : 8;
}

// Returns the largest entry start at or below n rounded down to 8. It scans from the first entry
// only when the slot below that point could begin a 16-byte descriptor that crosses it. Example:
// with a register write at 0 and a descriptor at 8, n 20 gives r 16; the word at 12 is the
// descriptor's zero word, so the scan reaches 8 and returns 8.
u32 tBRIGOSGLChunkyLink::entryBoundary(u32 n) const {
    const u32 r = n & ~7u;
    if (r == 0) return 0;
    if (load32(entries() + r - 8 + 4) != 0) return r;
    const u32 payload = getPayload();
    for (u32 at = 0; at < payload && at < r;) {
        if (at == r - 8) return r - 8;
        at += entrySizeAt(at);
    }
    return r;
}

u32 tBRIGOSGLChunkyLink::copyEntries(tBRIGOSGLChunkyLink& source, u32 sourceOffset,
                                     tBRIGOSGLChunkyLink& destination, u32 max) {
    const u32 available = source.getPayload();
    if (sourceOffset >= available) return 0;
    u32 space = destination.freeBytes();
    if (max < space) space = max;
    const u32 remaining = available - sourceOffset;
    // Copies everything left when it fits; otherwise it cuts at an entry boundary so no entry is
    // split. memmove is used because source and destination may be the same chunk, as when
    // finalizeRing repeats a chunk into itself.
    const u32 bytes =
        remaining <= space ? remaining : source.entryBoundary(sourceOffset + space) - sourceOffset;
    if (bytes == 0) return 0;
    qort::memmove(destination.kernel_ + destination.used_, source.entries() + sourceOffset, bytes);
    destination.used_ += bytes;
    return bytes;
}

void tBRIGOSGLChunkyLink::dropFront(u32 count) {
    const u32 payload = getPayload();
    // Dropping the whole payload or more just empties the chunk.
    if (count >= payload) {
        used_ = kHeaderSize;
        return;
    }
    qort::memmove(entries(), entries() + count, payload - count);
    used_ -= count;
}

void tBRIGOSGLChunkyLink::pullFromNext(u32 target, tBRIGOSGLChunkyLink* stop) {
    tBRIGOSGLChunkyLink* source = next_;
    // Fills this chunk up to target bytes from the chunks after it, moving whole entries and
    // stopping at stop or on wrapping back to this chunk. A source that still has payload after a
    // copy means nothing more fits, so the pull ends there. Emptied sources stay linked for
    // compact to free.
    while (used_ < target && source != nullptr && source != stop && source != this) {
        const u32 copied = copyEntries(*source, 0, *this, target - used_);
        source->dropFront(copied);
        if (source->getPayload() != 0) return;
        source = source->next_;
    }
}

void tBRIGOSGLChunkyLink::pullFromPrevious(u32 target) {
    if (used_ >= target || previous_ == nullptr) return;
    tBRIGOSGLChunkyLink& previous = *previous_;
    const u32 need = target - used_;
    const u32 p = previous.getPayload();
    u32 cut = 0;
    // cut is where the moved tail begins in the previous chunk: the entry boundary at p - need,
    // pushed past any entry that crosses it so that at most need bytes move. Example: p 40, need
    // 24, descriptor from 8 to 24 gives boundary 8, cut 24, taken 16.
    if (need < p) {
        cut = previous.entryBoundary(p - need);
        if (cut != p - need) cut += previous.entrySizeAt(cut);
    }
    const u32 taken = p - cut;
    if (taken == 0 || taken > freeBytes()) return;
    const u32 payload = getPayload();
    // This chunk's own entries shift up first, so the previous chunk's tail lands in front of them
    // and the chain keeps its entry order.
    qort::memmove(entries() + taken, entries(), payload);
    qort::memcpy(entries(), previous.entries() + cut, taken);
    used_ += taken;
    previous.used_ -= taken;
}

// ---- tDMALinkMemory -----------------------------------------------------------------------------

template <typename tMap>
tBRIGOSGL::tDMALinkMemory<tMap>::~tDMALinkMemory() {
    // Teardown runs in reverse of allocateLinkMemory: the device mapping ends before the kernel
    // mapping is removed and the pages are freed.
    map_.completeDMA(~u64{0});
    map_.unmap();
    if (mapping_ != nullptr) nQOKAL220_tPageList_unmapFromKernel(pages_.handle, mapping_);
    mapping_ = nullptr;
    if (configuration_ != nullptr) configuration_->freeDMABuffer(pages_);
}

template <typename tMap>
void tBRIGOSGL::tDMALinkMemory<tMap>::commit() {
    // Every chunk store is visible before the device may fetch.
    std::atomic_thread_fence(std::memory_order_release);
    map_.prepareForDMA();
}

template class tBRIGOSGL::tDMALinkMemory<tStandardDMAMap>;

// ---- tBRIGOSGL ----------------------------------------------------------------------------------

tBRIGOSGL::tBRIGOSGL()
    : chunkSize_(0), first_(nullptr), current_(nullptr), configuration_(nullptr), newest_(nullptr) {}

tBRIGOSGL::~tBRIGOSGL() {
    release();
}

void tBRIGOSGL::initialize(tDMAConfiguration* configuration, u32 chunkSize, tStatus& status) {
    if (status.isFatal()) return;
    // Any earlier chain and its memory are freed first, so initialize may be called again; the
    // first chunk is created at once.
    release();
    configuration_ = configuration;
    chunkSize_ = chunkSize;
    addChunk(status);
}

tBRIGOSGL::tLinkMemory* tBRIGOSGL::allocateLinkMemory(tStatus& status) {
    auto* block = new (status, true) tDMALinkMemory<tStandardDMAMap>(configuration_);
    if (block == nullptr) return nullptr;
    const u64 page = nQOKAL100_getPageSize();
    // The buffer is a whole number of pages: a chunkSize of 100 with 4096-byte pages gives 4096.
    const u64 size = (u64{chunkSize_} + page - 1) / page * page;
    configuration_->allocateDMABuffer(block->pages_, size, 5, status, 512);
    if (status.isNotFatal()) {
        const u64 first = block->pages_.offset / page;
        const u64 inPage = block->pages_.offset % page;
        // The kernel mapping starts at the page that holds the buffer's offset. Example: size 4096
        // at in-page offset 256 needs two pages, and kernel then points 256 bytes into the
        // mapping.
        const u64 count = (size + page - 1 + inPage) / page;
        block->mapping_ = nQOKAL220_tPageList_mapToKernel(block->pages_.handle, first, count);
        if (block->mapping_ == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        } else {
            block->kernel = reinterpret_cast<u64>(static_cast<u8*>(block->mapping_) + inPage);
        }
    }
    if (status.isNotFatal()) block->map_.map(block->pages_, 0, size, 0, status);
    if (status.isNotFatal()) {
        block->map_.resetSGLIterator();
        // Only the first device segment is used, so usable can be smaller than size; addChunk
        // refuses a block whose first segment cannot hold one chunk.
        const tDMASegment segment = block->map_.nextSGLSegment();
        block->busAddress = segment.address;
        block->usable = segment.size;
    }
    // On any failure along the way the partly built block is deleted, and the caller gets null
    // with status set.
    if (status.isFatal()) {
        delete block;
        return nullptr;
    }
    return block;
}

tBRIGOSGLChunkyLink* tBRIGOSGL::addChunk(tStatus& status) {
    if (configuration_ == nullptr) QO_SET_STATUS(status, nQOAPALS100::kStatusNoDMAConfiguration);
    // The size comes from a bridge register (or is 0 without a bridge window). A chunk smaller than
    // its header has no room at all, and its free-byte count would wrap to almost 4 GiB.
    if (chunkSize_ < kSmallestChunk) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    if (status.isFatal()) return nullptr;
    tLinkMemory* block = newest_;
    // The usable < used test guards the subtraction, because consume rounds used up to 512 and can
    // pass usable. A new block is pushed at the front of the newest_ list.
    if (block == nullptr || block->usable < block->used || block->usable - block->used < chunkSize_) {
        block = allocateLinkMemory(status);
        if (block == nullptr || status.isFatal()) {
            delete block;
            return nullptr;
        }
        // A block whose first segment cannot hold a chunk would let chunks run past the memory the
        // device sees.
        if (block->usable < chunkSize_) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            delete block;
            return nullptr;
        }
        block->next = newest_;
        newest_ = block;
    }
    // The record comes from the layer's heap and is built in place; freeChunk undoes both steps.
    void* record = nQOKAL100_malloc(sizeof(tBRIGOSGLChunkyLink));
    if (record == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return nullptr;
    }
    auto* chunk =
        ::new (record) tBRIGOSGLChunkyLink(current_, block->busAddress + block->used, chunkSize_,
                                           reinterpret_cast<u8*>(block->kernel + block->used), status);
    if (status.isFatal()) {
        nQOKAL100_free(record);
        return nullptr;
    }
    // Chunks start on 512-byte steps: a chunkSize of 1000 advances used by 1024, so the next chunk
    // sits at busAddress + 1024.
    block->consume(chunkSize_);
    current_ = chunk;
    if (first_ == nullptr) first_ = chunk;
    return chunk;
}

tBRIGOSGL::tAppended tBRIGOSGL::addBuffer(u64 busAddress, u32 byteCount, tStatus& status,
                                          bool startNewChunk) {
    if (status.isFatal()) return {nullptr, 0};
    if (byteCount == 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return {nullptr, 0};
    }
    // startNewChunk opens a new chunk only when the current one already holds entries; an empty
    // current chunk is reused.
    if (current_ == nullptr || (startNewChunk && current_->getUsed() != tBRIGOSGLChunkyLink::kHeaderSize)) {
        if (addChunk(status) == nullptr) return {nullptr, 0};
    }
    // The first try reports into scratch, so a full chunk does not fail the caller's status; only
    // the retry in a fresh chunk can do that.
    tStatus scratch;
    current_->addBufferDescriptor(busAddress, byteCount, scratch);
    if (scratch.isFatal()) {
        if (addChunk(status) == nullptr) return {nullptr, 0};
        current_->addBufferDescriptor(busAddress, byteCount, status);
    }
    return {current_, 0};
}

tBRIGOSGL::tAppended tBRIGOSGL::addRegisterWrite(u32 offset, u32 value, u32 widthCode, tStatus& status,
                                                 bool startNewChunk) {
    if (status.isFatal()) return {nullptr, 0};
    if (current_ == nullptr || (startNewChunk && current_->getUsed() != tBRIGOSGLChunkyLink::kHeaderSize)) {
        if (addChunk(status) == nullptr) return {nullptr, 0};
    }
    u32 position = 0;
    tStatus scratch;
    current_->addRegisterWrite(offset, value, widthCode, position, scratch);
    if (scratch.isFatal()) {
        if (addChunk(status) == nullptr) return {nullptr, 0};
        current_->addRegisterWrite(offset, value, widthCode, position, status);
    }
    return {current_, position};
}

void tBRIGOSGL::addDMAMapSegments(tDMAMap& map, tStatus& status) {
    if (status.isFatal()) return;
    while (map.moreSGLSegments() && status.isNotFatal()) {
        tDMASegment segment = map.nextSGLSegment();
        while (segment.size != 0 && status.isNotFatal()) {
            // A descriptor's count is 32 bits, so a 5 GiB segment becomes pieces of 2, 2 and 1
            // GiB.
            const u64 piece = segment.size > kLargestDescriptor ? kLargestDescriptor : segment.size;
            addBuffer(segment.address, static_cast<u32>(piece), status, false);
            segment.address += piece;
            segment.size -= piece;
        }
    }
}

u32 tBRIGOSGL::countChunks() const {
    u32 count = 0;
    for (tBRIGOSGLChunkyLink* chunk = first_; chunk != nullptr;) {
        ++count;
        chunk = chunk->next_;
        // A ring closes back on first_, so the walk stops there instead of looping forever.
        if (chunk == first_) break;
    }
    return count;
}

u32 tBRIGOSGL::countLinkMemoryBlocks() const {
    u32 count = 0;
    for (tLinkMemory* block = newest_; block != nullptr; block = block->next) ++count;
    return count;
}

void tBRIGOSGL::freeChunk(tBRIGOSGLChunkyLink* chunk) {
    // Records are built with placement new on nQOKAL100_malloc memory, so destroying and freeing
    // are two separate steps.
    chunk->~tBRIGOSGLChunkyLink();
    nQOKAL100_free(chunk);
}

u32 tBRIGOSGL::compact() {
    if (first_ == nullptr) return 0;
    // stop is the chunk after current_, which is first_ once the ring is closed; chunks from stop
    // onward are never touched.
    tBRIGOSGLChunkyLink* const stop = current_->next_;
    u32 kept = 0;
    tBRIGOSGLChunkyLink* chunk = first_;
    while (chunk != nullptr) {
        // Each chunk is filled to its full capacity from the chunks after it, which packs the
        // payload toward first_. When an empty chunk is found, current_ becomes the last nonempty
        // chunk, or first_ if every chunk is empty.
        chunk->pullFromNext(chunkSize_, stop);
        if (chunk->getPayload() == 0) {
            // Everything after an empty chunk is empty too: drop them all.
            tBRIGOSGLChunkyLink* keep = chunk == first_ ? first_ : chunk->previous_;
            tBRIGOSGLChunkyLink* victim = chunk == first_ ? first_->next_ : chunk;
            keep->next_ = stop;
            if (stop != nullptr) stop->previous_ = keep;
            while (victim != nullptr && victim != stop && victim != first_) {
                tBRIGOSGLChunkyLink* following = victim->next_;
                freeChunk(victim);
                victim = following;
            }
            current_ = keep;
            return kept;
        }
        ++kept;
        chunk = chunk->next_;
        if (chunk == stop || chunk == first_) break;
    }
    return kept;
}

void tBRIGOSGL::balance() {
    const u32 chunks = countChunks();
    if (chunks <= 1) return;
    // Two chunks with the second one ring-marked are the pair that finalizeRing builds, and they
    // are left as they are.
    if (chunks == 2 && first_->next_->isRingMarked()) return;
    const u32 n = compact();
    if (n == 0) return;
    tBRIGOSGLChunkyLink* tail = current_;
    if (tail->getUsed() > chunkSize_ / 2) return;
    // take is the tail's free space shared over the kept chunks in 16-byte units, and is at least
    // 16. Example: chunkSize 512, tail used 96, n 3 gives (416 >> 4) / 3 = 8, so take is 128 and
    // target is 384.
    const u32 share = ((chunkSize_ - tail->getUsed()) >> 4) / n;
    const u32 take = share != 0 ? share * 16 : 16;
    const u32 target = chunkSize_ - take;
    if (tail->getUsed() >= target) return;
    tBRIGOSGLChunkyLink* chunk = tail;
    // Walks back from the tail: each chunk takes the previous chunk's tail entries, and that chunk
    // then refills from its own previous, until first_ is reached.
    while (chunk != first_ && chunk->previous_ != nullptr) {
        chunk->pullFromPrevious(target);
        chunk = chunk->previous_;
        if (chunk->getUsed() >= target || chunk == first_) break;
    }
}

void tBRIGOSGL::finalizeRing(bool markPair, tStatus& status) {
    if (status.isFatal()) return;
    if (first_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoDMAConfiguration);
        return;
    }
    balance();
    // A single chunk becomes two chunks that hold whole repeats of its sequence, so the ring ends
    // exactly where a sequence ends.
    if (countChunks() == 1) {
        const u32 n = first_->getPayload();
        // An empty chain has no sequence to repeat; copying it would never end.
        if (n == 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        tBRIGOSGLChunkyLink* second = addChunk(status);
        if (second == nullptr) return;
        u32 copied = 0;
        // Repeats the n-byte payload inside first_ while a whole copy fits, splits one copy
        // between first_ and second, then fills second with whole copies. Example: chunkSize 512
        // and n 96 give first_ 496 bytes of payload and second 464, which is ten repeats in all.
        do {
            copied = tBRIGOSGLChunkyLink::copyEntries(*first_, 0, *first_, n);
        } while (copied == n);
        if (copied != 0) tBRIGOSGLChunkyLink::copyEntries(*first_, copied, *second, n - copied);
        while (second->freeBytes() >= n) tBRIGOSGLChunkyLink::copyEntries(*first_, 0, *second, n);
    }
    // Linking current_ back to first_ closes the ring; commit then writes the headers and fences.
    current_->linkTo(first_);
    if (markPair && countChunks() == 2) first_->next_->markRing();
    commit();
}

void tBRIGOSGL::finalizeList() {
    if (current_ == nullptr) return;
    // The tail gets the last flag, and its header a zero next link.
    current_->linkTo(nullptr);
    commit();
}

void tBRIGOSGL::commit() {
    // Headers are written from first_ through current_, stopping if the ring wraps; then each
    // link-memory block fences and prepares its memory for the device.
    for (tBRIGOSGLChunkyLink* chunk = first_; chunk != nullptr;) {
        chunk->writeHeader();
        if (chunk == current_) break;
        chunk = chunk->next_;
        if (chunk == first_) break;
    }
    for (tLinkMemory* block = newest_; block != nullptr; block = block->next) block->commit();
}

tBRIGOSGL::tLink tBRIGOSGL::getLinkAddress() const {
    if (first_ == nullptr) return {0, 0};
    // The channel starts at the first chunk, with its used length including the header.
    return {first_->busAddress_, first_->used_};
}

void tBRIGOSGL::reset() {
    if (first_ == nullptr) return;
    // Frees every chunk after first_, ending at null or on wrapping back to first_.
    tBRIGOSGLChunkyLink* chunk = first_->next_;
    while (chunk != nullptr && chunk != first_) {
        tBRIGOSGLChunkyLink* following = chunk->next_;
        freeChunk(chunk);
        chunk = following;
    }
    first_->reset();
    current_ = first_;
    // Only the oldest block, last in the newest_ list, is kept. first_ was carved at its start, so
    // after its reset consume claims that space again.
    while (newest_ != nullptr && newest_->next != nullptr) {
        tLinkMemory* older = newest_->next;
        delete newest_;
        newest_ = older;
    }
    if (newest_ != nullptr) {
        newest_->reset();
        newest_->consume(chunkSize_);
    }
}

void tBRIGOSGL::release() {
    // reset leaves first_ and one block, and these are freed here.
    reset();
    if (first_ != nullptr) freeChunk(first_);
    first_ = nullptr;
    current_ = nullptr;
    delete newest_;
    newest_ = nullptr;
}

}  // namespace nVEXAK000::nQOAPAL000
