/*
 * Implements the base device model, with its access log, its memory regions and a process-wide
 * address map. Every routed access runs the access hook first. The model then answers in one of
 * three ways: as a gone device with all ones, with a matching fault rule's value, or through the
 * overridable on* handlers. Every access is recorded in AccessLog. The log stores entries in
 * fixed-size blocks that are recycled through a shared pool, and it drops its oldest half once it
 * reaches capacity. A MemoryRegion owns a page-aligned image that is registered by image and bus
 * address. setGone moves the model's view of the image to a copy and fills the image with ones.
 */
#include "host/hw/model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <shared_mutex>

namespace hosthw {

namespace {

// Blocks of finished logs, kept for the next (at most kPooled of them). Never destroyed: a model
// destroyed with the process's statics may still give its blocks back.
constexpr size_t kPooled = 24;
// Spare blocks are shared by every log in the process and guarded by one mutex.
struct BlockPool {
    std::mutex lock;
    std::vector<std::vector<Access>> blocks;
};
BlockPool& blockPool() {
    static BlockPool* pool = new BlockPool;
    return *pool;
}

// Returns an empty vector when the pool is empty; the caller then allocates a block itself.
std::vector<Access> pooledBlock() {
    BlockPool& pool = blockPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (pool.blocks.empty()) return {};
    std::vector<Access> block = std::move(pool.blocks.back());
    pool.blocks.pop_back();
    return block;
}

// Only blocks of exactly the given size are kept, so a first block that never grew to kBlock is
// not pooled. When the pool is full, a block is not taken and is freed when the caller erases its
// slot.
void poolBlock(std::vector<Access>&& block, size_t size) {
    if (block.size() != size) return;
    BlockPool& pool = blockPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (pool.blocks.size() < kPooled) pool.blocks.push_back(std::move(block));
}

}  // namespace

// Every block goes back to the pool. No lock is taken here.
AccessLog::~AccessLog() { releaseLocked(blocks_.size()); }

// Releases the oldest count blocks from the front of blocks_; the caller holds lock_.
void AccessLog::releaseLocked(size_t count) {
    for (size_t i = 0; i < count; ++i) poolBlock(std::move(blocks_[i]), kBlock);
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(count));
}

void AccessLog::record(Space space, int bar, uint64_t offset, unsigned width, bool write, uint32_t value,
                       bool failed) {
    // The relaxed check outside the lock lets a disabled log skip the spin lock. The check is
    // repeated under the lock because setEnabled(false) may have run between the two checks.
    if (!enabled_.load(std::memory_order_relaxed)) return;
    std::lock_guard<SpinLock> guard(lock_);
    if (!enabled_.load(std::memory_order_relaxed)) return;
    // Room is needed when the current block is full or when the log holds kCapacity entries.
    if (next_ == end_ || size_ >= kCapacity) makeRoomLocked();
    Access& entry = *next_++;
    entry.space = space;
    entry.bar = bar;
    entry.offset = offset;
    entry.width = width;
    entry.write = write;
    entry.value = value;
    entry.failed = failed;
    ++size_;
}

// Out of line: every access of the model is recorded, and this is seldom needed.
[[gnu::noinline]] void AccessLog::makeRoomLocked() {
    // At capacity, whole blocks making up half of kCapacity are released from the front, and size_
    // drops by the same number of entries.
    if (size_ >= kCapacity) {
        releaseLocked(kCapacity / 2 / kBlock);
        size_ -= kCapacity / 2;
    }
    // After the oldest half is dropped, writing continues in the current block if it still has
    // room.
    if (next_ != end_) return;
    // Only the first block can be shorter than kBlock, because later blocks are allocated at
    // kBlock or come whole from the pool. resize may reallocate, which is why next_ and end_ are
    // recomputed from data(). Doubling takes a block that has used 16 entries to 32.
    if (!blocks_.empty() && blocks_.back().size() < kBlock) {
        // A log of a few accesses grows its first block as it needs, unless a whole one was at hand.
        std::vector<Access>& first = blocks_.back();
        const size_t used = first.size();
        first.resize(std::min(kBlock, 2 * used));
        next_ = first.data() + used;
        end_ = first.data() + first.size();
        return;
    }
    std::vector<Access> block = pooledBlock();
    // A log with no blocks starts at kFirstBlock entries; later blocks start at kBlock.
    if (block.empty()) block.resize(blocks_.empty() ? kFirstBlock : kBlock);
    blocks_.push_back(std::move(block));
    next_ = blocks_.back().data();
    end_ = next_ + blocks_.back().size();
}

