// A map made only of member maps.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/map_node.h"
#include "core/regmaps/member_layout.h"

namespace arm {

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

}  // namespace arm
