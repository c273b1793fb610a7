// The engine every generated register map runs on: a map is a constant description table (registers,
// their identifiers, fields, formats) plus its typed records, and the fifteen operations look the
// identifier up in the table and act on the record it names. One copy of the operation code serves every
// map; the generated class keeps only thin typed accessors and a function that finds its records.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dynamic_access.h"
#include "core/regaccess/regmap_runtime.h"

namespace arm {

// Hardware access of one accessor family, erased to plain functions by register width.
struct tBusOps {
    u64 (*read)(void* accessor, u32 width, u32 address, tStatus& status);
    void (*write)(void* accessor, u32 width, u32 address, u64 value, tStatus& status);
};

// Widths a map reads and writes, so that a family without (say) 8-bit or read operations is never
// asked for them.
constexpr u32 kBus8 = 1u, kBus16 = 2u, kBus32 = 4u, kBus64 = 8u;

template <typename TAccessor, u32 kReads, u32 kWrites>
struct tBusOpsOf {
    static u64 read(void* accessor, u32 width, u32 address, tStatus& status) {
        [[maybe_unused]] TAccessor* target = static_cast<TAccessor*>(accessor);
        if constexpr ((kReads & kBus8) != 0)
            if (width == 8) return busRead<8>(target, address, status);
        if constexpr ((kReads & kBus16) != 0)
            if (width == 16) return busRead<16>(target, address, status);
        if constexpr ((kReads & kBus32) != 0)
            if (width == 32) return busRead<32>(target, address, status);
        if constexpr ((kReads & kBus64) != 0)
            if (width == 64) return busRead<64>(target, address, status);
        return 0;
    }
    static void write(void* accessor, u32 width, u32 address, u64 value, tStatus& status) {
        [[maybe_unused]] TAccessor* target = static_cast<TAccessor*>(accessor);
        if constexpr ((kWrites & kBus8) != 0)
            if (width == 8) return busWrite<8>(target, address, value, status);
        if constexpr ((kWrites & kBus16) != 0)
            if (width == 16) return busWrite<16>(target, address, value, status);
        if constexpr ((kWrites & kBus32) != 0)
            if (width == 32) return busWrite<32>(target, address, value, status);
        if constexpr ((kWrites & kBus64) != 0)
            if (width == 64) return busWrite<64>(target, address, value, status);
    }
    static constexpr tBusOps kOps{&read, &write};
};

// One register of the table (an array is one entry; its elements are extension 0 .. count - 1).
struct tRegisterDesc {
    u64 reset;
    u64 selfClearing;  // bits cleared from the cache after each successful write
    u32 offset;
    u32 stride;        // distance between array elements
    u16 count;         // 0: a single register
    u8 width;          // 8, 16, 32 or 64
    u8 flags;          // kRegCached | kRegReadable | kRegWritable
};
constexpr u8 kRegCached = 1u, kRegReadable = 2u, kRegWritable = 4u;

// One field of a register: what get/set/read/write of its identifier extract or insert.
struct tFieldDesc {
    u64 mask;
    u8 shift;
    u8 kind;  // tFieldKind
};

// One identifier the map answers to, with the operations that accept it. A whole-register view names
// the slice of the format table getRegisterFormat reports; a field names its field entry.
struct tIdDesc {
    u32 id;
    u16 reg;
    u16 field;        // kWholeRegister for a view
    u16 formatFirst;  // views: first entry of formatFields
    u8 formatCount;
    u8 ops;           // kOp* bits
};
constexpr u16 kWholeRegister = 0xFFFFu;
constexpr u8 kOpGet = 1u, kOpSet = 2u, kOpRead = 4u, kOpWrite = 8u, kOpFlush = 16u, kOpRefresh = 32u,
             kOpFormat = 64u;

// Map-wide choices.
constexpr u8 kMapStartDirty = 1u;      // reinitialize leaves every cached record dirty
constexpr u8 kMapFlushById = 2u;       // flush/refresh take any identifier of the register
constexpr u8 kMapDirectAsIs = 4u;      // a failed direct read gives what the accessor returned

struct tMapDesc {
    const char* version;  // getVersion text (empty: unversioned)
    const char* oldest;   // getOldestCompatibleVersion text
    const tRegisterDesc* registers;
    const tFieldDesc* fields;
    const tIdDesc* ids;  // sorted by id
    const tFieldFormat* formatFields;
    u16 registerCount;
    u16 idCount;
    u8 flags;
};

// A map object as the engine sees it: its table, its records and its accessor.
struct tMapRef {
    const tMapDesc& desc;
    void* map;
    void* (*record)(void* map, u32 reg, u32 element);
    const tBusOps& bus;
    void* accessor;
};

namespace table {
void get(const tMapRef& map, u32 id, u64& value, tStatus& status, u32 extension);
void set(const tMapRef& map, u32 id, u64 value, tStatus& status, u32 extension);
void read(const tMapRef& map, u32 id, u64& value, tStatus& status, u32 extension);
void write(const tMapRef& map, u32 id, u64 value, bool force, tStatus& status, u32 extension);
void flush(const tMapRef& map, u32 id, bool force, tStatus& status, u32 extension);
void refresh(const tMapRef& map, u32 id, tStatus& status, u32 extension);
void getRegisterFormat(const tMapDesc& desc, u32 id, u32& count, FieldType* types, u64* masks, tStatus& status);
// The map's own registers only; the caller walks its members after.
void flushRegMap(const tMapRef& map, bool force, tStatus& status);
void refreshRegMap(const tMapRef& map, tStatus& status);
void markDirtyRegMap(const tMapRef& map);
void reinitialize(const tMapRef& map, const tWindow& window);
// The identifier's entry, or null.
const tIdDesc* find(const tMapDesc& desc, u32 id);
}  // namespace table

// A typed register record with a cached value: its map reaches the accessor; the generated field
// accessors derive from it. Reading and writing exist by the register's access.
template <typename TMap, typename TValue, u32 kWidth, bool kReadable, bool kWritable, u64 kClear>
class tTypedRecord : public tCachedRecord<TValue> {
public:
    static constexpr TValue kSelfClearing = static_cast<TValue>(kClear);
    TMap* owner;

