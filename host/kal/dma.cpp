// DMA services of the layer in user space. A page list is host memory (a page-aligned allocation, or
// the pinned pages of a registered user range) whose pages carry bus addresses of their own; a
// registry maps every live bus page back to its host page, so the device models can read and write
// what the driver handed to the device. Scatter-gather lists turn a range of a page list into bus
// segments, merging pages whose bus addresses follow each other.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_dma.h"
#include "host/hw/pci_function.h"
#include "host/kal/dma_control.h"
#include "host/kal/platform_control.h"

namespace hostkal::dma {
namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kPageListMagic = 0x7473694C65676150;  // "PageList"
constexpr uint64_t kSGLMagic = 0x4C4753202020;
constexpr uint64_t kDeadMagic = 0xDEADDEADDEADDEAD;
// Bus address pools: system memory below 4 GiB (under the BAR space the models take from 0xE0000000)
// and above it.
constexpr uint64_t kLowBase = 0x10000000;
constexpr uint64_t kLowLimit = 0xD0000000;
constexpr uint64_t kHighBase = 0x1000000000;
constexpr uint64_t kHighLimit = 0x100000000000;
// Pages a kernel allocation may have at most; more is refused as a kernel would.
constexpr uint64_t kMaxPages = (uint64_t{1} << 34) / kPage;

struct PageList {
    uint64_t magic;
    uint64_t pages;
    uint32_t flags;
    uint32_t node;
    bool user;
    uint8_t* memory;  // host address of page 0
    std::vector<uint64_t> bus;
    std::atomic<int64_t> kernelMappings{0};
};

struct Segment {
    uint64_t address;
    uint64_t size;
};

struct SGL {
    uint64_t magic;
    hosthw::PciFunction* function;
    uint64_t capacity;
    std::vector<Segment> segments;
    size_t iterator = 0;
    bool mapped = false;
};

struct Pool {
    uint64_t base;
    uint64_t limit;
    uint64_t next;
};

struct State {
    std::shared_mutex lock;                           // registry and pools
    std::unordered_map<uint64_t, uint8_t*> registry;  // bus page -> host page
    Pool low{kLowBase, kLowLimit, kLowBase};
    Pool high{kHighBase, kHighLimit, kHighBase};
    Layout layout = Layout::kScattered;
    bool above4G = false;
    uint64_t placeAt = 0;
    std::mutex faultLock;
    uint64_t seen[5] = {};
    uint64_t failAt[5] = {};
    std::atomic<uint64_t> livePageLists{0};
    std::atomic<uint64_t> liveSGLs{0};
    std::atomic<int64_t> liveMappings{0};
    std::atomic<uint64_t> sglMaps{0};
    std::atomic<uint64_t> prepares{0};
    std::atomic<uint64_t> completes{0};
    std::atomic<uint32_t> lastFlags{0};
    std::atomic<uint32_t> lastNode{0xFFFFFFFF};
    std::atomic<uint64_t> lastCapacity{0};
};

State& state() {
    static State* instance = new State;
    return *instance;
}

bool shouldFail(Operation operation) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.faultLock);
    const auto index = static_cast<size_t>(operation);
    ++s.seen[index];
    if (s.failAt[index] != 0 && s.seen[index] == s.failAt[index]) {
        s.failAt[index] = 0;
        return true;
    }
    return false;
}

PageList* asPageList(void* handle) {
    auto* list = static_cast<PageList*>(handle);
    if (list == nullptr) return nullptr;
    if (list->magic != kPageListMagic) {
        std::fprintf(stderr, "vexak host: %p is not a live page list\n", handle);
        std::abort();
    }
    return list;
}

SGL* asSGL(void* handle) {
    auto* sgl = static_cast<SGL*>(handle);
    if (sgl == nullptr) return nullptr;
    if (sgl->magic != kSGLMagic) {
        std::fprintf(stderr, "vexak host: %p is not a live scatter-gather list\n", handle);
        std::abort();
    }
    return sgl;
}

// Once a pool has come round to its start, live lists lie anywhere in it: no page of one is handed out
// again, or a device model would read and write one list's memory through another's bus address.
bool busPageLive(const State& s, uint64_t page) {
    return s.registry.count(page) != 0;
}

