// The layer's heap: the C library's heap with accounting of live blocks and a switch that fails chosen
// allocations, so that every out-of-memory path of the core can be reached from tests. The accounting
// lives in a small header before each block, so the hot path takes no lock.
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "core/platform/qokal_memory.h"
#include "host/kal/kal_control.h"

namespace {

constexpr uint64_t kLargestBlock = uint64_t{1} << 40;
constexpr uint64_t kLiveMagic = 0x6B61486B61786576;  // marks a block this heap handed out
constexpr uint64_t kFreedMagic = 0x6565724664616544;

struct alignas(16) BlockHeader {
    uint64_t magic;
    uint64_t size;
};

std::atomic<uint64_t> gLiveBlocks{0};
std::atomic<uint64_t> gLiveBytes{0};
std::atomic<uint64_t> gTotal{0};
std::atomic<uint64_t> gFailAt{0};  // ordinal of the allocation to fail, 0 none
std::atomic<bool> gFailOnward{false};
std::atomic<int> gFillByte{-1};  // every new block filled with it; -1 leaves blocks as the C library gives them

}  // namespace

extern "C" void* nQOKAL100_malloc(u64 size) {
    const uint64_t ordinal = gTotal.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t failAt = gFailAt.load(std::memory_order_relaxed);
    if (failAt != 0 && ordinal >= failAt && (ordinal == failAt || gFailOnward.load(std::memory_order_relaxed))) {
        return nullptr;
    }
    // Like a kernel heap, refuse what no machine could give rather than asking the C library.
    if (size > kLargestBlock) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) return nullptr;
    header->magic = kLiveMagic;
    header->size = size;
    const int fill = gFillByte.load(std::memory_order_relaxed);
    if (fill >= 0) std::memset(header + 1, fill, size);
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    gLiveBytes.fetch_add(size, std::memory_order_relaxed);
    return header + 1;
}

extern "C" void nQOKAL100_free(void* block) {
    if (block == nullptr) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kLiveMagic) {
        // A double free or a pointer this heap never handed out: the kernel would corrupt its heap.
        std::fprintf(stderr, "vexak host: nQOKAL100_free of a block not allocated by the layer (%p)\n", block);
        std::abort();
    }
    header->magic = kFreedMagic;
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    gLiveBytes.fetch_sub(header->size, std::memory_order_relaxed);
    std::free(header);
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

void setAllocationFill(int byte) {
    gFillByte.store(byte < 0 ? -1 : (byte & 0xFF), std::memory_order_relaxed);
}

AllocationStats allocationStats() {
    return {gLiveBlocks.load(), gLiveBytes.load(), gTotal.load()};
}

void failAllocationAt(uint64_t nth) {
    gFailOnward.store(false);
    gFailAt.store(nth == 0 ? 0 : gTotal.load() + nth);
}

void failAllocationsFrom(uint64_t nth) {
    gFailOnward.store(nth != 0);
    gFailAt.store(nth == 0 ? 0 : gTotal.load() + nth);
}

void clearAllocationFailures() { failAllocationAt(0); }

}  // namespace hostkal
