#include "core/regmaps/map_table.h"

namespace arm {
namespace {

using tRecord32 = tCachedRecord<u32>;
using tRecord64 = tCachedRecord<u64>;

// Registers up to 32 bits keep their value in a u32 record, 64-bit ones in a u64 record.
bool wide(const tRegisterDesc& reg) {
    return reg.width > 32;
}
bool cached(const tRegisterDesc& reg) {
    return (reg.flags & kRegCached) != 0;
}

template <typename TValue>
void flushCached(tCachedRecord<TValue>& record, const tMapRef& map, const tRegisterDesc& reg, bool force,
                 tStatus& status) {
    if (status.isFatal()) return;
    if (!force && !record.dirty) return;
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    map.bus.write(map.accessor, reg.width, record.address, record.value, status);
    if (status.isFatal()) return;
    record.value = static_cast<TValue>(record.value & ~static_cast<TValue>(reg.selfClearing));
    record.dirty = false;
}

template <typename TValue>
void refreshCached(tCachedRecord<TValue>& record, const tMapRef& map, const tRegisterDesc& reg, tStatus& status) {
    if (status.isFatal()) return;
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    const u64 value = map.bus.read(map.accessor, reg.width, record.address, status);
    if (status.isFatal()) return;
    record.value = static_cast<TValue>(value);
    record.dirty = false;
}

// The cached record of a register element, by its value type.
struct tCachedRef {
    void* record;
    bool wide;

    u64 value() const {
        return wide ? static_cast<tRecord64*>(record)->value : static_cast<tRecord32*>(record)->value;
    }
    void store(u64 value) const {
        if (wide)
            static_cast<tRecord64*>(record)->store(value);
        else
            static_cast<tRecord32*>(record)->store(static_cast<u32>(value));
    }
    void flush(const tMapRef& map, const tRegisterDesc& reg, bool force, tStatus& status) const {
        if (wide)
            flushCached(*static_cast<tRecord64*>(record), map, reg, force, status);
        else
            flushCached(*static_cast<tRecord32*>(record), map, reg, force, status);
    }
    void refresh(const tMapRef& map, const tRegisterDesc& reg, tStatus& status) const {
        if (wide)
            refreshCached(*static_cast<tRecord64*>(record), map, reg, status);
        else
            refreshCached(*static_cast<tRecord32*>(record), map, reg, status);
    }
    void markDirty() const {
        if (wide)
            static_cast<tRecord64*>(record)->dirty = true;
        else
            static_cast<tRecord32*>(record)->dirty = true;
    }
};

// Outside the window (or on a failed status) all ones of the width, as an absent device reads; a
// failed access gives all ones too unless the map keeps what the accessor returned.
u64 readDirect(const tDirectRecord& record, const tMapRef& map, const tRegisterDesc& reg, tStatus& status) {
    if (status.isFatal()) return widthMask(reg.width);
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return widthMask(reg.width);
    }
    const u64 value = map.bus.read(map.accessor, reg.width, record.address, status);
    if ((map.desc.flags & kMapDirectAsIs) != 0) return value;
    return status.isFatal() ? widthMask(reg.width) : value;
}

void writeDirect(const tDirectRecord& record, const tMapRef& map, const tRegisterDesc& reg, u64 value,
                 tStatus& status) {
    if (status.isFatal()) return;
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    map.bus.write(map.accessor, reg.width, record.address, value, status);
}

// The entry of id when it accepts op, with its register and the record of the element extension names.
struct tTarget {
    const tIdDesc* entry = nullptr;
    const tRegisterDesc* reg = nullptr;
    void* record = nullptr;

    bool whole() const { return entry->field == kWholeRegister; }
    tCachedRef cachedRecord() const { return tCachedRef{record, wide(*reg)}; }
    const tDirectRecord& directRecord() const { return *static_cast<const tDirectRecord*>(record); }
};

// False when nothing answers (the caller refuses the identifier) or when the element index is past
// the array (refused here with -52006).
bool locate(const tMapRef& map, u32 id, u8 op, u32 extension, tStatus& status, tTarget& target, bool& found) {
    found = false;
    const tIdDesc* entry = table::find(map.desc, id);
    if (entry == nullptr || (entry->ops & op) == 0) return false;
    found = true;
    const tRegisterDesc& reg = map.desc.registers[entry->reg];
    u32 element = 0;
    if (reg.count != 0) {
        if (extension >= reg.count) {
            refuseIndex(status);
            return false;
        }
        element = extension;
    }
    target.entry = entry;
    target.reg = &reg;
    target.record = map.record(map.map, entry->reg, element);
    return true;
}

u64 extract(const tMapDesc& desc, const tTarget& target, u64 value) {
    if (target.whole()) return value;
    const tFieldDesc& field = desc.fields[target.entry->field];
    return fieldGet(value, field.mask, field.shift, static_cast<tFieldKind>(field.kind));
}

u64 insert(const tMapDesc& desc, const tTarget& target, u64 old, u64 value) {
    if (target.whole()) return value & widthMask(target.reg->width);
    const tFieldDesc& field = desc.fields[target.entry->field];
    return fieldInsert<u64>(old, field.mask, field.shift, static_cast<tFieldKind>(field.kind), value);
}

u32 registerSelector(const tMapDesc& desc, u32 id) {
    return (desc.flags & kMapFlushById) != 0 ? reduceAccessId(id) : reduceRegisterId(id);
}

template <typename TVisit>
void forEachRecord(const tMapRef& map, const tRegisterDesc& reg, u32 index, TVisit&& visit) {
    const u32 count = reg.count != 0 ? reg.count : 1u;
    for (u32 i = 0; i < count; ++i) visit(map.record(map.map, index, i), i);
}

}  // namespace

