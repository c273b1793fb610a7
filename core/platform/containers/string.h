// qohtl::BasicString: the growable, NUL-terminated byte string of the system. Storage comes from the
// layer's heap through qohtl::apal::Allocator; growth takes the largest of the need, 127 and
// capacity x1.5, so short strings allocate once and repeated appends stay linear.
#pragma once

#include <utility>

#include "core/platform/containers/allocator.h"
#include "core/platform/rtl.h"

namespace qohtl {

// The primary template is only declared, so BasicString needs a specialisation for its character
// type; char is the one given here.
template <typename C>
struct CharTraits;

template <>
struct CharTraits<char> {
    using char_type = char;
    static u64 length(const char* text) { return qort::strlen(text); }
    // Overlapping ranges allowed. Short copies that a forward walk cannot spoil stay inline: appending
    // a character at a time must not cost two calls into the layer.
    static void copy(char* destination, const char* source, u64 count) {
        const auto to = reinterpret_cast<u64>(destination);
        const auto from = reinterpret_cast<u64>(source);
        // Inline only for up to 16 characters and only when a forward walk cannot read a byte it
        // already overwrote: destination at or before source, or wholly past it. Example: to =
        // from + 2 with count 5 overlaps ahead and goes to memmove.
        if (count <= 16 && (to <= from || to >= from + count)) {
            for (u64 i = 0; i < count; ++i) destination[i] = source[i];
            return;
        }
        if (count != 0) qort::memmove(destination, source, count);
    }
    // Compares as signed chars: -1, 0 or 1.
    static int compare(const char* a, const char* b, u64 count) {
        for (u64 i = 0; i < count; ++i) {
            // Bytes from 0x80 up become negative and sort before ASCII.
            const auto left = static_cast<signed char>(a[i]);
            const auto right = static_cast<signed char>(b[i]);
            if (left != right) return left < right ? -1 : 1;
        }
        return 0;
    }
};

template <typename C, typename Traits = CharTraits<C>, typename A = apal::Allocator<C>>
class BasicString {
  public:
    // Capacity counts characters without the terminator; each buffer holds capacity + 1.
    static constexpr u64 kMinimumCapacity = 127;
    static constexpr u64 npos = ~u64{0};

    constexpr BasicString() = default;
    // Even empty text allocates: reserve(0) on a fresh string takes 127 + 1 characters. If the
    // status is already fatal or the allocation fails, data_ stays null and the string stays
    // empty.
    BasicString(const C* text, nQOAPALS100::tStatus& status, const A& = A()) {
        const u64 n = Traits::length(text);
        reserve(n, status);
        if (data_ != nullptr) appendUnchecked(text, n);
    }
    BasicString(const C* chars, u64 length, nQOAPALS100::tStatus& status, const A& = A()) {
        reserve(length, status);
        if (data_ != nullptr) appendUnchecked(chars, length);
    }
    // A separate copy; on failure the new string stays {null, 0, 0}.
    BasicString(const BasicString& other, nQOAPALS100::tStatus& status, const A& = A()) {
        reserve(other.length_, status);
        if (data_ != nullptr) appendUnchecked(other.c_str(), other.length_);
    }
    // Copies need a status, so only the status-taking constructor copies.
    BasicString(const BasicString&) = delete;
    BasicString& operator=(const BasicString&) = delete;
    // Swapping with the default members leaves other as {null, 0, 0}; move assignment hands this
    // string's old content to other.
    BasicString(BasicString&& other) noexcept { swap(other); }
    BasicString& operator=(BasicString&& other) noexcept {
        swap(other);
        return *this;
    }
    ~BasicString() { A().deallocate(data_); }

    u64 length() const { return length_; }
    u64 size() const { return length_; }
    u64 capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }
    const C* data() const { return data_; }
    // Never null: a string without a buffer gives a static empty text.
    const C* c_str() const { return data_ != nullptr ? data_ : emptyText(); }
    C& operator[](u64 index) { return data_[index]; }
    const C& operator[](u64 index) const { return data_[index]; }
    const C* begin() const { return c_str(); }
    const C* end() const { return c_str() + length_; }

    void reserve(u64 n, nQOAPALS100::tStatus& status) {
        // Capacity 0 never counts as enough, so the first reserve always allocates a buffer with a
        // terminator, even for n 0.
        if (capacity_ >= n && capacity_ != 0) return;
        u64 newCapacity = n;
        if (newCapacity < kMinimumCapacity) newCapacity = kMinimumCapacity;
        const u64 grown = capacity_ + capacity_ / 2;
        // The x1.5 step wins only when it exceeds the need and did not wrap. Example: capacity
        // 127, n 130 gives 190 (191 allocated); capacity 0, n 5 gives 127.
        if (grown > capacity_ && grown > newCapacity) newCapacity = grown;
        // n + 1 wraps to 0 only for n all ones; memory full is reported instead of allocating
        // nothing.
        if (newCapacity + 1 == 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
        if (status.isFatal()) return;
        C* fresh = A().allocate(newCapacity + 1, status);
        if (fresh == nullptr) return;
        // The old text moves before the old buffer is freed; with data_ null, length_ is 0 and
        // nothing is read.
        Traits::copy(fresh, data_, length_);
        fresh[length_] = C();
        A().deallocate(data_);
        data_ = fresh;
        capacity_ = newCapacity;
    }

    // Appends [first, last); the range may lie inside this string.
    BasicString& append(const C* first, const C* last, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return *this;
        const u64 n = static_cast<u64>(last - first);
        // A wrapped sum means no length can hold the result.
        if (length_ + n < length_) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return *this;
        }
        if (n == 0) return *this;
        const C* old = data_;
        // A source inside the old buffer (terminator slot included) is kept as an offset because
        // reserve may free that buffer; the copy then reads the same offset in the new one.
        // Example: appending a full "abc" to itself reads data_ + 0 after growth and gives
        // "abcabc".
        const bool inside = old != nullptr && first >= old && first < old + capacity_ + 1;
        const u64 offset = inside ? static_cast<u64>(first - old) : 0;
        reserve(length_ + n, status);
        if (status.isFatal() || data_ == nullptr) return *this;
        appendUnchecked(inside ? data_ + offset : first, n);
        return *this;
    }
    BasicString& append(const C* text, nQOAPALS100::tStatus& status) {
        return append(text, text + Traits::length(text), status);
    }
    BasicString& append(const BasicString& other, nQOAPALS100::tStatus& status) {
        return append(other.c_str(), other.c_str() + other.length_, status);
    }

