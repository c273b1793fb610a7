// The operations by identifier and the whole-map walks over one map's table, written once for every
// map (map_table.cpp).
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/regmap_runtime.h"
#include "core/regmaps/bus_ops.h"
#include "core/regmaps/map_desc.h"

namespace arm {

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

}  // namespace arm
