// What vexak-sim regs says beside a reply: what its status means, and what a map made of a value wider
// than the field it was given for. The map cuts such a value by its field's kind without an error, so
// the reply alone would not show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/regaccess/regmap_runtime.h"
#include "tools/vexak-sim/reg_names.h"

namespace regsreply {

// What a status code means, for the codes the register calls answer most.
inline const char* describeStatus(int32_t status) {
    switch (status) {
        case 0:
            return "success";
        case 240000:
            return "warning: the version asked for is newer than the map's own; the map answered";
        case -240000:
            return "the version asked for is older than the map's oldest compatible version";
        case -240008:
            return "malformed version text";
        case -240022:
            return "the map has no version; ask without \"_Ver\"";
        case -240023:
            return "the map is versioned; add \"_Ver\" and the version to its name";
        case -240024:
            return "no map is registered under that name";
        case -240026:
            return "a version field is out of range";
        case -240036:
            return "the value is wider than 32 bits";
        case -52002:
            return "not supported";
        case -52005:
            return "not accessible that way (unknown identifier, access direction or size)";
        case -52006:
            return "the register lies outside the map's window";
        case -52019:
            return "the register has more fields than there was room for";
        default:
            return status < 0 ? "error" : "warning";
    }
}

// A value the map cut to its field: the field ("Register1.Bits0_2"), its width and kind, what it took.
struct Cut {
    std::string field;
    uint32_t width = 0;
    arm::tFieldKind kind = arm::kFieldUint;
    uint64_t took = 0;
};

// What a set or write of value to the field id of the map that registration stands for keeps, when it
// does not keep the value whole; nothing for a value that fits, a whole register or an unknown field.
inline std::optional<Cut> cutOf(const std::string& registration, uint32_t id, uint64_t value) {
    const arm::catalog::tMapEntry* map = regnames::mapOf(registration);
    if (map == nullptr) return std::nullopt;
    for (u32 r = 0; r < map->registerCount; ++r) {
        const arm::desc::tRegisterDesc& reg = map->registers[r];
        for (u32 f = reg.firstField; f < reg.firstField + reg.fieldCount; ++f) {
            const arm::desc::tFieldDesc& field = map->fields[f];
            if (field.id != id) continue;
            const auto kind = static_cast<arm::tFieldKind>(field.kind);
            const uint64_t took =
                arm::fieldGet<uint64_t>(arm::fieldInsert<uint64_t>(0, field.mask, field.lsb, kind, value), field.mask,
                                        field.lsb, kind);
            if (took == value) return std::nullopt;
            return Cut{std::string(reg.name) + "." + field.name, field.width, kind, took};
        }
    }
    return std::nullopt;
}

// The note beside the reply: "9 is wider than the 3-bit field Register1.Bits0_2: the map took 1 (its low
// 3 bits)".
inline std::string describeCut(const Cut& cut, uint64_t value) {
    std::string how;
    switch (cut.kind) {
        case arm::kFieldBool:
        case arm::kFieldFlag:
            how = "any value but 0 sets it";
            break;
        case arm::kFieldLsb:
            how = "it keeps the value's bit 0";
            break;
        default:
            how = "its low " + std::to_string(cut.width) + " bits";
    }
    return std::to_string(value) + " is wider than the " + std::to_string(cut.width) + "-bit field " + cut.field +
           ": the map took " + std::to_string(cut.took) + " (" + how + ")";
}

}  // namespace regsreply
