// The one interface through which every memory-mapped register window is read and written. Offsets
// are byte offsets from the window's start; the implementation owns bounds, mapping and byte order.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/presence.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qokova::kernel {

class IIoAccessor : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IIoAccessor() = default;
    virtual u64 read64(u32 offset, nQOAPALS100::tStatus& status) = 0;
    virtual u32 read32(u32 offset, nQOAPALS100::tStatus& status) = 0;
    virtual u16 read16(u32 offset, nQOAPALS100::tStatus& status) = 0;
    virtual u8 read8(u32 offset, nQOAPALS100::tStatus& status) = 0;
    virtual void write64(u32 offset, u64 value, nQOAPALS100::tStatus& status) = 0;
    virtual void write32(u32 offset, u32 value, nQOAPALS100::tStatus& status) = 0;
    virtual void write16(u32 offset, u16 value, nQOAPALS100::tStatus& status) = 0;
    virtual void write8(u32 offset, u8 value, nQOAPALS100::tStatus& status) = 0;
    // byteCount bytes in elements of elementWidth (1, 2, 4, 8) bytes; the window side advances by
    // stride per element (0: the same register every time).
    virtual void writeBlock(u32 offset, const void* source, u32 byteCount, u32 elementWidth, u32 stride,
                            nQOAPALS100::tStatus& status) = 0;
    virtual void readBlock(u32 offset, void* destination, u32 byteCount, u32 elementWidth, u32 stride,
                           nQOAPALS100::tStatus& status) = 0;
    virtual u64 getSize() = 0;
    virtual u64 getPhysicalAddress() = 0;
    virtual bool isUserMappable() = 0;
    // What tells a read of all ones from this window from a device that left the bus (null: nothing
    // does). The register maps ask it; the accessor itself hands every word on as read.
    virtual const nVEXAK000::iDevicePresence* getPresence() const { return nullptr; }
};

}  // namespace qokova::kernel
