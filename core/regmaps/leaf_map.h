// A map with registers of its own: the operations over its table, once per accessor family, and the
// generated class's base.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/bus_ops.h"
#include "core/regmaps/map_desc.h"
#include "core/regmaps/map_node.h"
#include "core/regmaps/member_layout.h"
#include "core/regmaps/table_ops.h"

namespace arm {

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