namespace table {

const tIdDesc* find(const tMapDesc& desc, u32 id) {
    u32 low = 0;
    u32 high = desc.idCount;
    while (low < high) {
        const u32 middle = low + (high - low) / 2;
        const u32 key = desc.ids[middle].id;
        if (key == id) return &desc.ids[middle];
        if (key < id)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

void get(const tMapRef& map, u32 id, u64& value, tStatus& status, u32 extension) {
    if (status.isFatal()) return;
    tTarget target;
    bool found = false;
    if (locate(map, reduceAccessId(id), kOpGet, extension, status, target, found)) {
        value = extract(map.desc, target, target.cachedRecord().value());
        return;
    }
    if (found) return;
    value = 0;
    refuseId(status);
}

void set(const tMapRef& map, u32 id, u64 value, tStatus& status, u32 extension) {
    if (status.isFatal()) return;
    tTarget target;
    bool found = false;
    if (locate(map, reduceAccessId(id), kOpSet, extension, status, target, found)) {
        const tCachedRef record = target.cachedRecord();
        record.store(insert(map.desc, target, record.value(), value));
        return;
    }
    if (found) return;
    refuseId(status);
}

void read(const tMapRef& map, u32 id, u64& value, tStatus& status, u32 extension) {
    if (status.isFatal()) return;
    tTarget target;
    bool found = false;
    if (locate(map, reduceAccessId(id), kOpRead, extension, status, target, found)) {
        if (cached(*target.reg)) {
            const tCachedRef record = target.cachedRecord();
            record.refresh(map, *target.reg, status);
            value = extract(map.desc, target, record.value());
        } else {
            value = extract(map.desc, target, readDirect(target.directRecord(), map, *target.reg, status));
        }
        return;
    }
    if (found) return;
    value = 0;
    refuseId(status);
}

void write(const tMapRef& map, u32 id, u64 value, bool force, tStatus& status, u32 extension) {
    if (status.isFatal()) return;
    tTarget target;
    bool found = false;
    if (locate(map, reduceAccessId(id), kOpWrite, extension, status, target, found)) {
        if (cached(*target.reg)) {
            const tCachedRef record = target.cachedRecord();
            record.store(insert(map.desc, target, record.value(), value));
            record.flush(map, *target.reg, force, status);
        } else {
            // Without a cached value a field write sends its own bits alone.
            writeDirect(target.directRecord(), map, *target.reg, insert(map.desc, target, 0, value), status);
        }
        return;
    }
    if (found) return;
    refuseId(status);
}

void flush(const tMapRef& map, u32 id, bool force, tStatus& status, u32 extension) {
    if (status.isFatal()) return;
    tTarget target;
    bool found = false;
    if (locate(map, registerSelector(map.desc, id), kOpFlush, extension, status, target, found)) {
        // A register without a cached value has nothing to flush.
        if (cached(*target.reg)) target.cachedRecord().flush(map, *target.reg, force, status);
        return;
    }
    if (found) return;
    refuseId(status);
}

void refresh(const tMapRef& map, u32 id, tStatus& status, u32 extension) {
    if (status.isFatal()) return;
    tTarget target;
    bool found = false;
    if (locate(map, registerSelector(map.desc, id), kOpRefresh, extension, status, target, found)) {
        target.cachedRecord().refresh(map, *target.reg, status);
        return;
    }
    if (found) return;
    refuseId(status);
}

void getRegisterFormat(const tMapDesc& desc, u32 id, u32& count, FieldType* types, u64* masks, tStatus& status) {
    if (status.isFatal()) return;
    const tIdDesc* entry = find(desc, reduceRegisterId(id));
    if (entry != nullptr && (entry->ops & kOpFormat) != 0) {
        reportFormat(entry->formatCount != 0 ? desc.formatFields + entry->formatFirst : nullptr, entry->formatCount,
                     count, types, masks, status);
        return;
    }
    refuseFormat(count, status);
}

void flushRegMap(const tMapRef& map, bool force, tStatus& status) {
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        if (!cached(reg) || (reg.flags & kRegWritable) == 0) continue;
        forEachRecord(map, reg, r, [&](void* record, u32) {
            runStep(status, [&](tStatus& local) { tCachedRef{record, wide(reg)}.flush(map, reg, force, local); });
        });
    }
}

void refreshRegMap(const tMapRef& map, tStatus& status) {
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        if (!cached(reg) || (reg.flags & kRegReadable) == 0) continue;
        forEachRecord(map, reg, r, [&](void* record, u32) {
            runStep(status, [&](tStatus& local) { tCachedRef{record, wide(reg)}.refresh(map, reg, local); });
        });
    }
}

void markDirtyRegMap(const tMapRef& map) {
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        if (!cached(reg)) continue;
        forEachRecord(map, reg, r, [&](void* record, u32) { tCachedRef{record, wide(reg)}.markDirty(); });
    }
}

void reinitialize(const tMapRef& map, const tWindow& window) {
    const bool dirty = (map.desc.flags & kMapStartDirty) != 0;
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        forEachRecord(map, reg, r, [&](void* record, u32 element) {
            const u32 offset = reg.offset + element * reg.stride;
            if (!cached(reg))
                static_cast<tDirectRecord*>(record)->reset(window, offset);
            else if (wide(reg))
                static_cast<tRecord64*>(record)->reset(window, offset, reg.reset, dirty);
            else
                static_cast<tRecord32*>(record)->reset(window, offset, static_cast<u32>(reg.reset), dirty);
        });
    }
}

}  // namespace table
}  // namespace arm
