// Growable arrays: qohtl::Vector (elements copy without a status), qohtl::Vector_sct (elements whose
// construction can fail and reports through the status) and qohtl::FixedVector (inline, never
// allocates). insert_ is the one place where a vector grows: capacity x1.5, at least 8, at least what
// is needed; arrays never shrink.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "core/platform/containers/allocator.h"
#include "core/platform/rtl.h"

namespace qohtl {

// The system's pair of two values (a plain aggregate).
template <typename A, typename B>
struct Pair {
    A first;
    B second;
};

// Count copies of one value as an iterator range: [NIteratorT(0, &v), NIteratorT(n, &v)).
template <typename T>
struct NIteratorT {
    u64 index;
    const T* value;

    NIteratorT(u64 i, const T* v) : index(i), value(v) {}
    const T& operator*() const { return *value; }
    NIteratorT& operator++() {
        ++index;
        return *this;
    }
    bool operator==(const NIteratorT& other) const { return index == other.index; }
};

namespace internal {

template <typename T>
u64 rangeCount(const T* first, const T* last) {
    return static_cast<u64>(last - first);
}
template <typename T>
u64 rangeCount(T* first, T* last) {
    return static_cast<u64>(last - first);
}
template <typename T>
u64 rangeCount(const NIteratorT<T>& first, const NIteratorT<T>& last) {
    return last.index - first.index;
}

template <typename T>
void destroyRange(T* first, u64 count) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (u64 i = 0; i < count; ++i) first[i].~T();
    }
}

// The capacity a vector of capacity elements grows to when it needs room for needed elements.
inline u64 grownCapacity(u64 capacity, u64 needed) {
    u64 grown = capacity + capacity / 2;
    if (grown < capacity) grown = needed;  // wrapped: the need alone decides
    if (grown < 8) grown = 8;
    if (grown < needed) grown = needed;
    return grown;
}

// The array both growable vectors keep, the access to it, and its release: they differ only in how
// elements are built.
template <typename T, typename A>
class VectorStorage {
  public:
    constexpr VectorStorage() = default;
    VectorStorage(const VectorStorage&) = delete;
    VectorStorage& operator=(const VectorStorage&) = delete;
    ~VectorStorage() {
        destroyRange(data_, size_);
        if (data_ != nullptr) A().deallocate(data_);
    }

    u64 size() const { return size_; }
    u64 capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](u64 index) { return data_[index]; }
    const T& operator[](u64 index) const { return data_[index]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& front() { return data_[0]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    void clear() { truncate(0); }
    void truncate(u64 n) {
        if (n >= size_) return;
        destroyRange(data_ + n, size_ - n);
        size_ = n;
    }

  protected:
    void swapStorage(VectorStorage& other) noexcept {
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
        std::swap(data_, other.data_);
    }

    u64 capacity_ = 0;
    u64 size_ = 0;
    T* data_ = nullptr;
};

}  // namespace internal

template <typename T, typename A = apal::Allocator<T>>
class Vector : public internal::VectorStorage<T, A> {
    using Storage = internal::VectorStorage<T, A>;
    using Storage::capacity_;
    using Storage::data_;
    using Storage::size_;

  public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    constexpr Vector() = default;
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    Vector(Vector&& other) noexcept { swap(other); }
    Vector& operator=(Vector&& other) noexcept {
        swap(other);
        return *this;
    }
    // Inserts [first, last) before position (position <= size). The source range must not lie in
    // this vector's own elements at or after position.
    template <typename It>
    void insert_(u64 position, It first, It last, nQOAPALS100::tStatus& status);

