// Per-call kernel blocks of the configuration groups: caller arrays copied in, result and context arrays
// copied out. Counts come from user records, so every size is worked out in 64 bits, checked against its
// cap before anything is allocated (-52000 above it) and every block is zeroed when allocated: whatever
// a callee leaves unset reaches the caller as zero, never as old kernel memory.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/rtl.h"
#include "core/platform/status.h"
#include "core/primitives/framework/request_caps.h"

namespace nVEXAK000::nIoctlBodies {

using nQOAPALS100::tStatus;

// A zeroed block of count elements of T, freed when it goes out of scope.
template <typename T>
class tBlock {
  public:
    tBlock(u64 count, u64 cap, tStatus& status) : data_(nullptr), count_(count) {
        if (status.isFatal()) return;
        if (count > cap) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
        // One element at least: an empty request still hands the callee a valid address.
        data_ = nQOAPALS100::allocateArray<T>(count == 0 ? 1 : count, status);
        if (data_ != nullptr) qort::memset(data_, 0, (count == 0 ? 1 : count) * sizeof(T));
    }
    ~tBlock() { nQOAPALS100::freeArray(data_); }
    tBlock(const tBlock&) = delete;
    tBlock& operator=(const tBlock&) = delete;

    T* get() const { return data_; }
    u64 bytes() const { return count_ * sizeof(T); }

    // Copies count elements from the caller's address.
    void readFrom(const nQOAPAL000::tEventDescriptor& event, u64 address, tStatus& status) {
        if (status.isFatal() || data_ == nullptr || count_ == 0) return;
        nQOAPAL000::tUserBuffer(event, reinterpret_cast<const void*>(address), bytes())
            .read(0, data_, static_cast<u32>(bytes()), status);
    }
    // Copies count elements to the caller's address; nothing once the status holds an error.
    void writeTo(const nQOAPAL000::tEventDescriptor& event, u64 address, tStatus& status) const {
        if (status.isFatal() || data_ == nullptr || count_ == 0) return;
        nQOAPAL000::tUserBuffer(event, reinterpret_cast<const void*>(address), bytes())
            .write(0, data_, static_cast<u32>(bytes()), status);
    }

  private:
    T* data_;
    u64 count_;
};

// A caller array of count records, copied in whole (null on any failure).
template <typename T>
struct tArrayIn : tBlock<T> {
    tArrayIn(const nQOAPAL000::tEventDescriptor& event, u64 address, u64 count, u64 cap, tStatus& status)
        : tBlock<T>(count, cap, status) {
        this->readFrom(event, address, status);
    }
};

// -52019 unless a caller array of size bytes holds count elements of elementSize bytes. Compared as
// count <= size / element, which cannot wrap.
inline bool fits(u64 count, u64 size, u64 elementSize, tStatus& status) {
    if (status.isFatal()) return false;
    if (count > size / elementSize) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBufferTooSmall);
        return false;
    }
    return true;
}

}  // namespace nVEXAK000::nIoctlBodies
