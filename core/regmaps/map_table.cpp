/*
 * Runs every generated map's operations from its constant description: an identifier is looked up
 * by binary search in the sorted id table, resolved to one register element's record through
 * map.record, and acted on through cached records (value plus dirty flag) or direct records that
 * go to map.bus each time. Cached registers change only the record on get and set; read, write,
 * flush and refresh move values between record and bus. The whole-map walks visit every element of
 * every register, and reinitialize gives each record its window-relative offset. The members
 * namespace walks member maps in declaration order and registers them in step order, optionally
 * undoing a failed registration.
 */
#include "core/regmaps/map_table.h"

namespace arm {
namespace {

using tRecord32 = tCachedRecord<u32>;
using tRecord64 = tCachedRecord<u64>;

// The records a map's recordOf gives are its typed records, seen as their owned base.
template <typename TBase>
TBase* as(void* record) {
    // The cast does no check, so TBase must match how the record was built: tDirectRecord when the
    // register is not cached, otherwise tRecord64 or tRecord32 by wide.
    return static_cast<tOwnedRecord<TBase>*>(record);
}

// Registers up to 32 bits keep their value in a u32 record, 64-bit ones in a u64 record.
bool wide(const tRegisterDesc& reg) {
    // For example, width 32 gives false and a u32 record; width 64 gives true and a u64 record.
    return reg.width > 32;
}
bool cached(const tRegisterDesc& reg) {
    return (reg.flags & kRegCached) != 0;
}

// Writes only when forced or dirty; a record outside the window is refused with not found and
// stays dirty, and a failed bus write also leaves it dirty.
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
    // The cache then matches the register once its self-clearing bits drop, e.g. value 0x13 with
    // selfClearing 0x01 leaves 0x12.
    record.value = static_cast<TValue>(record.value & ~static_cast<TValue>(reg.selfClearing));
    record.dirty = false;
}

// A failed read leaves both the cached value and the dirty flag as they were.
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
    // A successful refresh overwrites any value set but not yet flushed and clears dirty, so that
    // pending change is lost.
    record.dirty = false;
}

// The cached record of a register element, by its value type.
struct tCachedRef {
    // An untyped record pointer whose wide must equal wide(reg) of its register, as every
    // construction here takes it from wide.
    void* record;
    bool wide;

    u64 value() const {
        return wide ? as<tRecord64>(record)->value : as<tRecord32>(record)->value;
    }
    void store(u64 value) const {
        if (wide)
            as<tRecord64>(record)->store(value);
        else
            as<tRecord32>(record)->store(static_cast<u32>(value));
    }
    void flush(const tMapRef& map, const tRegisterDesc& reg, bool force, tStatus& status) const {
        if (wide)
            flushCached(*as<tRecord64>(record), map, reg, force, status);
        else
            flushCached(*as<tRecord32>(record), map, reg, force, status);
    }
    void refresh(const tMapRef& map, const tRegisterDesc& reg, tStatus& status) const {
        if (wide)
            refreshCached(*as<tRecord64>(record), map, reg, status);
        else
            refreshCached(*as<tRecord32>(record), map, reg, status);
    }
    void markDirty() const {
        if (wide)
            as<tRecord64>(record)->dirty = true;
        else
            as<tRecord32>(record)->dirty = true;
    }
};

// Outside the window (or on a failed status) all ones of the width, as an absent device reads; a
// failed access gives all ones too unless the map keeps what the accessor returned.
u64 readDirect(const tDirectRecord& record, const tMapRef& map, const tRegisterDesc& reg, tStatus& status) {
    // For example, width 16 gives 0xFFFF on either refusal.
    if (status.isFatal()) return widthMask(reg.width);
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return widthMask(reg.width);
    }
    const u64 value = map.bus.read(map.accessor, reg.width, record.address, status);
    // With kMapDirectAsIs the accessor's value is returned even when the read left status fatal.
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
    // No cache and no self-clearing handling: the value goes to the bus as given.
    map.bus.write(map.accessor, reg.width, record.address, value, status);
}