    void push_back(const T& value, nQOAPALS100::tStatus& status) {
        // The common case, room at the end, constructs in place without the general insert.
        if (size_ < capacity_ && status.isNotFatal()) [[likely]] {
            ::new (static_cast<void*>(data_ + size_)) T(value);
            ++size_;
            return;
        }
        insert_(size_, &value, &value + 1, status);
    }
    template <typename It>
    void append(It first, It last, nQOAPALS100::tStatus& status) {
        insert_(size_, first, last, status);
    }
    void insert(u64 position, const T& value, nQOAPALS100::tStatus& status) {
        insert_(position, &value, &value + 1, status);
    }
    // Grows with copies of fill, or shrinks.
    void resize(u64 n, const T& fill, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        if (n <= size_) {
            this->truncate(n);
            return;
        }
        insert_(size_, NIteratorT<T>(0, &fill), NIteratorT<T>(n - size_, &fill), status);
    }
    void resize(u64 n, nQOAPALS100::tStatus& status) { resize(n, T(), status); }
    // Makes room for n elements in one allocation (never shrinks).
    void reserve(u64 n, nQOAPALS100::tStatus& status) {
        if (status.isFatal() || n <= capacity_) return;
        relocate(n, size_, static_cast<const T*>(nullptr), static_cast<const T*>(nullptr), status);
    }

    void erase(u64 first, u64 last) {
        if (last > size_) last = size_;
        if (first >= last) return;
        const u64 count = last - first;
        for (u64 i = last; i < size_; ++i) data_[i - count] = static_cast<T&&>(data_[i]);
        this->truncate(size_ - count);
    }
    void erase(u64 position) { erase(position, position + 1); }
    void pop_back() { this->truncate(size_ - 1); }

    // Replaces the content with copies of other's elements; unchanged on failure.
    void assign(const Vector& other, nQOAPALS100::tStatus& status) {
        if (status.isFatal() || &other == this) return;
        Vector copy;
        copy.insert_(0, other.begin(), other.end(), status);
        if (status.isFatal()) return;
        swap(copy);
    }

    void swap(Vector& other) noexcept { this->swapStorage(other); }

  private:
    // Moves to a new array of newCapacity holding [0, position), the count new elements, the rest.
    template <typename It>
    void relocate(u64 newCapacity, u64 position, It first, It last, nQOAPALS100::tStatus& status) {
        T* fresh = A().allocate(newCapacity, status);
        if (fresh == nullptr) return;
        u64 at = 0;
        if constexpr (std::is_trivially_copyable_v<T>) {
            // Plain data moves as bytes.
            if (position != 0) qort::memcpy(fresh, data_, position * sizeof(T));
            at = position;
        } else {
            for (u64 i = 0; i < position; ++i) ::new (static_cast<void*>(fresh + at++)) T(data_[i]);
        }
        for (It it = first; !(it == last); ++it) ::new (static_cast<void*>(fresh + at++)) T(*it);
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (size_ != position) qort::memcpy(fresh + at, data_ + position, (size_ - position) * sizeof(T));
            at += size_ - position;
        } else {
            for (u64 i = position; i < size_; ++i) ::new (static_cast<void*>(fresh + at++)) T(data_[i]);
        }
        internal::destroyRange(data_, size_);
        if (data_ != nullptr) A().deallocate(data_);
        data_ = fresh;
        capacity_ = newCapacity;
        size_ = at;
    }
};

template <typename T, typename A>
template <typename It>
void Vector<T, A>::insert_(u64 position, It first, It last, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    const u64 count = internal::rangeCount(first, last);
    const u64 needed = size_ + count;
    if (needed < size_) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    if (count == 0) return;
    if (needed <= capacity_) {
        // Walk down from the last element so that nothing is overwritten before it moved.
        for (u64 i = size_; i-- > position;) {
            const u64 to = i + count;
            if (to >= size_) {
                ::new (static_cast<void*>(data_ + to)) T(data_[i]);
            } else {
                data_[to] = data_[i];
            }
        }
        for (u64 at = position; !(first == last); ++first, ++at) {
            if (at < size_) {
                data_[at] = *first;
            } else {
                ::new (static_cast<void*>(data_ + at)) T(*first);
            }
        }
        size_ = needed;
        return;
    }
    relocate(internal::grownCapacity(capacity_, needed), position, first, last, status);
}

// Elements constructed with the status: T(tStatus&), T(const T&, tStatus&), swap(T&, T&).
template <typename T, typename A = apal::Allocator_sct<T>>
class Vector_sct : public internal::VectorStorage<T, A> {
    using Storage = internal::VectorStorage<T, A>;
    using Storage::capacity_;
    using Storage::data_;
    using Storage::size_;

  public:
    using value_type = T;

