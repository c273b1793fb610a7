// The data of a generated map as plain tables (the generator writes one per map next to the class),
// so that tests can check every generated class against the description it came from.
#pragma once

#include "core/platform/types.h"

namespace arm::desc {

enum : u32 { kAccessWrite = 1, kAccessRead = 2 };  // tRegisterDesc::access bits
enum : u32 { kLayoutWrite = 1, kLayoutRead = 2 };  // tFieldDesc::layouts bits
enum : u32 { kKindBool = 0, kKindUint = 1, kKindLsb = 2, kKindFlag = 3 };

struct tRegisterDesc {
    const char* name;
    u32 offset;
    u32 key;
    u32 width;
    u32 access;
    u64 reset;
    u64 selfClearing;
    u32 writeView;  // whole identifier of the write layout, 0 when none
    u32 readView;   // whole identifier of the separate read view, 0 when none
    u32 arrayCount;
    u32 arrayStride;
    u32 firstField;
    u32 fieldCount;
    bool cached;  // false: no cached value, every access goes to the hardware
};

struct tFieldDesc {
    const char* name;
    u32 id;
    u64 mask;
    u32 lsb;
    u32 width;
    u32 type;
    u32 layouts;
    u32 kind;
};

}  // namespace arm::desc
