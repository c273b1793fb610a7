#include "core/fpga/hmb/hmb_manager.h"
#include "core/platform/qokal_usermap.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/rtl.h"

namespace qokova {

namespace {

using tGuard = nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex>;
using nVEXAK000::nQOAPAL000::tPageList;

constexpr u32 kBlockAllOnes = 0xFFFFFFFF;

void reportBlockGone(const char* what, tStatus& status) {
    QO_REPORT_ERROR(status, nQOAPALS100::kStatusHardwareCheckFailed, "HardwareCheckFailed",
                    "The host memory buffer block's %s reads all ones: the device does not answer", what);
}

}  // namespace

HMBManager::HMBManager(kernel::IIoAccessor* window, u32 blockOffset, tStatus& status)
    : mapCount_(0),
      secondMapped_(0),
      window_(window),
      blockOffset_(blockOffset),
      highestDescriptor_(0),
      table_(nullptr),
      lock_(status),
      map_(window, blockOffset, 0, 0xFFFFFFFF),
      signature_(0xFFFFFFFF),
      descriptorCount_(0),
      largestBuffer_(0),
      largestSecond_(0),
      firstBus_(0),
      secondBus_(0),
      mappings_(nullptr) {
    if (status.isFatal()) return;
    // The block's registers must lie inside the window (the offset comes from the personality).
    if (u64{blockOffset} + kBlockSpan > window->getSize()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    tStatus read;
    const u32 signature = map_.Signature.readRegister(read);
    signature_ = read.isFatal() ? 0xFFFFFFFF : signature;
    // A signature that could not be read, or that reads all ones (no version does), is a block that does
    // not answer, not a block of an unknown version.
    if (read.isFatal()) {
        status.merge(read);
        return;
    }
    if (signature == kBlockAllOnes) {
        reportBlockGone("signature", status);
        return;
    }
    if (signature_ == kSignatureVersion1) {
        descriptorCount_ = 1;
        largestBuffer_ = 0x400000;
    } else if (signature_ == kSignatureVersion2) {
        const u32 capabilities = map_.Capabilities.readRegister(status);
        if (status.isFatal()) return;
        if (capabilities == kBlockAllOnes) {
            reportBlockGone("capabilities", status);
            return;
        }
        // The block has registers for 32 descriptors; a larger count could not be programmed.
        descriptorCount_ = u32{1} << (capabilities & 0xF);
        if (descriptorCount_ > kMaxDescriptors) descriptorCount_ = kMaxDescriptors;
        largestBuffer_ = u64{1} << ((capabilities >> 8) & 0x1F);
        largestSecond_ = u64{1} << ((capabilities >> 16) & 0x1F);
    } else {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    table_ = nQOAPALS100::allocateArray<tDescriptorRecord>(descriptorCount_, status);
    if (table_ != nullptr) qort::memset(table_, 0, sizeof(tDescriptorRecord) * descriptorCount_);
}

// The buffers go with the manager, and with them every descriptor into them.
HMBManager::~HMBManager() {
    {
        tGuard guard(lock_);
        if (mapCount_ != 0) dropBuffer(false);
        if (secondMapped_ != 0) dropBuffer(true);
    }
    release(first_, firstBus_);
    release(second_, secondBus_);
    while (mappings_ != nullptr) {
        tMapping* next = mappings_->next;
        nQOAPALS100::destroyObject(mappings_);
        mappings_ = next;
    }
    nQOAPALS100::freeArray(table_);
}

void HMBManager::setEnabled(bool second, bool enable, tStatus& status) {
    if (status.isFatal()) return;
    if (signature_ == kSignatureVersion1) {
        if (second) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        map_.BufferEnable.writeEnable(enable, status);
    } else if (signature_ == kSignatureVersion2) {
        if (second && enable) map_.Command.writeEnableSecondBuffer(true, status);
        if (second && !enable) map_.Command.writeDisableSecondBuffer(true, status);
        if (!second && enable) map_.Command.writeEnableBuffer(true, status);
        if (!second && !enable) map_.Command.writeDisableBuffer(true, status);
    } else {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    }
}

void HMBManager::program(u32 index, u64 address, u8 attribute, bool second, tStatus& status) {
    if (status.isFatal()) return;
    const u32 low = static_cast<u32>(address);
    const u32 high = static_cast<u32>(address >> 32);
    if (signature_ == kSignatureVersion1) {
        if (index != 0 || second) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        map_.BufferAddressLow.writeRegister(low, status);
        map_.BufferAddressHigh.writeRegister(high, status);
    } else if (signature_ == kSignatureVersion2) {
        if (second) {
            if (index != 0) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
                return;
            }
            map_.SecondBufferAddressLow.writeRegister(low, status);
            map_.SecondBufferAddressHigh.writeRegister(high, status);
            if (attribute != kKeepAttribute) map_.SecondBufferAttribute.writeRegister(attribute, status);
            return;
        }
        if (index >= kMaxDescriptors) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        map_.DescriptorAddressLow[index].writeRegister(low, status);
        map_.DescriptorAddressHigh[index].writeRegister(high, status);
        if (attribute != kKeepAttribute) map_.DescriptorAttribute[index].writeRegister(attribute, status);
    } else {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    }
}

void HMBManager::writeInUse(tStatus& status) {
    map_.DescriptorsInUse.writeRegister(u32{highestDescriptor_} + 1, status);
}

bool HMBManager::allocate(tPageList& buffer, u64 size, u64& bus, tStatus& status) {
    const u64 page = nQOKAL100_getPageSize();
    if (page == 0 || size == 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    const u64 pages = size / page + (size % page != 0 ? 1 : 0);
    buffer.handle = nQOKAL220_tPageList_createFromAllocation(pages, 7);
    if (buffer.handle == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return false;
    }
    buffer.size = pages * page;
    buffer.offset = 0;
    // The block sees the buffer as one bus range from the first page's address: pages elsewhere on
    // the bus would send the FPGA into memory that is not the buffer's.
    u64 address = 0, run = 0;
    if (nQOKAL220_tPageList_getPhysicalAddress(buffer.handle, 0, &address, &run) != 0 || run < buffer.size) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        release(buffer, bus);
        return false;
    }
    bus = address;
    return true;
}

// Mappings of the buffer may outlive it (a context replaced or freed, whose sessions' unmaps no longer
// reach the manager): the processes lose the pages before they are freed.
void HMBManager::release(tPageList& buffer, u64& bus) {
    if (buffer.handle != nullptr) nQOKAL220_tPageList_revokeUserMappings(buffer.handle);
    nQOKAL220_tPageList_destroy(buffer.handle);
    buffer.clear();
    bus = 0;
}

bool HMBManager::holds(const void* owner, bool second) const {
    for (const tMapping* entry = mappings_; entry != nullptr; entry = entry->next)
        if (entry->owner == owner && entry->second == second) return true;
    return false;
}

HMBManager::tMapping* HMBManager::takeMapping(const nVEXAK000::nQOAPAL000::tUserMemoryMap& map) {
    for (tMapping** link = &mappings_; *link != nullptr; link = &(*link)->next) {
        if ((*link)->map != &map) continue;
        tMapping* taken = *link;
        *link = taken->next;
        return taken;
    }
    return nullptr;
}

bool HMBManager::inBuffer(u64 address, bool second) const {
    const tPageList& buffer = second ? second_ : first_;
    const u64 bus = second ? secondBus_ : firstBus_;
    return buffer.handle != nullptr && address >= bus && address - bus < buffer.size;
}

// A write of a buffer's going: each is tried whatever an earlier one met, and none has a caller to tell
// (an unmap or the manager's end cannot fail). The registers lie in the window, checked at
// construction, so on a known block none fails.
void HMBManager::repoint(u32 index, u64 address, bool second) {
    tStatus own;
    program(index, address, kKeepAttribute, second, own);
}

// The first buffer's descriptors serve that buffer alone: when it goes, every descriptor the block may
// hold (0 to the highest, whatever buffer each points into) is cleared on the block and in the table.
// The second buffer's going re-points each descriptor into it, descriptor 0 included, to the first
// buffer's start while that is mapped (cleared when it is not), and clears the second buffer's own base:
// no register of the block keeps a bus address of the freed pages.
void HMBManager::forgetDescriptorsInto(bool second) {
    if (!second) {
        for (u32 i = 0; i <= highestDescriptor_ && i < descriptorCount_; ++i) repoint(i, 0, false);
        if (table_ != nullptr) qort::memset(table_, 0, sizeof(tDescriptorRecord) * descriptorCount_);
        highestDescriptor_ = 0;
        return;
    }
    repoint(0, 0, true);
    if (table_ == nullptr) return;
    for (u32 i = 0; i < descriptorCount_; ++i) {
        tDescriptorRecord& record = table_[i];
        if (record.index != i || !inBuffer(record.address, true)) continue;
        const u64 address = mapCount_ != 0 ? firstBus_ : 0;
        // Without the first buffer the record goes: the first buffer's next mapping gives the
        // descriptor its start.
        record = mapCount_ != 0 ? tDescriptorRecord{static_cast<u8>(i), kKeepAttribute, {}, address}
                                : tDescriptorRecord{};
        repoint(i, address, false);
    }
}

// The failed map's buffer never served anyone: its base and the descriptors the map pointed at it (the
// first buffer's descriptors in use without a kept address) go back to none; the others stay.
void HMBManager::forgetFailedMap(bool second) {
    repoint(0, 0, second);
    if (table_ == nullptr) return;
    for (u32 i = 1; i < descriptorCount_; ++i) {
        tDescriptorRecord& record = table_[i];
        if (record.index != i || !inBuffer(record.address, second)) continue;
        record = {};
        repoint(i, 0, false);
    }
}

void HMBManager::dropBuffer(bool second) {
    tStatus scratch;
    setEnabled(second, false, scratch);
    forgetDescriptorsInto(second);
    if (second) {
        secondMapped_ = 0;
        release(second_, secondBus_);
    } else {
        mapCount_ = 0;
        release(first_, firstBus_);
    }
}

void HMBManager::programKeptDescriptors(u32 from, u32 to, tStatus& status) {
    for (u32 i = from; i <= to && i < descriptorCount_; ++i) {
        tDescriptorRecord& record = table_[i];
        // A descriptor in use that holds no kept address shows the buffer's start, never what the
        // block held before.
        if (record.index != i) record = {static_cast<u8>(i), kKeepAttribute, {}, firstBus_};
        program(i, record.address, record.attribute, false, status);
    }
}

// The register page must lie inside the FPGA window (the offset comes from the loaded logic), and a
// further mapping of the first buffer may not be larger than the buffer.
void HMBManager::mapToUser(const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u16 selector,
                           nVEXAK000::nQOAPAL000::tUserMemoryMap& map, const void* owner, tStatus& status) {
    if (status.isFatal()) return;
    tGuard guard(lock_);
    const u64 size = map.getSize();
    if (selector == kSelectorRegisterPage) {
        if (size != kRegisterPageSize) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        const u32 word = map_.UserPageOffset.readRegister(status);
        if (status.isFatal()) return;
        // The offset is bits 0-27: all ones is a block that does not answer, not an offset past the window.
        if (word == kBlockAllOnes) {
            reportBlockGone("register page offset", status);
            return;
        }
        const u32 offset = word & 0xFFFFFFF;
        if (u64{offset} + kRegisterPageSize > window_->getSize()) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        map.mapPhysicalAddress(event, window_->getPhysicalAddress() + offset, kRegisterPageSize, 0, status);
        return;
    }
    const bool second = selector == kSelectorSecondBuffer;
    if (second && secondMapped_ != 0) {
        QO_SET_STATUS(status, kStatusSecondBufferMapped);
        return;
    }
    const bool shared = !second && mapCount_ != 0;
    if (size > (shared ? first_.size : second ? largestSecond_ : largestBuffer_)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // The record comes first: a mapping the manager could not keep track of is never made.
    tMapping* record = nQOAPALS100::createObject<tMapping>(status, tMapping{&map, owner, second, nullptr});
    if (record == nullptr) return;
    if (shared) {
        map.mapPageList(event, first_, 0, size, status);
    } else {
        tPageList& buffer = second ? second_ : first_;
        u64& bus = second ? secondBus_ : firstBus_;
        if (allocate(buffer, size, bus, status)) {
            map.mapPageList(event, buffer, 0, size, status);
            if (!second) {
                writeInUse(status);
                programKeptDescriptors(1, highestDescriptor_, status);
            }
            program(0, bus, kKeepAttribute, second, status);
            setEnabled(second, true, status);
            if (status.isFatal()) {
                tStatus scratch;
                setEnabled(second, false, scratch);
                forgetFailedMap(second);
                release(buffer, bus);
            }
        }
    }
    if (status.isFatal()) {
        nQOAPALS100::destroyObject(record);
        return;
    }
    record->next = mappings_;
    mappings_ = record;
    if (second) {
        secondMapped_ = 1;
    } else if (++mapCount_ == 1 && table_ != nullptr) {
        table_[0] = {0, kKeepAttribute, {}, firstBus_};
    }
}

void HMBManager::unmapFromUser(const nVEXAK000::nQOAPAL000::tUserMemoryMap& map) {
    tGuard guard(lock_);
    tMapping* mapping = takeMapping(map);
    if (mapping == nullptr) return;
    const bool second = mapping->second;
    nQOAPALS100::destroyObject(mapping);
    if (second) {
        dropBuffer(true);
        return;
    }
    if (--mapCount_ == 0) dropBuffer(false);
}

void HMBManager::clientFunctionCall(u32 function, const void* record, u64 size, const void* owner,
                                    tStatus& status) {
    if (status.isFatal()) return;
    if (function != kClientFunctionDescriptor) {
        QO_SET_STATUS(status, kStatusFeatureNotSupported);
        return;
    }
    if (size != sizeof(tDescriptorRecord) || record == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    tDescriptorRecord descriptor;
    qort::memcpy(&descriptor, record, sizeof descriptor);
    if (descriptor.index >= descriptorCount_ || table_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    tGuard guard(lock_);
    const bool first = holds(owner, false) && inBuffer(descriptor.address, false);
    // Descriptor 0 is the first buffer's base for every holder of it: it stays inside that buffer.
    const bool second = descriptor.index != 0 && holds(owner, true) && inBuffer(descriptor.address, true);
    if (!first && !second) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // The descriptors the call puts in use below its own show the first buffer's start, as a mapping's
    // do; without a first buffer, its next mapping gives them that start.
    if (descriptor.index > highestDescriptor_ && mapCount_ != 0)
        programKeptDescriptors(u32{highestDescriptor_} + 1, descriptor.index - 1u, status);
    table_[descriptor.index] = descriptor;
    program(descriptor.index, descriptor.address, descriptor.attribute, false, status);
    if (descriptor.index > highestDescriptor_) highestDescriptor_ = descriptor.index;
    writeInUse(status);
}

u8 HMBManager::disableAll(tStatus& status) {
    tGuard guard(lock_);
    u8 off = 0;
    if (status.isFatal()) return off;
    if (mapCount_ != 0) {
        setEnabled(false, false, status);
        if (status.isNotFatal()) off |= kFirstBuffer;
    }
    if (secondMapped_ != 0) {
        setEnabled(true, false, status);
        if (status.isNotFatal()) off |= kSecondBuffer;
    }
    return off;
}

void HMBManager::enable(u8 buffers, tStatus& status) {
    tGuard guard(lock_);
    if ((buffers & kFirstBuffer) != 0 && mapCount_ != 0) setEnabled(false, true, status);
    if ((buffers & kSecondBuffer) != 0 && secondMapped_ != 0) setEnabled(true, true, status);
}

void HMBManager::enableAll(tStatus& status) {
    tGuard guard(lock_);
    if (mapCount_ != 0) setEnabled(false, true, status);
    if (secondMapped_ != 0) setEnabled(true, true, status);
}

void HMBManager::restore(tStatus& status) {
    tGuard guard(lock_);
    bool gone = false;
    tStatus read;
    if (mapCount_ != 0) {
        u32 inUse = map_.DescriptorsInUse.readRegister(read);
        if (read.isFatal()) inUse = 0xFFFF;
        // A count that could not be read, or of all ones, is no count (at most 32 are in use): everything
        // is written again, as for a block that lost its descriptors, and the restore then answers why.
        gone = read.isNotFatal() && inUse == kBlockAllOnes;
        if (inUse != u32{highestDescriptor_} + 1) {
            writeInUse(status);
            for (u32 i = 1; i <= highestDescriptor_ && i < descriptorCount_; ++i) {
                const tDescriptorRecord& record = table_[i];
                if (record.index == i) program(i, record.address, record.attribute, false, status);
            }
            program(0, firstBus_, kKeepAttribute, false, status);
        }
        setEnabled(false, true, status);
    }
    if (secondMapped_ != 0) {
        program(0, secondBus_, kKeepAttribute, true, status);
        setEnabled(true, true, status);
    }
    if (gone) reportBlockGone("descriptor count", status);
    status.merge(read);
}

}  // namespace qokova
