// The instrument-I/O plug-in dispatcher: user-space instrument-I/O software reaches the basecard's PCI
// function through it. The function is described as seven numbered address spaces (BARs 0 to 5 and
// the configuration space); the memory BARs stay mapped into kernel space while at least one user has
// initialised the dispatcher, and block reads and writes of 1, 2, 4 or 8-byte elements run with every
// argument checked before any hardware is touched.
#pragma once

#include <atomic>

#include "core/platform/driver/pci_device.h"
#include "core/platform/status.h"
#include "core/platform/sync.h"
#include "core/platform/types.h"

namespace qovisa {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tEventDescriptor;

// The dispatcher's own codes (the instrument-I/O library's family).
constexpr i64 kStatusNotInitialized = static_cast<i32>(0xBFFF003Au);    // transfer or query before initialize
constexpr i64 kStatusInvalidSpace = static_cast<i32>(0xBFFF004Eu);      // space above 6, or a space of type 0
constexpr i64 kStatusMisaligned = static_cast<i32>(0xBFFF0070u);        // offset not a multiple of the width
constexpr i64 kStatusInvalidMode = static_cast<i32>(0xBFFF0078u);       // option neither 0 nor 0xFFFFFFFF
constexpr i64 kStatusInvalidWidth = static_cast<i32>(0xBFFF007Bu);      // width not supported on that space
constexpr i64 kStatusOutOfRange = static_cast<i32>(0xBFFF0083u);        // outside the space, or too large

class VisaDispatcher {
  public:
    static constexpr u32 kSpaceCount = 7;
    static constexpr u8 kConfigSpace = 6;

    enum SpaceType : u16 { kTypeNone = 0, kTypeMemory = 1, kTypeIo = 2, kTypeConfig = 3 };

    // Largest block one transfer moves, in bytes. The block is staged in a kernel buffer of that size,
    // and without increment the element count is otherwise bounded by nothing; a larger count × width
    // is refused with kStatusOutOfRange.
    static constexpr u64 kMaxTransferBytes = u64{16} << 20;

    struct tAddressSpace {
        u16 type;
        u64 base;
        u64 size;
        u64 kernelAddress;
        u64 mapping;
        u64 mappingFlags;
    };

    // device: the basecard's PCI device, not owned; its descriptor describes the spaces.
    VisaDispatcher(nVEXAK000::nQOAPAL000::tPCIDevice& device, tStatus& status);
    ~VisaDispatcher();
    VisaDispatcher(const VisaDispatcher&) = delete;
    VisaDispatcher& operator=(const VisaDispatcher&) = delete;

    // The first call fills the spaces and maps the memory spaces (-52000 on a failed mapping, when
    // nothing stays mapped and the count stays 0); every successful call is counted.
    void initialize(tStatus& status);
    // One user less; the call that brings the count to 0 releases the mappings. Without a matching
    // initialize it changes nothing.
    void finalize();
    void getSpaceInfo(u8 space, u16* type, u64* base, u64* size, tStatus& status) const;
    // Read count elements of width bytes from the space into the caller's buffer at userBuffer (which
    // holds count × width bytes). With increment, element i lies at offset + i × width; without, every
    // element is the one at offset. option must be 0 or 0xFFFFFFFF. A block with an element of all ones
    // is an answer only while the function answers (its vendor word, read once after the elements):
    // otherwise -52018, and nothing reaches the caller's buffer.
    void readBlock(const tEventDescriptor& event, u8 space, u64 offset, u32 width, bool increment,
                   u64 userBuffer, u64 count, u32 option, tStatus& status);
    void writeBlock(const tEventDescriptor& event, u8 space, u64 offset, u32 width, bool increment,
                    u64 userBuffer, u64 count, u32 option, tStatus& status);

    u32 getInitializeCount() const { return initializeCount_.load(); }
    const tAddressSpace& getSpace(u8 space) const { return spaces_[space < kSpaceCount ? space : 0]; }

  private:
    // Fills the seven records from the device's descriptor.
    void fillSpaces();
    // Maps every memory space; at the first failure releases those mapped so far (-52000).
    void mapMemorySpaces(tStatus& status);
    void unmapMemorySpaces();
    // The argument check shared by both transfers; the byte count on success.
    u64 checkTransfer(u8 space, u64 offset, u32 width, bool increment, u64 count, u32 option,
                      tStatus& status) const;
    // readBlock and writeBlock: the check, the staging buffer and the copy to or from user space.
    void block(const tEventDescriptor& event, u8 space, u64 offset, u32 width, bool increment, u64 userBuffer,
               u64 count, u32 option, bool write, tStatus& status);
    // Moves count elements between the space and the kernel buffer.
    void transfer(const tAddressSpace& record, u64 offset, u32 width, bool increment, u64 count, u8* buffer,
                  bool write, tStatus& status);

    nVEXAK000::nQOAPAL000::tPCIDevice* device_;
    tAddressSpace spaces_[kSpaceCount];
    std::atomic<u32> initializeCount_;
    mutable nVEXAK000::nQOAPAL000::tMutex mutex_;
};

}  // namespace qovisa
