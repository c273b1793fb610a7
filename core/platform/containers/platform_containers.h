// The platform layer's own small containers. Unlike the qohtl ones they take their storage from the
// plain allocation form (with the 16-byte header) and note a failure in a flag, which the operations
// that take a status turn into -52000. Their growth is their own: the byte vector doubles, the string
// allocates exactly what it needs.
#pragma once

#include <type_traits>

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/platform/status.h"

namespace nVEXAK000 {
namespace nQOAPAL000 {

template <typename T>
class tVector {
    static_assert(std::is_trivially_copyable_v<T>, "the platform vector moves its elements as bytes");

  public:
    constexpr tVector() = default;
    tVector(const tVector&) = delete;
    tVector& operator=(const tVector&) = delete;
    ~tVector() { nQOAPALS100::freeWithHeader(data_); }

    u64 size() const { return size_; }
    u64 capacity() const { return capacity_; }
    bool failed() const { return failed_ != 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](u64 index) { return data_[index]; }
    const T& operator[](u64 index) const { return data_[index]; }

    // Makes room for count elements at position; the size is left for the caller to raise once it
    // stored them. A failure sets the failed flag and leaves the vector as it was.
    void _insert(u64 position, u64 count) {
        if (size_ + count < size_ || position > size_) {
            failed_ = 1;
            return;
        }
        if (size_ + count <= capacity_) {
            if (count == 0) return;
            qort::memset(data_ + size_, 0, count * sizeof(T));
            if (size_ != position) {
                qort::memmove(data_ + position + count, data_ + position, (size_ - position) * sizeof(T));
            }
            return;
        }
        u64 newCapacity = capacity_ * 2 > size_ + count ? capacity_ * 2 : size_ + count;
        if (newCapacity == 0) newCapacity = 1;
        if (capacity_ > (~u64{0} >> 1) || newCapacity > ~u64{0} / sizeof(T)) {
            failed_ = 1;
            return;
        }
        T* fresh = static_cast<T*>(nQOAPALS100::allocatePlain(newCapacity * sizeof(T)));
        if (fresh == nullptr) {
            failed_ = 1;
            return;
        }
        if (position != 0) qort::memcpy(fresh, data_, position * sizeof(T));
        qort::memset(fresh + position, 0, count * sizeof(T));
        if (size_ != position) {
            qort::memcpy(fresh + position + count, data_ + position, (size_ - position) * sizeof(T));
        }
        nQOAPALS100::freeWithHeader(data_);
        data_ = fresh;
        capacity_ = newCapacity;
    }

    // Appends count elements; -52000 (the vector unchanged) when there is no room.
    void append(const T* elements, u64 count, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        failed_ = 0;
        _insert(size_, count);
        if (failed_ != 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
        if (count != 0) qort::memcpy(data_ + size_, elements, count * sizeof(T));
        size_ += count;
    }
    void push_back(const T& value, nQOAPALS100::tStatus& status) { append(&value, 1, status); }
    void clear() { size_ = 0; }

  private:
    u64 capacity_ = 0;
    u64 size_ = 0;
    T* data_ = nullptr;
    u8 failed_ = 0;
};

// The platform layer's string: reserve allocates exactly what is asked for.
class tBasicString {
  public:
    constexpr tBasicString() = default;
    tBasicString(const tBasicString&) = delete;
    tBasicString& operator=(const tBasicString&) = delete;
    ~tBasicString() { nQOAPALS100::freeWithHeader(data_); }

    const char* c_str() const { return data_ != nullptr ? data_ : ""; }
    u64 length() const { return length_; }
    u64 capacity() const { return capacity_; }
    bool failed() const { return failed_ != 0; }

    // Room for n characters and the terminator; a failure sets the failed flag only.
    void reserve(u64 n) {
        if (n + 1 == 0) {
            failed_ = 1;
            return;
        }
        if (n <= capacity_ && data_ != nullptr) return;
        char* fresh = static_cast<char*>(nQOAPALS100::allocatePlain(n + 1));
        if (fresh == nullptr) {
            failed_ = 1;
            return;
        }
        if (length_ != 0) qort::memcpy(fresh, data_, length_);
        fresh[length_] = '\0';
        nQOAPALS100::freeWithHeader(data_);
        data_ = fresh;
        capacity_ = n;
    }

    // Replaces the text; -52000 and the old text kept when no room can be had.
    void assign(const char* text, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        failed_ = 0;
        const u64 n = qort::strlen(text);
        if (n == 0) {
            if (length_ != 0) {
                data_[0] = '\0';
                length_ = 0;
            }
            return;
        }
        if (n > capacity_ || data_ == nullptr) {
            tBasicString replacement;
            replacement.reserve(n);
            if (replacement.failed_ != 0) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
                return;
            }
            swap(replacement);
        }
        qort::memmove(data_, text, n + 1);
        length_ = n;
    }

    // Appends the text, growing to exactly the new length; -52000 and the old text kept on failure.
    void append(const char* text, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        failed_ = 0;
        const u64 n = qort::strlen(text);
        if (n == 0) return;
        if (length_ + n < length_) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
        const char* old = data_;
        const bool inside = old != nullptr && text >= old && text <= old + length_;
        const u64 offset = inside ? static_cast<u64>(text - old) : 0;
        if (length_ + n > capacity_ || data_ == nullptr) reserve(length_ + n);
        if (failed_ != 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
        qort::memmove(data_ + length_, inside ? data_ + offset : text, n);
        length_ += n;
        data_[length_] = '\0';
    }

    void swap(tBasicString& other) {
        char* d = data_;
        data_ = other.data_;
        other.data_ = d;
        u64 c = capacity_;
        capacity_ = other.capacity_;
        other.capacity_ = c;
        u64 l = length_;
        length_ = other.length_;
        other.length_ = l;
        u8 f = failed_;
        failed_ = other.failed_;
        other.failed_ = f;
    }

  private:
    char* data_ = nullptr;
    u64 capacity_ = 0;
    u64 length_ = 0;
    u8 failed_ = 0;
};

}  // namespace nQOAPAL000
}  // namespace nVEXAK000