// Takes one free bus page of the pool (lock held); 0 when a whole round of the pool found none.
uint64_t takeBusPage(State& s, Pool& pool, uint64_t stride) {
    for (uint64_t tried = 0; tried <= (pool.limit - pool.base) / kPage; ++tried) {
        if (pool.next + kPage > pool.limit) pool.next = pool.base;
        const uint64_t page = pool.next;
        pool.next += stride;
        if (!busPageLive(s, page)) return page;
    }
    return 0;
}

// Takes pages free bus pages that follow each other, and a free hole after them that keeps the list
// apart from the next (lock held); 0 when a whole round of the pool found no such run.
uint64_t takeBusRun(State& s, Pool& pool, uint64_t pages) {
    const uint64_t span = (pages + 1) * kPage;
    if (span > pool.limit - pool.base) return 0;
    uint64_t passed = 0;  // how far the search went past the pool's position
    while (passed <= pool.limit - pool.base) {
        if (pool.next + span > pool.limit) {
            passed += pool.limit - pool.next;
            pool.next = pool.base;
        }
        const uint64_t start = pool.next;
        uint64_t live = pages + 1;  // the last live page of the run and its hole, if any
        for (uint64_t i = pages + 1; i-- > 0;) {
            if (busPageLive(s, start + i * kPage)) {
                live = i;
                break;
            }
        }
        const uint64_t step = live > pages ? span : (live + 1) * kPage;
        pool.next += step;
        passed += step;
        if (live > pages) return start;
    }
    return 0;
}

// Gives the list's pages bus addresses and registers them (lock taken here); false, with nothing
// registered, when the pool has no room left for them.
bool assignBusAddresses(PageList* list, bool high) {
    State& s = state();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    Pool& pool = high ? s.high : s.low;
    list->bus.assign(list->pages, 0);
    if (s.placeAt != 0) {
        const uint64_t start = s.placeAt;
        s.placeAt = 0;
        for (uint64_t i = 0; i < list->pages; ++i) list->bus[i] = start + i * kPage;
    } else if (s.layout == Layout::kContiguous) {
        const uint64_t start = takeBusRun(s, pool, list->pages);
        if (start == 0) return false;
        for (uint64_t i = 0; i < list->pages; ++i) list->bus[i] = start + i * kPage;
    } else {
        for (uint64_t i = 0; i < list->pages; ++i) {
            list->bus[i] = takeBusPage(s, pool, 2 * kPage);
            if (list->bus[i] == 0) {
                for (uint64_t j = 0; j < i; ++j) s.registry.erase(list->bus[j]);
                return false;
            }
            // Taken at once, so the list's later pages skip it too.
            s.registry[list->bus[i]] = list->memory + i * kPage;
        }
    }
    for (uint64_t i = 0; i < list->pages; ++i) s.registry[list->bus[i]] = list->memory + i * kPage;
    return true;
}

void unregisterBusAddresses(PageList* list) {
    State& s = state();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    for (uint64_t i = 0; i < list->bus.size(); ++i) {
        auto it = s.registry.find(list->bus[i]);
        if (it != s.registry.end() && it->second == list->memory + i * kPage) s.registry.erase(it);
    }
}

void* createAllocation(uint64_t pages, uint32_t flags, uint32_t node) {
    State& s = state();
    s.lastFlags.store(flags);
    s.lastNode.store(node);
    if (shouldFail(Operation::kPageListAllocation)) return nullptr;
    if (pages == 0 || pages > kMaxPages) return nullptr;
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(kPage, pages * kPage));
    if (memory == nullptr) return nullptr;
    std::memset(memory, 0, pages * kPage);
    auto* list = new PageList;
    list->magic = kPageListMagic;
    list->pages = pages;
    list->flags = flags;
    list->node = node;
    list->user = false;
    list->memory = memory;
    bool high;
    {
        std::shared_lock<std::shared_mutex> guard(s.lock);
        high = s.above4G && (flags & kQOKALPageListBelow4G) == 0;
    }
    if (!assignBusAddresses(list, high)) {
        std::free(memory);
        delete list;
        return nullptr;
    }
    s.livePageLists.fetch_add(1);
    return list;
}

}  // namespace

void setLayout(Layout layout) {
    std::unique_lock<std::shared_mutex> guard(state().lock);
    state().layout = layout;
}

void setMemoryAbove4G(bool above) {
    std::unique_lock<std::shared_mutex> guard(state().lock);
    state().above4G = above;
}

