/*
 * Wraps one PCI function for the device core. The constructor copies the descriptor built at
 * device arrival and derives a slot path from the bridges above the function. initialize reads the
 * link speed and width from config space. updateBusProperties turns all of this into the
 * null-terminated record list that the driver publishes. The other methods map memory BARs, or
 * checked ranges of them, into kernel or user space, set the DMA mask, and hand out copies of the
 * descriptor and I/O port bases that the caller frees through the matching free method. They also
 * reserve the interrupt with either a plain routine or one that holds a spin lock around the
 * handler; both routines rely on interruptHandler_, which reserve sets and relinquishInterrupt
 * clears.
 */
#include "core/platform/driver/pci_device.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_memory.h"
#include "core/platform/rtl.h"
#include "core/platform/status_translation.h"

namespace nVEXAK000::nQOAPAL000 {

using namespace nQOAPALS100;

// ---- Slot path -----------------------------------------------------------------------------------

namespace {

constexpr u32 kMaxPath = 256;

// State shared by all visitBridge calls during one enumeration.
struct tSlotWalk {
    u8 bus;
    u32 domain;
    // Counts bridges whose bus lies at or beyond the highest subordinate bus seen so far.
    u32 rootBuses;
    u32 highestSubordinate;
    // One byte per step, the device number shifted left by 3 joined with the function number.
    u8 path[kMaxPath];
    u64 count;
    // Set at the bridge directly above the device, after which every later bridge is ignored.
    bool done;