// The entry of id when it accepts op, with its register and the record of the element extension names.
struct tTarget {
    const tIdDesc* entry = nullptr;
    const tRegisterDesc* reg = nullptr;
    void* record = nullptr;

    bool whole() const { return entry->field == kWholeRegister; }
    tCachedRef cachedRecord() const { return tCachedRef{record, wide(*reg)}; }
    const tDirectRecord& directRecord() const { return *as<tDirectRecord>(record); }
};

// False when nothing answers (the caller refuses the identifier) or when the element index is past
// the array (refused here with -52006).
bool locate(const tMapRef& map, u32 id, u8 op, u32 extension, tStatus& status, tTarget& target, bool& found) {
    // found separates an identifier with no entry or without op (caller refuses the identifier)
    // from a known one whose index is bad (status already set by refuseIndex). A single register
    // (count 0) ignores extension and uses element 0; with count 4, extension 3 is accepted and 4
    // refused.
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
    // A whole-register view returns the register value unchanged; a field is pulled out by
    // fieldGet with its mask, shift and kind.
    if (target.whole()) return value;
    const tFieldDesc& field = desc.fields[target.entry->field];
    return fieldGet(value, field.mask, field.shift, static_cast<tFieldKind>(field.kind));
}

u64 insert(const tMapDesc& desc, const tTarget& target, u64 old, u64 value) {
    // A whole view is cut to the register's width, e.g. width 8 and value 0x1FF store 0xFF.
    if (target.whole()) return value & widthMask(target.reg->width);
    const tFieldDesc& field = desc.fields[target.entry->field];
    // The bits outside the field are kept from old.
    return fieldInsert<u64>(old, field.mask, field.shift, static_cast<tFieldKind>(field.kind), value);
}

u32 registerSelector(const tMapDesc& desc, u32 id) {
    // The reduction decides which identifiers can match: with kMapFlushById flush and refresh
    // reduce like the other operations, otherwise by reduceRegisterId.
    return (desc.flags & kMapFlushById) != 0 ? reduceAccessId(id) : reduceRegisterId(id);
}

template <typename TVisit>
void forEachRecord(const tMapRef& map, const tRegisterDesc& reg, u32 index, TVisit&& visit) {
    // count 0 is a single register, visited once as element 0.
    const u32 count = reg.count != 0 ? reg.count : 1u;
    for (u32 i = 0; i < count; ++i) visit(map.record(map.map, index, i), i);
}

}  // namespace