    constexpr Vector_sct() = default;
    Vector_sct(const Vector_sct&) = delete;
    Vector_sct& operator=(const Vector_sct&) = delete;
    Vector_sct(Vector_sct&& other) noexcept { swap(other); }
    Vector_sct& operator=(Vector_sct&& other) noexcept {
        swap(other);
        return *this;
    }
    // Opens a gap of count default elements at position; the size is left as it was, the caller
    // fills the gap and then adds count.
    void insert_(u64 position, u64 count, nQOAPALS100::tStatus& status);

    // Inserts a copy of value; unchanged when the copy or the growth fails.
    void insert(u64 position, const T& value, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        T copy(value, status);
        if (status.isFatal()) return;
        insert_(position, 1, status);
        if (status.isFatal()) return;
        using std::swap;
        swap(data_[position], copy);
        size_ += 1;
    }
    void push_back(const T& value, nQOAPALS100::tStatus& status) { insert(size_, value, status); }
    // Grows with default elements, or shrinks.
    void resize(u64 n, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        if (n <= size_) {
            this->truncate(n);
            return;
        }
        const u64 count = n - size_;
        insert_(size_, count, status);
        if (status.isFatal()) return;
        size_ += count;
    }
    void erase(u64 position) {
        if (position >= size_) return;
        using std::swap;
        for (u64 i = position; i + 1 < size_; ++i) swap(data_[i], data_[i + 1]);
        this->truncate(size_ - 1);
    }
    void swap(Vector_sct& other) noexcept { this->swapStorage(other); }
};

template <typename T, typename A>
void Vector_sct<T, A>::insert_(u64 position, u64 count, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    const u64 needed = size_ + count;
    if (needed < size_) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    if (count == 0) return;
    if (needed <= capacity_) {
        u64 built = 0;
        for (; built < count; ++built) {
            ::new (static_cast<void*>(data_ + size_ + built)) T(status);
            if (status.isFatal()) {
                ++built;
                break;
            }
        }
        if (status.isFatal()) {
            // Elements built past the size would never be destroyed: undo them.
            internal::destroyRange(data_ + size_, built);
            return;
        }
        using std::swap;
        for (u64 i = size_; i > position; --i) swap(data_[i - 1], data_[i - 1 + count]);
        return;
    }
    const u64 newCapacity = internal::grownCapacity(capacity_, needed);
    T* fresh = A().allocate(newCapacity, status);
    if (fresh == nullptr) return;
    u64 built = 0;
    for (u64 i = 0; i < needed && status.isNotFatal(); ++i, ++built) {
        if (i < position) {
            ::new (static_cast<void*>(fresh + i)) T(data_[i], status);
        } else if (i < position + count) {
            ::new (static_cast<void*>(fresh + i)) T(status);
        } else {
            ::new (static_cast<void*>(fresh + i)) T(data_[i - count], status);
        }
    }
    if (status.isFatal()) {
        internal::destroyRange(fresh, built);
        A().deallocate(fresh);
        return;
    }
    internal::destroyRange(data_, size_);
    if (data_ != nullptr) A().deallocate(data_);
    data_ = fresh;
    capacity_ = newCapacity;
}

// N elements inline, then the size. Never allocates; an insertion that does not fit is refused
// (false) and changes nothing.
template <typename T, u64 N>
class FixedVector {
  public:
    u64 size() const { return size_; }
    static constexpr u64 capacity() { return N; }
    bool empty() const { return size_ == 0; }
    T& operator[](u64 index) { return items_[index]; }
    const T& operator[](u64 index) const { return items_[index]; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }

    bool insert_(u64 position, const T* first, const T* last) {
        const u64 count = static_cast<u64>(last - first);
        if (position > size_ || count > N - size_) return false;
        for (u64 i = size_; i-- > position;) items_[i + count] = items_[i];
        for (u64 at = position; first != last; ++first, ++at) items_[at] = *first;
        size_ += count;
        return true;
    }
    bool push_back(const T& value) { return insert_(size_, &value, &value + 1); }
    void erase(u64 position) {
        if (position >= size_) return;
        for (u64 i = position + 1; i < size_; ++i) items_[i - 1] = items_[i];
        --size_;
    }
    void clear() { size_ = 0; }

  private:
    T items_[N] = {};
    u64 size_ = 0;
};

}  // namespace qohtl