    void flush(tStatus& status, bool force)
        requires kWritable
    {
        flushRecord<kWidth>(*this, owner->accessor, kSelfClearing, force, status);
    }
    void refresh(tStatus& status)
        requires kReadable
    {
        refreshRecord<kWidth>(*this, owner->accessor, status);
    }
    TValue readRegister(tStatus& status)
        requires kReadable
    {
        refresh(status);
        return this->value;
    }
};

// A typed register record without a cached value: every access goes to the hardware. kAsIs: a failed
// read gives what the accessor returned rather than all ones.
template <typename TMap, typename TValue, u32 kWidth, bool kReadable, bool kWritable, bool kAsIs>
class tTypedDirectRecord : public tDirectRecord {
public:
    static constexpr TValue kSelfClearing = 0;
    TMap* owner;

    TValue readRegister(tStatus& status)
        requires kReadable
    {
        if constexpr (kAsIs) {
            if (status.isFatal()) return static_cast<TValue>(widthMask(kWidth));
            if (!inWindow) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
                return static_cast<TValue>(widthMask(kWidth));
            }
            return static_cast<TValue>(busRead<kWidth>(owner->accessor, address, status));
        } else {
            return static_cast<TValue>(directRead<kWidth>(*this, owner->accessor, status));
        }
    }
    void writeRegister(TValue registerValue, tStatus& status)
        requires kWritable
    {
        directWrite<kWidth>(*this, owner->accessor, registerValue, status);
    }
};

