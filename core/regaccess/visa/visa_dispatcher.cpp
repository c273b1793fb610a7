/*
 * Serves the instrument-I/O plug-in calls for one PCI function. A count kept under the
 * dispatcher's mutex decides when the seven address-space records are filled from the device
 * descriptor and the memory BARs mapped (first initialize), and when they are unmapped (last
 * finalize). Each block read or write passes checkTransfer, is staged by block in a zeroed kernel
 * buffer, and is moved one element at a time by transfer through accessElement. accessElement
 * picks the memory, I/O-port or configuration-space access that matches the record's type. A read
 * that returns an element of all ones ends with a presence check of the device.
 */
#include "core/regaccess/visa/visa_dispatcher.h"

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/presence.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/rtl.h"

namespace qovisa {

using nVEXAK000::nQOAPAL000::tPCIDevice;
using nVEXAK000::nQOAPAL000::tPCIDeviceDescriptor;
using nVEXAK000::nQOAPAL000::tBARResource;
using nVEXAK000::nQOAPAL000::tUserBuffer;

namespace {

// Holds the dispatcher's mutex when it exists (a device whose construction failed early has none).
class tOptionalLock {
  public:
    explicit tOptionalLock(nVEXAK000::nQOAPAL000::tMutex& mutex)
        : mutex_(mutex.getHandle() != nullptr ? &mutex : nullptr) {
        if (mutex_ != nullptr) mutex_->acquire();
    }
    ~tOptionalLock() {
        if (mutex_ != nullptr) mutex_->release();
    }
    bool held() const { return mutex_ != nullptr; }

  private:
    nVEXAK000::nQOAPAL000::tMutex* mutex_;
};

}  // namespace

VisaDispatcher::VisaDispatcher(tPCIDevice& device, tStatus& status)
    : device_(&device), initializeCount_(0), mutex_(status) {
    qort::memset(spaces_, 0, sizeof spaces_);
}

VisaDispatcher::~VisaDispatcher() {
    // finalize drops the count by at most one. With several users still initialised, the mappings
    // survive it and the loop below releases them.
    finalize();
    // A user that never finalised leaves its mappings for the device's end.
    for (u32 i = kSpaceCount; i-- > 0;) {
        tAddressSpace& record = spaces_[i];
        if (record.mapping == 0) continue;
        nQOKAL230_unmapPhysicalFromKernel(reinterpret_cast<void*>(static_cast<uintptr_t>(record.mapping)),
                                          static_cast<u32>(record.mappingFlags));
        record.mapping = 0;
        record.kernelAddress = 0;
    }
}

// Each BAR slot keeps the kind and the whole 64-bit start and length the bus services gave it; a
// slot without a resource (unused, or the upper half of a 64-bit BAR) is type 0.
void VisaDispatcher::fillSpaces() {
    const tPCIDeviceDescriptor& d = device_->getDescriptor();
    for (u32 i = 0; i < tPCIDeviceDescriptor::kResourceCount; ++i) {
        tAddressSpace& record = spaces_[i];
        // Each record is reset first. A slot whose BAR is neither memory nor I/O therefore keeps
        // type 0 with zero base and size, and a refill drops any earlier values.
        record = tAddressSpace{};
        const tBARResource& bar = d.bars[i];
        if (bar.kind == tBARResource::kMemory) {
            record.type = kTypeMemory;
        } else if (bar.kind == tBARResource::kIo) {
            record.type = kTypeIo;
        } else {
            continue;
        }
        record.base = bar.start;
        record.size = bar.size;
    }
    tAddressSpace& config = spaces_[kConfigSpace];
    config = tAddressSpace{};
    config.type = kTypeConfig;
    // A function that reports a nonzero link width gets 4096 bytes of configuration space, and any
    // other gets 256. The base stays 0 because configuration accesses go by offset through the OS
    // device.
    config.size = d.linkWidth != 0 ? 4096 : 256;
}

void VisaDispatcher::mapMemorySpaces(tStatus& status) {
    for (u32 i = 0; i < kSpaceCount; ++i) {
        tAddressSpace& record = spaces_[i];
        if (record.type != kTypeMemory) continue;
        // The whole BAR is mapped at once with flag 0, which mappingFlags records for the later
        // unmap call.
        void* mapped = nQOKAL230_mapPhysicalToKernel(record.base, record.size, 0);
        if (mapped == nullptr) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            // Records mapped before the failing one have a nonzero mapping, so unmapMemorySpaces
            // releases just those and no partial set stays mapped.
            unmapMemorySpaces();
            return;
        }
        record.kernelAddress = reinterpret_cast<uintptr_t>(mapped);
        record.mapping = record.kernelAddress;
        record.mappingFlags = 0;
    }
}