    // Debug builds assert. Otherwise a byte past kMaxPath is dropped, so the path gets cut short.
    void add(u8 value) {
        QO_ASSERT(count + 1 <= kMaxPath, nullptr);
        if (count < kMaxPath) path[count++] = value;  // an insertion past the end is dropped
    }
};

void visitBridge(void* context, const nQOKAL100_tPCIBridge* bridge) {
    auto* walk = static_cast<tSlotWalk*>(context);
    if (walk->done || bridge->domain != walk->domain) return;
    // After a bridge with subordinate bus 4, a bridge on bus 5 counts one more, while a bridge on
    // bus 2 does not.
    if (bridge->bus >= walk->highestSubordinate && walk->highestSubordinate != 0) ++walk->rootBuses;
    if (bridge->subordinateBus > walk->highestSubordinate) walk->highestSubordinate = bridge->subordinateBus;
    // Each bridge whose secondary-to-subordinate range covers the device's bus adds its byte, so
    // device 3 function 1 adds 0x19.
    if (walk->bus >= bridge->secondaryBus && walk->bus <= bridge->subordinateBus) {
        walk->add(static_cast<u8>((bridge->device << 3) | (bridge->function & 7)));
        if (walk->bus == bridge->secondaryBus) walk->done = true;
    }
}

}  // namespace

// With domain 0, no counted root buses, one bridge at device 3 function 0 and the device at device
// 0 function 0, the result is "0000:00:18:00". Each piece fits the 8-byte buffer because the
// values are masked to 4 and 2 hex digits.
void tPCIDevice::buildSlotPath(tStatus& status) {
    tSlotWalk walk;
    qort::memset(&walk, 0, sizeof walk);
    walk.bus = descriptor_.busNumber;
    const i32 domain = nQOKAL240_getPCIDomain(descriptor_.bus.osDevice);
    // A negative domain from the kernel is treated as domain 0.
    walk.domain = domain < 0 ? 0 : static_cast<u32>(domain);
    nQOKAL100_enumeratePCIBuses(&visitBridge, &walk);
    walk.add(static_cast<u8>((descriptor_.deviceNumber << 3) | (descriptor_.functionNumber & 7)));
    if (status.isFatal()) return;
    char piece[8];
    qort::snprintf(piece, sizeof piece, "%04X:%02X", walk.domain & 0xFFFF, walk.rootBuses & 0xFF);
    slotPath_.assign(piece, status);
    for (u64 i = 0; i < walk.count && status.isNotFatal(); ++i) {
        qort::snprintf(piece, sizeof piece, ":%02X", walk.path[i]);
        slotPath_.append(piece, status);
    }
}

// ---- tPCIDevice ------------------------------------------------------------------------------------

namespace {

// Name order is record index order: index 10 (numaNode) is made I32 and index 11 (the slot path)
// is made text in the constructor.
const char* const kBusPropertyNames[tPCIDevice::kBusPropertyCount] = {
    "busType",          "busSubType",  "pciBusNumber",         "pciDeviceNumber", "pciFunctionNumber",
    "pciVendorID",      "pciDeviceID", "pciSubsystemVendorID", "pciSubsystemID",  "pciRevision",
    "numaNode",         "pciSlotPath", "pcieMaxLinkWidth",     "pcieLinkWidth",   "pcieMaxTransferRate",
    "pcieTransferRate",
};

constexpr u32 kBusTypePCI = 0x20706369;   // " pci"
constexpr u32 kBusTypePCIe = 0x70636965;  // "pcie"

}  // namespace

// The base class gets the address of descriptor_.bus before the copy fills it in. The copy is then
// given a back-pointer to this device, and the slot path is built last from the copied bus and
// device numbers.
tPCIDevice::tPCIDevice(const tPCIDeviceDescriptor& descriptor, tStatus& status)
    : tDevice(&descriptor_.bus, status),
      busPropertyCount_(0),
      interruptLock_{nullptr, 0},
      interruptHandler_(nullptr),
      presence_(descriptor.bus.osDevice) {
    for (u32 i = 0; i < kBusPropertyCount; ++i) {
        busProperties_[i] = {kBusPropertyNames[i], tPropertyRecord::kTypeU32, nullptr, 0, 0};
    }
    busProperties_[10].type = tPropertyRecord::kTypeI32;
    busProperties_[11].type = tPropertyRecord::kTypeText;
    for (auto& entry : busPropertyList_) entry = nullptr;
    qort::memcpy(&descriptor_, &descriptor, sizeof descriptor_);
    descriptor_.bus.device = static_cast<tDevice*>(this);
    buildSlotPath(status);
}

// The spin lock still held by a synchronized reservation is destroyed with the device.
tPCIDevice::~tPCIDevice() {
    if (interruptLock_.lock != nullptr) destroyObject(interruptLock_.lock);
}

// If no capability with identifier 0x10 is found, it returns with the link fields still 0, and
// updateBusProperties then reports plain PCI without link properties. A failed read sets status
// but stores 0. Otherwise speed is the low 4 bits and width the next 6 of the words at offsets 12
// and 18, so 0x0083 gives speed 3 and width 8.
void tPCIDevice::initialize(const tEventDescriptor& event, tStatus& status) {
    tPCIDeviceDescriptor local;
    qort::memcpy(&local, &descriptor_, sizeof local);
    if (status.isFatal()) return;
    tStatus own;
    const u32 express = findCapability(0x10, local, own);
    if (own.isFatal()) return;
    void* os = local.bus.osDevice;
    u16 word = 0;
    if (nQOKAL100_pciConfigRead16(os, express + 12u, &word) < 0) {
        QO_SET_STATUS(status, kStatusKernelFailure);
        word = 0;
    }
    local.maxLinkSpeed = static_cast<u8>(word & 0xF);
    local.maxLinkWidth = static_cast<u8>((word >> 4) & 0x3F);
    word = 0;
    if (nQOKAL100_pciConfigRead16(os, express + 18u, &word) < 0) {
        QO_SET_STATUS(status, kStatusKernelFailure);
        word = 0;
    }
    local.linkSpeed = static_cast<u8>(word & 0xF);
    local.linkWidth = static_cast<u8>((word >> 4) & 0x3F);
    descriptor_.maxLinkSpeed = local.maxLinkSpeed;
    descriptor_.maxLinkWidth = local.maxLinkWidth;
    descriptor_.linkSpeed = local.linkSpeed;
    descriptor_.linkWidth = local.linkWidth;
}

// The list is followed only when bit 0x10 of the word at config offset 6 is set. It starts from
// the byte at 0x34, and each entry gives its identifier in the low byte and the next pointer in
// the high byte.
u32 tPCIDevice::findCapability(u8 identifier, const tPCIDeviceDescriptor& descriptor, tStatus& status) {
    if (status.isFatal()) return 0;
    void* os = descriptor.bus.osDevice;
    u16 word = 0;
    if (nQOKAL100_pciConfigRead16(os, 6, &word) < 0) {
        QO_SET_STATUS(status, kStatusKernelFailure);
        return 0;
    }
    if ((word & 0x10) != 0) {
        u8 pointer = 0;
        if (nQOKAL100_pciConfigRead8(os, 0x34, &pointer) < 0) {
            QO_SET_STATUS(status, kStatusKernelFailure);
            return 0;
        }
        // A list that loops would walk for ever: stop after as many entries as the space can hold.
        for (u32 steps = 0; pointer != 0; ++steps) {
            if (steps == kMaxCapabilityWalk) {
                QO_SET_STATUS(status, kStatusNotFound);
                return 0;
            }
            if (nQOKAL100_pciConfigRead16(os, pointer, &word) < 0) {
                QO_SET_STATUS(status, kStatusKernelFailure);
                return 0;
            }
            if ((word & 0xFF) == identifier) return pointer;
            pointer = static_cast<u8>(word >> 8);
        }
    }
    if (identifier == 0x10) {
        u8 byte = 0;
        if (nQOKAL100_pciConfigWrite16(os, 0, 0x5A5A) < 0 || nQOKAL100_pciConfigRead8(os, 0x0F, &byte) < 0) {
            QO_SET_STATUS(status, kStatusKernelFailure);
            return 0;
        }
        const u32 offset = u32{byte} * 4;
        if (offset > 63) {
            u8 id = 0;
            if (nQOKAL100_pciConfigRead8(os, offset, &id) < 0) {
                QO_SET_STATUS(status, kStatusKernelFailure);
                return 0;
            }
            if (id == 0x10) return offset;
        }
    }
    QO_SET_STATUS(status, kStatusNotFound);
    return 0;
}

// Type 2 tries a full 64-bit mask first. Every other type, and a type 2 whose wide mask fails,
// gets the 32-bit mask, with type 2 lowered to 1.
void tPCIDevice::configureDMA(u32 type, tStatus& status) {
    if (status.isFatal()) return;
    void* os = descriptor_.bus.osDevice;
    if (type == 2 && nQOKAL220_pciSetDMAMask(os, ~u64{0}) == 0) {
        dma_.type = 2;
        dma_.device = &descriptor_;
        return;
    }
    const i64 code = fromKernelStatus(nQOKAL220_pciSetDMAMask(os, 0xFFFFFFFFull));
    if (code != 0) {
        QO_SET_STATUS(status, code);
        return;
    }
    dma_.type = type == 2 ? 1 : type;
    dma_.device = &descriptor_;
}

// Record 11 points into slotPath_, so the string must not change while the records are published.
// When the link width is 0, the count leaves out the link records, and every list entry from the
// count up to kBusPropertyCount is null, so the list always ends in null.
void tPCIDevice::updateBusProperties() {
    const tPCIDeviceDescriptor& d = descriptor_;
    const u32 values[11] = {kBusTypePCI,
                            d.linkWidth != 0 ? kBusTypePCIe : kBusTypePCI,
                            d.busNumber,
                            d.deviceNumber,
                            d.functionNumber,
                            d.vendorID,
                            d.deviceID,
                            d.subsystemVendorID,
                            d.subsystemID,
                            d.revision,
                            static_cast<u32>(d.numaNode)};
    for (u32 i = 0; i < 11; ++i) busProperties_[i].value = values[i];
    busProperties_[11].value = reinterpret_cast<u64>(slotPath_.c_str());
    busProperties_[12].value = d.maxLinkWidth;
    busProperties_[13].value = d.linkWidth;
    busProperties_[14].value = d.maxLinkSpeed;
    busProperties_[15].value = d.linkSpeed;
    busPropertyCount_ = d.linkWidth != 0 ? kBusPropertyCount : kBusPropertyCountWithoutLink;
    for (u32 i = 0; i <= kBusPropertyCount; ++i) {
        busPropertyList_[i] = i < busPropertyCount_ ? &busProperties_[i] : nullptr;
    }
}

// index counts memory resources, not BAR slots. An index out of range, or a failed map, both
// report kStatusMemoryFull.
void* tPCIDevice::mapBAR(u8 index, tStatus& status, u32 mode) {
    if (status.isFatal()) return nullptr;
    if (index >= descriptor_.memoryCount) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return nullptr;
    }
    const tPCIResourceEntry& bar = descriptor_.memory[index];
    void* address = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
    if (address == nullptr) QO_SET_STATUS(status, kStatusMemoryFull);
    return address;
}