    BasicString& assign(const C* text, nQOAPALS100::tStatus& status) {
        return assign(text, Traits::length(text), status);
    }
    BasicString& assign(const C* chars, u64 length, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return *this;
        // Empty input keeps the buffer and only clears the text.
        if (length == 0) {
            erase(0, npos);
            return *this;
        }
        // It fits: copy in place; Traits::copy allows overlap, so text taken from this string
        // itself survives.
        if (capacity_ >= length && data_ != nullptr) {
            Traits::copy(data_, chars, length);
            data_[length] = C();
            length_ = length;
            return *this;
        }
        // Otherwise the new text is built aside and swapped in, so a failed allocation leaves this
        // string unchanged; the old buffer leaves with replacement.
        BasicString replacement;
        replacement.reserve(length, status);
        if (status.isFatal()) return *this;
        replacement.appendUnchecked(chars, length);
        swap(replacement);
        return *this;
    }
    BasicString& assign(const BasicString& other, nQOAPALS100::tStatus& status) {
        if (&other == this) return *this;
        return assign(other.c_str(), other.length_, status);
    }

    // Removes count characters from position; a count beyond the end erases to the end, a position
    // beyond the end erases nothing.
    BasicString& erase(u64 position, u64 count = npos) {
        // Example: "hello", erase(1, 2): count 2, "lo" moves to position 1, giving "hlo" with the
        // terminator at 3. With position equal to the length the count clamps to 0 and nothing
        // changes.
        if (position > length_) return *this;
        if (count > length_ - position) count = length_ - position;
        // This also keeps an empty string whose data_ is null from being written.
        if (count == 0) return *this;
        Traits::copy(data_ + position, data_ + position + count, length_ - position - count);
        length_ -= count;
        data_[length_] = C();
        return *this;
    }

    void resize(u64 n, C fill, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        // Shrinking keeps the capacity.
        if (n < length_) {
            erase(n, npos);
            return;
        }
        if (n == length_) return;
        reserve(n, status);
        if (status.isFatal() || data_ == nullptr) return;
        // Fill the new tail, then move the terminator to n.
        for (u64 i = length_; i < n; ++i) data_[i] = fill;
        data_[n] = C();
        length_ = n;
    }

    void clear() { erase(0, npos); }

    // Compares [position, position + count) with other's [otherPosition, otherPosition + otherCount):
    // -1, 0 or 1; the shorter of two equal prefixes sorts first. Positions beyond the end are empty.
    int compare(u64 position, u64 count, const BasicString& other, u64 otherPosition, u64 otherCount) const {
        const u64 left = substringLength(length_, position, count);
        const u64 right = substringLength(other.length_, otherPosition, otherCount);
        // An empty side uses offset 0, so a position past the end never forms an out-of-range
        // pointer. Example: "ab" against "abc" finds 2 equal characters, then left 2 < right 3
        // gives -1.
        const int order =
            Traits::compare(c_str() + (left != 0 ? position : 0),
                            other.c_str() + (right != 0 ? otherPosition : 0), left < right ? left : right);
        if (order != 0) return order;
        if (left == right) return 0;
        return left < right ? -1 : 1;
    }
    int compare(const BasicString& other) const { return compare(0, length_, other, 0, other.length_); }
    bool operator<(const BasicString& other) const { return compare(other) < 0; }
    bool operator==(const BasicString& other) const { return compare(other) == 0; }

    void swap(BasicString& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
        std::swap(length_, other.length_);
    }
    friend void swap(BasicString& a, BasicString& b) noexcept { a.swap(b); }

  private:
    static const C* emptyText() {
        static constexpr C kEmpty[1] = {C()};
        return kEmpty;
    }
    static u64 substringLength(u64 length, u64 position, u64 count) {
        if (position >= length) return 0;
        // Clamps count to what remains: length 5, position 3, count npos gives 2.
        return count < length - position ? count : length - position;
    }
    // Copies n characters behind the text; the capacity has been made sufficient.
    void appendUnchecked(const C* chars, u64 n) {
        Traits::copy(data_ + length_, chars, n);
        length_ += n;
        data_[length_] = C();
    }

    // When non-null, holds capacity_ + 1 characters, with length_ <= capacity_ and data_[length_]
    // the terminator.
    C* data_ = nullptr;
    u64 capacity_ = 0;
    u64 length_ = 0;
};

using String = BasicString<char, CharTraits<char>, apal::Allocator<char>>;

}  // namespace qohtl
