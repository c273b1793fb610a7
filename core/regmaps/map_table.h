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
class tMapNode;

struct tMapRef {
    const tMapDesc& desc;
    tMapNode* map;
    void* (*record)(tMapNode* map, u32 reg, u32 element);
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
// Points every record of the map at the map.
void bindRecords(const tMapRef& map);
// The identifier's entry, or null.
const tIdDesc* find(const tMapDesc& desc, u32 id);
}  // namespace table

// What every generated map offers as the member of another: its window, its registration, and the
// place operation a parent's reinitialize uses. Registration is virtual so that a parent's walk over its
// members is one piece of shared code.
class tMapNode : public DynamicAccessInterfaceBase<tStatus> {
public:
    u32 baseAddress;
    u32 windowOffset;
    u32 windowSize;

    tMapNode(const tMapNode&) = delete;
    tMapNode& operator=(const tMapNode&) = delete;

    // Adds the map under name (its default name when null) unless childrenOnly, then its members.
    virtual void addToDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                                 bool childrenOnly = false) = 0;
    // The same with remove, on a fresh status merged into the caller's.
    virtual void removeFromDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                                      bool childrenOnly = false) = 0;

    // The map's members in declaration order and its bus-name buffers (a map with members answers).
    virtual tMapNode* memberAt(u32 index) {
        (void)index;
        return nullptr;
    }
    virtual tNameBuffer* busNameAt(u32 index) {
        (void)index;
        return nullptr;
    }

    // A new window, then the state reinitialize gives.
    void place(const tWindow& window) {
        baseAddress = window.baseAddress;
        windowOffset = window.windowOffset;
        windowSize = window.windowSize;
        this->reinitialize();
    }
    tWindow window() const { return tWindow{baseAddress, windowOffset, windowSize}; }

protected:
    explicit tMapNode(const tWindow& window)
        : baseAddress(window.baseAddress), windowOffset(window.windowOffset), windowSize(window.windowSize) {}
    ~tMapNode() override = default;
};

// A map node over one accessor family.
template <typename TAccessor>
class tMapFrame : public tMapNode {
public:
    using AccessorType = TAccessor;
    TAccessor* accessor;

protected:
    tMapFrame(TAccessor* mapAccessor, const tWindow& window) : tMapNode(window), accessor(mapAccessor) {}
    ~tMapFrame() override = default;
};

// The member maps of a map, as constant data: where each sits in the parent's window, the name part it
// registers under, and the order and error handling of the registration.
struct tMemberDesc {
    u32 offset;
    u32 size;
    const char* suffix;  // "<window>_<map default name>"
};
// One registration step: the map itself, its bus names (composed, not registered), or member index.
constexpr u8 kStepSelf = 0u, kStepBusNames = 1u, kStepMember = 2u;
struct tStepDesc {
    u8 kind;
    u8 member;
};
struct tMembersDesc {
    const char* defaultName;
    const tMemberDesc* members;
    const tStepDesc* steps;
    const char* const* busSuffixes;  // texts composed into the bus-name buffers, in order
    tWindow (*place)(const tWindow& parent, u32 memberOffset, u32 memberSize);
    u8 memberCount;
    u8 stepCount;
    u8 busNameCount;
    bool rollback;  // a failed step removes again what the call added
};

namespace members {
// Each member in order (the map's memberAt), on a fresh status merged into the caller's.
void flushRegMap(const tMembersDesc& desc, tMapNode& map, bool force, tStatus& status);
void refreshRegMap(const tMembersDesc& desc, tMapNode& map, tStatus& status);
void markDirtyRegMap(const tMembersDesc& desc, tMapNode& map);
// Each member's window from the parent's by the map's placement rule, then its reinitialize.
void place(const tMembersDesc& desc, tMapNode& map, const tWindow& parent);
void addToDispatcher(const tMembersDesc& desc, tMapNode& map, IMapRegistry& registry, tStatus& status,
                     const char* name, bool childrenOnly);
void removeFromDispatcher(const tMembersDesc& desc, tMapNode& map, IMapRegistry& registry, tStatus& status,
                          const char* name, bool childrenOnly);
}  // namespace members