std::vector<Access> AccessLog::gatherLocked() const {
    std::vector<Access> all;
    all.reserve(size_);
    // Every block is full but the last, filled up to next_.
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const std::vector<Access>& block = blocks_[i];
        // The entries come back oldest first. If the log has no blocks, the result is empty.
        const size_t used = i + 1 == blocks_.size() ? static_cast<size_t>(next_ - block.data()) : block.size();
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return all;
}

std::vector<Access> AccessLog::entries() const {
    std::lock_guard<SpinLock> guard(lock_);
    return gatherLocked();
}

std::vector<Access> AccessLog::take() {
    std::lock_guard<SpinLock> guard(lock_);
    std::vector<Access> taken = gatherLocked();
    releaseLocked(blocks_.size());
    // Nulling next_ and end_ makes them equal, so the next record calls makeRoomLocked and starts
    // a fresh block.
    size_ = 0;
    next_ = end_ = nullptr;
    return taken;
}

void AccessLog::clear() { take(); }

void AccessLog::setEnabled(bool enabled) {
    // The flag is set under the lock, so once this call returns, no record that read the old value
    // is still adding an entry.
    std::lock_guard<SpinLock> guard(lock_);
    enabled_.store(enabled);
}

namespace {
constexpr uint64_t kPage = 4096;

// A size of 5000 rounds to 8192, 4096 stays 4096, and 0 stays 0.
uint64_t roundUpToPage(uint64_t size) { return (size + kPage - 1) & ~(kPage - 1); }
}  // namespace

MemoryRegion::MemoryRegion(Model& owner, int bar, uint64_t busAddress, uint64_t size)
    : owner_(owner), bar_(bar), busAddress_(busAddress), size_(size), bytes_(roundUpToPage(size == 0 ? 1 : size)) {
    image_ = static_cast<uint8_t*>(std::aligned_alloc(kPage, bytes_));
    if (image_ == nullptr) std::abort();
    std::memset(image_, 0, bytes_);
    backing_.store(image_);
    // Registration comes last, once the image is allocated and zeroed, because lookups by image
    // address return this region.
    addressmap::addMemoryRegion(this);
}

MemoryRegion::~MemoryRegion() {
    // The region leaves the map before its memory is freed, so no lookup can return freed storage.
    addressmap::removeMemoryRegion(this);
    std::free(image_);
    std::free(copy_);
}

namespace {

// Word by word, each one untorn: the driver may load a counter from the image meanwhile.
void copyWords(uint8_t* to, const uint8_t* from, uint64_t bytes) {
    // bytes_ is a whole number of pages, so the 8-byte steps cover every byte exactly.
    for (uint64_t i = 0; i < bytes; i += 8) {
        const uint64_t word = __atomic_load_n(reinterpret_cast<const uint64_t*>(from + i), __ATOMIC_RELAXED);
        __atomic_store_n(reinterpret_cast<uint64_t*>(to + i), word, __ATOMIC_RELAXED);
    }
}

}  // namespace

void MemoryRegion::setGone(bool gone) {
    // The region counts as gone while backing() points away from image_, so a repeated call with
    // the same state does nothing.
    if (gone == (backing() != image_)) return;
    if (gone) {
        // copy_ is allocated on the first loss and kept for later ones.
        if (copy_ == nullptr) {
            copy_ = static_cast<uint8_t*>(std::aligned_alloc(kPage, bytes_));
            if (copy_ == nullptr) std::abort();
        }
        copyWords(copy_, image_, bytes_);
        // The image is copied first, then the model's view is switched to the copy, and only then
        // is the image filled with ones, so direct driver loads from the image read all ones.
        backing_.store(copy_, std::memory_order_release);
        for (uint64_t i = 0; i < bytes_; i += 8)
            __atomic_store_n(reinterpret_cast<uint64_t*>(image_ + i), ~uint64_t{0}, __ATOMIC_RELAXED);
    } else {
        // What the driver stored into the image meanwhile was lost with the device.
        copyWords(image_, copy_, bytes_);
        // Model loads and stores made while the region was gone went to copy_ through backing(),
        // and they are carried back into the image here.
        backing_.store(image_, std::memory_order_release);
    }
}

uint32_t MemoryRegion::load(uint64_t offset, unsigned width) const {
    // Access goes through backing(), so while the region is gone the model reads and writes its
    // copy. Any width other than 1 or 2 is treated as 4.
    const volatile uint8_t* p = backing() + offset;
    switch (width) {
        case 1: return *p;
        case 2: return *reinterpret_cast<const volatile uint16_t*>(p);
        default: return *reinterpret_cast<const volatile uint32_t*>(p);
    }
}

