// The member maps of a map as constant data (window, name part, registration order), and the walks
// over them (map_table.cpp).
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/regmap_runtime.h"
#include "core/regmaps/map_node.h"

namespace arm {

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

}  // namespace arm
