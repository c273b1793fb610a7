// Register and field names for vexak-sim regs, from the generated description tables: a registration
// name ends with its map's default name, so the map's registers and fields are found from it.
//   REG          the register's whole identifier (its write layout when it has one)
//   REG:read     the whole identifier of the register's read layout
//   REG.FIELD    a field (fields without a name of their own are Bit<n> and Bits<lo>_<hi>)
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "core/regaccess/regaccess_codes.h"
#include "core/regaccess/version.h"
#include "core/regmaps/regmap_catalog.h"
#include "tools/vexak-sim/numbers.h"
#include "tools/vexak-sim/shown.h"

namespace regnames {

// Whether name is candidate or ends with "_" and candidate.
inline bool endsWithName(const std::string& name, const std::string& candidate) {
    if (candidate.empty()) return false;
    if (name == candidate) return true;
    return name.size() > candidate.size() &&
           name.compare(name.size() - candidate.size(), candidate.size(), candidate) == 0 &&
           name[name.size() - candidate.size() - 1] == '_';
}

// The map a registration name stands for (its "_Ver..." suffix ignored), or null. The longest name the
// registration name ends with wins: a window and map name a container registers the map under before
// the map's default name alone, so that maps sharing a default name are each found by their own
// registrations. A map's namespace ("nShared::nMemInterfaceRegMap") names it as well.
inline const arm::catalog::tMapEntry* mapOf(const std::string& registration) {
    std::string name = registration;
    const size_t version = name.find("_Ver");
    if (version != std::string::npos) name.resize(version);
    const arm::catalog::tMapEntry* best = nullptr;
    size_t bestLength = 0;
    for (const auto& entry : arm::catalog::kMaps) {
        if (name == entry.scope) return &entry;
        auto consider = [&](const std::string& candidate) {
            if (endsWithName(name, candidate) && candidate.size() > bestLength) {
                best = &entry;
                bestLength = candidate.size();
            }
        };
        consider(entry.name);
        const std::string placements = entry.placements;
        for (size_t start = 0; start < placements.size();) {
            size_t end = placements.find('\t', start);
            if (end == std::string::npos) end = placements.size();
            consider(placements.substr(start, end - start));
            start = end + 1;
        }
    }
    return best;
}

// A 32-bit identifier or value: decimal or 0x hexadecimal.
inline bool parseNumber(const std::string& text, uint32_t& value) {
    uint64_t parsed = 0;
    std::string why;
    if (!simnumbers::parseUnsigned(text, 4, "", parsed, why)) return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// The names regs list prints, from the driver's tab-separated registration list: each once, in the
// driver's order (a map the device registers twice is listed once), and a versioned map's with the
// "_Ver" and version of its description, which every other operation needs.
inline std::vector<std::string> listed(const std::string& list) {
    std::vector<std::string> names;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find('\t', start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name.find("_Ver") == std::string::npos) {
            const arm::catalog::tMapEntry* map = mapOf(name);
            if (map != nullptr && map->table != nullptr && map->table->version != nullptr &&
                map->table->version[0] != '\0')
                name += std::string("_Ver") + map->table->version;
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// Why the version a map name asks for after "_Ver" is one the driver cannot read ("" when it can, or when
// there is none): the driver's own parser decides, and the first part that is not what a version has
// there is named. A version is dotted, MAJOR.MINOR.UPDATE then a phase letter and a build ("1.0.0d0"), or
// compact, a digit each for MAJOR, MINOR and UPDATE then the letter and the build ("100d0").
inline std::string versionFault(const std::string& registration) {
    const size_t suffix = registration.find("_Ver");
    if (suffix == std::string::npos) return "";
    const std::string text = registration.substr(suffix + 4);
    nQOAPALS100::tStatus status;
    const qoregitools::Version parsed(text.c_str(), status);
    if (status.isNotFatal()) return "";
    const std::string shown = simtext::quoted(text);
    const std::string form = "a version is MAJOR.MINOR.UPDATE, a phase letter (d, a, b or f) and a build, e.g. 1.0.0d0";
    if (status.getCode() == qoregitools::kStatusVersionOutOfRange)
        return "the version " + shown + " of " + simtext::quoted(registration) +
               " is out of range: MAJOR is 0 to 255, MINOR and UPDATE 0 to 15, the build 0 to 4294967295";
    // The parts in order, each with what it must be; the first that is not is the fault.
    const bool dotted = text.find('.') != std::string::npos;
    struct Part {
        const char* what;
        char kind;  // 'n' a number, '1' one digit, '.' a dot, 'p' a phase letter
    };
    static const Part kDotted[] = {{"MAJOR, a number", 'n'}, {"a dot", '.'},  {"MINOR, a number", 'n'}, {"a dot", '.'},
                                   {"UPDATE, a number", 'n'}, {"a phase letter (d, a, b or f)", 'p'},
                                   {"the build, a number", 'n'}};
    static const Part kCompact[] = {{"MAJOR, one digit", '1'}, {"MINOR, one digit", '1'}, {"UPDATE, one digit", '1'},
                                    {"a phase letter (d, a, b or f)", 'p'}, {"the build, a number", 'n'}};
    const Part* parts = dotted ? kDotted : kCompact;
    const size_t count = dotted ? std::size(kDotted) : std::size(kCompact);
    size_t at = 0;
    std::string fault = "it ends after " + std::to_string(text.size()) + " character(s)";
    const auto isDigit = [&](size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    bool found = text.empty();
    for (size_t i = 0; i < count && !found; ++i) {
        const Part& part = parts[i];
        const bool fits = part.kind == '.' ? at < text.size() && text[at] == '.'
                          : part.kind == 'p' ? at < text.size() && qoregitools::Version::phaseOfLetter(text[at]) >= 0
                                             : isDigit(at);
        if (!fits) {
            fault = at < text.size() ? simtext::quoted(std::string(1, text[at])) + " at character " +
                                           std::to_string(at + 1) + " where " + part.what + " belongs"
                                     : "it ends where " + std::string(part.what) + " belongs";
            found = true;
            break;
        }
        if (part.kind == 'n')
            while (isDigit(at)) ++at;
        else
            ++at;
    }
    if (!found && at < text.size())
        fault = simtext::quoted(text.substr(at)) + " after the build, where the version ends";
    return "the version " + shown + " of " + simtext::quoted(registration) + " is malformed: " + fault + "; " + form +
           (dotted ? "" : ", or compact, one digit each, e.g. 100d0");
}

// The maps a name (its "_Ver..." suffix ignored) names alike when more than one does: a namespace or a
// default name that several maps share ("nVEXAK000::nVYX3", "MemInterfaceRegMap"). Empty when the name
// names one map or none. The driver registers no such name, so only the user can mean one.
inline std::vector<const arm::catalog::tMapEntry*> sharing(const std::string& registration) {
    const std::string name = registration.substr(0, registration.find("_Ver"));
    std::vector<const arm::catalog::tMapEntry*> maps;
    for (const auto& entry : arm::catalog::kMaps)
        if (name == entry.scope || name == entry.name) maps.push_back(&entry);
    if (maps.size() < 2) maps.clear();
    return maps;
}

// Whether the map keeps a version of its layout: only such a map is asked for with "_Ver".
inline bool versioned(const arm::catalog::tMapEntry& map) {
    return map.table != nullptr && map.table->version != nullptr && map.table->version[0] != '\0';
}

// A name regs list MAP takes for the map that registration stands for, as the registration would give it
// (the map's own version after "_Ver" for a versioned map, none for another), so that a hint naming it runs.
inline std::string listName(const std::string& registration, const arm::catalog::tMapEntry& map) {
    const std::string name = registration.substr(0, registration.find("_Ver"));
    return versioned(map) ? name + "_Ver" + map.table->version : name;
}

// Why a name that several maps share is refused: each map by a name that names it alone and that works
// as printed. A map the driver registered is named as regs list prints its registration (the first, when it
// has several); one it registered under no name on the card (registered lists the names regs list prints)
// by the name regs list MAP describes it by, its default name where the namespace is shared, else its
// namespace, with its version where it has one; those are said to be descriptions alone. Without the
// driver's names every map is named by its description's.
inline std::string shared(const std::string& registration, const std::vector<const arm::catalog::tMapEntry*>& maps,
                          const std::vector<std::string>* registered, const std::string& board) {
    std::string named, described;
    for (const auto* map : maps) {
        std::string each;
        size_t count = 0;
        for (size_t i = 0; registered != nullptr && i < registered->size(); ++i)
            if (mapOf((*registered)[i]) == map && count++ == 0) each = (*registered)[i];
        if (count > 1) each += " (or " + std::to_string(count - 1) + " other name(s) regs list prints)";
        if (count == 0) each = listName(sharing(map->name).empty() ? map->name : map->scope, *map);
        std::string& group = count != 0 || registered == nullptr ? named : described;
        group += (group.empty() ? "" : ", ") + each;
    }
    if (!described.empty())
        described = (named.empty() ? "" : "; ") + described + " (the driver registers no map of " +
                    (named.empty() ? "them" : "these") + " on a " + board +
                    ": regs list NAME describes each, and no other operation reaches it)";
    return simtext::quoted(registration.substr(0, registration.find("_Ver"))) + " names " +
           std::to_string(maps.size()) + " maps: " + named + described + "; each of these names one of them alone";
}

// What the driver answers for the version a registration name asks of its map, as the registration's
// check answers it (0 when it takes it): a versioned map asked without one, or with one older than its
// oldest compatible version, is refused, and so is a version asked of a map that has none. An empty
// version after "_Ver" is no version. For a name whose version the driver can read (versionFault).
inline int64_t versionAnswer(const std::string& registration, const arm::catalog::tMapEntry& map) {
    const size_t suffix = registration.find("_Ver");
    nQOAPALS100::tStatus status;
    const qoregitools::Version requested(suffix == std::string::npos ? "" : registration.c_str() + suffix + 4,
                                         status);
    if (requested == qoregitools::Version()) return versioned(map) ? qoregitools::kStatusVersionRequired : 0;
    if (!versioned(map)) return qoregitools::kStatusVersionNotSupported;
    const qoregitools::Version oldest(map.table->oldest, status);
    const qoregitools::Version own(map.table->version, status);
    if (requested < oldest) return qoregitools::kStatusVersionTooOld;
    return requested > own ? qoregitools::kStatusVersionWarning : 0;
}

// The versions a map has, as regs list shows its name: what a name whose version the driver refused is
// told ("TICDCE18005RegMap_Ver1.0.0d0 (the oldest version it takes: 1.0.0d0)").
inline std::string versionsOf(const std::string& registration, const arm::catalog::tMapEntry& map) {
    const size_t suffix = registration.find("_Ver");
    const std::string name = registration.substr(0, suffix);
    if (!versioned(map)) return name + " has no version: regs list shows it as " + name + ", without _Ver";
    // The driver takes the version 0.0.0d0 for none: one asked explicitly is told so.
    std::string none;
    if (suffix != std::string::npos && suffix + 4 < registration.size()) {
        nQOAPALS100::tStatus status;
        if (qoregitools::Version(registration.c_str() + suffix + 4, status) == qoregitools::Version())
            none = "; the driver takes the version 0.0.0d0 for none";
    }
    return name + " has the version " + map.table->version + ": regs list shows it as " + name + "_Ver" +
           map.table->version + " (the oldest version it takes: " + map.table->oldest + ")" + none;
}

// The identifier by which a look-up of the map that registration stands for reaches no hardware: its first
// register's, whose cached value a get reads (0 for a map without registers, or no map).
inline uint32_t lookupId(const std::string& registration) {
    const arm::catalog::tMapEntry* map = mapOf(registration);
    if (map == nullptr || map->registerCount == 0) return 0;
    const auto& first = map->registers[0];
    return first.writeView != 0 ? first.writeView : first.readView;
}

// What a map name that no map has is told: the same whether the register is named or numbered.
inline std::string unknownMap(const std::string& registration) {
    return "no map is named " + simtext::quoted(registration) + " (regs list shows the names of the registered maps)";
}

// Where the registers and fields of the map that registration stands for are listed: a command that runs.
inline std::string listHint(const std::string& registration, const arm::catalog::tMapEntry& map) {
    return "regs list " + simtext::shellWord(listName(registration, map)) + " shows them";
}

// A number, or a register or field name of the map that registration stands for. On failure error says
// why.
inline bool resolveId(const std::string& registration, const std::string& text, uint32_t& id,
                      std::string& error) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
        uint64_t number = 0;
        if (!simnumbers::parseUnsigned(text, 4, "the identifier", number, error)) {
            error += " (or give a register name)";
            return false;
        }
        id = static_cast<uint32_t>(number);
        return true;
    }
    const arm::catalog::tMapEntry* map = mapOf(registration);
    if (map == nullptr) {
        error = unknownMap(registration);
        return false;
    }
    std::string reg = text;
    std::string field;
    bool readLayout = false;
    if (const size_t dot = text.find('.'); dot != std::string::npos) {
        reg = text.substr(0, dot);
        field = text.substr(dot + 1);
        if (field.empty()) {
            error = simtext::quoted(text) + ": a field name follows the dot (" + listHint(registration, *map) + ")";
            return false;
        }
    } else if (const size_t colon = text.find(':'); colon != std::string::npos) {
        reg = text.substr(0, colon);
        if (text.substr(colon + 1) != "read") {
            error = simtext::quoted(text) + ": only \":read\" may follow a register name";
            return false;
        }
        readLayout = true;
    }
    for (u32 r = 0; r < map->registerCount; ++r) {
        const arm::desc::tRegisterDesc& desc = map->registers[r];
        if (reg != desc.name) continue;
        if (field.empty()) {
            id = readLayout ? desc.readView : (desc.writeView != 0 ? desc.writeView : desc.readView);
            if (id == 0) {
                error = std::string(desc.name) + " has no separate read layout";
                return false;
            }
            return true;
        }
        for (u32 f = desc.firstField; f < desc.firstField + desc.fieldCount; ++f) {
            if (field == map->fields[f].name) {
                id = map->fields[f].id;
                return true;
            }
        }
        error = std::string(desc.name) + " has no field " + simtext::quoted(field) + " (" +
                listHint(registration, *map) + ")";
        return false;
    }
    error = std::string(map->name) + " has no register " + simtext::quoted(reg) + " (" + listHint(registration, *map) +
            ")";
    return false;
}

// The lines regs list MAP prints: each register with its offset, access, identifiers and reset value,
// then its fields.
inline std::vector<std::string> describe(const arm::catalog::tMapEntry& map) {
    auto hex = [](uint64_t v, int digits) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(v));
        return std::string(text);
    };
    std::vector<std::string> lines;
    lines.push_back(std::string(map.name) + " (" + map.scope + "): " +
                    (map.composite ? "a container; its members register under their own names"
                                   : std::to_string(map.registerCount) + " register(s)"));
    for (u32 r = 0; r < map.registerCount; ++r) {
        const arm::desc::tRegisterDesc& d = map.registers[r];
        const char* access = d.access == 3 ? "read/write" : d.access == 2 ? "read-only" : "write-only";
        std::string line = "  " + std::string(d.name) + " at " + hex(d.offset, 3) + ", " + access;
        if (d.writeView != 0) line += ", id " + hex(d.writeView, 8);
        if (d.readView != 0) line += std::string(d.writeView != 0 ? ", read layout " : ", id ") + hex(d.readView, 8);
        line += ", reset " + hex(d.reset, 8);
        if (d.selfClearing != 0) line += ", self-clearing " + hex(d.selfClearing, 8);
        if (d.arrayCount > 1) line += ", " + std::to_string(d.arrayCount) + " elements";
        lines.push_back(line);
        for (u32 f = d.firstField; f < d.firstField + d.fieldCount; ++f) {
            const arm::desc::tFieldDesc& fd = map.fields[f];
            std::string bits = fd.width == 1 ? std::to_string(fd.lsb)
                                             : std::to_string(fd.lsb) + "-" + std::to_string(fd.lsb + fd.width - 1);
            // the layout matters only where a register has two
            const bool two = d.writeView != 0 && d.readView != 0;
            const char* layout = !two || fd.layouts == 3 ? "" : fd.layouts == 1 ? ", write layout" : ", read layout";
            lines.push_back("    ." + std::string(fd.name) + " bits " + bits + ", id " + hex(fd.id, 8) + ", type " +
                            std::to_string(fd.type) + layout);
        }
    }
    return lines;
}

}  // namespace regnames