void MemoryRegion::store(uint64_t offset, unsigned width, uint32_t value) {
    volatile uint8_t* p = backing() + offset;
    switch (width) {
        case 1: *p = static_cast<uint8_t>(value); break;
        case 2: *reinterpret_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(value); break;
        default: *reinterpret_cast<volatile uint32_t*>(p) = value; break;
    }
}

// The driver reads the 64-bit counters while the model updates them: one untorn access each side.
uint64_t MemoryRegion::load64(uint64_t offset) const {
    return __atomic_load_n(reinterpret_cast<const volatile uint64_t*>(backing() + offset), __ATOMIC_RELAXED);
}

void MemoryRegion::store64(uint64_t offset, uint64_t value) {
    __atomic_store_n(reinterpret_cast<volatile uint64_t*>(backing() + offset), value, __ATOMIC_RELAXED);
}

Model::Model(std::string name) : name_(std::move(name)) {}

// Removes every I/O range registered for this model.
Model::~Model() { addressmap::removeIoRanges(this); }

void Model::injectFault(const FaultRule& rule) {
    std::lock_guard<std::mutex> guard(faultLock_);
    faults_.push_back(rule);
    // seen_ runs parallel to faults_ and counts the matching accesses seen by each rule.
    seen_.push_back(0);
    faultRules_.store(faults_.size());
}

void Model::clearFaults() {
    std::lock_guard<std::mutex> guard(faultLock_);
    faults_.clear();
    seen_.clear();
    faultRules_.store(0);
}

// The first rule in insertion order that matches wins. An unset optional field matches anything,
// and the offset range includes offsetBegin but not offsetEnd. A rule with count 0 is used up, and
// a count of UINT64_MAX never runs out. With skip 2 and count 1, the third matching access faults,
// and the fourth and later pass through.
const FaultRule* Model::matchFaultLocked(Space space, int bar, uint64_t offset, bool write) {
    std::lock_guard<std::mutex> guard(faultLock_);
    for (size_t i = 0; i < faults_.size(); ++i) {
        FaultRule& rule = faults_[i];
        if (rule.count == 0) continue;
        if (rule.space && *rule.space != space) continue;
        if (rule.bar && *rule.bar != bar) continue;
        if (offset < rule.offsetBegin || offset >= rule.offsetEnd) continue;
        if (rule.write && *rule.write != write) continue;
        if (seen_[i]++ < rule.skip) continue;
        if (rule.count != UINT64_MAX) --rule.count;
        // The returned pointer points into faults_ and stays valid only until faults_ changes.
        return &rule;
    }
    return nullptr;
}

void Model::setAccessHook(AccessHook hook) {
    std::lock_guard<std::mutex> guard(hookLock_);
    // An empty hook clears the current one. The shared_ptr lets runAccessHookNow keep its copy of
    // a hook while it is being replaced, and hooked_ records whether a hook is set.
    hook_ = hook ? std::make_shared<const AccessHook>(std::move(hook)) : nullptr;
    hooked_.store(hook_ != nullptr, std::memory_order_release);
}

void Model::runAccessHookNow(const RoutedAccess& access) {
    std::shared_ptr<const AccessHook> hook;
    {
        std::lock_guard<std::mutex> guard(hookLock_);
        hook = hook_;
    }
    // Called unlocked: the hook changes the model's state through its usual calls.
    if (hook) (*hook)(access);
}

namespace {
// Width 4 is handled on its own because shifting 1u by 32 is undefined. Widths 1 and 2 give 0xFF
// and 0xFFFF.
uint32_t allOnes(unsigned width) { return width == 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1; }
}  // namespace

uint32_t Model::routeMemoryRead(MemoryRegion& region, uint64_t offset, unsigned width) {
    // The hook runs even for a gone device, before any answer is chosen.
    runAccessHook(Space::kMemory, region.bar(), offset, width, false);
    if (isGone()) {
        log_.record(Space::kMemory, region.bar(), offset, width, false, allOnes(width), true);
        return allOnes(width);
    }
    uint32_t value;
    const FaultRule* fault = matchFault(Space::kMemory, region.bar(), offset, false);
    if (fault != nullptr) {
        // A fault read returns the rule's readValue masked to the access width, so 0x12345678 at
        // width 2 reads 0x5678. The access is logged as failed.
        value = width == 4 ? fault->readValue : fault->readValue & ((1u << (8 * width)) - 1);
    } else {
        value = onMemoryRead(region, offset, width);
    }
    log_.record(Space::kMemory, region.bar(), offset, width, false, value, fault != nullptr);
    return value;
}

