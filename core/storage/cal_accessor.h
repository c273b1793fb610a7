// One calibration storage window as the partition manager sees it: read, write (the range ends up
// holding exactly the data; whole sectors the range touches may be erased) and its geometry.
#pragma once

#include "core/ioctl/ioctl_entry.h"
#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace rfplatki {

// The FlashId of a manager built without one: {0, 0, 1, 0, 0}.
inline FlashId defaultFlashId() {
    FlashId id{};
    id.flag = 1;
    return id;
}

}  // namespace rfplatki

namespace wqtk {

using nQOAPALS100::tStatus;

struct FlashGeometry {
    u32 size;            // bytes addressable; also the placeholder offset of a staged partition
    u32 sectorSize;      // erase unit
    u32 tableCopyA;
    u32 tableCopyB;
    u32 lastDataByte;    // partitions use [0, lastDataByte]
    u32 maxTableSize;    // largest stored table without its CRC word
    u32 writeAlignment;  // every manager read and write starts and ends on a multiple of this
    u8 erasedValue;
};

class iCalAccessor : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iCalAccessor() {}
    virtual void read(void* buffer, u32 address, u32 length, tStatus& status) {
        if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    }
    virtual void write(const void* buffer, u32 address, u32 length, tStatus& status) {
        if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    }
    virtual void getInfo(FlashGeometry& geometry, tStatus& status) {
        if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    }
};

}  // namespace wqtk
