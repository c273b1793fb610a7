// The personality's host-memory-buffer (HMB) block: FPGA logic that reaches host memory through bus
// addresses the driver programs into the block. The manager identifies the block's version by its
// signature, allocates the buffers in kernel pages, maps those pages into the processes that ask,
// programs and enables the buffers, keeps every descriptor it programmed, and rewrites them after the
// FPGA logic was reset or reprogrammed. It reaches the block through the generated Dram2DP map.
//
// A buffer is handed to the block as one bus address, so its pages must follow each other on the bus;
// a buffer whose pages do not is refused and freed. Descriptors from user space are bus addresses the
// driver has to vouch for: only addresses inside a buffer mapped for the calling session are taken, and
// descriptor 0, the first buffer's base, only inside the first buffer. When a buffer goes, no descriptor
// of the block keeps an address inside it.
//
// The manager knows each user mapping it made, so that an unmap gives back only what that mapping took:
// a mapping made by a manager a download has since replaced (its pages revoked) is unknown to the new
// one, and its unmap there touches nothing.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/fpga/object/fpga_codes.h"
#include "core/platform/dma/dma.h"
#include "core/platform/sync.h"
#include "core/regmaps/fpga/dram2dp.h"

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
    // The block's registers up to the last descriptor.
    static constexpr u64 kBlockSpan = 256 + 16 * kMaxDescriptors;
    static constexpr u32 kClientFunctionDescriptor = 3;
    static constexpr u8 kKeepAttribute = 0xFF;
    static constexpr i32 kStatusSecondBufferMapped = -63151;  // the second buffer is mapped already

    // One descriptor as user space sends it and as the table keeps it.
    struct tDescriptorRecord {
        u8 index;
        u8 attribute;  // 0xFF: leave the attribute register as it is
        u8 unused[6];
        u64 address;
    };
    static_assert(sizeof(tDescriptorRecord) == 16);

    // Reads the signature; an unknown one leaves every size 0 and sets -52005.
    HMBManager(kernel::IIoAccessor* window, u32 blockOffset, tStatus& status);
    ~HMBManager();
    HMBManager(const HMBManager&) = delete;
    HMBManager& operator=(const HMBManager&) = delete;

    // owner names the session the mapping is made for; it decides which client descriptors that
    // session may program.
    void mapToUser(const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u16 selector,
                   nVEXAK000::nQOAPAL000::tUserMemoryMap& map, const void* owner, tStatus& status);
    // Gives back what the mapping took when this manager made it; any other mapping (the register
    // page's, one a replaced manager made) is left alone.
    void unmapFromUser(const nVEXAK000::nQOAPAL000::tUserMemoryMap& map);
    // Function 3 programs one descriptor from a 16-byte record; its bus address must lie inside a
    // buffer mapped for owner, and descriptor 0 (the first buffer's base for every holder) inside the
    // first buffer (-52005 otherwise).
    void clientFunctionCall(u32 function, const void* record, u64 size, const void* owner, tStatus& status);
    // A mapped buffer is enabled. disableAll answers the buffers it turned off (kFirstBuffer,
    // kSecondBuffer), which enable turns on again.
    static constexpr u8 kFirstBuffer = 1;
    static constexpr u8 kSecondBuffer = 2;
    u8 disableAll(tStatus& status);
    void enable(u8 buffers, tStatus& status);
    void enableAll(tStatus& status);
    void restore(tStatus& status);

    u32 getSignature() const { return signature_; }
    u32 getDescriptorCount() const { return descriptorCount_; }
    u64 getLargestBuffer() const { return largestBuffer_; }
    u64 getLargestSecondBuffer() const { return largestSecond_; }
    u32 getMapCount() const { return mapCount_; }
    bool isSecondMapped() const { return secondMapped_ != 0; }
    u16 getHighestDescriptor() const { return highestDescriptor_; }
    // The bus address the block was given for a buffer; 0 while it is not mapped.
    u64 getBusAddress(bool second) const { return second ? secondBus_ : firstBus_; }
    const tDescriptorRecord* getDescriptorTable() const { return table_; }

  private:
    // A user mapping of a buffer this manager made (the register page's are not kept): the mapping is
    // live until its unmap, so its address names it.
    struct tMapping {
        const nVEXAK000::nQOAPAL000::tUserMemoryMap* map;
        const void* owner;
        bool second;
        tMapping* next;
    };

    void setEnabled(bool second, bool enable, tStatus& status);
    void program(u32 index, u64 address, u8 attribute, bool second, tStatus& status);
    void writeInUse(tStatus& status);
    // Programs a descriptor with the attribute kept, on a status of its own.
    void repoint(u32 index, u64 address, bool second);
    // Descriptors from..to, from the table, or the first buffer's start where it keeps none: when the
    // first buffer is mapped anew, or a client call puts them in use.
    void programKeptDescriptors(u32 from, u32 to, tStatus& status);
    // Whole pages for size bytes, in one bus-contiguous run; its bus address in bus.
    bool allocate(nVEXAK000::nQOAPAL000::tPageList& buffer, u64 size, u64& bus, tStatus& status);
    static void release(nVEXAK000::nQOAPAL000::tPageList& buffer, u64& bus);
    // Whether owner holds a mapping of the buffer.
    bool holds(const void* owner, bool second) const;
    // Unlinks the record of map; null when this manager did not make it.
    tMapping* takeMapping(const nVEXAK000::nQOAPAL000::tUserMemoryMap& map);
    bool inBuffer(u64 address, bool second) const;
    // The buffer is about to be freed: no descriptor may keep pointing into it, in the table or on the
    // block (descriptor 0 and the second buffer's base included).
    void forgetDescriptorsInto(bool second);
    // A map that failed once it had allocated the buffer: no descriptor keeps an address inside it.
    void forgetFailedMap(bool second);
    // Disables the buffer, forgets the descriptors into it and frees its pages.
    void dropBuffer(bool second);

    u32 mapCount_;
    u8 secondMapped_;
    kernel::IIoAccessor* window_;
    u32 blockOffset_;
    u16 highestDescriptor_;
    nVEXAK000::nQOAPAL000::tPageList first_;
    nVEXAK000::nQOAPAL000::tPageList second_;
    tDescriptorRecord* table_;
    nVEXAK000::nQOAPAL000::tMutex lock_;
    nDram2DP::tDram2DP map_;
    u32 signature_;
    u32 descriptorCount_;
    u64 largestBuffer_;
    u64 largestSecond_;
    u64 firstBus_;
    u64 secondBus_;
    tMapping* mappings_;
};

}  // namespace qokova
