// What vexak-sim regs says beside a reply: what a map made of a value wider than the field it was given
// for. The map cuts such a value by its field's kind without an error, so the reply alone would not show
// it. (What the reply's status means is status_meaning.h's, as for every command.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/regaccess/regmap_runtime.h"
#include "tools/vexak-sim/reg_names.h"

namespace regsreply {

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