// Every member of a map over one accessor family gets the map's accessor, then its window.
template <typename TAccessor>
void placeMembers(const tMembersDesc& desc, tMapNode& map, TAccessor* accessor, const tWindow& window) {
    for (u32 i = 0; i < desc.memberCount; ++i) static_cast<tMapFrame<TAccessor>*>(map.memberAt(i))->accessor = accessor;
    members::place(desc, map, window);
}

// A map made only of member maps, once per accessor family: no registers of its own, every identifier
// refused, the rest walked over its members by its layout. The generated class gives memberAt (and
// busNameAt when it composes bus names).
template <typename TAccessor>
class tCompositeMap : public tMapFrame<TAccessor> {
public:
    void get(u32, u64& value, tStatus& status, u32) override {
        if (status.isFatal()) return;
        value = 0;
        refuseId(status);
    }
    void set(u32, u64, tStatus& status, u32) override {
        if (status.isNotFatal()) refuseId(status);
    }
    void read(u32, u64& value, tStatus& status, u32) override {
        if (status.isFatal()) return;
        value = 0;
        refuseId(status);
    }
    void write(u32, u64, bool, tStatus& status, u32) override {
        if (status.isNotFatal()) refuseId(status);
    }
    void flush(u32, bool, tStatus& status, u32) override {
        if (status.isNotFatal()) refuseId(status);
    }
    void refresh(u32, tStatus& status, u32) override {
        if (status.isNotFatal()) refuseId(status);
    }
    void getRegisterFormat(u32, u32& count, FieldType*, u64*, tStatus& status) const override {
        if (status.isNotFatal()) refuseFormat(count, status);
    }
    void flushRegMap(bool force, tStatus& status) override {
        if (status.isFatal()) return;
        members::flushRegMap(layout_, *this, force, status);
    }
    void refreshRegMap(tStatus& status) override {
        if (status.isFatal()) return;
        members::refreshRegMap(layout_, *this, status);
    }
    void markDirtyRegMap() override { members::markDirtyRegMap(layout_, *this); }
    const char* getVersion() const override { return ""; }
    const char* getOldestCompatibleVersion() const override { return ""; }
    void reinitialize() override { placeMembers(layout_, *this, this->accessor, this->window()); }
    void addToDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                         bool childrenOnly = false) override {
        members::addToDispatcher(layout_, *this, registry, status, name, childrenOnly);
    }
    void removeFromDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                              bool childrenOnly = false) override {
        members::removeFromDispatcher(layout_, *this, registry, status, name, childrenOnly);
    }

protected:
    tCompositeMap(TAccessor* mapAccessor, const tWindow& window, const tMembersDesc& layout)
        : tMapFrame<TAccessor>(mapAccessor, window), layout_(layout) {}
    ~tCompositeMap() override = default;

    // The start state, once the members exist (one call, not inlined into every constructor).
    [[gnu::noinline]] void start() { this->reinitialize(); }

private:
    const tMembersDesc& layout_;
};

// The typed accessors of one field, one row per field in a generated record class: Record is the
// class, T the field's type, then its name, mask, lowest bit and kind. A cached record offers read (the
// register refreshed first), get, set (the cache only) and write (set, then flush) by the field's
// layouts; a record without a cached value reads and writes the hardware each time, a field write
// sending only its own bits.
#define ARM_FIELD_READ_(T, Name, mask, lsb, kind)                                                   \
    T read##Name(nQOAPALS100::tStatus& status) {                                                 \
        this->refresh(status);                                                                   \
        return static_cast<T>(arm::fieldGet(this->value, mask, lsb, kind));                      \
    }
#define ARM_FIELD_GET_(T, Name, mask, lsb, kind) \
    T get##Name() const { return static_cast<T>(arm::fieldGet(this->value, mask, lsb, kind)); }
#define ARM_FIELD_SET_(Record, T, Name, mask, lsb, kind)                                              \
    Record& set##Name(T fieldValue) {                                                               \
        this->store(arm::fieldInsert(this->value, mask, lsb, kind, static_cast<u64>(fieldValue)));   \
        return *this;                                                                               \
    }                                                                                               \
    Record& write##Name(T fieldValue, nQOAPALS100::tStatus& status, bool force = false) {           \
        if (status.isNotFatal()) {                                                                  \
            set##Name(fieldValue);                                                                  \
            this->flush(status, force);                                                             \
        }                                                                                           \
        return *this;                                                                               \
    }