namespace table {

// Binary search over ids, which must be sorted ascending by id; idCount 0 returns null at once.
const tIdDesc* find(const tMapDesc& desc, u32 id) {
    u32 low = 0;
    u32 high = desc.idCount;
    while (low < high) {
        // low + (high - low) / 2 keeps the sum from overflowing u32.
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

// Answers from the cached value alone, with no bus access.
void get(const tMapRef& map, u32 id, u64& value, tStatus& status, u32 extension) {
    if (status.isFatal()) return;
    tTarget target;
    bool found = false;
    if (locate(map, reduceAccessId(id), kOpGet, extension, status, target, found)) {
        value = extract(map.desc, target, target.cachedRecord().value());
        return;
    }
    // A known identifier with a refused index leaves value untouched; only an unknown or refused
    // identifier zeroes it.
    if (found) return;
    value = 0;
    refuseId(status);
}

// Changes only the cached record through store; nothing reaches the bus until a write or flush.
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

// A cached register is refreshed first; if that fails the old cached value is still extracted. A
// direct read that fails extracts from all ones unless kMapDirectAsIs.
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

// For a cached register the field is merged into the cached value and then flushed; force writes
// even when the record is not dirty.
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

// Takes identifiers by registerSelector, so with kMapFlushById a field identifier selects its
// register.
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

// Like a read without a result: the cached value is replaced from the bus and dirty cleared.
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

// Always reduces by reduceRegisterId; an entry with formatCount 0 reports from a null field
// pointer.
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

// Skips registers that are not cached or not writable, then flushes every element of the rest;
// each flush runs through runStep on its own status merged into the caller's.
void flushRegMap(const tMapRef& map, bool force, tStatus& status) {
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        if (!cached(reg) || (reg.flags & kRegWritable) == 0) continue;
        forEachRecord(map, reg, r, [&](void* record, u32) {
            runStep(status, [&](tStatus& local) { tCachedRef{record, wide(reg)}.flush(map, reg, force, local); });
        });
    }
}

// Skips registers that are not cached or not readable; each element refreshes on its own step
// status.
void refreshRegMap(const tMapRef& map, tStatus& status) {
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        if (!cached(reg) || (reg.flags & kRegReadable) == 0) continue;
        forEachRecord(map, reg, r, [&](void* record, u32) {
            runStep(status, [&](tStatus& local) { tCachedRef{record, wide(reg)}.refresh(map, reg, local); });
        });
    }
}

// Marks read-only cached registers too; a later flushRegMap still writes only the writable ones.
void markDirtyRegMap(const tMapRef& map) {
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        if (!cached(reg)) continue;
        forEachRecord(map, reg, r, [&](void* record, u32) { tCachedRef{record, wide(reg)}.markDirty(); });
    }
}

// Each element's offset is reg.offset + element * stride, e.g. offset 0x100, stride 4, element 2
// gives 0x108. Cached records also take the reset value and start dirty when kMapStartDirty is
// set; direct records get only window and offset.
void reinitialize(const tMapRef& map, const tWindow& window) {
    const bool dirty = (map.desc.flags & kMapStartDirty) != 0;
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        forEachRecord(map, reg, r, [&](void* record, u32 element) {
            const u32 offset = reg.offset + element * reg.stride;
            if (!cached(reg))
                as<tDirectRecord>(record)->reset(window, offset);
            else if (wide(reg))
                as<tRecord64>(record)->reset(window, offset, reg.reset, dirty);
            else
                as<tRecord32>(record)->reset(window, offset, static_cast<u32>(reg.reset), dirty);
        });
    }
}

// Points every record's owner at the map so the typed accessors of records.h reach its accessor;
// it must run before those accessors are used.
void bindRecords(const tMapRef& map) {
    for (u32 r = 0; r < map.desc.registerCount; ++r) {
        const tRegisterDesc& reg = map.desc.registers[r];
        forEachRecord(map, reg, r, [&](void* record, u32) {
            if (!cached(reg))
                static_cast<tOwnedRecord<tDirectRecord>*>(record)->owner = map.map;
            else if (wide(reg))
                static_cast<tOwnedRecord<tRecord64>*>(record)->owner = map.map;
            else
                static_cast<tOwnedRecord<tRecord32>*>(record)->owner = map.map;
        });
    }
}

}  // namespace table

