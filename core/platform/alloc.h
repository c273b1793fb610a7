// Allocation: the status-taking operator new forms, the system's own delete path and the common
// base of every heap object of the core.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "core/platform/status.h"
#include "core/platform/types.h"

// Block with the 16-byte header {size + 16, flag}, or null with -52000 in the status; null without
// allocating when the status already holds an error. Declared noexcept so that a new-expression
// tests for null before it constructs.
void* operator new(size_t size, nQOAPALS100::tStatus& status, bool flag) noexcept;
void* operator new[](size_t size, nQOAPALS100::tStatus& status, bool flag) noexcept;
// Placement forms matching the above; never called, since no constructor throws.
void operator delete(void* block, nQOAPALS100::tStatus& status, bool flag) noexcept;
void operator delete[](void* block, nQOAPALS100::tStatus& status, bool flag) noexcept;

namespace nQOAPALS100 {

// The allocation unit behind every operator form.
void* allocateWithHeader(u64 size, bool flag, tStatus& status);
// The plain forms: a failure goes to a scratch status and only null comes back.
void* allocatePlain(u64 size);
// Frees a block handed out by any operator form (pointer minus the header); null is ignored.
void freeWithHeader(void* block);

// Common base of every polymorphic class of the core and of every class the core deletes: its
// class-scoped operators route the deleting destructors to the system's own free.
class tHeapObject {
public:
    static void* operator new(size_t size, tStatus& status, bool flag) noexcept {
        return allocateWithHeader(size, flag, status);
    }
    static void* operator new[](size_t size, tStatus& status, bool flag) noexcept {
        return allocateWithHeader(size, flag, status);
    }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void* block) noexcept { freeWithHeader(block); }
    static void operator delete(void* block, size_t) noexcept { freeWithHeader(block); }
    static void operator delete[](void* block) noexcept { freeWithHeader(block); }
    static void operator delete[](void* block, size_t) noexcept { freeWithHeader(block); }
    static void operator delete(void* block, tStatus&, bool) noexcept { freeWithHeader(block); }
    static void operator delete[](void* block, tStatus&, bool) noexcept { freeWithHeader(block); }
    static void operator delete(void*, void*) noexcept {}
};

// Allocates and constructs a T that need not derive from tHeapObject; null on failure.
template <typename T, typename... Args>
T* createObject(tStatus& status, Args&&... args) {
    void* block = allocateWithHeader(sizeof(T), true, status);
    if (block == nullptr) return nullptr;
    return ::new (block) T(std::forward<Args>(args)...);
}

// Destroys and frees an object made by createObject (or any status-form new of a final type).
template <typename T>
void destroyObject(T* object) {
    if (object == nullptr) return;
    object->~T();
    freeWithHeader(const_cast<std::remove_cv_t<T>*>(object));
}

// Arrays of trivially destructible elements from the status-form new[].
template <typename T>
T* allocateArray(u64 count, tStatus& status) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (count > (~u64{0} - 16) / sizeof(T)) {
        QO_SET_STATUS(status, -52000);
        return nullptr;
    }
    return static_cast<T*>(allocateWithHeader(count * sizeof(T), true, status));
}

template <typename T>
void freeArray(T* array) {
    static_assert(std::is_trivially_destructible_v<T>);
    freeWithHeader(const_cast<std::remove_cv_t<T>*>(array));
}

}  // namespace nQOAPALS100