#define ARM_FIELD_RW(Record, T, Name, mask, lsb, kind) \
    ARM_FIELD_READ_(T, Name, mask, lsb, kind)          \
    ARM_FIELD_GET_(T, Name, mask, lsb, kind)           \
    ARM_FIELD_SET_(Record, T, Name, mask, lsb, kind)
#define ARM_FIELD_RO(Record, T, Name, mask, lsb, kind) \
    ARM_FIELD_READ_(T, Name, mask, lsb, kind)          \
    ARM_FIELD_GET_(T, Name, mask, lsb, kind)
#define ARM_FIELD_WO(Record, T, Name, mask, lsb, kind) \
    ARM_FIELD_GET_(T, Name, mask, lsb, kind)           \
    ARM_FIELD_SET_(Record, T, Name, mask, lsb, kind)
#define ARM_FIELD_KEPT(Record, T, Name, mask, lsb, kind) ARM_FIELD_GET_(T, Name, mask, lsb, kind)
#define ARM_DIRECT_R(width, T, Name, mask, lsb, kind)                                  \
    T read##Name(nQOAPALS100::tStatus& status) {                                    \
        return static_cast<T>(arm::fieldGet(this->readRegister(status), mask, lsb, kind)); \
    }
#define ARM_DIRECT_W(width, T, Name, mask, lsb, kind)                                                    \
    void write##Name(T fieldValue, nQOAPALS100::tStatus& status) {                                    \
        arm::directWrite<width>(*this, this->map()->accessor,                                         \
                                arm::fieldOnly(mask, lsb, kind, static_cast<u64>(fieldValue)), status); \
    }
#define ARM_DIRECT_RW(width, T, Name, mask, lsb, kind) \
    ARM_DIRECT_R(width, T, Name, mask, lsb, kind)      \
    ARM_DIRECT_W(width, T, Name, mask, lsb, kind)

// A record that knows its map, so that its typed accessors reach the accessor; table::bindRecords
// sets it when the map is built.
template <typename TBase>
class tOwnedRecord : public TBase {
public:
    tMapNode* owner;
};

// A typed register record with a cached value: its map reaches the accessor; the generated field
// accessors derive from it. Reading and writing exist by the register's access.
template <typename TMap, typename TValue, u32 kWidth, bool kReadable, bool kWritable, u64 kClear>
class tTypedRecord : public tOwnedRecord<tCachedRecord<TValue>> {
public:
    static constexpr TValue kSelfClearing = static_cast<TValue>(kClear);
    TMap* map() const { return static_cast<TMap*>(this->owner); }

