/*
 * Reads and writes a window the kernel has already mapped by adding the byte offset to
 * mappedAddress_ and calling the platform's memory access routines, or a volatile 64-bit access
 * for eight-byte widths. Each single access first passes checkSingle, which bounds the whole
 * access against size_; block transfers pass checkBlock, which also validates the element width
 * and count. A failed read returns all ones of its width, such as 0xFFFF for read16, and a failed
 * write stores nothing. window_ keeps a copy of the address and size for getBaseAddressPointer.
 */
#include "core/fpga/ioaccessor/io_accessor_mapped.h"

#include "core/platform/qokal_hw.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"

namespace qokova {

using nQOAPALS100::tStatus;

// window_ and mappedAddress_ hold the same address, and nothing shown changes either after
// construction.
IoAccessorMappedLittleEndian::IoAccessorMappedLittleEndian(u64 size, u64 physicalAddress, u64 mappedAddress,
                                                           bool userMappable)
    : size_(size),
      physicalAddress_(physicalAddress),
      window_{mappedAddress, size},
      mappedAddress_(mappedAddress),
      userMappable_(userMappable) {}

IoAccessorMappedLittleEndian::~IoAccessorMappedLittleEndian() = default;
IoAccessorMappedPci::~IoAccessorMappedPci() = default;

// The whole access must lie inside the window, not only its first byte, so a wide access at the end
// cannot run past it. The check runs even on a failed status (an older error is kept).
bool IoAccessorMappedLittleEndian::checkSingle(u32 offset, u32 width, tStatus& status) const {
    // Widened to 64 bits so offset plus width cannot wrap. With size_ 0x1000, read32 at 0xFFC ends
    // at 0x1000 and passes, while 0xFFD ends at 0x1001 and fails.
    if (static_cast<u64>(offset) + width > size_) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    // Also false when the status already held an error, so an earlier failure suppresses the
    // access.
    return status.isNotFatal();
}

u64 IoAccessorMappedLittleEndian::read64(u32 offset, tStatus& status) {
    // Eight-byte reads use a plain volatile load; the narrower widths go through the platform
    // routines.
    if (!checkSingle(offset, 8, status)) return ~u64{0};
    return *reinterpret_cast<volatile u64*>(at(offset));
}

u32 IoAccessorMappedLittleEndian::read32(u32 offset, tStatus& status) {
    if (!checkSingle(offset, 4, status)) return 0xFFFFFFFFu;
    return nQOKAL100_memoryRead32(at(offset));
}

u16 IoAccessorMappedLittleEndian::read16(u32 offset, tStatus& status) {
    if (!checkSingle(offset, 2, status)) return 0xFFFFu;
    return nQOKAL100_memoryRead16(at(offset));
}

u8 IoAccessorMappedLittleEndian::read8(u32 offset, tStatus& status) {
    if (!checkSingle(offset, 1, status)) return 0xFFu;
    return nQOKAL100_memoryRead8(at(offset));
}

void IoAccessorMappedLittleEndian::write64(u32 offset, u64 value, tStatus& status) {
    // A failed check stores nothing.
    if (!checkSingle(offset, 8, status)) return;
    *reinterpret_cast<volatile u64*>(at(offset)) = value;
}

void IoAccessorMappedLittleEndian::write32(u32 offset, u32 value, tStatus& status) {
    if (!checkSingle(offset, 4, status)) return;
    nQOKAL100_memoryWrite32(at(offset), value);
}

void IoAccessorMappedLittleEndian::write16(u32 offset, u16 value, tStatus& status) {
    if (!checkSingle(offset, 2, status)) return;
    nQOKAL100_memoryWrite16(at(offset), value);
}

void IoAccessorMappedLittleEndian::write8(u32 offset, u8 value, tStatus& status) {
    if (!checkSingle(offset, 1, status)) return;
    nQOKAL100_memoryWrite8(at(offset), value);
}

// Whole elements only (a partial element would overrun a buffer sized by the count), and the last
// element must end inside the window; the extent is computed in 64 bits.
bool IoAccessorMappedLittleEndian::checkBlock(u32 offset, u32 byteCount, u32 elementWidth, u32 stride,
                                              tStatus& status) const {
    // Unlike checkSingle, an earlier error stops the block without adding a code.
    if (status.isFatal()) return false;
    if (elementWidth != 1 && elementWidth != 2 && elementWidth != 4 && elementWidth != 8) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    // Six bytes at width 4 is rejected rather than moving one and a half elements.
    if (byteCount % elementWidth != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    const u64 elements = byteCount / elementWidth;
    // A zero byteCount returns false without setting a code, so an empty transfer does nothing and
    // succeeds.
    if (elements == 0) return false;
    // The last element starts at offset plus (elements - 1) times stride. For offset 0x10, 16
    // bytes of width 4 and stride 4: four elements, end 0x10 + 12 + 4 = 0x20. With stride 0 all
    // four hit 0x10, so the end is 0x14.
    const u64 end = static_cast<u64>(offset) + (elements - 1) * static_cast<u64>(stride) + elementWidth;
    if (end > size_) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return false;
    }
    return true;
}

void IoAccessorMappedLittleEndian::writeBlock(u32 offset, const void* source, u32 byteCount, u32 elementWidth,
                                              u32 stride, tStatus& status) {
    if (!checkBlock(offset, byteCount, elementWidth, stride, status)) return;
    const u8* position = static_cast<const u8*>(source);
    const u8* end = position + byteCount;
    // The buffer side advances by elementWidth while the hardware side advances by stride.
    u64 hardware = mappedAddress_ + offset;
    for (; position < end; position += elementWidth, hardware += stride) {
        volatile u8* target = reinterpret_cast<volatile u8*>(hardware);
        switch (elementWidth) {
            case 1:
                nQOKAL100_memoryWrite8(target, *position);
                break;
            case 2: {
                u16 v;
                // memcpy lifts the element from a source buffer that need not be aligned to the
                // width.
                qort::memcpy(&v, position, 2);
                nQOKAL100_memoryWrite16(target, v);
                break;
            }
            case 4: {
                u32 v;
                qort::memcpy(&v, position, 4);
                nQOKAL100_memoryWrite32(target, v);
                break;
            }
            // checkBlock leaves 8 as the only width that reaches this case, so it is a volatile
            // 64-bit store.
            default: {
                u64 v;
                qort::memcpy(&v, position, 8);
                *reinterpret_cast<volatile u64*>(target) = v;
                break;
            }
        }
    }
}

void IoAccessorMappedLittleEndian::readBlock(u32 offset, void* destination, u32 byteCount, u32 elementWidth,
                                             u32 stride, tStatus& status) {
    // Mirrors writeBlock, with the same checks and the same stride rule on the hardware side.
    if (!checkBlock(offset, byteCount, elementWidth, stride, status)) return;
    u8* position = static_cast<u8*>(destination);
    u8* end = position + byteCount;
    u64 hardware = mappedAddress_ + offset;
    for (; position < end; position += elementWidth, hardware += stride) {
        const volatile u8* source = reinterpret_cast<const volatile u8*>(hardware);
        switch (elementWidth) {
            case 1:
                *position = nQOKAL100_memoryRead8(source);
                break;
            case 2: {
                const u16 v = nQOKAL100_memoryRead16(source);
                // Copied bytewise, so the destination buffer need not be aligned to the width.
                qort::memcpy(position, &v, 2);
                break;
            }
            case 4: {
                const u32 v = nQOKAL100_memoryRead32(source);
                qort::memcpy(position, &v, 4);
                break;
            }
            default: {
                // Only width 8 reaches here, read with a single volatile 64-bit load.
                const u64 v = *reinterpret_cast<const volatile u64*>(source);
                qort::memcpy(position, &v, 8);
                break;
            }
        }
    }
}

}  // namespace qokova
