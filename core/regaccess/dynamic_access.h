// The interface every register map offers, the field storage classes it reports, and the registry
// that maps are added to by name.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace arm {

// Storage class of one field, chosen by its width.
enum FieldType : u32 {
    kFieldTypeBit = 0,     // one bit
    kFieldTypeUpTo8 = 1,   // 2 to 8 bits
    kFieldTypeUpTo16 = 2,  // 9 to 16 bits
    kFieldTypeUpTo32 = 3,  // 17 to 32 bits
    kFieldTypeUpTo64 = 4,  // 33 to 64 bits
};

constexpr FieldType fieldTypeForWidth(u32 width) {
    return width <= 1    ? kFieldTypeBit
           : width <= 8  ? kFieldTypeUpTo8
           : width <= 16 ? kFieldTypeUpTo16
           : width <= 32 ? kFieldTypeUpTo32
                         : kFieldTypeUpTo64;
}

// Identifier layout shared by every map.
constexpr u32 kWholeRegisterBit = 0x80000000u;
constexpr u32 kReadLayoutBit = 0x40000000u;
constexpr u32 kFieldPositionMask = 0x3F000000u;
constexpr u32 kKeyMask = 0x00FFFFFFu;
// get/set/read/write drop the field position of a whole-register identifier.
constexpr u32 reduceAccessId(u32 id) {
    return (id & kWholeRegisterBit) != 0 ? (id & 0xC0FFFFFFu) : id;
}
// flush/refresh/getRegisterFormat act on the register (and layout) of any identifier.
constexpr u32 reduceRegisterId(u32 id) {
    return (id & 0x40FFFFFFu) | kWholeRegisterBit;
}
// The field's lowest bit number written with its six bits in reverse order, in bits 24-29.
constexpr u32 fieldPositionBits(u32 lowestBit) {
    u32 reversed = 0;
    for (u32 i = 0; i < 6; ++i) {
        if ((lowestBit >> i) & 1u) reversed |= 1u << (5 - i);
    }
    return reversed << 24;
}

// The fifteen operations every map offers (12 and 13 are the destructors). Each default sets -52002.
template <typename TStatus>
class DynamicAccessInterfaceBase : public nQOAPALS100::tHeapObject {
  public:
    virtual void get(u32 id, u64& value, TStatus& status, u32 extension) { refuse(status); }
    virtual void set(u32 id, u64 value, TStatus& status, u32 extension) { refuse(status); }
    virtual void read(u32 id, u64& value, TStatus& status, u32 extension) { refuse(status); }
    virtual void write(u32 id, u64 value, bool force, TStatus& status, u32 extension) { refuse(status); }
    virtual void flush(u32 id, bool force, TStatus& status, u32 extension) { refuse(status); }
    virtual void refresh(u32 id, TStatus& status, u32 extension) { refuse(status); }
    virtual void getRegisterFormat(u32 id, u32& count, FieldType* types, u64* masks, TStatus& status) const {
        if (status.isFatal()) return;
        count = 0;
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    }
    virtual void flushRegMap(bool force, TStatus& status) { refuse(status); }
    virtual void refreshRegMap(TStatus& status) { refuse(status); }
    virtual void markDirtyRegMap() {}
    // Empty text: the map does not support versioning.
    virtual const char* getVersion() const { return ""; }
    virtual const char* getOldestCompatibleVersion() const { return ""; }
    virtual ~DynamicAccessInterfaceBase() = default;
    virtual void reinitialize() {}

  protected:
    static void refuse(TStatus& status) {
        if (status.isFatal()) return;
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    }
};

using tMapInterface = DynamicAccessInterfaceBase<nQOAPALS100::tStatus>;

// What a map needs of the registry that names it; the dispatcher implements it. Maps add and remove
// themselves (and composites their sub-maps) through it; the registry never owns a map.
class IMapRegistry {
  public:
    virtual void add(const char* name, tMapInterface& map, nQOAPALS100::tStatus& status) = 0;
    virtual void remove(const char* name, nQOAPALS100::tStatus& status) = 0;

  protected:
    ~IMapRegistry() = default;
};

}  // namespace arm
