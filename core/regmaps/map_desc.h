// The constant tables a generated map is made of: its registers, fields, identifiers with the
// operations they accept, and the map-wide choices.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/regmap_runtime.h"

namespace arm {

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

}  // namespace arm