void placeNextPageListAt(uint64_t busAddress) {
    std::unique_lock<std::shared_mutex> guard(state().lock);
    state().placeAt = busAddress & ~(kPage - 1);
}

void continueBusAddressesAt(uint64_t busAddress) {
    State& s = state();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    for (Pool* pool : {&s.low, &s.high}) {
        if (busAddress >= pool->base && busAddress < pool->limit) pool->next = busAddress & ~(kPage - 1);
    }
}

void failAt(Operation operation, uint64_t nth) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.faultLock);
    const auto index = static_cast<size_t>(operation);
    s.failAt[index] = nth == 0 ? 0 : s.seen[index] + nth;
}

void clearFailures() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.faultLock);
    for (uint64_t& f : s.failAt) f = 0;
}

void resetSettings() {
    clearFailures();
    std::unique_lock<std::shared_mutex> guard(state().lock);
    state().layout = Layout::kScattered;
    state().above4G = false;
    state().placeAt = 0;
}

Counters counters() {
    State& s = state();
    return {s.livePageLists.load(), s.liveSGLs.load(), static_cast<uint64_t>(s.liveMappings.load()),
            s.sglMaps.load(),       s.prepares.load(), s.completes.load(),
            s.lastFlags.load(),     s.lastNode.load(), s.lastCapacity.load()};
}

uint8_t* resolve(uint64_t busAddress, uint64_t length) {
    if (length == 0 || busAddress + length < busAddress) return nullptr;
    State& s = state();
    std::shared_lock<std::shared_mutex> guard(s.lock);
    const uint64_t firstPage = busAddress & ~(kPage - 1);
    auto first = s.registry.find(firstPage);
    if (first == s.registry.end()) return nullptr;
    uint8_t* host = first->second;
    const uint64_t lastPage = (busAddress + length - 1) & ~(kPage - 1);
    for (uint64_t page = firstPage + kPage; page <= lastPage; page += kPage) {
        auto it = s.registry.find(page);
        if (it == s.registry.end() || it->second != host + (page - firstPage)) return nullptr;
    }
    return host + (busAddress - firstPage);
}

namespace {
template <typename Copy>
bool copyBus(uint64_t busAddress, uint64_t length, Copy copy) {
    uint64_t done = 0;
    while (done < length) {
        const uint64_t address = busAddress + done;
        const uint64_t piece = std::min(length - done, kPage - (address & (kPage - 1)));
        uint8_t* host = resolve(address, piece);
        if (host == nullptr) return false;
        copy(host, done, piece);
        done += piece;
    }
    return true;
}
}  // namespace

bool readBus(uint64_t busAddress, void* destination, uint64_t length) {
    auto* out = static_cast<uint8_t*>(destination);
    return copyBus(busAddress, length, [out](uint8_t* host, uint64_t done, uint64_t piece) {
        std::memcpy(out + done, host, piece);
    });
}

bool writeBus(uint64_t busAddress, const void* source, uint64_t length) {
    const auto* in = static_cast<const uint8_t*>(source);
    return copyBus(busAddress, length, [in](uint8_t* host, uint64_t done, uint64_t piece) {
        std::memcpy(host, in + done, piece);
    });
}

uint8_t* pageListMemory(void* pageList) {
    PageList* list = asPageList(pageList);
    return list != nullptr ? list->memory : nullptr;
}

}  // namespace hostkal::dma

using namespace hostkal::dma;
using hostkal::dma::Operation;

