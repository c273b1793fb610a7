// The personality's host-memory-buffer (HMB) block: FPGA logic that reaches host memory through bus
// addresses the driver programs into the block. The manager identifies the block's version by its
// signature, allocates and maps the buffers, programs and enables them, and rewrites them after the
// FPGA logic was reset or reprogrammed. A buffer is mapped to user space as one bus-contiguous range;
// where the platform cannot map its pages the request fails and frees them, leaving the block as it was.
//
// Block registers at B in the FPGA window: 0 signature (0x0DDBA111 version 1, 0xDEBBB0FF version 2),
// 4 version-1 enable, 8 descriptors in use, 12/16 version-1 address, 20 version-2 commands, 24 version-2
// capabilities, 28 offset of the user-mappable register page, 32/36/40 second buffer, 256 + 16 i
// descriptor i (address low, high, attribute).
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/platform/dma/dma.h"
#include "core/platform/sync.h"

namespace nVEXAK000::nQOAPAL000 {
struct tEventDescriptor;
class tUserMemoryMap;
}  // namespace nVEXAK000::nQOAPAL000

namespace qokova {

using nQOAPALS100::tStatus;

class HMBManager : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kSignatureVersion1 = 0x0DDBA111;
    static constexpr u32 kSignatureVersion2 = 0xDEBBB0FF;
    static constexpr u16 kSelectorRegisterPage = 0xFFE;
    static constexpr u16 kSelectorSecondBuffer = 0xFFF;
    static constexpr u32 kRegisterPageSize = 4096;
    static constexpr u32 kMaxDescriptors = 32;
    static constexpr u32 kClientFunctionDescriptor = 3;
    static constexpr i32 kStatusSecondBufferMapped = -63151;

    // Reads the signature; an unknown one leaves every size 0 and sets -52005.
    HMBManager(kernel::IIoAccessor* window, u32 blockOffset, tStatus& status);
    ~HMBManager();
    HMBManager(const HMBManager&) = delete;
    HMBManager& operator=(const HMBManager&) = delete;

    void mapToUser(const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u16 selector,
                   nVEXAK000::nQOAPAL000::tUserMemoryMap& map, tStatus& status);
    void unmapFromUser(u16 selector);
    // Descriptors from user space name bus addresses the driver cannot vouch for: no entry point maps
    // a buffer for the caller, so every address is refused (-52003) after the record was checked.
    void clientFunctionCall(u32 function, const void* record, u64 size, tStatus& status);
    void disableAll(tStatus& status);
    void enableAll(tStatus& status);
    void restore(tStatus& status);

    u32 getSignature() const { return signature_; }
    u32 getDescriptorCount() const { return descriptorCount_; }
    u64 getLargestBuffer() const { return largestBuffer_; }
    u64 getLargestSecondBuffer() const { return largestSecond_; }
    u32 getMapCount() const { return mapCount_; }

  private:
    struct tBuffer {
        void* pages;
        u64 size;
        u64 busAddress;
    };

    u32 reg(u32 offset) const { return blockOffset_ + offset; }
    void setEnabled(bool second, bool enable, tStatus& status);
    void program(u32 index, u64 address, u8 attribute, bool second, tStatus& status);
    // Whole pages for size bytes in one bus-contiguous run (the user mapping maps one physical range).
    bool allocate(tBuffer& buffer, u64 size, tStatus& status);
    void release(tBuffer& buffer);

    u32 mapCount_;
    bool secondMapped_;
    kernel::IIoAccessor* window_;
    u32 blockOffset_;
    u16 highestDescriptor_;
    tBuffer first_;
    tBuffer second_;
    nVEXAK000::nQOAPAL000::tMutex lock_;
    u32 signature_;
    u32 descriptorCount_;
    u64 largestBuffer_;
    u64 largestSecond_;
};

}  // namespace qokova
