// The PCI device: the descriptor add-device builds, BAR mapping, interrupt reservation, the DMA mask,
// configuration-space capabilities, the PCI Express link and the sixteen bus properties, among them
// the slot path built by walking the PCI bridges from the root to the function.
#pragma once

#include "core/platform/containers/platform_containers.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/presence.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

struct tPCIResourceEntry {
    u64 start;
    u64 size;
    u64 zero;
};

struct tRawBAR {
    u32 start;
    u32 size;
};

// One BAR as the bus services gave it: its kind and its whole 64-bit start and length. A slot
// without a resource (unused, or the upper half of a 64-bit memory BAR) is kind none.
struct tBARResource {
    enum Kind : u32 { kNone = 0, kMemory = 1, kIo = 2 };
    u64 start;
    u64 size;
    u32 kind;
    u32 reserved;
};

// The PCI function's description built by add-device and copied whole into the device.
struct tPCIDeviceDescriptor {
    static constexpr u32 kResourceCount = 6;
    static constexpr u16 kInterruptLegacy = 6;
    static constexpr u16 kInterruptMSI = 0;

    u32 kind;  // 1
    tBusServicesPart bus;
    u32 interruptNumber;
    u16 interruptKind;
    u8 ioCount;
    tPCIResourceEntry io[kResourceCount];
    u8 memoryCount;
    tPCIResourceEntry memory[kResourceCount];
    u16 vendorID;
    u16 deviceID;
    u16 subsystemVendorID;
    u16 subsystemID;
    u8 revision;
    u8 busNumber;
    u8 deviceNumber;
    u8 functionNumber;
    u32 msiGranted;
    tRawBAR rawBARs[kResourceCount];
    u8 maxLinkSpeed;
    u8 linkSpeed;
    u8 maxLinkWidth;
    u8 linkWidth;
    i32 numaNode;
    // Each BAR slot in BAR order; rawBARs keeps only the low 32 bits, which cannot tell a 64-bit
    // memory BAR from an I/O BAR with the same low bits.
    tBARResource bars[kResourceCount];

    // The four identifiers read as one 64-bit little-endian value.
    u64 identity() const {
        return u64{vendorID} | (u64{deviceID} << 16) | (u64{subsystemVendorID} << 32) |
               (u64{subsystemID} << 48);
    }
};

// Recognises the device's interrupts; implemented by the bridge interrupt managers.
class iPrimaryInterruptHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iPrimaryInterruptHandler() {}
    virtual bool recognizeInterrupt() = 0;
};

struct tInterruptLock {
    tSpinLock* lock;
    u64 savedState;
};

// A part of a memory BAR mapped into kernel space and the mode it was mapped with.
struct tBARMapping {
    void* address;
    u32 mode;
};

class tUserMemoryMap;


class tPCIDevice : public tDevice {
  public:
    static constexpr u32 kBusPropertyCount = 16;
    static constexpr u32 kBusPropertyCountWithoutLink = 12;
    // Entries of a capability list walked at most (a configuration space holds no more).
    static constexpr u32 kMaxCapabilityWalk = 64;

    tPCIDevice(const tPCIDeviceDescriptor& descriptor, tStatus& status);
    ~tPCIDevice() override;

    void initialize(const tEventDescriptor& event, tStatus& status) override;
    void uninitialize() override {}
    void configureDMA(u32 type, tStatus& status) override;
    void updateBusProperties() override;
    tPropertyRecord** getBusProperties() override { return busPropertyList_; }

    virtual void reserveInterrupt(iPrimaryInterruptHandler* handler, tStatus& status, u32 flags);
    virtual void relinquishInterrupt();
    virtual tInterruptLock* reserveSynchronizedInterrupt(iPrimaryInterruptHandler* handler, tStatus& status,
                                                         u32 flags);
    virtual void relinquishSynchronizedInterrupt(tInterruptLock* lock);
    // Reserves the interrupt with a service routine of the caller's (called with the device), the
    // handler kept for relinquishInterrupt.
    void reserveInterruptWithService(iPrimaryInterruptHandler* handler, nQOKAL1400_tInterruptRoutine service,
                                     u32 flags, tStatus& status);

    // Kernel address of memory BAR index (entry index of the memory list), or null with -52000.
    void* mapBAR(u8 index, tStatus& status, u32 mode);
    void unmapBAR(void* address, u32 mode);
    u64 getBARSize(u8 index) const;
    // [offset, offset + size) of memory BAR index into kernel space; modes 1 and 2 pass, others map
    // with 0. A range outside the BAR (or no such BAR) is -52005, a failed mapping -52000.
    void mapBARRange(u8 index, u64 offset, u64 size, tBARMapping& mapping, tStatus& status, u32 mode);
    // The same range into a process's mapping.
    void mapBARRangeToUser(const tEventDescriptor& event, u8 index, u64 offset, u64 size, tUserMemoryMap& map,
                           tStatus& status, u32 mode);
    // A heap copy of the descriptor (-52000 without memory); freeDescriptor frees it, null ignored.
    tPCIDeviceDescriptor* copyDescriptor(tStatus& status) const;
    static void freeDescriptor(tPCIDeviceDescriptor* copy);
    // A heap word holding the start of I/O resource index (-52005 without one, -52000 without memory);
    // freeIOPortBase frees it, null ignored.
    u64* getIOPortBase(u8 index, tStatus& status) const;
    static void freeIOPortBase(u64* base);
    // The configuration-space offset of the capability, 0 with -52006 when not found. The fallback
    // for the PCI Express capability reads a byte and multiplies it by four, so the offset can lie
    // past 255: it is kept whole.
    u32 findCapability(u8 identifier, const tPCIDeviceDescriptor& descriptor, tStatus& status);
    // Frees a block of the kernel heap; null is ignored.
    static void freeKernelMemory(void* block);

    const tPCIDeviceDescriptor& getDescriptor() const { return descriptor_; }
    // Whether the function still answers on the bus: its configuration space's vendor word.
    const iDevicePresence* getPresence() const { return &presence_; }
    const char* getSlotPath() const { return slotPath_.c_str(); }
    u64 getBusPropertyCount() const { return busPropertyCount_; }

  private:
    static i32 serviceRoutine(void* context);
    static i32 synchronizedServiceRoutine(void* context);
    void buildSlotPath(tStatus& status);
    void reserve(iPrimaryInterruptHandler* handler, nQOKAL1400_tInterruptRoutine routine, tStatus& status,
                 u32 flags);

    tPCIDeviceDescriptor descriptor_;
    tPropertyRecord busProperties_[kBusPropertyCount];
    tPropertyRecord* busPropertyList_[kBusPropertyCount + 1];
    u64 busPropertyCount_;
    tInterruptLock interruptLock_;
    iPrimaryInterruptHandler* interruptHandler_;
    tBasicString slotPath_;
    tConfigSpacePresence presence_;
};

}  // namespace nVEXAK000::nQOAPAL000