namespace members {

// memberAt must answer for every index below memberCount.
void flushRegMap(const tMembersDesc& desc, tMapNode& map, bool force, tStatus& status) {
    for (u32 i = 0; i < desc.memberCount; ++i)
        runStep(status, [&](tStatus& local) { map.memberAt(i)->flushRegMap(force, local); });
}

void refreshRegMap(const tMembersDesc& desc, tMapNode& map, tStatus& status) {
    for (u32 i = 0; i < desc.memberCount; ++i)
        runStep(status, [&](tStatus& local) { map.memberAt(i)->refreshRegMap(local); });
}

void markDirtyRegMap(const tMembersDesc& desc, tMapNode& map) {
    for (u32 i = 0; i < desc.memberCount; ++i) map.memberAt(i)->markDirtyRegMap();
}

// desc.place derives each member's window from the parent's; the member's place then reinitializes
// it.
void place(const tMembersDesc& desc, tMapNode& map, const tWindow& parent) {
    for (u32 i = 0; i < desc.memberCount; ++i) {
        const tMemberDesc& member = desc.members[i];
        map.memberAt(i)->place(desc.place(parent, member.offset, member.size));
    }
}

namespace {

// busNames is true on removal, so the bus-name buffers are composed again to name what was
// registered; an undo passes false and leaves them.
void removeStep(const tMembersDesc& desc, tMapNode& map, const tStepDesc& step, IMapRegistry& registry,
                tStatus& status, const char* own, bool childrenOnly, bool busNames) {
    switch (step.kind) {
        case kStepSelf:
            if (!childrenOnly) runStep(status, [&](tStatus& local) { registry.remove(own, local); });
            break;
        case kStepBusNames:
            // Composed again on removal, so the buffers name what was registered; an undo leaves them.
            if (!busNames) break;
            for (u32 b = 0; b < desc.busNameCount; ++b)
                runStep(status, [&](tStatus& local) { composeName(own, desc.busSuffixes[b], *map.busNameAt(b), local); });
            break;
        default:
            runStep(status, [&](tStatus& local) {
                tNameBuffer child;
                // A member whose name cannot be composed is skipped.
                if (composeName(own, desc.members[step.member].suffix, child, local))
                    map.memberAt(step.member)->removeFromDispatcher(registry, local, child.text, false);
            });
            break;
    }
}

// Removes the registrations of the first steps of an add; the caller's status keeps the failure.
void undoRegistration(const tMembersDesc& desc, tMapNode& map, IMapRegistry& registry, const char* own, u32 steps,
                      bool childrenOnly) {
    // Uses its own status, so failures while undoing never reach the caller. Only steps before the
    // failed one are undone: a failure at step 2 removes steps 0 and 1.
    tStatus status;
    for (u32 i = 0; i < steps && i < desc.stepCount; ++i)
        removeStep(desc, map, desc.steps[i], registry, status, own, childrenOnly, false);
}

}  // namespace

// A null name uses desc.defaultName, and steps run in desc.steps order.
void addToDispatcher(const tMembersDesc& desc, tMapNode& map, IMapRegistry& registry, tStatus& status,
                     const char* name, bool childrenOnly) {
    if (status.isFatal()) return;
    const char* own = name != nullptr ? name : desc.defaultName;
    for (u32 i = 0; i < desc.stepCount; ++i) {
        const tStepDesc& step = desc.steps[i];
        switch (step.kind) {
            case kStepSelf:
                if (!childrenOnly) registry.add(own, map, status);
                break;
            case kStepBusNames:
                for (u32 b = 0; b < desc.busNameCount; ++b) composeName(own, desc.busSuffixes[b], *map.busNameAt(b), status);
                continue;  // composing a name registers nothing to undo
            default: {
                tNameBuffer child;
                if (composeName(own, desc.members[step.member].suffix, child, status))
                    map.memberAt(step.member)->addToDispatcher(registry, status, child.text, false);
                break;
            }
        }
        // Without rollback a failure leaves earlier registrations in place and the loop goes on
        // through the remaining steps.
        if (desc.rollback && status.isFatal()) {
            undoRegistration(desc, map, registry, own, i, childrenOnly);
            return;
        }
    }
}

// No fatal check up front: every step is tried, each through removeStep.
void removeFromDispatcher(const tMembersDesc& desc, tMapNode& map, IMapRegistry& registry, tStatus& status,
                          const char* name, bool childrenOnly) {
    const char* own = name != nullptr ? name : desc.defaultName;
    for (u32 i = 0; i < desc.stepCount; ++i)
        removeStep(desc, map, desc.steps[i], registry, status, own, childrenOnly, true);
}

}  // namespace members
}  // namespace arm
