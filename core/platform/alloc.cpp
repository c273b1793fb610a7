/*
 * Hands out blocks from nQOKAL100_malloc with a 16-byte header in front that records the total
 * size and a 0 or 1 flag, and returns the address just past that header. freeWithHeader steps back
 * over the header before freeing. The status-taking operator new forms go through
 * allocateWithHeader, which refuses sizes whose sum with the header would overflow and skips
 * allocation when the status is already fatal.
 */
#include "core/platform/alloc.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_memory.h"

namespace nQOAPALS100 {

namespace {

struct tAllocationHeader {
    u64 totalSize;
    u64 flag;
};
static_assert(sizeof(tAllocationHeader) == 16);

void* allocateFromLayer(u64 size, bool flag, tStatus& status) {
    void* block = nQOKAL100_malloc(size + sizeof(tAllocationHeader));
    if (block == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return nullptr;
    }
    auto* header = static_cast<tAllocationHeader*>(block);
    header->totalSize = size + sizeof(tAllocationHeader);
    header->flag = flag ? 1 : 0;
    return header + 1;
}

}  // namespace

void* allocateWithHeader(u64 size, bool flag, tStatus& status) {
    // The size test comes first, so an error already held is kept by first-error-wins.
    if (size >= ~u64{0} - (sizeof(tAllocationHeader) - 1)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return nullptr;
    }
    if (status.isFatal()) return nullptr;
    return allocateFromLayer(size, flag, status);
}

void* allocatePlain(u64 size) {
    tStatus scratch;
    if (size >= ~u64{0} - (sizeof(tAllocationHeader) - 1)) return nullptr;
    return allocateFromLayer(size, true, scratch);
}

void freeWithHeader(void* block) {
    if (block == nullptr) return;
    // The pointer given out sits one header past the malloc block, so freeing it directly instead
    // of through here would pass the wrong address.
    nQOKAL100_free(static_cast<tAllocationHeader*>(block) - 1);
}

}  // namespace nQOAPALS100

void* operator new(size_t size, nQOAPALS100::tStatus& status, bool flag) noexcept {
    return nQOAPALS100::allocateWithHeader(size, flag, status);
}

void* operator new[](size_t size, nQOAPALS100::tStatus& status, bool flag) noexcept {
    return nQOAPALS100::allocateWithHeader(size, flag, status);
}

void operator delete(void* block, nQOAPALS100::tStatus&, bool) noexcept { nQOAPALS100::freeWithHeader(block); }

void operator delete[](void* block, nQOAPALS100::tStatus&, bool) noexcept { nQOAPALS100::freeWithHeader(block); }