void Model::routeMemoryWrite(MemoryRegion& region, uint64_t offset, unsigned width, uint32_t value) {
    runAccessHook(Space::kMemory, region.bar(), offset, width, true);
    if (isGone()) {
        log_.record(Space::kMemory, region.bar(), offset, width, true, value, true);
        return;
    }
    const FaultRule* fault = matchFault(Space::kMemory, region.bar(), offset, true);
    // A write is logged before its handler runs. A faulted write is logged as failed and is never
    // passed to the handler.
    log_.record(Space::kMemory, region.bar(), offset, width, true, value, fault != nullptr);
    if (fault == nullptr) onMemoryWrite(region, offset, width, value);
}

uint32_t Model::routeIoRead(int bar, uint64_t offset, unsigned width) {
    runAccessHook(Space::kIo, bar, offset, width, false);
    if (isGone()) {
        log_.record(Space::kIo, bar, offset, width, false, allOnes(width), true);
        return allOnes(width);
    }
    uint32_t value;
    const FaultRule* fault = matchFault(Space::kIo, bar, offset, false);
    if (fault != nullptr) {
        value = width == 4 ? fault->readValue : fault->readValue & ((1u << (8 * width)) - 1);
    } else {
        value = onIoRead(bar, offset, width);
    }
    log_.record(Space::kIo, bar, offset, width, false, value, fault != nullptr);
    return value;
}

void Model::routeIoWrite(int bar, uint64_t offset, unsigned width, uint32_t value) {
    runAccessHook(Space::kIo, bar, offset, width, true);
    if (isGone()) {
        log_.record(Space::kIo, bar, offset, width, true, value, true);
        return;
    }
    const FaultRule* fault = matchFault(Space::kIo, bar, offset, true);
    log_.record(Space::kIo, bar, offset, width, true, value, fault != nullptr);
    if (fault == nullptr) onIoWrite(bar, offset, width, value);
}

// A function gone from the bus answers configuration reads as all ones, its vendor word included, and
// the read itself succeeds, as a read the root port completes for a missing device does.
bool Model::routeConfigRead(uint64_t offset, unsigned width, uint32_t& value) {
    runAccessHook(Space::kConfig, -1, offset, width, false);
    if (isGone()) {
        value = allOnes(width);
        log_.record(Space::kConfig, -1, offset, width, false, value, true);
        return true;
    }
    const FaultRule* fault = matchFault(Space::kConfig, -1, offset, false);
    // A faulted configuration read gives 0 and returns false.
    value = fault != nullptr ? 0 : onConfigRead(offset, width);
    log_.record(Space::kConfig, -1, offset, width, false, value, fault != nullptr);
    return fault == nullptr;
}

bool Model::routeConfigWrite(uint64_t offset, unsigned width, uint32_t value) {
    runAccessHook(Space::kConfig, -1, offset, width, true);
    // A write to a gone function is dropped but still reported as successful.
    if (isGone()) {
        log_.record(Space::kConfig, -1, offset, width, true, value, true);
        return true;
    }
    const FaultRule* fault = matchFault(Space::kConfig, -1, offset, true);
    log_.record(Space::kConfig, -1, offset, width, true, value, fault != nullptr);
    if (fault == nullptr) onConfigWrite(offset, width, value);
    return fault == nullptr;
}

// By default, memory accesses go to the region's image, I/O and configuration reads give all ones,
// and writes are ignored.
uint32_t Model::onMemoryRead(MemoryRegion& region, uint64_t offset, unsigned width) {
    return region.load(offset, width);
}

void Model::onMemoryWrite(MemoryRegion& region, uint64_t offset, unsigned width, uint32_t value) {
    region.store(offset, width, value);
}

uint32_t Model::onIoRead(int, uint64_t, unsigned width) { return width == 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1; }

void Model::onIoWrite(int, uint64_t, unsigned, uint32_t) {}

uint32_t Model::onConfigRead(uint64_t, unsigned width) { return width == 4 ? 0xFFFFFFFF : (1u << (8 * width)) - 1; }

void Model::onConfigWrite(uint64_t, unsigned, uint32_t) {}