// What every generated leaf map has in common: its accessor and window, and the fifteen operations
// over its table. TDerived gives kTable, kDefaultName, recordOf and the widths it reads and writes;
// a map with members hides the whole-map operations, the registration and the slot walk with its own.
template <typename TDerived, typename TAccessor>
class tTableMap : public DynamicAccessInterfaceBase<tStatus> {
public:
    using AccessorType = TAccessor;
    TAccessor* accessor;
    u32 baseAddress;
    u32 windowOffset;
    u32 windowSize;

    tTableMap(const tTableMap&) = delete;
    tTableMap& operator=(const tTableMap&) = delete;

    // A new window, then the state reinitialize gives.
    void place(const tWindow& window) {
        baseAddress = window.baseAddress;
        windowOffset = window.windowOffset;
        windowSize = window.windowSize;
        this->reinitialize();
    }
    tWindow window() const { return tWindow{baseAddress, windowOffset, windowSize}; }

    void get(u32 id, u64& value, tStatus& status, u32 extension) override {
        table::get(tableRef(), id, value, status, extension);
    }
    void set(u32 id, u64 value, tStatus& status, u32 extension) override {
        table::set(tableRef(), id, value, status, extension);
    }
    void read(u32 id, u64& value, tStatus& status, u32 extension) override {
        table::read(tableRef(), id, value, status, extension);
    }
    void write(u32 id, u64 value, bool force, tStatus& status, u32 extension) override {
        table::write(tableRef(), id, value, force, status, extension);
    }
    void flush(u32 id, bool force, tStatus& status, u32 extension) override {
        table::flush(tableRef(), id, force, status, extension);
    }
    void refresh(u32 id, tStatus& status, u32 extension) override {
        table::refresh(tableRef(), id, status, extension);
    }
    void getRegisterFormat(u32 id, u32& count, FieldType* types, u64* masks, tStatus& status) const override {
        table::getRegisterFormat(TDerived::kTable, id, count, types, masks, status);
    }
    void flushRegMap(bool force, tStatus& status) override {
        if (status.isFatal()) return;
        table::flushRegMap(tableRef(), force, status);
    }
    void refreshRegMap(tStatus& status) override {
        if (status.isFatal()) return;
        table::refreshRegMap(tableRef(), status);
    }
    void markDirtyRegMap() override { table::markDirtyRegMap(tableRef()); }
    const char* getVersion() const override { return TDerived::kTable.version; }
    const char* getOldestCompatibleVersion() const override { return TDerived::kTable.oldest; }
    // Reset values, dirty flags as at start, addresses and window flags from the window fields.
    void reinitialize() override { table::reinitialize(tableRef(), window()); }

    // Adds the map under name (its default name when null) unless childrenOnly.
    void addToDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                         bool childrenOnly = false) {
        if (status.isFatal()) return;
        if (!childrenOnly) registry.add(name != nullptr ? name : TDerived::kDefaultName, *this, status);
    }
    // The same with remove, on a fresh status merged into the caller's.
    void removeFromDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                              bool childrenOnly = false) {
        const char* own = name != nullptr ? name : TDerived::kDefaultName;
        if (!childrenOnly) runStep(status, [&](tStatus& local) { registry.remove(own, local); });
    }
    // Visits every accessor pointer of the tree.
    template <typename TVisit>
    void forEachAccessorSlot(TVisit&& visit) {
        visit(accessor);
    }

protected:
    tTableMap(TAccessor* mapAccessor, const tWindow& window)
        : accessor(mapAccessor),
          baseAddress(window.baseAddress),
          windowOffset(window.windowOffset),
          windowSize(window.windowSize) {}
    ~tTableMap() override = default;

    // The map as the shared engine sees it.
    tMapRef tableRef() {
        return tMapRef{TDerived::kTable, static_cast<TDerived*>(this), &TDerived::recordOf,
                       tBusOpsOf<TAccessor, TDerived::kReadWidths, TDerived::kWriteWidths>::kOps, accessor};
    }
};

}  // namespace arm