// Pairs with mapBAR, which also passes 1 to the kernel.
void tPCIDevice::unmapBAR(void* address, u32 mode) {
    if (address != nullptr) nQOKAL230_unmapPhysicalFromKernel(address, 1);
}

// Returns 0 for an index with no memory resource.
u64 tPCIDevice::getBARSize(u8 index) const {
    return index < descriptor_.memoryCount ? descriptor_.memory[index].size : 0;
}

namespace {

// The bus address of [offset, offset + size) of the BAR, or 0 with -52005 when it does not lie inside.
u64 barRange(const tPCIDeviceDescriptor& descriptor, u8 index, u64 offset, u64 size, tStatus& status) {
    if (index >= descriptor.memoryCount || index >= tPCIDeviceDescriptor::kResourceCount) {
        QO_SET_STATUS(status, kStatusBadSize);
        return 0;
    }
    const tPCIResourceEntry& bar = descriptor.memory[index];
    if (size == 0 || offset > bar.size || size > bar.size - offset) {
        QO_SET_STATUS(status, kStatusBadSize);
        return 0;
    }
    return bar.start + offset;
}

}  // namespace

void tPCIDevice::mapBARRange(u8 index, u64 offset, u64 size, tBARMapping& mapping, tStatus& status, u32 mode) {
    // Only modes 1 and 2 are kept, anything else becomes 0. The mapping is reset before the status
    // check, so a failed call always leaves a null address.
    mapping = {nullptr, (mode == 1 || mode == 2) ? mode : 0};
    if (status.isFatal()) return;
    const u64 start = barRange(descriptor_, index, offset, size, status);
    if (status.isFatal()) return;
    mapping.address = nQOKAL230_mapPhysicalToKernel(start, size, mapping.mode);
    if (mapping.address == nullptr) QO_SET_STATUS(status, kStatusMemoryFull);
}