void VisaDispatcher::unmapMemorySpaces() {
    for (tAddressSpace& record : spaces_) {
        if (record.type != kTypeMemory || record.mapping == 0) continue;
        nQOKAL230_unmapPhysicalFromKernel(reinterpret_cast<void*>(static_cast<uintptr_t>(record.mapping)),
                                          static_cast<u32>(record.mappingFlags));
        record.mapping = 0;
        record.kernelAddress = 0;
    }
}

void VisaDispatcher::initialize(tStatus& status) {
    if (status.isFatal()) return;
    tOptionalLock lock(mutex_);
    if (!lock.held()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    // The lock covers both the check and the mapping, so two first callers cannot both map. A
    // failed mapping returns before the increment, so the next initialize tries again from a count
    // of 0.
    if (initializeCount_.load() == 0) {
        fillSpaces();
        mapMemorySpaces(status);
        if (status.isFatal()) return;
    }
    initializeCount_.fetch_add(1);
}

void VisaDispatcher::finalize() {
    tOptionalLock lock(mutex_);
    if (!lock.held()) return;
    const u32 count = initializeCount_.load();
    // Unmapping happens on the call that takes the count from 1 to 0. A count already at 0 changes
    // nothing, which covers the extra finalize that the destructor makes.
    if (count == 1) unmapMemorySpaces();
    if (count > 0) initializeCount_.fetch_sub(1);
}

void VisaDispatcher::getSpaceInfo(u8 space, u16* type, u64* base, u64* size, tStatus& status) const {
    // Before any initialize the records are unfilled zeros, so the query fails with the
    // not-initialised code. Null output pointers are simply skipped.
    if (initializeCount_.load() == 0) QO_SET_STATUS(status, kStatusNotInitialized);
    if (status.isFatal()) return;
    if (space >= kSpaceCount) {
        QO_SET_STATUS(status, kStatusInvalidSpace);
        return;
    }
    const tAddressSpace& record = spaces_[space];
    if (type != nullptr) *type = record.type;
    if (base != nullptr) *base = record.base;
    if (size != nullptr) *size = record.size;
}

u64 VisaDispatcher::checkTransfer(u8 space, u64 offset, u32 width, bool increment, u64 count, u32 option,
                                  tStatus& status) const {
    if (status.isFatal()) return 0;
    if (initializeCount_.load() == 0) {
        QO_SET_STATUS(status, kStatusNotInitialized);
        return 0;
    }
    // 0 and all ones are the only accepted option values; nothing else in this dispatcher reads
    // option.
    if (option != 0 && option != 0xFFFFFFFFu) {
        QO_SET_STATUS(status, kStatusInvalidMode);
        return 0;
    }
    u16 type = 0;
    u64 base = 0;
    u64 size = 0;
    getSpaceInfo(space, &type, &base, &size, status);
    if (status.isFatal()) return 0;
    // Type 0 marks a BAR slot with no resource, so a space number below 7 can still be refused
    // here.
    if (type == kTypeNone || type > kTypeConfig) {
        QO_SET_STATUS(status, kStatusInvalidSpace);
        return 0;
    }
    // 8-byte elements are allowed only on memory spaces, because the port and configuration paths
    // of accessElement handle at most 4 bytes.
    if (!(width == 1 || width == 2 || width == 4 || (width == 8 && type == kTypeMemory))) {
        QO_SET_STATUS(status, kStatusInvalidWidth);
        return 0;
    }
    if (offset % width != 0) {
        QO_SET_STATUS(status, kStatusMisaligned);
        return 0;
    }
    // All in 64 bits and by division, so no count can wrap the product; the cap bounds the staging
    // buffer whether or not the elements advance.
    const u64 needed = increment ? count : 1;
    // Example: a 4096-byte space with offset 4088, width 4 and increment allows (4096 - 4088) / 4
    // = 2 elements, so a count of 3 is out of range. Without increment only the one element at
    // 4088 must fit, and the count is capped at 16 MiB / 4 = 4194304.
    if (offset >= size || (size - offset) / width < needed || count > kMaxTransferBytes / width) {
        QO_SET_STATUS(status, kStatusOutOfRange);
        return 0;
    }
    // After the check above this cannot exceed kMaxTransferBytes. A count of 0 gives 0, which
    // block treats as nothing to do.
    return count * width;
}

namespace {

// An element of the staging buffer as a number, and back (host byte order, as the accesses take it).
u64 loadElement(const u8* element, u32 width) {
    switch (width) {
        case 1: return element[0];
        case 2: {
            u16 v = 0;
            qort::memcpy(&v, element, 2);
            return v;
        }
        case 4: {
            u32 v = 0;
            qort::memcpy(&v, element, 4);
            return v;
        }
        // Width 8; checkTransfer lets no other width through.
        default: {
            u64 v = 0;
            qort::memcpy(&v, element, 8);
            return v;
        }
    }
}

void storeElement(u8* element, u32 width, u64 value) {
    switch (width) {
        case 1: element[0] = static_cast<u8>(value); break;
        case 2: {
            const u16 v = static_cast<u16>(value);
            qort::memcpy(element, &v, 2);
            break;
        }
        case 4: {
            const u32 v = static_cast<u32>(value);
            qort::memcpy(element, &v, 4);
            break;
        }
        default: qort::memcpy(element, &value, 8); break;
    }
}

// One element read from (value set) or written to (value given) the space at position; false when
// the layer refused a configuration-space access.
bool accessElement(const VisaDispatcher::tAddressSpace& record, void* osDevice, u64 position, u32 width,
                   bool write, u64& value) {
    if (record.type == VisaDispatcher::kTypeMemory) {
        // The memory path goes through the kernel mapping made by initialize, offset by the
        // position within the BAR.
        auto* at = reinterpret_cast<volatile u8*>(static_cast<uintptr_t>(record.kernelAddress)) + position;
        switch (width) {
            case 1:
                if (write) nQOKAL100_memoryWrite8(at, static_cast<u8>(value));
                else value = nQOKAL100_memoryRead8(at);
                break;
            case 2:
                if (write) nQOKAL100_memoryWrite16(at, static_cast<u16>(value));
                else value = nQOKAL100_memoryRead16(at);
                break;
            case 4:
                if (write) nQOKAL100_memoryWrite32(at, static_cast<u32>(value));
                else value = nQOKAL100_memoryRead32(at);
                break;
            default: {
                auto* wide = reinterpret_cast<volatile u64*>(at);
                if (write) *wide = value;
                else value = *wide;
                break;
            }
        }
        return true;
    }
    if (record.type == VisaDispatcher::kTypeIo) {
        // I/O spaces are addressed by port number, the BAR's start plus the position, with no
        // mapping.
        const u64 port = record.base + position;
        switch (width) {
            case 1:
                if (write) nQOKAL100_ioWrite8(port, static_cast<u8>(value));
                else value = nQOKAL100_ioRead8(port);
                break;
            case 2:
                if (write) nQOKAL100_ioWrite16(port, static_cast<u16>(value));
                else value = nQOKAL100_ioRead16(port);
                break;
            // Width 4, since 8-byte elements never reach a non-memory space.
            default:
                if (write) nQOKAL100_ioWrite32(port, static_cast<u32>(value));
                else value = nQOKAL100_ioRead32(port);
                break;
        }
        return true;
    }
    // The configuration space: the layer's offsets are 32 bits (the check bounds the position by 4096).
    const u32 at = static_cast<u32>(position);
    i32 result = 0;
    switch (width) {
        case 1: {
            u8 v = static_cast<u8>(value);
            result = write ? nQOKAL100_pciConfigWrite8(osDevice, at, v) : nQOKAL100_pciConfigRead8(osDevice, at, &v);
            value = v;
            break;
        }
        case 2: {
            u16 v = static_cast<u16>(value);
            result = write ? nQOKAL100_pciConfigWrite16(osDevice, at, v) : nQOKAL100_pciConfigRead16(osDevice, at, &v);
            value = v;
            break;
        }
        default: {
            u32 v = static_cast<u32>(value);
            result = write ? nQOKAL100_pciConfigWrite32(osDevice, at, v) : nQOKAL100_pciConfigRead32(osDevice, at, &v);
            value = v;
            break;
        }
    }
    // A negative result from the layer is a refusal; transfer then stores zero in place of v.
    return result >= 0;
}

}  // namespace

void VisaDispatcher::transfer(const tAddressSpace& record, u64 offset, u32 width, bool increment, u64 count,
                              u8* buffer, bool write, tStatus& status) {
    void* osDevice = device_->getDescriptor().bus.osDevice;
    // This is the value of an element with every bit set: 0xFF for width 1, 0xFFFF for 2, and the
    // full word for 8. Width 8 is handled apart because shifting a 64-bit one by 64 would be
    // undefined.
    const u64 allOnes = width == 8 ? ~u64{0} : (u64{1} << (8 * width)) - 1;
    bool readAllOnes = false;
    for (u64 i = 0; i < count; ++i) {
        // The check has bounded every position by the space.
        const u64 position = increment ? offset + i * width : offset;
        u8* element = buffer + i * width;
        u64 value = write ? loadElement(element, width) : 0;
        const bool done = accessElement(record, osDevice, position, width, write, value);
        // A refused read leaves zeros in its element.
        if (!write) storeElement(element, width, done ? value : 0);
        // The loop stops at the first refused element with a kernel failure. Elements after it
        // keep the zeros the staging buffer started with.
        if (!done) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusKernelFailure);
            return;
        }
        // Only reads are screened, because a write of all ones says nothing about whether the card
        // is present.
        if (!write && value == allOnes) readAllOnes = true;
    }
    // A card gone from the bus answers every element, in every space, with all ones: an element of all
    // ones is the register's value only if the function still answers after the last one was read.
    if (readAllOnes)
        nVEXAK000::deviceAnswered(0xFFFFFFFFu, device_->getPresence(), status, "A plug-in block element");
}