extern "C" {

void* nQOKAL220_tPageList_createFromAllocation(u64 pageCount, u32 flags) {
    return createAllocation(pageCount, flags, 0xFFFFFFFF);
}

void* nQOKAL1_tPageList_createFromAllocationNUMA(u64 pageCount, u32 flags, u32 numaNode) {
    return createAllocation(pageCount, flags, numaNode);
}

void* nQOKAL220_tPageList_createFromUser(u64 userAddress, u64 pageCount, u32 flags) {
    State& s = state();
    if (shouldFail(Operation::kPageListFromUser)) return nullptr;
    if (userAddress == 0 || (userAddress & (kPage - 1)) != 0 || pageCount == 0 || pageCount > kMaxPages) {
        return nullptr;
    }
    if (userAddress + pageCount * kPage < userAddress) return nullptr;
    // Every page must be the process's whole: a pinned page is read and written as a whole by whoever
    // it is handed to, so a page that registered memory covers only in part is not pinned (as a page
    // the process has not mapped is not).
    auto* memory = reinterpret_cast<uint8_t*>(userAddress);
    for (uint64_t i = 0; i < pageCount; ++i) {
        if (!hostkal::isUserMemory(memory + i * kPage, kPage)) return nullptr;
    }
    auto* list = new PageList;
    list->magic = kPageListMagic;
    list->pages = pageCount;
    list->flags = flags;
    list->node = 0xFFFFFFFF;
    list->user = true;
    list->memory = memory;
    bool high;
    {
        std::shared_lock<std::shared_mutex> guard(s.lock);
        high = s.above4G;
    }
    if (!assignBusAddresses(list, high)) {
        delete list;
        return nullptr;
    }
    s.livePageLists.fetch_add(1);
    return list;
}

void nQOKAL220_tPageList_destroy(void* pageList) {
    PageList* list = asPageList(pageList);
    if (list == nullptr) return;
    if (list->kernelMappings.load() != 0) {
        std::fprintf(stderr, "vexak host: page list %p destroyed with %lld kernel mappings in place\n",
                     pageList, static_cast<long long>(list->kernelMappings.load()));
        std::abort();
    }
    // A process that still sees the pages would read and write memory the kernel gives to others.
    if (const uint64_t shown = hostkal::userMapsShowing(pageList); shown != 0) {
        std::fprintf(stderr, "vexak host: page list %p destroyed while %llu user mappings show it\n", pageList,
                     static_cast<unsigned long long>(shown));
        std::abort();
    }
    unregisterBusAddresses(list);
    if (!list->user) std::free(list->memory);
    list->magic = kDeadMagic;
    delete list;
    state().livePageLists.fetch_sub(1);
}

u64 nQOKAL220_tPageList_getPageCount(void* pageList) {
    PageList* list = asPageList(pageList);
    return list != nullptr ? list->pages : 0;
}

void* nQOKAL220_tPageList_mapToKernel(void* pageList, u64 firstPage, u64 pageCount) {
    PageList* list = asPageList(pageList);
    if (list == nullptr || pageCount == 0 || firstPage >= list->pages ||
        pageCount > list->pages - firstPage) {
        return nullptr;
    }
    if (shouldFail(Operation::kMapToKernel)) return nullptr;
    list->kernelMappings.fetch_add(1);
    state().liveMappings.fetch_add(1);
    return list->memory + firstPage * kPage;
}

void nQOKAL220_tPageList_unmapFromKernel(void* pageList, void* kernelAddress) {
    PageList* list = asPageList(pageList);
    if (list == nullptr || kernelAddress == nullptr) return;
    list->kernelMappings.fetch_sub(1);
    state().liveMappings.fetch_sub(1);
}

void* nQOKAL220_tPageList_mapOnePageToKernel(void* pageList, u64 page) {
    return nQOKAL220_tPageList_mapToKernel(pageList, page, 1);
}

void nQOKAL220_tPageList_unmapOnePageFromKernel(void* pageList, void* kernelAddress) {
    nQOKAL220_tPageList_unmapFromKernel(pageList, kernelAddress);
}

i32 nQOKAL220_tPageList_getPhysicalAddress(void* pageList, u64 offset, u64* physicalAddress, u64* length) {
    PageList* list = asPageList(pageList);
    if (physicalAddress != nullptr) *physicalAddress = 0;
    if (length != nullptr) *length = 0;
    if (list == nullptr || physicalAddress == nullptr || length == nullptr)
        return nQOKALCodes::kInvalidParameter;
    if (offset >= list->pages * kPage) return nQOKALCodes::kInvalidParameter;
    uint64_t page = offset / kPage;
    *physicalAddress = list->bus[page] + offset % kPage;
    uint64_t run = kPage - offset % kPage;
    while (page + 1 < list->pages && list->bus[page + 1] == list->bus[page] + kPage) {
        run += kPage;
        ++page;
    }
    *length = run;
    return nQOKALCodes::kSuccess;
}

i32 nQOKAL200_isAddressableMemOver4G() {
    std::shared_lock<std::shared_mutex> guard(state().lock);
    return state().above4G ? 1 : 0;
}

void* nQOKAL220_tSGL_createForPCI(void* osDevice, u64 segmentCapacity) {
    State& s = state();
    s.lastCapacity.store(segmentCapacity);
    if (shouldFail(Operation::kSGLCreation)) return nullptr;
    if (segmentCapacity > kMaxPages + 1) return nullptr;
    hosthw::PciFunction* function = nullptr;
    if (osDevice != nullptr) {
        function = hosthw::PciFunction::fromOsDevice(osDevice);
        if (function == nullptr) return nullptr;
    }
    auto* sgl = new SGL;
    sgl->magic = kSGLMagic;
    sgl->function = function;
    sgl->capacity = segmentCapacity;
    s.liveSGLs.fetch_add(1);
    return sgl;
}

void nQOKAL220_tSGL_destroy(void* handle) {
    SGL* sgl = asSGL(handle);
    if (sgl == nullptr) return;
    sgl->magic = kDeadMagic;
    delete sgl;
    state().liveSGLs.fetch_sub(1);
}

i32 nQOKAL220_tSGL_map(void* handle, void* pageList, u64 offset, u64 size, bool deviceWrites) {
    SGL* sgl = asSGL(handle);
    PageList* list = asPageList(pageList);
    if (sgl == nullptr || list == nullptr) return nQOKALCodes::kInvalidParameter;
    sgl->segments.clear();
    sgl->iterator = 0;
    sgl->mapped = false;
    const uint64_t listBytes = list->pages * kPage;
    if (offset > listBytes || size > listBytes - offset) return nQOKALCodes::kInvalidParameter;
    if (shouldFail(Operation::kSGLMap)) return nQOKALCodes::kMemoryFull;
    const uint64_t mask = sgl->function != nullptr ? sgl->function->dmaMask() : 0;
    uint64_t position = offset;
    while (position < offset + size) {
        const uint64_t page = position / kPage;
        const uint64_t address = list->bus[page] + position % kPage;
        const uint64_t piece = std::min(kPage - position % kPage, offset + size - position);
        if (mask != 0 && (address + piece - 1) > mask) {
            sgl->segments.clear();
            return nQOKALCodes::kResourceUnavailable;
        }
        if (!sgl->segments.empty() && sgl->segments.back().address + sgl->segments.back().size == address) {
            sgl->segments.back().size += piece;
        } else {
            if (sgl->segments.size() == sgl->capacity) {
                sgl->segments.clear();
                return nQOKALCodes::kBufferTooSmall;
            }
            sgl->segments.push_back({address, piece});
        }
        position += piece;
    }
    sgl->mapped = true;
    state().sglMaps.fetch_add(1);
    return nQOKALCodes::kSuccess;
}

void nQOKAL220_tSGL_unmap(void* handle) {
    SGL* sgl = asSGL(handle);
    if (sgl == nullptr) return;
    sgl->segments.clear();
    sgl->iterator = 0;
    sgl->mapped = false;
}

// Host memory is coherent: the ownership steps only order the accesses and are counted.
void nQOKAL220_tSGL_prepareForDMA(void* handle) {
    if (asSGL(handle) == nullptr) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    state().prepares.fetch_add(1);
}

void nQOKAL220_tSGL_completeDMA(void* handle, u64 bytes) {
    if (asSGL(handle) == nullptr) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    state().completes.fetch_add(1);
}

u64 nQOKAL220_tSGL_numSegments(void* handle) {
    SGL* sgl = asSGL(handle);
    return sgl != nullptr ? sgl->segments.size() : 0;
}

void nQOKAL220_tSGL_iterate(void* handle) {
    SGL* sgl = asSGL(handle);
    if (sgl != nullptr) sgl->iterator = 0;
}

u64 nQOKAL220_tSGL_getSegmentAddress(void* handle) {
    SGL* sgl = asSGL(handle);
    if (sgl == nullptr || sgl->iterator >= sgl->segments.size()) return 0;
    return sgl->segments[sgl->iterator].address;
}

u64 nQOKAL220_tSGL_getSegmentSize(void* handle) {
    SGL* sgl = asSGL(handle);
    if (sgl == nullptr || sgl->iterator >= sgl->segments.size()) return 0;
    return sgl->segments[sgl->iterator].size;
}

void nQOKAL220_tSGL_nextSegment(void* handle) {
    SGL* sgl = asSGL(handle);
    if (sgl != nullptr && sgl->iterator < sgl->segments.size()) ++sgl->iterator;
}

}  // extern "C"