    void flush(tStatus& status, bool force)
        requires kWritable
    {
        flushRecord<kWidth>(*this, map()->accessor, kSelfClearing, force, status);
    }
    void refresh(tStatus& status)
        requires kReadable
    {
        refreshRecord<kWidth>(*this, map()->accessor, status);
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
class tTypedDirectRecord : public tOwnedRecord<tDirectRecord> {
public:
    static constexpr TValue kSelfClearing = 0;
    TMap* map() const { return static_cast<TMap*>(this->owner); }

    TValue readRegister(tStatus& status)
        requires kReadable
    {
        if constexpr (kAsIs) {
            if (status.isFatal()) return static_cast<TValue>(widthMask(kWidth));
            if (!inWindow) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
                return static_cast<TValue>(widthMask(kWidth));
            }
            return static_cast<TValue>(busRead<kWidth>(map()->accessor, address, status));
        } else {
            return static_cast<TValue>(directRead<kWidth>(*this, map()->accessor, status));
        }
    }
    void writeRegister(TValue registerValue, tStatus& status)
        requires kWritable
    {
        directWrite<kWidth>(*this, map()->accessor, registerValue, status);
    }
};

// What the operations of a leaf map need of its class: the table, the way to its records, the bus
// operations of its accessor family and widths, and its default registration name.
struct tLeafType {
    const tMapDesc& table;
    void* (*record)(tMapNode* map, u32 reg, u32 element);
    const tBusOps& bus;
    const char* defaultName;
    const tMembersDesc* members;  // null: no member maps
};

// The fifteen operations of a leaf map over its table, once per accessor family: each map object
// points at its class's tLeafType. A map with members overrides the whole-map operations, the
// registration and reinitialize with walks that take its members after its own registers.
template <typename TAccessor>
class tLeafMap : public tMapFrame<TAccessor> {
public:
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
        table::getRegisterFormat(type_.table, id, count, types, masks, status);
    }
    // The map's own registers, then its members in order.
    void flushRegMap(bool force, tStatus& status) override {
        if (status.isFatal()) return;
        table::flushRegMap(tableRef(), force, status);
        if (type_.members != nullptr) members::flushRegMap(*type_.members, *this, force, status);
    }
    void refreshRegMap(tStatus& status) override {
        if (status.isFatal()) return;
        table::refreshRegMap(tableRef(), status);
        if (type_.members != nullptr) members::refreshRegMap(*type_.members, *this, status);
    }
    void markDirtyRegMap() override {
        table::markDirtyRegMap(tableRef());
        if (type_.members != nullptr) members::markDirtyRegMap(*type_.members, *this);
    }
    const char* getVersion() const override { return type_.table.version; }
    const char* getOldestCompatibleVersion() const override { return type_.table.oldest; }
    // Reset values, dirty flags as at start, addresses and window flags from the window fields; then
    // the members' windows.
    void reinitialize() override {
        const tWindow window = this->window();
        table::reinitialize(tableRef(), window);
        if (type_.members != nullptr) placeMembers(*type_.members, *this, this->accessor, window);
    }

    void addToDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                         bool childrenOnly = false) override {
        if (type_.members != nullptr) {
            members::addToDispatcher(*type_.members, *this, registry, status, name, childrenOnly);
            return;
        }
        if (status.isFatal()) return;
        if (!childrenOnly) registry.add(name != nullptr ? name : type_.defaultName, *this, status);
    }
    void removeFromDispatcher(IMapRegistry& registry, tStatus& status, const char* name = nullptr,
                              bool childrenOnly = false) override {
        if (type_.members != nullptr) {
            members::removeFromDispatcher(*type_.members, *this, registry, status, name, childrenOnly);
            return;
        }
        const char* own = name != nullptr ? name : type_.defaultName;
        if (!childrenOnly) runStep(status, [&](tStatus& local) { registry.remove(own, local); });
    }

protected:
    tLeafMap(TAccessor* mapAccessor, const tWindow& window, const tLeafType& type)
        : tMapFrame<TAccessor>(mapAccessor, window), type_(type) {}
    ~tLeafMap() override = default;

    // The map as the shared engine sees it.
    tMapRef tableRef() { return tMapRef{type_.table, this, type_.record, type_.bus, this->accessor}; }
    // Binds the records to the map, then its start state; the generated constructor calls it once its
    // records (and members) exist. One copy per accessor family, not inlined into every constructor.
    [[gnu::noinline]] void start() {
        table::bindRecords(tableRef());
        this->reinitialize();
    }

private:
    const tLeafType& type_;
};

// A generated leaf map class: TDerived gives kTable, kDefaultName, recordOf, the widths it reads and
// writes, and kMemberLayout (its members' layout, or null).
template <typename TDerived, typename TAccessor>
class tTableMap : public tLeafMap<TAccessor> {
public:
    // Visits every accessor pointer of the tree.
    template <typename TVisit>
    void forEachAccessorSlot(TVisit&& visit) {
        visit(this->accessor);
    }

protected:
    tTableMap(TAccessor* mapAccessor, const tWindow& window) : tLeafMap<TAccessor>(mapAccessor, window, kType) {}
    ~tTableMap() override = default;

private:
    static constexpr tLeafType kType{TDerived::kTable, &TDerived::recordOf,
                                     tBusOpsOf<TAccessor, TDerived::kReadWidths, TDerived::kWriteWidths>::kOps,
                                     TDerived::kDefaultName, TDerived::kMemberLayout};
};

}  // namespace arm
