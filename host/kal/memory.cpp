// The layer's heap: the C library's heap with accounting of live blocks and a switch that fails chosen
// allocations, so that every out-of-memory path of the core can be reached from tests.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/platform/qokal_memory.h"
#include "host/kal/kal_control.h"

namespace {

constexpr uint64_t kLargestBlock = uint64_t{1} << 40;

struct Heap {
    std::mutex lock;
    std::unordered_map<void*, uint64_t> live;
    uint64_t liveBytes = 0;
    uint64_t total = 0;
    uint64_t failAt = 0;      // ordinal of the allocation to fail, 0 none
    bool failOnward = false;  // fail every allocation from failAt on
};

Heap& heap() {
    static Heap* instance = new Heap;  // never destroyed: frees may run during process exit
    return *instance;
}

}  // namespace

extern "C" void* nQOKAL100_malloc(u64 size) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    ++h.total;
    if (h.failAt != 0 && h.total >= h.failAt && (h.failOnward || h.total == h.failAt)) return nullptr;
    // Like a kernel heap, refuse what no machine could give rather than asking the C library.
    if (size > kLargestBlock) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    h.live.emplace(block, size);
    h.liveBytes += size;
    return block;
}

extern "C" void nQOKAL100_free(void* block) {
    if (block == nullptr) return;
    Heap& h = heap();
    {
        std::lock_guard<std::mutex> guard(h.lock);
        auto it = h.live.find(block);
        if (it != h.live.end()) {
            h.liveBytes -= it->second;
            h.live.erase(it);
        }
    }
    std::free(block);
}

extern "C" void* nQOKAL240_memSet(void* destination, int value, u64 count) {
    return std::memset(destination, value, count);
}

extern "C" void* nQOKAL180_memCpy(void* destination, const void* source, u64 count) {
    return std::memcpy(destination, source, count);
}

extern "C" void* nQOKAL180_memMove(void* destination, const void* source, u64 count) {
    return std::memmove(destination, source, count);
}

namespace hostkal {

AllocationStats allocationStats() {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    return {h.live.size(), h.liveBytes, h.total};
}

void failAllocationAt(uint64_t nth) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    h.failAt = nth == 0 ? 0 : h.total + nth;
    h.failOnward = false;
}

void failAllocationsFrom(uint64_t nth) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.lock);
    h.failAt = nth == 0 ? 0 : h.total + nth;
    h.failOnward = nth != 0;
}

void clearAllocationFailures() { failAllocationAt(0); }

}  // namespace hostkal
