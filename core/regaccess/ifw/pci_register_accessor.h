// The register port's own accessor: plain 32-bit memory-mapped reads and writes at a kernel address.
// Offsets are not checked against the size: the port's map reaches only its 13 registers.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qoregport {

class PCIRegisterAccessor : public nQOAPALS100::tHeapObject {
  public:
    PCIRegisterAccessor(void* base, u64 windowSize) : mappedBase(static_cast<u8*>(base)), size(windowSize) {}
    virtual u32 read32(u64 offset, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return 0;
        return nQOKAL100_memoryRead32(mappedBase + offset);
    }
    virtual void write32(u64 offset, u32 value, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        nQOKAL100_memoryWrite32(mappedBase + offset, value);
    }
    virtual ~PCIRegisterAccessor() = default;

    u8* getMappedBase() const { return mappedBase; }
    u64 getSize() const { return size; }

  private:
    u8* mappedBase;
    u64 size;
};

}  // namespace qoregport