void tPCIDevice::mapBARRangeToUser(const tEventDescriptor& event, u8 index, u64 offset, u64 size,
                                   tUserMemoryMap& map, tStatus& status, u32 mode) {
    if (status.isFatal()) return;
    const u64 start = barRange(descriptor_, index, offset, size, status);
    if (status.isFatal()) return;
    map.mapPhysicalAddress(event, start, size, mode, status);
}

// The caller owns the copy and hands it back through freeDescriptor.
tPCIDeviceDescriptor* tPCIDevice::copyDescriptor(tStatus& status) const {
    tPCIDeviceDescriptor* copy = createObject<tPCIDeviceDescriptor>(status);
    if (copy != nullptr) qort::memcpy(copy, &descriptor_, sizeof descriptor_);
    return copy;
}

void tPCIDevice::freeDescriptor(tPCIDeviceDescriptor* copy) {
    if (copy != nullptr) destroyObject(copy);
}

// Allocates a u64 holding the port base, which the caller returns through freeIOPortBase.
u64* tPCIDevice::getIOPortBase(u8 index, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    if (index >= descriptor_.ioCount || index >= tPCIDeviceDescriptor::kResourceCount) {
        QO_SET_STATUS(status, kStatusBadSize);
        return nullptr;
    }
    u64* base = createObject<u64>(status);
    if (base != nullptr) *base = descriptor_.io[index].start;
    return base;
}

