// Container storage straight from the layer's heap: no allocation header, unlike the status-form
// operator new. Every container of qohtl takes its arrays, strings, control blocks and map nodes here.
#pragma once

#include <type_traits>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_memory.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qohtl {

// Byte size of count elements of elementSize bytes, or false when it does not fit in 64 bits.
inline bool byteSizeOf(u64 count, u64 elementSize, u64& bytes) {
    if (elementSize != 0 && count > ~u64{0} / elementSize) return false;
    bytes = count * elementSize;
    return true;
}

namespace apal {

// Raw, uninitialised storage for count T; null with -52000 on an impossible size or no memory,
// null without allocating when the status already holds an error.
inline void* allocateBytes(u64 bytes, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return nullptr;
    void* block = nQOKAL100_malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
    return block;
}

template <typename T>
class Allocator {
  public:
    using value_type = T;

    constexpr Allocator() = default;
    template <typename U>
    constexpr Allocator(const Allocator<U>&) {}

    T* allocate(u64 count, nQOAPALS100::tStatus& status) const {
        u64 bytes = 0;
        if (!byteSizeOf(count, sizeof(T), bytes)) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return nullptr;
        }
        return static_cast<T*>(allocateBytes(bytes, status));
    }
    void deallocate(T* block) const { nQOKAL100_free(const_cast<std::remove_cv_t<T>*>(block)); }

    template <typename U>
    bool operator==(const Allocator<U>&) const {
        return true;
    }
};

// The allocator of the vectors whose elements construct with a status; storage is the same.
template <typename T>
class Allocator_sct : public Allocator<T> {
  public:
    constexpr Allocator_sct() = default;
    template <typename U>
    constexpr Allocator_sct(const Allocator_sct<U>&) {}
};

}  // namespace apal
}  // namespace qohtl