namespace addressmap {
namespace {

// byImage resolves the driver's pointers, and byBus resolves bus addresses. generation starts at
// 1, so a thread's empty cache, which holds 0, never matches.
struct Map {
    std::shared_mutex lock;
    std::atomic<uint64_t> generation{1};  // bumped by every change of the regions
    std::map<uintptr_t, MemoryRegion*> byImage;  // image start -> region
    std::map<uint64_t, MemoryRegion*> byBus;     // bus start -> region
    std::vector<IoRange> io;
    // These are the first bus address and the first I/O port that the allocators hand out.
    uint64_t nextBus = 0xE0000000ull;
    uint64_t nextPort = 0x2000;
};

Map& map() {
    static Map* instance = new Map;  // never destroyed: models may go during process exit
    return *instance;
}

}  // namespace

void addMemoryRegion(MemoryRegion* region) {
    Map& m = map();
    std::unique_lock<std::shared_mutex> guard(m.lock);
    m.byImage[reinterpret_cast<uintptr_t>(region->image())] = region;
    m.byBus[region->busAddress()] = region;
    // Bumping the generation invalidates the cached region of every thread.
    m.generation.fetch_add(1);
}

void removeMemoryRegion(MemoryRegion* region) {
    Map& m = map();
    std::unique_lock<std::shared_mutex> guard(m.lock);
    m.byImage.erase(reinterpret_cast<uintptr_t>(region->image()));
    auto it = m.byBus.find(region->busAddress());
    // A later region registered at the same bus address overwrites the byBus entry, so the entry
    // is removed only while it still names this region.
    if (it != m.byBus.end() && it->second == region) m.byBus.erase(it);
    m.generation.fetch_add(1);
}

MemoryRegion* findByImageAddress(const volatile void* address, uint64_t& offset) {
    Map& m = map();
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // Each thread keeps the region it touched last: a driver streams thousands of accesses into one
    // register window, and the regions change only when models come and go.
    struct Last {
        uint64_t generation = 0;
        uintptr_t start = 0;
        MemoryRegion* region = nullptr;
    };
    thread_local Last last;
    if (last.region != nullptr && last.generation == m.generation.load(std::memory_order_acquire) &&
        a - last.start < last.region->size()) {
        offset = a - last.start;
        return last.region;
    }
    std::shared_lock<std::shared_mutex> guard(m.lock);
    // The last region that starts at or below the address is the only candidate. For example, with
    // an image at 0x1000 of size 0x100, address 0x10F0 gives offset 0xF0, while 0x1100 is
    // rejected.
    auto it = m.byImage.upper_bound(a);
    if (it == m.byImage.begin()) return nullptr;
    --it;
    MemoryRegion* region = it->second;
    if (a - it->first >= region->size()) return nullptr;
    offset = a - it->first;
    // The generation is read under the shared lock, so the cached entry matches the map that was
    // searched.
    last = {m.generation.load(), it->first, region};
    return region;
}

MemoryRegion* findByBusRange(uint64_t busAddress, uint64_t size) {
    Map& m = map();
    std::shared_lock<std::shared_mutex> guard(m.lock);
    auto it = m.byBus.upper_bound(busAddress);
    if (it == m.byBus.begin()) return nullptr;
    --it;
    MemoryRegion* region = it->second;
    const uint64_t offset = busAddress - it->first;
    // The whole span must lie within one region. The check is written as size greater than size()
    // minus offset to avoid overflow: with a region of 0x1000, offset 0xF00 and size 0x200 are
    // rejected.
    if (offset >= region->size() || size > region->size() - offset) return nullptr;
    return region;
}

void addIoRange(const IoRange& range) {
    Map& m = map();
    std::unique_lock<std::shared_mutex> guard(m.lock);
    m.io.push_back(range);
}

void removeIoRanges(Model* model) {
    Map& m = map();
    std::unique_lock<std::shared_mutex> guard(m.lock);
    std::erase_if(m.io, [model](const IoRange& r) { return r.model == model; });
}

// The ranges are searched linearly, and the first range that holds the port wins.
std::optional<IoRange> findIoPort(uint64_t port) {
    Map& m = map();
    std::shared_lock<std::shared_mutex> guard(m.lock);
    for (const IoRange& r : m.io) {
        if (port >= r.base && port - r.base < r.size) return r;
    }
    return std::nullopt;
}

uint64_t allocateBusRange(uint64_t size) {
    Map& m = map();
    std::unique_lock<std::shared_mutex> guard(m.lock);
    uint64_t alignment = kPage;
    while (alignment < size) alignment <<= 1;  // BARs are naturally aligned
    const uint64_t start = (m.nextBus + alignment - 1) & ~(alignment - 1);
    m.nextBus = start + roundUpToPage(size);
    return start;
}

uint64_t allocateIoPorts(uint64_t size) {
    Map& m = map();
    std::unique_lock<std::shared_mutex> guard(m.lock);
    const uint64_t start = m.nextPort;
    // The next port advances by the size rounded up to 256, so 0x20 ports move it by 0x100 and
    // every start stays a multiple of 0x100.
    m.nextPort += (size + 0xFF) & ~uint64_t{0xFF};
    return start;
}

}  // namespace addressmap

}  // namespace hosthw