void tPCIDevice::freeIOPortBase(u64* base) {
    if (base != nullptr) destroyObject(base);
}

void tPCIDevice::freeKernelMemory(void* block) {
    if (block != nullptr) nQOKAL100_free(block);
}

// Returns 1 only when the handler set by reserve recognizes the interrupt.
i32 tPCIDevice::serviceRoutine(void* context) {
    auto* device = static_cast<tPCIDevice*>(context);
    return device->interruptHandler_->recognizeInterrupt() ? 1 : 0;
}

// Holds the device's spin lock around recognition, so code holding the same lock never runs
// alongside the handler.
i32 tPCIDevice::synchronizedServiceRoutine(void* context) {
    auto* device = static_cast<tPCIDevice*>(context);
    device->interruptLock_.lock->acquire();
    const bool mine = device->interruptHandler_->recognizeInterrupt();
    device->interruptLock_.lock->release();
    return mine ? 1 : 0;
}

// The handler is stored before the kernel reservation, so a routine that runs at once finds it; it
// is cleared again if the reservation fails. The flags always get 1 added.
void tPCIDevice::reserve(iPrimaryInterruptHandler* handler, nQOKAL1400_tInterruptRoutine routine,
                         tStatus& status, u32 flags) {
    if (status.isFatal()) return;
    interruptHandler_ = handler;
    descriptor_.bus.interruptService = {routine, this};
    const i64 code = fromKernelStatus(nQOKAL1400_reserveInterrupt(
        descriptor_.interruptNumber, &descriptor_.bus.interruptService, descriptor_.bus.name, flags | 1));
    if (code != 0) {
        QO_SET_STATUS(status, code);
        interruptHandler_ = nullptr;
    }
}

void tPCIDevice::reserveInterrupt(iPrimaryInterruptHandler* handler, tStatus& status, u32 flags) {
    reserve(handler, &serviceRoutine, status, flags);
}

void tPCIDevice::reserveInterruptWithService(iPrimaryInterruptHandler* handler,
                                             nQOKAL1400_tInterruptRoutine service, u32 flags, tStatus& status) {
    // A null service routine is refused only while the status is still good.
    if (status.isNotFatal() && service == nullptr) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    reserve(handler, service, status, flags);
}

// Does nothing when no interrupt is reserved, so repeated calls are harmless.
void tPCIDevice::relinquishInterrupt() {
    if (interruptHandler_ == nullptr) return;
    nQOKAL100_relinquishInterrupt(descriptor_.interruptNumber, &descriptor_.bus.interruptService);
    interruptHandler_ = nullptr;
}

// The lock is created before the interrupt is reserved, and both failure paths destroy it and
// reset the record.
tInterruptLock* tPCIDevice::reserveSynchronizedInterrupt(iPrimaryInterruptHandler* handler, tStatus& status,
                                                         u32 flags) {
    interruptLock_ = {nullptr, 0};
    if (status.isFatal()) return nullptr;
    interruptLock_.lock = createObject<tSpinLock>(status, status);
    if (status.isFatal()) {
        destroyObject(interruptLock_.lock);
        interruptLock_.lock = nullptr;
        return nullptr;
    }
    reserve(handler, &synchronizedServiceRoutine, status, flags);
    if (status.isFatal()) {
        destroyObject(interruptLock_.lock);
        interruptLock_ = {nullptr, 0};
        return nullptr;
    }
    return &interruptLock_;
}

// Releases the interrupt before destroying the lock the routine takes.
void tPCIDevice::relinquishSynchronizedInterrupt(tInterruptLock* lock) {
    if (lock == nullptr) return;
    relinquishInterrupt();
    destroyObject(lock->lock);
    *lock = {nullptr, 0};
}

}  // namespace nVEXAK000::nQOAPAL000