void VisaDispatcher::readBlock(const tEventDescriptor& event, u8 space, u64 offset, u32 width, bool increment,
                               u64 userBuffer, u64 count, u32 option, tStatus& status) {
    block(event, space, offset, width, increment, userBuffer, count, option, false, status);
}

void VisaDispatcher::writeBlock(const tEventDescriptor& event, u8 space, u64 offset, u32 width,
                                bool increment, u64 userBuffer, u64 count, u32 option, tStatus& status) {
    block(event, space, offset, width, increment, userBuffer, count, option, true, status);
}

// Checked first; then the elements go through a zeroed kernel buffer: a write copies the user's
// buffer in before the transfer, a read copies it out after a transfer that succeeded.
void VisaDispatcher::block(const tEventDescriptor& event, u8 space, u64 offset, u32 width, bool increment,
                           u64 userBuffer, u64 count, u32 option, bool write, tStatus& status) {
    const u64 bytes = checkTransfer(space, offset, width, increment, count, option, status);
    // A count of 0 passes the check with 0 bytes and returns before any allocation or copy from
    // user space.
    if (status.isFatal() || bytes == 0) return;
    u8* staging = nQOAPALS100::allocateArray<u8>(bytes, status);
    if (staging == nullptr) return;
    qort::memset(staging, 0, bytes);
    const tUserBuffer user(event, reinterpret_cast<const void*>(static_cast<uintptr_t>(userBuffer)), bytes);
    // A write fills the staging buffer from the caller first. If that copy fails, the transfer is
    // skipped and the buffer is still freed.
    if (write) user.read(0, staging, static_cast<u32>(bytes), status);
    if (status.isNotFatal()) transfer(spaces_[space], offset, width, increment, count, staging, write, status);
    // The copy-out runs only when both the transfer and its presence check left the status clean,
    // so a failed read never touches the caller's buffer. The u32 casts hold because bytes is at
    // most 16 MiB.
    if (!write && status.isNotFatal()) user.write(0, staging, static_cast<u32>(bytes), status);
    nQOAPALS100::freeArray(staging);
}

}  // namespace qovisa
