// qohtl::SharedPtr: shared ownership of a heap object (a tHeapObject made with the status-form new)
// through an atomic reference count in a separately allocated control block. The weak count keeps the
// block alive while strong holders exist; the system has no weak holders.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "core/platform/alloc.h"
#include "core/platform/containers/allocator.h"

namespace qohtl {

template <typename T>
struct DeallocatorUsingDelete {
    void operator()(T* object) const { delete object; }
};

namespace internal {

class SharedPtrStorageBase {
  public:
    virtual void deallocObj() = 0;
    virtual void deallocSelf() = 0;
    virtual ~SharedPtrStorageBase() = default;

    // Blocks come from the layer's heap without a header and are freed by deallocSelf; this only
    // keeps the deleting destructor off the global operator delete.
    static void operator delete(void* block) noexcept { nQOKAL100_free(block); }

    void addObjRef() { strong_.fetch_add(1, std::memory_order_relaxed); }

    void releaseObjRef() {
        if (strong_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        deallocObj();
        // With no weak holder besides the strong side, nobody else can touch the weak count.
        if (weak_.load(std::memory_order_acquire) != 1) {
            if (weak_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        }
        deallocSelf();
    }

    u32 strongCount() const { return strong_.load(std::memory_order_relaxed); }
    u32 weakCount() const { return weak_.load(std::memory_order_relaxed); }

  protected:
    SharedPtrStorageBase() = default;

  private:
    std::atomic<u32> strong_{1};
    std::atomic<u32> weak_{1};
};

template <typename T, typename A = apal::Allocator<int>, typename D = DeallocatorUsingDelete<T>>
class SharedPtrStorageIndirect final : public SharedPtrStorageBase {
  public:
    // A block {strong 1, weak 1, object} from the layer's heap, or null with -52000.
    static SharedPtrStorageIndirect* create(T* object, nQOAPALS100::tStatus& status) {
        const u64 ints = (sizeof(SharedPtrStorageIndirect) + sizeof(int) - 1) / sizeof(int);
        int* block = A().allocate(ints, status);
        if (block == nullptr) return nullptr;
        return ::new (static_cast<void*>(block)) SharedPtrStorageIndirect(object);
    }

    void deallocObj() override {
        if (object_ != nullptr) D()(object_);
        object_ = nullptr;
    }
    void deallocSelf() override {
        this->~SharedPtrStorageIndirect();
        A().deallocate(reinterpret_cast<int*>(this));
    }

  private:
    explicit SharedPtrStorageIndirect(T* object) : object_(object) {}

    T* object_;
};

}  // namespace internal

template <typename T>
class SharedPtr {
  public:
    constexpr SharedPtr() = default;

    // Takes ownership of object (made with the status-form new). When the status holds an error, or
    // no control block can be had (-52000), the object is deleted and the pointer stays empty.
    SharedPtr(T* object, nQOAPALS100::tStatus& status) {
        if (object == nullptr) return;
        internal::SharedPtrStorageBase* block = nullptr;
        if (status.isNotFatal()) block = internal::SharedPtrStorageIndirect<T>::create(object, status);
        if (block == nullptr || status.isFatal()) {
            if (block != nullptr) block->deallocSelf();
            DeallocatorUsingDelete<T>()(object);
            return;
        }
        object_ = object;
        block_ = block;
    }

    SharedPtr(const SharedPtr& other) : object_(other.object_), block_(other.block_) {
        if (block_ != nullptr) block_->addObjRef();
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr(const SharedPtr<U>& other) : object_(other.object_), block_(other.block_) {
        if (block_ != nullptr) block_->addObjRef();
    }
    SharedPtr(SharedPtr&& other) noexcept : object_(other.object_), block_(other.block_) {
        other.object_ = nullptr;
        other.block_ = nullptr;
    }
    SharedPtr& operator=(const SharedPtr& other) {
        SharedPtr copy(other);
        swap(copy);
        return *this;
    }
    SharedPtr& operator=(SharedPtr&& other) noexcept {
        SharedPtr taken(static_cast<SharedPtr&&>(other));
        swap(taken);
        return *this;
    }
    ~SharedPtr() { reset(); }

    void reset() {
        internal::SharedPtrStorageBase* block = block_;
        object_ = nullptr;
        block_ = nullptr;
        if (block != nullptr) block->releaseObjRef();
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    u32 use_count() const { return block_ != nullptr ? block_->strongCount() : 0; }
    u32 weak_count() const { return block_ != nullptr ? block_->weakCount() : 0; }

    void swap(SharedPtr& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(block_, other.block_);
    }
    friend void swap(SharedPtr& a, SharedPtr& b) noexcept { a.swap(b); }

  private:
    template <typename U>
    friend class SharedPtr;

    T* object_ = nullptr;
    internal::SharedPtrStorageBase* block_ = nullptr;
};

// Makes a T with the status-form new and shares it; empty when construction or the block fails.
template <typename T, typename... Args>
SharedPtr<T> makeShared(nQOAPALS100::tStatus& status, Args&&... args) {
    if (status.isFatal()) return SharedPtr<T>();
    T* object = new (status, true) T(std::forward<Args>(args)...);
    if (object == nullptr) return SharedPtr<T>();
    return SharedPtr<T>(object, status);
}

}  // namespace qohtl
